/*
 * Removes what an earlier installation left on Windows and reports failed steps in message boxes.
 * RemoveDevicesClaimsAndInfs first checks for the NT platform. It then removes the devices whose
 * service is a driver service, frees each port slot's COM number in the COM port database and
 * deletes the matching INF copies from the INF folder. RemovePortKeys deletes each slot key that
 * names a COM number and frees that number. Every box goes through the replaceable g_message hook
 * and keeps the caller's last error code.
 */
#include "setup_steps.h"

#include <setupapi.h>
#include <tlhelp32.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "com_db.h"
#include "driver_setup.h"
#include "registry_layout.h"
#include "setup_core.h"

namespace pta::setup {
namespace {

// Hook set by SetMessageFn; while it is nullptr, ShowSetupMessage falls back to DefaultMessage. It
// is one process-wide pointer with no locking.
MessageFn g_message = nullptr;

std::string SlotKeyName(unsigned slot)
{
    // SlotSubkeyFormat puts the slot number into the key path; slot 7 gives a path ending in
    // "\\0007".
    char name[64];
    std::snprintf(name, sizeof name, SlotSubkeyFormat, slot);
    return name;
}

// Reads the slot's "ComPort"; false when the key or value is missing. A denied open is
// tried once more, as another process may be replacing the key.
bool SlotHasComPort(unsigned slot, DWORD* comNumber)
{
    const std::string name = SlotKeyName(slot);
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_ACCESS_DENIED)
        status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return false;
    // The buffer is one DWORD. A larger stored value fails with more data and counts as missing.
    // *comNumber is zeroed first so that a shorter value leaves its upper bytes at 0.
    DWORD size = sizeof *comNumber, type = 0;
    *comNumber = 0;
    bool present = RegQueryValueExA(key, ComPortValue, nullptr, &type,
                                    reinterpret_cast<BYTE*>(comNumber), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

// The service name of a device; false when it has none or on an error (then *stop says
// whether the walk must end).
bool DeviceService(HDEVINFO set, SP_DEVINFO_DATA* device, std::string* service, bool* stop)
{
    // Starts at 256 bytes and grows until the property fits.
    std::vector<BYTE> buffer(256);
    for (;;) {
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_SERVICE, nullptr, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &needed)) {
            // Adds a terminator so the text always ends, even if the stored property has none.
            buffer.push_back(0);
            *service = reinterpret_cast<const char*>(buffer.data());
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_INSUFFICIENT_BUFFER) {
            // Takes the size the call reports, or doubles the buffer when that size is no larger,
            // so each retry can get further.
            buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
            continue;
        }
        *stop = error != ERROR_INVALID_DATA;  // ERROR_INVALID_DATA: the device has no service
        return false;
    }
}

void RemoveDriverDevices()
{
    // Without DIGCF_PRESENT the list also holds devices that are not currently present.
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        std::string service;
        bool stop = false;
        // A device without a service is passed over. Any other read error ends the whole walk.
        if (!DeviceService(set, &device, &service, &stop)) {
            if (stop) break;
            continue;
        }
        if (IsDriverServiceName(service)) SetupDiCallClassInstaller(DIF_REMOVE, set, &device);
    }
    SetupDiDestroyDeviceInfoList(set);
}

void ReleaseSlotClaims()
{
    for (unsigned slot = 0; slot < kPortSlotCount; ++slot) {
        ComPortDb db;
        // The database is opened and closed once per slot. A failed open ends the loop without a
        // box, so the remaining slots keep their claims.
        if (db.Open() != ERROR_SUCCESS) break;
        DWORD com = 0;
        // A missing value or COM number 0 releases nothing.
        if (SlotHasComPort(slot, &com) && com) db.Release(com);
        db.Close();
    }
}

