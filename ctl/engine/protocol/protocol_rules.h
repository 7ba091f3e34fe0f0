// What each protocol ("COM", "Encryption", "Raw", "RFC2217") sends, and the settings messages.
#pragma once

#include "com_port_option.h"
#include "inband_message.h"

namespace pta {
namespace protocol {

struct ProtocolRules {
    uint32_t code;          // the protocol it behaves as (registry_layout.h ProtocolCode)
    bool settingsMessages;  // MSG_BAUD, MSG_LINE_CONTROL, MSG_MODEM_CONTROL are sent
    bool keyExchange;       // MSG_KEY at connect, XOR afterwards
    bool anyBaudIndex;      // false: only 9600 (index 6) is taken, other changes ignored
    bool telnet;            // Telnet with the COM port control option instead of in-band
                            // messages: settings leave as the option's commands, 0xFF is
                            // doubled in data, and no MSG_ALIVE is ever sent
};

// The rules of a stored protocol code; unknown codes behave as "COM".
const ProtocolRules& RulesOf(uint32_t protocolCode);

// What a baud index change does under a protocol.
struct BaudChange {
    bool accepted;        // store the index and set the send buffer
    bool announce;        // send MSG_BAUD
    uint32_t sendBuffer;  // SO_SNDBUF for the index
};
BaudChange DecideBaudChange(uint32_t protocolCode, uint32_t baudIndex);

// One control message as it leaves, in the protocol's encoding: an in-band message, or
// Telnet commands. `what` names what it carries (MSG_BAUD, MSG_LINE_CONTROL,
// MSG_MODEM_CONTROL, MSG_ALIVE, kWhatModemStateMask): a newer message of the same kind
// replaces one still waiting to be sent. kWhatTelnet (negotiation answers) is never
// replaced.
struct ControlMessage {
    static constexpr size_t kCapacity = TelnetMessage::kCapacity;
    uint8_t what;
    uint8_t length;
    uint8_t bytes[kCapacity];

    static ControlMessage Of(uint8_t what, const uint8_t* bytes, size_t length);
    static ControlMessage Of(const InbandMessage& m) { return Of(m.Command(), m.bytes, m.length); }
};
constexpr uint8_t kWhatTelnet = 0;
constexpr uint8_t kWhatModemStateMask = 'K';
static_assert(ControlMessage::kCapacity >= kInbandMaxLength, "a control message holds MSG_KEY");

// A setting (MSG_BAUD with the baud index, MSG_LINE_CONTROL, MSG_MODEM_CONTROL) or the
// keep-alive (MSG_ALIVE) as the protocol sends it. Over Telnet: SET-BAUDRATE with the
// rate, SET-DATASIZE, SET-PARITY, SET-STOPSIZE and the break, SET-CONTROL DTR and RTS,
// and for the keep-alive a NOP with a baud rate query that the server answers.
ControlMessage SettingMessage(uint32_t protocolCode, uint8_t command, uint8_t value);

// The messages that announce the current settings after a connect, in sending order:
// baud index, line control, modem control, and over Telnet the modem state mask that asks
// the server for every modem line change; none under "Raw". Returns the count (0..4).
size_t CurrentSettingsMessages(uint32_t protocolCode, uint8_t baudIndex, uint8_t lineControl,
                               uint8_t modemControl, ControlMessage out[4]);

}  // namespace protocol
}  // namespace pta
