/*
 * Maps a stored protocol code to a row of rules and builds the control messages a worker sends
 * under it. RulesOf folds unknown codes to COM through EffectiveProtocol and indexes the table by
 * the resulting code. DecideBaudChange, SettingMessage and CurrentSettingsMessages all consult
 * that row: non-Telnet protocols send one in-band message per setting, RFC2217 sends COM port
 * option commands.
 */
#include "protocol_rules.h"

#include <string.h>

#include "link_channel.h"
#include "net_tx_ring.h"
#include "registry_layout.h"

namespace pta {
namespace protocol {

namespace {
// Indexed by ProtocolCode, so row i must describe code i; a row out of order would give a code
// another protocol's rules.
const ProtocolRules kRules[] = {
    // code                settings  key    any baud  telnet
    {ProtocolCom,          true,     false, true,     false},
    {ProtocolEncryption,   true,     true,  true,     false},
    {ProtocolRaw,          false,    false, false,    false},
    {ProtocolRfc2217,      true,     false, true,     true},
};
}  // namespace

const ProtocolRules& RulesOf(uint32_t protocolCode)
{
    return kRules[EffectiveProtocol(protocolCode)];
}

BaudChange DecideBaudChange(uint32_t protocolCode, uint32_t baudIndex)
{
    const ProtocolRules& rules = RulesOf(protocolCode);
    // Under Raw, index 10 (115200) is refused and not announced, while index 6 is taken; under COM
    // both are taken and announced.
    const bool accepted = rules.anyBaudIndex || baudIndex == kDefaultBaudIndex;
    return {accepted, accepted && rules.settingsMessages, SendBufferSize(baudIndex)};
}

ControlMessage ControlMessage::Of(uint8_t what, const uint8_t* bytes, size_t length)
{
    ControlMessage m;
    m.what = what;
    // Longer input is cut to kCapacity bytes without notice.
    m.length = static_cast<uint8_t>(length < kCapacity ? length : kCapacity);
    memcpy(m.bytes, bytes, m.length);
    return m;
}

ControlMessage SettingMessage(uint32_t protocolCode, uint8_t command, uint8_t value)
{
    if (!RulesOf(protocolCode).telnet) return ControlMessage::Of(InbandMessage::Byte(command, value));
    TelnetMessage m;
    switch (command) {
    case MSG_BAUD: m = ComPortBaud(value); break;
    case MSG_LINE_CONTROL: m = ComPortLineControl(value); break;
    case MSG_MODEM_CONTROL: m = ComPortModemControl(value); break;
    case kWhatModemStateMask: m = ComPortModemStateMask(); break;
    // Any other command, MSG_ALIVE included, becomes the Telnet keep-alive.
    default: m = ComPortKeepAlive(); break;
    }
    // `what` stays the command passed in, so a newer message of the same kind replaces this one
    // while it waits.
    return ControlMessage::Of(command, m.bytes, m.length);
}

size_t CurrentSettingsMessages(uint32_t protocolCode, uint8_t baudIndex, uint8_t lineControl,
                               uint8_t modemControl, ControlMessage out[4])
{
    // Under Raw nothing is written to `out` and 0 is returned.
    if (!RulesOf(protocolCode).settingsMessages) return 0;
    out[0] = SettingMessage(protocolCode, MSG_BAUD, baudIndex);
    out[1] = SettingMessage(protocolCode, MSG_LINE_CONTROL, lineControl);
    out[2] = SettingMessage(protocolCode, MSG_MODEM_CONTROL, modemControl);
    // COM and Encryption give 3; RFC2217 adds the modem state mask and gives 4.
    if (!RulesOf(protocolCode).telnet) return 3;
    out[3] = SettingMessage(protocolCode, kWhatModemStateMask, 0);
    return 4;
}

}  // namespace protocol
}  // namespace pta
