// What the installer and uninstaller tests look at in their prefix: processes, devices of
// the driver services, the device map, the COM port database, keys, services and files.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus_control.h"
#include "com_db.h"
#include "registry_layout.h"
#include "setup_core.h"
#include "setup_steps.h"

namespace setup_test {

// The setup layout (ptasetup.exe and its "Portara" folder), from the runner script.
inline std::string SetupDir()
{
    // Returns an empty string when PTA_SETUP_DIR is unset, so the tests that assert SetupDir() is
    // not empty stop at once instead of running a path like "\ptasetup.exe".
    const char* dir = std::getenv("PTA_SETUP_DIR");
    return dir ? dir : "";
}

// The buffer starts zeroed, so if SHGetFolderPathA writes nothing the result is empty. The folders
// built on it then become relative paths such as "\Kelvor\Portara".
inline std::string ShellFolder(int csidl)
{
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}
// Uses the 32-bit Program Files folder; the install test runs Pta_Install.exe from here.
inline std::string InstallFolder() { return ShellFolder(CSIDL_PROGRAM_FILESX86) + "\\Kelvor\\Portara"; }
inline std::string MenuFolder() { return ShellFolder(CSIDL_COMMON_PROGRAMS) + "\\Kelvor\\Portara"; }
inline std::string InfFolder() { return ShellFolder(CSIDL_WINDOWS) + "\\inf"; }

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs a program (its arguments after " -") and waits for it; its exit code, or -1 if it
// could not start.
inline long RunProgram(const std::string& program, const std::string& folder = "")
{
    // Only the part before the first " -" is quoted. For example, "C:\w\wineboot.exe -r" becomes
    // "\"C:\w\wineboot.exe\" -r". A program path that itself contains " -" would be split at that
    // point.
    const size_t options = program.find(" -");
    std::string command = options == std::string::npos
                              ? "\"" + program + "\""
                              : "\"" + program.substr(0, options) + "\"" + program.substr(options);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into its command line, so it gets the string's own writable buffer.
    // An empty folder passes nullptr, and the child then starts in this process's current
    // directory.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return -1;
    // Waits at most two minutes. A program still running then reports STILL_ACTIVE as its code,
    // and 999 remains if the code cannot be read. Only a failed start gives -1.
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 999;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

// Process ids of running PortaraCtl.exe programs.
inline std::vector<DWORD> ControlPrograms()
{
    std::vector<DWORD> ids;
    // Matching is case-insensitive on the executable name. Every match is returned in snapshot
    // order, so several running copies all appear.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry))
        if (!lstrcmpiA(entry.szExeFile, "PortaraCtl.exe")) ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

// Waits up to `seconds` for a PortaraCtl.exe to run; its id, 0 if none came.
inline DWORD WaitForControlProgram(int seconds)
{
    // Polls ten times a second: 20 seconds means up to 200 snapshots. When several copies run, the
    // first id in snapshot order is returned.
    for (int i = 0; i < seconds * 10; ++i) {
        auto ids = ControlPrograms();
        if (!ids.empty()) return ids.front();
        Sleep(100);
    }
    return 0;
}

// How many devices (present or not) have the given driver service.
inline int DevicesWithService(const char* service)
{
    // Without DIGCF_PRESENT the set also holds devices that are installed but not present, so
    // removed-but-registered devices still count. Reading at most sizeof name - 1 bytes keeps the
    // last byte zero, which terminates the service name.
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    int count = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char name[256] = {};
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, nullptr,
                                              reinterpret_cast<BYTE*>(name), sizeof name - 1, nullptr) &&
            !lstrcmpiA(name, service))
            ++count;
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

// The COM names of our ports in the device map.
inline std::vector<std::string> MappedPorts()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    // A missing SERIALCOMM key gives an empty list, the same as no mapped ports.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char value[256], data[64];
        // The sizes are reset on every pass because RegEnumValueA overwrites them. The data size
        // leaves one byte free for the terminator written below. Any error, including a name or
        // data too long for the buffers, ends the enumeration.
        DWORD valueSize = sizeof value, dataSize = sizeof data - 1, type = 0;
        if (RegEnumValueA(key, i, value, &valueSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS)
            break;
        data[dataSize] = 0;
        // Only values whose name contains "ptaser" are ours; the returned strings are their data,
        // the COM names.
        if (std::string(value).find("ptaser") != std::string::npos) names.push_back(data);
    }
    RegCloseKey(key);
    return names;
}

inline bool WaitForMappedPorts(size_t count, int seconds)
{
    // Needs the exact count, not at least it. With 3 mapped ports, waiting for 0 keeps polling
    // every half second until all are gone or seconds * 2 polls pass.
    for (int i = 0; i < seconds * 2; ++i) {
        if (MappedPorts().size() == count) return true;
        Sleep(500);
    }
    return false;
}

inline bool Claimed(uint32_t com)
{
    // A database that cannot be opened or read gives false, the same as an unclaimed number.
    pta::ComPortDb db;
    pta::ComDbBitmap bitmap;
    return db.Open() == ERROR_SUCCESS && db.Usage(&bitmap) == ERROR_SUCCESS && pta::ComDbInUse(bitmap, com);
}

// Opens the 64-bit view unless told otherwise; the uninstall test also checks KEY_WOW64_32KEY.
inline bool KeyExists(const std::string& name, REGSAM view = KEY_WOW64_64KEY)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline std::string SlotKey(unsigned slot)
{
    char name[64];
    // The slot number is put into pta::SlotSubkeyFormat; results longer than 63 characters are cut
    // off.
    std::snprintf(name, sizeof name, pta::SlotSubkeyFormat, slot);
    return name;
}

// A DWORD of the product key; -1 when missing.
inline long ProductValue(const char* name, REGSAM view = KEY_WOW64_64KEY)
{
    DWORD value = 0, size = sizeof value;
    // Any view other than KEY_WOW64_32KEY reads the 64-bit view. RRF_RT_REG_DWORD makes a value of
    // another type fail as well, so a string value also reads as -1.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, pta::ProductKey, name, RRF_RT_REG_DWORD | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : RRF_SUBKEY_WOW6464KEY),
                     nullptr, &value, &size) != ERROR_SUCCESS)
        return -1;
    return static_cast<long>(value);
}