std::string ReadWholeFile(const std::string& path)
{
    // If the file cannot be opened, the result is empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Deletes this system's INF copies (and their precompiled forms, and under Wine the
// driver file staged beside the port driver's INF) from the INF folder.
void DeleteOwnInfCopies()
{
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    // A result of 0 means failure, and a result as long as the buffer means a cut-off path. In
    // both cases the step is skipped.
    if (!length || length >= sizeof windows) return;
    const std::string folder = std::string(windows) + "\\inf\\";
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "*.inf").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    // Names are collected first and deleted only after FindClose, so the search never runs over a
    // folder that is changing.
    std::vector<std::string> own;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (IsOwnInfCopy(found.cFileName, ReadWholeFile(folder + found.cFileName)))
            own.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    for (const std::string& name : own) {
        DeleteFileA((folder + name).c_str());
        // Also deletes the precompiled companion whose name PnfNameOf derives from the INF name.
        DeleteFileA((folder + PnfNameOf(name)).c_str());
    }
    // The extra driver file is deleted only if at least one INF copy was found.
    if (!own.empty() && RunningUnderWine()) DeleteFileA((folder + "ptaser2.sys").c_str());
}

void DefaultMessage(const std::string& text, UINT flags)
{
    // A null caption makes MessageBoxA use its default title.
    MessageBoxA(nullptr, text.c_str(), nullptr, flags);
}

}  // namespace

MessageFn SetMessageFn(MessageFn fn)
{
    // Returns the old hook so a caller can put it back afterwards.
    MessageFn previous = g_message;
    g_message = fn;
    return previous;
}

void ShowSetupMessage(const std::string& text, UINT flags)
{
    // The box's own API calls can change the last error. Restoring it lets the caller still read
    // the failed step's code.
    const DWORD error = GetLastError();
    (g_message ? g_message : DefaultMessage)(text, flags);
    SetLastError(error);
}

std::string SystemErrorText(DWORD code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // On no text or failure, the result is an empty string. The allocated buffer is freed either
    // way.
    std::string result = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    return result;
}

void ShowSetupFailure(const char* step, DWORD code)
{
    const DWORD error = GetLastError();
    // The code is shown both as system text and as a signed long, so a value such as 0xC0000022
    // appears as a negative number.
    ShowSetupMessage(FailureText(step, SystemErrorText(code), static_cast<long>(code)), MB_OK);
    SetLastError(error);
}

bool StopControlProgram()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    if (!Process32First(snapshot, &entry)) {
        CloseHandle(snapshot);
        return false;
    }
    bool ok = true;
    do {
        std::string name = entry.szExeFile;
        // Upper-casing makes the executable name compare without regard to case.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name != "PORTARACTL.EXE") continue;
        // Asks for whatever rights are granted. If the open fails, the result is false and no
        // later process is tried.
        HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, entry.th32ProcessID);
        if (!process) {
            ok = false;
            break;
        }
        TerminateProcess(process, 0);
        // The devices are removed next: the program must be gone, not only told to go.
        WaitForSingleObject(process, 10000);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        // Only the first matching process is handled.
        break;
    } while (Process32Next(snapshot, &entry));
    CloseHandle(snapshot);
    return ok;
}

void RemoveDevicesClaimsAndInfs()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // On a non-NT platform, or if the version cannot be read, only the box is shown.
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        ShowSetupMessage("This program must be executed on WINDOWS 2000/XP", MB_OK);
        return;
    }
    // Devices are removed before the claims are freed and the INF files deleted.
    RemoveDriverDevices();
    ReleaseSlotClaims();
    DeleteOwnInfCopies();
}

void RemovePortKeys()
{
    ComPortDb db;
    if (db.Open() != ERROR_SUCCESS) {
        ShowSetupMessage("Failed to open COM DB. Unable to uninstall", MB_OK | MB_ICONERROR);
    } else {
        for (unsigned slot = 0; slot < kPortSlotCount; ++slot) {
            DWORD com = 0;
            // A slot without a "ComPort" value keeps its key.
            if (!SlotHasComPort(slot, &com)) continue;
            const std::string name = SlotKeyName(slot);
            // The tree delete clears the key's contents. The plain delete then removes the key
            // itself if it is still there.
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, name.c_str());
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, name.c_str());
            // The number is freed whatever the two deletes returned.
            db.Release(com);
        }
        db.Close();
    }
}

}  // namespace pta::setup
