// What the engine tests under Wine share: the drivers installed and slots configured
// against device servers on loopback with a worker for each (the environment), a serial
// application on COMn with bounded waits, and the files of the run folder through which
// the run script passes commands to the servers and their logs back.
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common_control.h"
#include "driver_fixture.h"
#include "port_worker.h"
#include "raw_line.h"

namespace engine_test {

using namespace pta;

constexpr DWORD kWaitMs = 10000;

struct SlotSetup {
    uint32_t slot;
    DWORD comNumber;
    uint32_t protocol;
    const char* portVariable;
};


inline std::string RunFile(const char* name)
{
    const char* dir = std::getenv("PORTARA_RUN_DIR");
    return std::string(dir ? dir : ".") + "\\" + name;
}

inline std::vector<std::string> ServerLog(const char* file = "server.log")
{
    std::vector<std::string> lines;
    std::ifstream in(RunFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A command for the echoing server (see run_engine_test.sh); returns once it was taken.
inline bool ServerCommand(const std::string& command)
{
    {
        std::ofstream out(RunFile("command.tmp"));
        out << command << "\n";
    }
    if (!MoveFileA(RunFile("command.tmp").c_str(), RunFile("command").c_str())) return false;
    return WaitFor([] { return GetFileAttributesA(RunFile("command").c_str()) == INVALID_FILE_ATTRIBUTES; },
                   5000);
}

// The server's log lines of the connection that came after `mark` lines: its id first.
inline std::vector<std::string> ConnectionLines(size_t mark, const char* file = "server.log")
{
    const std::vector<std::string> lines = ServerLog(file);
    std::string id;
    std::vector<std::string> out;
    for (size_t i = mark; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string verb, lineId;
        words >> verb >> lineId;
        if (id.empty() && verb == "connect") id = lineId;
        if (!id.empty() && lineId == id) out.push_back(lines[i]);
    }
    return out;
}

inline size_t Count(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

// Messages the server received with this name.
inline size_t Received(const std::vector<std::string>& lines, const std::string& name)
{
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind("msg ", 0) == 0 && l.find(" " + name + " ") != std::string::npos;
    return n;
}

inline void SetDword(HKEY key, const char* name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Everything the tests share: the drivers, the configured slots and their workers.
class Engine : public testing::Environment {
public:
    static inline Engine* instance = nullptr;
    CCommonControl store;
    // The slots this test configures, set before the environment is added.
    std::vector<SlotSetup> slots;
    std::vector<std::unique_ptr<PortWorker>> workers;
    CRITICAL_SECTION lock;
    std::vector<std::pair<uint32_t, LinkReport>> reports;

    void SetUp() override
    {
        InitializeCriticalSection(&lock);
        WSADATA wsa;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &wsa));
        InstallDrivers();
        uint32_t highest = 0;
        for (const SlotSetup& s : slots) highest = std::max(highest, s.slot);
        workers.resize(highest + 1);
        for (const SlotSetup& s : slots) {
            ConfigureSlot(static_cast<int>(s.slot), s.comNumber);
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, SlotSubkey(s.slot).c_str(), 0,
                                                   KEY_ALL_ACCESS, &key));
            const char* port = std::getenv(s.portVariable);
            ASSERT_NE(port, nullptr) << s.portVariable;
            SetDword(key, IpAddressValue, 0x7F000001);
            SetDword(key, TcpPortValue, static_cast<DWORD>(std::atoi(port)));
            SetDword(key, EncryptionValue, s.protocol);
            RegCloseKey(key);
        }
        AskBus(true, highest + 1);
        for (const SlotSetup& s : slots) {
            const std::string device = "ptaser2" + std::to_string(s.slot + 1);
            ASSERT_TRUE(WaitFor([&] { return Reaches(device); }, 40000)) << device;
        }
        for (const SlotSetup& s : slots) {
            workers[s.slot].reset(new PortWorker(s.slot, store));
            ASSERT_TRUE(workers[s.slot]->Running()) << "slot " << s.slot;
            workers[s.slot]->SetReportObserver([this](uint32_t slot, const LinkReport& r) {
                EnterCriticalSection(&lock);
                reports.push_back({slot, r});
                LeaveCriticalSection(&lock);
            });
        }
    }
    void TearDown() override
    {
        for (auto& w : workers) {
            if (w) {
                EXPECT_TRUE(w->Stop(true));
            }
            w.reset();
        }
        WSACleanup();
    }

    // Reports of a slot from index `from` on, as "kind failed status" text; modem status
    // reports only when asked for.
    std::vector<std::string> Reports(uint32_t slot, size_t from = 0, bool modemStatus = false)
    {
        std::vector<std::string> out;
        EnterCriticalSection(&lock);
        for (size_t i = from; i < reports.size(); ++i) {
            if (reports[i].first != slot) continue;
            if (!modemStatus && reports[i].second.Kind == REPORT_MODEM_STATUS) continue;
            char b[48];
            const LinkReport& r = reports[i].second;
            snprintf(b, sizeof b, "%u %u %X", r.Kind, r.Failed, r.Status);
            out.push_back(b);
        }
        LeaveCriticalSection(&lock);
        return out;
    }
    size_t ReportMark()
    {
        EnterCriticalSection(&lock);
        const size_t n = reports.size();
        LeaveCriticalSection(&lock);
        return n;
    }
};

inline PortWorker& Worker(uint32_t slot) { return *Engine::instance->workers[slot]; }

// A serial application's handle on COMn, overlapped so that every wait is bounded.
class App {
public:
    explicit App(DWORD comNumber)
    {
        const std::string name = "\\\\.\\COM" + std::to_string(comNumber);
        h_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    }
    ~App()
    {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return h_; }

