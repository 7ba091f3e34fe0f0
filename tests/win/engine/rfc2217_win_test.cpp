// "RFC2217" ports against the real drivers and Telnet device servers on loopback:
//
//   slot 0  COM5  ptadevsrv --rfc2217 --echo --modem 0x30, silent while idle (as ser2net)
//   slot 1  COM6  ptadevsrv --rfc2217 --no-com-port (refuses the COM port option)
//   slot 2  COM7  ser2net from Debian, its connector on a pty of a socat pair; the script
//                 reads and writes the other pty (the far end of the serial line)
//
// See run_rfc2217_test.sh for the commands the test sends through the run folder.
#include <atomic>

#include "engine_harness.h"

using namespace engine_test;

namespace {

const SlotSetup kSlots[] = {
    {0, 5, ProtocolRfc2217, "PORTARA_SERVER_PORT"},
    {1, 6, ProtocolRfc2217, "PORTARA_NO_COM_PORT_PORT"},
    {2, 7, ProtocolRfc2217, "PORTARA_SER2NET_PORT"},
};

constexpr uint32_t kSer2net = 2;
constexpr DWORD kSer2netCom = 7;

// Random bytes holding every value, 0xFF among them, and the in-band message starts.
std::string RandomBytes(size_t length, uint32_t seed)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = static_cast<char>(i < 256 ? i : seed >> 24);
    }
    return data;
}

size_t FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
    return a.nFileSizeLow;
}

