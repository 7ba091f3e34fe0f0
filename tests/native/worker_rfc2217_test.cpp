// The worker over "RFC2217" (Telnet with the COM port control option): the negotiation at
// connect and what a refusing, silent or late server does to the open, the settings as
// the option's commands, 0xFF doubled both ways through split sends, the keep-alive that
// asks the server, and the rules the other protocols follow (reconnection, a server that
// stops reading).
#include <gtest/gtest.h>

#include "worker_fake_host.h"

using namespace worker_test;
using protocol_test::Bytes;
using Texts = std::vector<std::string>;

namespace {

struct Worker {
    FakeHost host;
    WorkerCore core{2, 2500, 7000, host};

    Worker() { host.config.protocol = ProtocolRfc2217; }
    void Open()
    {
        core.OnNotification({NOTIFY_OPEN_REQUEST, 0});
        if (host.reports.empty() || host.reports.back().Failed) return;
        core.OnNotification({NOTIFY_PORT_OPENED, 5});
    }
    // `ms` of the clock in 100 ms steps, both pumps running after each step.
    void Run(uint64_t ms, const std::vector<uint8_t>& writeEachStep = {})
    {
        for (uint64_t t = 0; t < ms; t += 100) {
            if (!writeEachStep.empty()) host.appWrites.push_back(writeEachStep);
            RunTimers(host, core, 100);
            core.TxPass();
            core.RxPass(0);
        }
    }
};

size_t Occurrences(const std::vector<uint8_t>& wire, const std::vector<uint8_t>& part)
{
    size_t n = 0;
    for (auto it = wire.begin(); (it = std::search(it, wire.end(), part.begin(), part.end())) != wire.end(); ++it) ++n;
    return n;
}

std::vector<uint8_t> EveryByteValue(size_t rounds)
{
    std::vector<uint8_t> v;
    for (size_t r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b) v.push_back(static_cast<uint8_t>(b * 7 + r));
    return v;
}

const std::vector<uint8_t> kInbandStart = {0x7F, 0xFE};
const std::vector<uint8_t> kSubnegotiation = {0xFF, 0xFA};

}  // namespace

TEST(WorkerRfc2217, TheOpenWaitsForTheComPortOptionAndFailsClearlyWithoutIt)
{
    const Texts settings = {"S 06", "L 03", "L 03", "L 03", "L 03", "M 03", "M 03"};
    struct Case {
        const char* what;
        void (*setup)(FakeServer& s, uint64_t now);
        const char* report;
        const char* failure;
        uint64_t tookAtLeastMs;
    } cases[] = {
        {"agrees", [](FakeServer&, uint64_t) {}, "1 0 0", "", 0},
        {"answers after 2 s", [](FakeServer& s, uint64_t now) { s.holdUntil = now + 2000; }, "1 0 0", "", 2000},
        {"asks for the option only", [](FakeServer& s, uint64_t) { s.script = Bytes({0xFF, 0xFD, 0x2C}); }, "1 0 0", "", 0},
        {"refuses binary and go-aheads but agrees",
         [](FakeServer& s, uint64_t) {
             s.script = Bytes({0xFF, 0xFC, 0x00, 0xFF, 0xFE, 0x00, 0xFF, 0xFE, 0x03, 0xFF, 0xFD, 0x2C});
         },
         "1 0 0", "", 0},
        {"does not know the option", [](FakeServer& s, uint64_t) { s.acceptComPort = false; }, "1 1 C00000BB",
         "the device server refuses the COM port control option", 0},
        {"answers DONT", [](FakeServer& s, uint64_t) { s.script = Bytes({0xFF, 0xFE, 0x2C}); }, "1 1 C00000BB",
         "the device server refuses the COM port control option", 0},
        {"answers nothing (raw TCP)", [](FakeServer& s, uint64_t) { s.mute = true; }, "1 1 C00000B5",
         "the device server does not answer the Telnet negotiation", kNegotiationWaitMs},
        {"answers too late", [](FakeServer& s, uint64_t now) { s.holdUntil = now + kNegotiationWaitMs + 500; },
         "1 1 C00000B5", "the device server does not answer the Telnet negotiation", kNegotiationWaitMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Worker w;
        c.setup(w.host.server, w.host.now);
        const uint64_t start = w.host.now;
        w.Open();
        EXPECT_EQ(w.host.ReportTexts(), Texts{c.report});
        EXPECT_STREQ(w.core.OpenFailure(), c.failure);
        EXPECT_GE(w.host.now - start, c.tookAtLeastMs);
        EXPECT_EQ(Occurrences(w.host.server.wire, kInbandStart), 0u);
        // Our offers open the connection: WILL COM-PORT-OPTION, binary and no go-aheads.
        ASSERT_GE(w.host.server.wire.size(), 15u);
        EXPECT_EQ(protocol_test::Hex(w.host.server.wire.data(), 15),
                  "FF FB 2C FF FB 00 FF FD 00 FF FB 03 FF FD 03");
        const bool ok = std::string(c.report) == "1 0 0";
        EXPECT_EQ(w.core.Connected(), ok);
        EXPECT_EQ(w.host.socketOpen, ok);
        if (ok) {
            EXPECT_TRUE(w.core.Telnet());
            EXPECT_EQ(w.host.server.messages, settings);
            // Every modem line change asked for.
            EXPECT_EQ(w.host.server.link->ModemStateMask(), 0xFF);
        } else {
            // Nothing of the option is sent to a server that has not agreed to it.
            EXPECT_EQ(Occurrences(w.host.server.wire, kSubnegotiation), 0u);
            EXPECT_EQ(w.core.Indicator(IND_CON), kLedOff);
        }
    }
}

TEST(WorkerRfc2217, SettingsLeaveAsTheOptionsCommands)
{
    Worker w;
    w.Open();
    w.host.ClearRecords();
    w.core.OnNotification({NOTIFY_BAUD_RATE, 7});
    w.core.OnNotification({NOTIFY_LINE_CONTROL, 0x1A});  // 7 data bits, even parity, 1 stop bit
    w.core.OnNotification({NOTIFY_MODEM_CONTROL, 0x02});
    const FakeServer& s = w.host.server;
    EXPECT_EQ(s.link->BaudRate(), 19200u);
    EXPECT_EQ(s.link->LineControl(), 0x1A);
    EXPECT_EQ(s.link->ModemControl(), 0x02);
    EXPECT_EQ(w.host.sendBuffer, protocol::SendBufferSize(7));
    EXPECT_EQ(w.core.Indicator(IND_DTR), kLedOff);
    EXPECT_EQ(w.core.Indicator(IND_RTS), kLedOn);
    EXPECT_EQ(Occurrences(s.wire, Bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0})), 1u);
    EXPECT_EQ(Occurrences(s.wire, Bytes({0xFF, 0xFA, 0x2C, 0x03, 0x03, 0xFF, 0xF0})), 1u);  // even
    EXPECT_EQ(Occurrences(s.wire, Bytes({0xFF, 0xFA, 0x2C, 0x02, 0x07, 0xFF, 0xF0})), 1u);  // 7 bits
    // Mark and space parity, two stop bits, and the break.
    w.core.OnNotification({NOTIFY_LINE_CONTROL, 0x6F});
    EXPECT_EQ(s.link->LineControl(), 0x6F);
    w.core.OnNotification({NOTIFY_LINE_CONTROL, 0x3B});
    EXPECT_EQ(s.link->LineControl(), 0x3B);
}