    bool Configure(DWORD baud)
    {
        if (!SetRawLine(h_, baud)) return false;
        // A read returns what is there after 50 ms of quiet, or when it is full.
        COMMTIMEOUTS t = {};
        t.ReadIntervalTimeout = 50;
        t.ReadTotalTimeoutConstant = 200;
        return SetCommTimeouts(h_, &t) != FALSE;
    }
    // Writes and reads may run on two threads at once: each has an event of its own.
    bool Write(const std::string& data)
    {
        Event event;
        OVERLAPPED o = {};
        o.hEvent = event.h;
        DWORD done = 0;
        if (!WriteFile(h_, data.data(), static_cast<DWORD>(data.size()), &done, &o)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            if (WaitForSingleObject(event.h, kWaitMs) != WAIT_OBJECT_0) {
                CancelIo(h_);
                return false;
            }
            if (!GetOverlappedResult(h_, &o, &done, FALSE)) return false;
        }
        return done == data.size();
    }
    // Reads until `length` bytes came or `ms` passed.
    std::string Read(size_t length, DWORD ms = kWaitMs)
    {
        Event event;
        std::string got;
        std::vector<char> buffer(65536);
        const ULONGLONG end = GetTickCount64() + ms;
        while (got.size() < length && GetTickCount64() < end) {
            OVERLAPPED o = {};
            o.hEvent = event.h;
            DWORD done = 0;
            const DWORD want = static_cast<DWORD>(std::min(buffer.size(), length - got.size()));
            if (!ReadFile(h_, buffer.data(), want, &done, &o)) {
                if (GetLastError() != ERROR_IO_PENDING) break;
                if (WaitForSingleObject(event.h, kWaitMs) != WAIT_OBJECT_0) {
                    CancelIo(h_);
                    break;
                }
                if (!GetOverlappedResult(h_, &o, &done, FALSE)) break;
            }
            got.append(buffer.data(), done);
        }
        return got;
    }

private:
    struct Event {
        HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ~Event() { CloseHandle(h); }
    };
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

inline std::string Pattern(size_t length, unsigned seed)
{
    // Bytes 0x7F and 0xFE never meet here, so no in-band message can appear.
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(((i * 13 + seed) % 0x7E));
    return data;
}

// Opens COMn and waits until its worker has the port in use.
inline std::unique_ptr<App> OpenPort(uint32_t slot, DWORD comNumber)
{
    std::unique_ptr<App> app(new App(comNumber));
    EXPECT_TRUE(app->Valid()) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return Worker(slot).IsInUse(); }, kWaitMs)) << "COM" << comNumber;
    return app;
}

inline void ClosePort(std::unique_ptr<App>& app, uint32_t slot)
{
    app.reset();
    EXPECT_TRUE(WaitFor([&] { return !Worker(slot).IsInUse() && !Worker(slot).Core().Connected(); }, kWaitMs));
}

}  // namespace engine_test
