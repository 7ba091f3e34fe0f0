// The worker's driver notifications, its settings, its indicators and what the owner asks
// of it (stop, forced close).
#include "worker_core.h"

#include "protocol_rules.h"
#include "registry_layout.h"

namespace pta {
namespace worker {

using namespace protocol;

// Maps a stored keep-alive time to the one used: 0 takes the fallback, and anything else is
// clamped into [kMinAliveMs, kMaxAliveMs], so 50 becomes 100 while 3000 stays 3000.
uint32_t AliveTimeOf(uint32_t stored, uint32_t fallback)
{
    if (stored == 0) return fallback;
    return stored < kMinAliveMs ? kMinAliveMs : stored > kMaxAliveMs ? kMaxAliveMs : stored;
}

// The slot is XORed into the top 16 bits of the host's random seed, so workers built from the same
// seed still get distinct key generators.
WorkerCore::WorkerCore(uint32_t slot, uint32_t aliveTxMs, uint32_t aliveRxMs, WorkerHost& host)
    : slot_(slot),
      aliveTxMs_(AliveTimeOf(aliveTxMs, kDefaultAliveTxMs)),
      aliveRxMs_(AliveTimeOf(aliveRxMs, kDefaultAliveRxMs)),
      host_(host),
      keyGen_(host.RandomSeed() ^ (static_cast<uint64_t>(slot) << 48)),
      ring_(slot),
      scanner_(LinkSide::Engine, keys_)
{
    // Every indicator starts off until a connection or an open sets it.
    for (auto& led : status_) led.store(kLedOff);
}

namespace {

// What ControlThread does with each notification code.
struct NotificationRow {
    uint32_t code;
    void (*handle)(WorkerCore& core, uint32_t value);
};

}  // namespace

void WorkerCore::OnNotification(const LinkNotification& n)
{
    // Notification codes are matched by a linear scan. A code missing from the table is ignored,
    // and line and modem control changes are dropped on raw connections.
    static const NotificationRow kRows[] = {
        {NOTIFY_PORT_OPENED, [](WorkerCore& c, uint32_t v) { c.NotePortOpened(v); }},
        {NOTIFY_PORT_CLOSED, [](WorkerCore& c, uint32_t) { c.NotePortClosed(); }},
        {NOTIFY_OPEN_REQUEST, [](WorkerCore& c, uint32_t) { c.Connect(); }},
        {NOTIFY_CLOSE_REQUEST, [](WorkerCore& c, uint32_t) { c.CloseRequest(); }},
        {NOTIFY_BAUD_RATE, [](WorkerCore& c, uint32_t v) { c.SetBaudIndex(v); }},
        {NOTIFY_LINE_CONTROL, [](WorkerCore& c, uint32_t v) { if (!c.Raw()) c.SetLineControl(v); }},
        {NOTIFY_MODEM_CONTROL, [](WorkerCore& c, uint32_t v) { if (!c.Raw()) c.SetModemControl(v); }},
    };
    for (const NotificationRow& row : kRows) {
        if (row.code == n.Code) {
            row.handle(*this, n.Value);
            return;
        }
    }
}

// A second open notification while the port is already in use changes nothing. ERR is cleared on
// open only when the link is not being re-established, so the link-lost indication survives.
void WorkerCore::NotePortOpened(uint32_t value)
{
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (inUse_) return;
        inUse_ = true;
        openedValue_ = value;
        if (!linkLost_) SetLed(IND_ERR, kLedOff);
    }
    SetLed(IND_ACT, kLedOn);
    host_.SlotOpenChanged(true);
    host_.WakePumps();
}

void WorkerCore::NotePortClosed()
{
    // The abortive disconnect runs first, so unsent bytes are counted as dropped and CLOSE_DONE is
    // reported before the port is marked free.
    Disconnect();
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        inUse_ = false;
    }
    SetLed(IND_ACT, kLedOff);
    host_.SlotOpenChanged(false);
}

bool WorkerCore::MayStop(bool force)
{
    std::lock_guard<std::mutex> lock(stateLock_);
    // Without force, an open port blocks the stop; with force, InUse is cleared regardless.
    if (!force && inUse_) return false;
    inUse_ = false;
    return true;
}

bool WorkerCore::ForceClose()
{
    if (!inUse_) return false;
    Disconnect();
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        inUse_ = false;
    }
    SetLed(IND_ACT, kLedOff);
    host_.SlotOpenChanged(false);
    // The driver is told of the forced close only after the connection and the in-use state are
    // already gone.
    host_.SendForceClose();
    return true;
}

void WorkerCore::SetBaudIndex(uint32_t index)
{
    // The driver announces only table indices; anything else is not a baud rate.
    if (index >= kBaudCount) return;
    const BaudChange change = DecideBaudChange(protocol_, index);
    // A rejected index leaves both the stored index and the socket's send buffer unchanged; only
    // an accepted change that asks to be announced is sent to the server.
    if (!change.accepted) return;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        baudIndex_ = index;
        if (socket_ != kNoSocket) host_.SocketSetSendBuffer(socket_, change.sendBuffer);
    }
    if (change.announce) SendSetting(MSG_BAUD, index);
}

void WorkerCore::SetLineControl(uint32_t value)
{
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        lineControl_ = value;
    }
    SendSetting(MSG_LINE_CONTROL, value);
}

void WorkerCore::SetModemControl(uint32_t value)
{
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        modemControl_ = value;
    }
    const ModemControlIndicators leds = IndicatorsOfModemControl(static_cast<uint8_t>(value));
    SetLed(IND_DTR, leds.dtr);
    SetLed(IND_RTS, leds.rts);
    SendSetting(MSG_MODEM_CONTROL, value);
}

void WorkerCore::ReportModemStatus(uint8_t status)
{
    const ModemStatusIndicators leds = IndicatorsOfModemStatus(status);
    SetLed(IND_CTS, leds.cts);
    SetLed(IND_DSR, leds.dsr);
    SetLed(IND_DCD, leds.dcd);
    std::lock_guard<std::mutex> lock(stateLock_);
    modemStatus_ = status;
    ReportLocked(REPORT_MODEM_STATUS, status, 0);
}

// Called with stateLock_ held; the copy in report_ is what LastReport returns.
void WorkerCore::ReportLocked(uint32_t kind, uint32_t failed, uint32_t status)
{
    report_ = {kind, failed, status};
    host_.Report(report_);
}

LinkReport WorkerCore::LastReport()
{
    std::lock_guard<std::mutex> lock(stateLock_);
    return report_;
}

PortStatus WorkerCore::Status() const
{
    PortStatus s;
    // Each indicator is read separately with relaxed loads, so one snapshot may mix values from
    // slightly different moments.
    for (uint32_t i = 0; i < kIndicatorCount; ++i) s.value[i] = status_[i].load(std::memory_order_relaxed);
    return s;
}

void WorkerCore::ResetActivity()
{
    // Only the activity indicators return to off; the connection, error and modem indicators keep
    // their values.
    SetLed(IND_TX, kLedOff);
    SetLed(IND_RX, kLedOff);
}

}  // namespace worker
}  // namespace pta