TEST(WorkerRfc2217, EveryByteValueTravelsBothWaysThroughSplitSends)
{
    Worker w;
    w.Open();
    w.host.ClearRecords();
    // Sends cut at odd places, so that doubled 0xFF bytes are split between sends.
    w.host.sendLimitPerCall = 7;
    const std::vector<uint8_t> data = EveryByteValue(40);
    for (size_t at = 0; at < data.size(); at += 1000)
        w.host.appWrites.push_back(std::vector<uint8_t>(data.begin() + at, data.begin() + std::min(data.size(), at + 1000)));
    for (int i = 0; i < 20000 && w.host.server.data.size() < data.size(); ++i) w.core.TxPass();
    EXPECT_TRUE(w.host.server.data == data);

    // The server's data, 0xFF doubled, with a modem state (0xFF itself, doubled inside the
    // command) between two runs.
    const std::vector<uint8_t> back = EveryByteValue(3);
    w.host.server.Send(std::vector<uint8_t>(back.begin(), back.begin() + 300));
    w.host.server.SendModemState(0xFF);
    w.host.server.Send(std::vector<uint8_t>(back.begin() + 300, back.end()));
    while (w.core.RxPass(0) != PumpPass::Quiet) {
    }
    EXPECT_TRUE(w.host.rxDelivered == back);
    // The status reaches the driver after the 300 bytes before it, and before the rest.
    const auto& events = w.host.driverEvents;
    const auto status = std::find(events.begin(), events.end(), "report 3 255 0");
    ASSERT_NE(status, events.end());
    size_t before = 0;
    for (auto e = events.begin(); e != status; ++e) before += (e->size() + 1 - 4) / 3;  // "put XX XX ..."
    EXPECT_EQ(before, 300u);
    EXPECT_EQ(w.core.ModemStatus(), 0xFFu);
    EXPECT_EQ(w.core.Indicator(IND_CTS), kLedOn);
    EXPECT_EQ(w.core.Indicator(IND_DCD), kLedOn);
}