// The bytes of a run folder file from `offset` on.
std::string FileFrom(const std::string& path, size_t offset)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteRunFile(const char* name, const std::string& data)
{
    std::ofstream out(RunFile(name), std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out.good();
}

// The far end of ser2net's serial line receives into "far.bin" all along.
std::string FarReceived(size_t from) { return FileFrom(RunFile("far.bin"), from); }
size_t FarMark() { return FileSize(RunFile("far.bin")); }

std::string FirstDifference(const std::string& got, const std::string& want)
{
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return "got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) +
           " bytes, the same up to byte " + std::to_string(at);
}

// Writes `data` in 64 KiB writes on a thread of its own.
class Writer {
public:
    Writer(App& app, const std::string& data) : app_(app), data_(data)
    {
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~Writer() { Wait(); }
    bool Wait()
    {
        if (thread_) {
            if (WaitForSingleObject(thread_, 120000) != WAIT_OBJECT_0) ok_ = false;
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        return ok_;
    }

private:
    static DWORD WINAPI Run(LPVOID p)
    {
        auto& w = *static_cast<Writer*>(p);
        for (size_t at = 0; at < w.data_.size() && w.ok_; at += 65536) w.ok_ = w.app_.Write(w.data_.substr(at, 65536));
        return 0;
    }
    App& app_;
    const std::string& data_;
    std::atomic<bool> ok_{true};
    HANDLE thread_ = nullptr;
};

bool SetLine(HANDLE port, DWORD baud, BYTE bits, BYTE parity, BYTE stop)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return false;
    dcb.BaudRate = baud;
    dcb.ByteSize = bits;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    return SetCommState(port, &dcb) != FALSE;
}

// The last termios ser2net set on its pty ("ser2net-ioctl.log", from strace).
std::string LastTermiosSet()
{
    std::string last;
    for (const std::string& line : ServerLog("ser2net-ioctl.log"))
        if (line.find("TCSETS") != std::string::npos && line.find("c_cflag=") != std::string::npos) last = line;
    return last;
}

}  // namespace

// The Linux pty driver keeps every termios but the character size and parity (it forces
// 8 bits, no parity, on each change), so those are read from the termios ser2net set on
// its pty, and the speed from the pty itself.
TEST(Rfc2217, SettingsReachTheFarPtyThroughSer2net)
{
    auto app = OpenPort(kSer2net, kSer2netCom);
    ASSERT_TRUE(SetLine(app->Handle(), 19200, 7, EVENPARITY, ONESTOPBIT));
    EXPECT_TRUE(WaitFor([] {
        const std::string t = LastTermiosSet();
        return t.find("B19200|CS7|") != std::string::npos && t.find("PARENB") != std::string::npos;
    }, kWaitMs)) << LastTermiosSet();
    EXPECT_EQ(LastTermiosSet().find("PARODD"), std::string::npos) << "even parity";
    EXPECT_EQ(LastTermiosSet().find("CSTOPB"), std::string::npos) << "one stop bit";
    ASSERT_TRUE(ServerCommand("far termios"));
    EXPECT_TRUE(WaitFor([] { return !ServerLog("termios.txt").empty(); }, kWaitMs));
    const std::vector<std::string> termios = ServerLog("termios.txt");
    ASSERT_FALSE(termios.empty());
    EXPECT_NE(termios[0].find("speed 19200 baud"), std::string::npos) << termios[0];

    ASSERT_TRUE(SetLine(app->Handle(), 9600, 8, ODDPARITY, TWOSTOPBITS));
    EXPECT_TRUE(WaitFor([] {
        const std::string t = LastTermiosSet();
        return t.find("B9600|CS8|CSTOPB|") != std::string::npos && t.find("PARENB|PARODD") != std::string::npos;
    }, kWaitMs)) << LastTermiosSet();
    ClosePort(app, kSer2net);
}

// A megabyte of random data each way through ser2net and the pty pair, every byte value
// included; prints the throughput.
TEST(Rfc2217, AMegabyteEachWayThroughSer2netByteExact)
{
    auto app = OpenPort(kSer2net, kSer2netCom);
    ASSERT_TRUE(app->Configure(921600));
    const std::string data = RandomBytes(1 << 20, 5);

    const size_t mark = FarMark();
    ULONGLONG start = GetTickCount64();
    {
        Writer writer(*app, data);
        EXPECT_TRUE(WaitFor([&] { return FarMark() >= mark + data.size(); }, 120000));
        EXPECT_TRUE(writer.Wait());
    }
    ULONGLONG ms = GetTickCount64() - start;
    const std::string received = FarReceived(mark);
    EXPECT_TRUE(received == data) << FirstDifference(received, data);
    printf("[ figure ] ser2net, index 13, PC -> far pty: 1 MiB in %llu ms (%.2f MB/s)\n", ms,
           ms ? (1 << 20) / 1000.0 / ms : 0.0);

    const std::string back = RandomBytes(1 << 20, 9);
    ASSERT_TRUE(WriteRunFile("to-far.bin", back));
    start = GetTickCount64();
    ASSERT_TRUE(ServerCommand("far send to-far.bin"));
    const std::string got = app->Read(back.size(), 120000);
    ms = GetTickCount64() - start;
    EXPECT_TRUE(got == back) << FirstDifference(got, back);
    printf("[ figure ] ser2net, index 13, far pty -> PC: 1 MiB in %llu ms (%.2f MB/s)\n", ms,
           ms ? (1 << 20) / 1000.0 / ms : 0.0);
    ClosePort(app, kSer2net);
}

// ser2net sends nothing on an idle line: the keep-alive asks it, and the port stays up.
TEST(Rfc2217, ThirtySecondsOfSilenceKeepTheLink)
{
    const size_t reports = Engine::instance->ReportMark();
    auto app = OpenPort(kSer2net, kSer2netCom);
    ASSERT_TRUE(app->Configure(115200));
    Sleep(30000);
    EXPECT_FALSE(Worker(kSer2net).Core().IsLinkLost());
    EXPECT_EQ(Engine::instance->Reports(kSer2net, reports), std::vector<std::string>{"1 0 0"});
    const size_t mark = FarMark();
    ASSERT_TRUE(app->Write("still here"));
    EXPECT_TRUE(WaitFor([&] { return FarMark() >= mark + 10; }, kWaitMs));
    EXPECT_EQ(FarReceived(mark), "still here");
    ClosePort(app, kSer2net);
}

TEST(Rfc2217, Ser2netStoppedIsALostLinkThatComesBackWhenItReturns)
{
    const size_t reports = Engine::instance->ReportMark();
    auto app = OpenPort(kSer2net, kSer2netCom);
    ASSERT_TRUE(app->Configure(115200));
    ASSERT_TRUE(ServerCommand("ser2net stop"));
    EXPECT_TRUE(WaitFor([] { return Worker(kSer2net).Core().IsLinkLost(); }, 12000));
    Sleep(2500);
    // Returns once ser2net listens again.
    ASSERT_TRUE(ServerCommand("ser2net start"));
    const ULONGLONG back = GetTickCount64();
    EXPECT_TRUE(WaitFor([] { return !Worker(kSer2net).Core().IsLinkLost(); }, 12000));
    printf("[ figure ] ser2net back: link up again after %llu ms\n", GetTickCount64() - back);
    const std::vector<std::string> seen = Engine::instance->Reports(kSer2net, reports);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "1 0 0");
    EXPECT_EQ(seen[1].substr(0, 2), "4 ");
    EXPECT_EQ(seen[seen.size() - 2], "1 0 0");
    EXPECT_EQ(seen.back(), "5 0 0");

    // The settings were announced again: the line works as before.
    const size_t mark = FarMark();
    const std::string data = RandomBytes(4096, 3);
    ASSERT_TRUE(app->Write(data));
    EXPECT_TRUE(WaitFor([&] { return FarMark() >= mark + data.size(); }, kWaitMs));
    EXPECT_TRUE(FarReceived(mark) == data);
    ClosePort(app, kSer2net);
}