inline void SetProductValue(const char* name, DWORD value)
{
    HKEY key = nullptr;
    // Creates the key if it is missing. No KEY_WOW64 flag is given, so the view is this process's
    // default. The ASSERT returns from this function, not from the calling test.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, pta::ProductKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Configures `count` slots from `first` to COM numbers from `com` (claimed), on a device
// server that need not exist, and asks the bus for them; waits until the device map shows
// them all.
inline void AddPorts(unsigned first, unsigned count, uint32_t com)
{
    // Slot first + i gets COM number com + i, and that number is claimed. For example, AddPorts(7,
    // 1, 21) writes slot 7 with COM21 and claims 21. Only the first column of each values row is
    // written.
    pta::ComPortDb db;
    ASSERT_EQ(ERROR_SUCCESS, db.Open());
    for (unsigned i = 0; i < count; ++i) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, SlotKey(first + i).c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const DWORD values[][2] = {{0x7f000001, 0}, {9, 0}, {com + i, 0}, {0, 0}};
        const char* names[] = {pta::IpAddressValue, pta::TcpPortValue, pta::ComPortValue, pta::EncryptionValue};
        for (int v = 0; v < 4; ++v)
            RegSetValueExA(key, names[v], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[v][0]), sizeof(DWORD));
        RegCloseKey(key);
        ASSERT_EQ(ERROR_SUCCESS, db.Claim(com + i, true));
    }
    // The map is counted before the bus request so the wait looks for exactly count new entries.
    // With 2 mapped and count 1, it waits up to 60 seconds for 3.
    const size_t before = MappedPorts().size();
    HANDLE bus = pta::OpenBusInterface();
    ASSERT_NE(INVALID_HANDLE_VALUE, bus);
    ASSERT_TRUE(pta::BusAddPorts(bus, count));
    CloseHandle(bus);
    ASSERT_TRUE(WaitForMappedPorts(before + count, 60)) << MappedPorts().size() << " ports in the device map";
}

// Service entry: whether it exists, and its description.
inline bool ServiceExists(const char* name, std::string* description = nullptr)
{
    // Returns false when the service manager cannot be opened. The description is only written
    // when the query succeeds within 1024 bytes; otherwise the caller's string is left as it was.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    if (service && description) {
        BYTE buffer[1024] = {};
        DWORD needed = 0;
        if (QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &needed)) {
            auto* d = reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer);
            *description = d->lpDescription ? d->lpDescription : "";
        }
    }
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

inline void DeleteServiceEntry(const char* name)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Does nothing when the manager or the entry cannot be opened, so deleting an absent entry is
    // not an error.
    SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_ALL_ACCESS) : nullptr;
    if (service) {
        DeleteService(service);
        CloseServiceHandle(service);
    }
    if (manager) CloseServiceHandle(manager);
}

// The boxes a run showed, in place of a user.
struct Boxes {
    // One list shared by all Boxes objects. Each constructor clears it, so a test reads only the
    // boxes shown since its Boxes was made. A nested Boxes would clear the outer one's records
    // too.
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    // The second argument, the box's type, is dropped; only the text is kept.
    static void Record(const std::string& text, UINT) { Texts().push_back(text); }
    Boxes()
    {
        Texts().clear();
        // Stores the message function it replaces, and the destructor puts that one back when the
        // scope ends.
        previous_ = pta::setup::SetMessageFn(&Boxes::Record);
    }
    ~Boxes() { pta::setup::SetMessageFn(previous_); }

private:
    pta::setup::MessageFn previous_;
};

// Ends every PortaraCtl.exe the test left running.
inline void EndControlPrograms()
{
    for (DWORD id : ControlPrograms()) {
        // A process that cannot be opened is skipped. Each ended process is waited on for up to 10
        // seconds before the next one.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process) continue;
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

}  // namespace setup_test