TEST(WorkerRfc2217, AHalfSentDoubledFFIsFinishedOnceOrSentAfreshAfterAReconnection)
{
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        Worker w;
        w.Open();
        w.host.ClearRecords();
        w.host.sendLimitPerCall = 1;
        w.host.appWrites.push_back(Bytes({0xFF, 0x41, 0xFF}));
        EXPECT_EQ(w.core.TxPass(), PumpPass::Stalled);  // one 0xFF of the first pair left
        EXPECT_EQ(w.host.server.wire, Bytes({0xFF}));
        if (reconnect) {
            w.core.LinkLost(10054);
            w.host.sendLimitPerCall = FakeHost::kUnlimited;
            w.core.OnReconnectTimer();
            ASSERT_FALSE(w.core.IsLinkLost());
        }
        for (int i = 0; i < 10; ++i) w.core.TxPass();
        EXPECT_EQ(w.host.server.data, Bytes({0xFF, 0x41, 0xFF}));
        EXPECT_EQ(w.core.DroppedTxBytes(), 0u);
    }
}

// ser2net sends nothing while the line is idle and ignores a NOP; it answers a baud rate
// query. Idle for a minute, or written to without an answer, the link stays; a server
// that answers nothing is lost within AliveRxTimer.
TEST(WorkerRfc2217, KeepAlivesAskTheServerAndADeadServerIsStillFound)
{
    Worker w;
    w.Open();
    w.host.ClearRecords();
    w.Run(60000);
    EXPECT_TRUE(w.host.ReportTexts().empty());
    const std::vector<uint8_t> query = Bytes({0xFF, 0xF1, 0xFF, 0xFA, 0x2C, 0x01, 0, 0, 0, 0, 0xFF, 0xF0});
    EXPECT_EQ(Occurrences(w.host.server.wire, query), 60000u / 2500);
    EXPECT_EQ(Occurrences(w.host.server.wire, kInbandStart), 0u);

    // Data one way only: the receive side is asked all the same.
    w.host.ClearRecords();
    w.host.server.wire.clear();
    w.Run(30000, Bytes({0x55, 0xAA}));
    EXPECT_TRUE(w.host.ReportTexts().empty());
    EXPECT_EQ(w.host.server.data.size(), 600u);
    EXPECT_GE(Occurrences(w.host.server.wire, query), 30000u / 2500 - 1);

    w.host.server.mute = true;
    const uint64_t muted = w.host.now;
    while (w.host.reports.empty() && w.host.now - muted < 20000) w.Run(100);
    EXPECT_EQ(w.host.ReportTexts(), Texts{"4 10053 0"});
    EXPECT_LE(w.host.now - muted, 7000u + kAliveRxGraceMs + 100);
}

TEST(WorkerRfc2217, ReconnectionNegotiatesAgainAndARefusalKeepsRetrying)
{
    Worker w;
    w.Open();
    w.core.OnNotification({NOTIFY_BAUD_RATE, 10});
    w.core.LinkLost(10054);
    w.host.ClearRecords();

    w.host.server.acceptComPort = false;
    w.core.OnReconnectTimer();
    EXPECT_EQ(w.host.ReportTexts(), Texts{"1 1 C00000BB"});
    EXPECT_TRUE(w.core.IsLinkLost());
    EXPECT_EQ(w.host.timers[TIMER_RECONNECT], 1000u);

    w.host.server.acceptComPort = true;
    w.host.ClearRecords();
    w.core.OnReconnectTimer();
    EXPECT_EQ(w.host.ReportTexts(), (Texts{"1 0 0", "5 0 0"}));
    EXPECT_STREQ(w.core.OpenFailure(), "");
    EXPECT_EQ(w.host.server.link->BaudRate(), 115200u);
    w.host.appWrites.push_back(Bytes({0xFF, 0x00}));
    w.core.TxPass();
    EXPECT_EQ(w.host.server.data, Bytes({0xFF, 0x00}));
}

// A server that does not read (the serial line held off) sends nothing either, and
// cannot answer a question stuck behind the data: the link stays, nothing is lost.
TEST(WorkerRfc2217, AServerThatStopsReadingHoldsTheDataBack)
{
    Worker w;
    w.Open();
    w.host.ClearRecords();
    w.host.sendRoom = 0;
    const std::vector<uint8_t> data = EveryByteValue(80);
    for (size_t at = 0; at < data.size(); at += 1000)
        w.host.appWrites.push_back(std::vector<uint8_t>(data.begin() + at, data.begin() + std::min(data.size(), at + 1000)));
    for (int second = 0; second < 30; ++second) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(w.core.TxPass(), PumpPass::Stalled);
            RunTimers(w.host, w.core, 100);
        }
    }
    EXPECT_FALSE(w.core.IsLinkLost());
    EXPECT_TRUE(w.host.ReportTexts().empty());
    w.core.OnNotification({NOTIFY_BAUD_RATE, 12});
    w.host.sendRoom = FakeHost::kUnlimited;
    while (w.core.TxPass() != PumpPass::Quiet) {
    }
    EXPECT_TRUE(w.host.server.data == data);
    EXPECT_EQ(w.host.server.link->BaudRate(), 460800u);
}