TEST(Rfc2217, ModemStatusReachesTheApplicationAndTheIndicators)
{
    auto app = OpenPort(0, 5);
    DWORD status = 0;
    EXPECT_TRUE(WaitFor([&] { return GetCommModemStatus(app->Handle(), &status) && (status & MS_CTS_ON); }, kWaitMs));
    EXPECT_EQ(status & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON), static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON));
    EXPECT_EQ(Worker(0).Status().value[worker::IND_CTS], worker::kLedOn);
    EXPECT_EQ(Worker(0).Status().value[worker::IND_DCD], worker::kLedOff);

    ASSERT_TRUE(ServerCommand("modem 0x80"));
    EXPECT_TRUE(WaitFor([&] { return GetCommModemStatus(app->Handle(), &status) && (status & MS_RLSD_ON); }, kWaitMs));
    EXPECT_EQ(status & (MS_CTS_ON | MS_DSR_ON), 0u);
    EXPECT_EQ(Worker(0).Status().value[worker::IND_DCD], worker::kLedOn);
    EXPECT_EQ(Worker(0).Status().value[worker::IND_CTS], worker::kLedOff);
    ASSERT_TRUE(ServerCommand("modem 0x30"));
    ClosePort(app, 0);
}

TEST(Rfc2217, EveryByteValueEchoesByteExact)
{
    auto app = OpenPort(0, 5);
    ASSERT_TRUE(app->Configure(115200));
    const std::string data = RandomBytes(65536, 17);
    Writer writer(*app, data);
    const std::string back = app->Read(data.size(), 60000);
    EXPECT_TRUE(writer.Wait());
    EXPECT_TRUE(back == data) << FirstDifference(back, data);
    ClosePort(app, 0);
}

TEST(Rfc2217, AServerWithoutTheComPortOptionFailsTheOpenClearly)
{
    const size_t reports = Engine::instance->ReportMark();
    App app(6);
    // Windows fails CreateFile itself; Wine hands out the handle before the driver has
    // answered the open, and the refusal shows in the worker's report.
    if (!app.Valid()) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
    EXPECT_TRUE(WaitFor([&] { return !Engine::instance->Reports(1, reports).empty(); }, kWaitMs));
    EXPECT_EQ(Engine::instance->Reports(1, reports), std::vector<std::string>{"1 1 C00000BB"});
    EXPECT_STREQ(Worker(1).Core().OpenFailure(), "the device server refuses the COM port control option");
    EXPECT_FALSE(Worker(1).IsInUse());
    EXPECT_FALSE(Worker(1).Core().Connected());
}

// Dropped by the server, then silent and refusing: lost, retried every second, back.
TEST(Rfc2217, DroppedAndSilentServersAreLostLinksThatComeBack)
{
    const size_t reports = Engine::instance->ReportMark();
    auto app = OpenPort(0, 5);
    ASSERT_TRUE(app->Configure(115200));
    ASSERT_TRUE(ServerCommand("drop"));
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> seen = Engine::instance->Reports(0, reports);
        return !seen.empty() && seen.back() == "5 0 0";
    }, 12000));
    ASSERT_TRUE(app->Write(std::string("\xFF\x01\xFF", 3)));
    EXPECT_EQ(app->Read(3), std::string("\xFF\x01\xFF", 3));

    ASSERT_TRUE(ServerCommand("refuse on"));
    ASSERT_TRUE(ServerCommand("silent 10000"));
    EXPECT_TRUE(WaitFor([] { return Worker(0).Core().IsLinkLost(); }, 12000));
    Sleep(2500);
    ASSERT_TRUE(ServerCommand("refuse off"));
    ASSERT_TRUE(ServerCommand("silent off"));
    EXPECT_TRUE(WaitFor([] { return !Worker(0).Core().IsLinkLost(); }, 12000));
    const std::vector<std::string> seen = Engine::instance->Reports(0, reports);
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0], "1 0 0");
    EXPECT_EQ(seen[1].substr(0, 2), "4 ");
    EXPECT_GE(Count(seen, "4 10053 0"), 1u);
    EXPECT_GE(Count(seen, "1 1 C0000022"), 2u);
    EXPECT_EQ(seen.back(), "5 0 0");
    ASSERT_TRUE(app->Write("after"));
    EXPECT_EQ(app->Read(5), "after");
    ClosePort(app, 0);
}

// The server stops reading and sends nothing (a line held off by flow control): the
// write waits, the link stays, and every byte arrives once it reads again.
TEST(Rfc2217, AServerThatStopsReadingHoldsTheDataBackWithoutLosingTheLink)
{
    const size_t reports = Engine::instance->ReportMark();
    auto app = OpenPort(0, 5);
    ASSERT_TRUE(app->Configure(921600));
    ASSERT_TRUE(ServerCommand("echo off"));
    ASSERT_TRUE(ServerCommand("stall 10000"));
    const std::string data = RandomBytes(1 << 20, 23);
    Writer writer(*app, data);
    Sleep(9000);  // past AliveRxTimer
    EXPECT_FALSE(Worker(0).Core().IsLinkLost());
    EXPECT_TRUE(writer.Wait());
    EXPECT_EQ(Engine::instance->Reports(0, reports), std::vector<std::string>{"1 0 0"});
    ASSERT_TRUE(ServerCommand("echo on"));
    ClosePort(app, 0);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Engine::instance = new Engine;
    Engine::instance->slots.assign(std::begin(kSlots), std::end(kSlots));
    testing::AddGlobalTestEnvironment(Engine::instance);
    return RUN_ALL_TESTS();
}
