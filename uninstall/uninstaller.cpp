#include "uninstaller.h"

#include <windows.h>
#include <shlobj.h>

#include "registry_layout.h"

namespace pta::setup {
namespace {

// The service entry of earlier versions, and the one the installer creates.
const char* const kServiceNames[] = {"COM Portara", "PortaraCtl.exe"};
// The driver services an installation of this or the earlier version created.
const char* const kDriverServices[] = {"ptaser2", "PTAMF2", "ptaser", "PTAMF"};
// The driver files the INFs copy into the system's drivers folder.
const char* const kDriverFiles[] = {"ptaser2.sys", "ptamf2.sys"};

int CsidlOf(Folder folder)
{
    switch (folder) {
    case Folder::ProgramFiles: return CSIDL_PROGRAM_FILESX86;
    case Folder::CommonPrograms: return CSIDL_COMMON_PROGRAMS;
    case Folder::CommonStartup: return CSIDL_COMMON_STARTUP;
    case Folder::CommonDesktop: return CSIDL_COMMON_DESKTOPDIRECTORY;
    case Folder::UserProfile: return CSIDL_PROFILE;
    case Folder::SystemX86: return CSIDL_SYSTEMX86;
    }
    return -1;
}

bool SamePath(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

}  // namespace

std::string FolderPath(Folder folder)
{
    // The 32-bit folders by name, so that a 64-bit build of the uninstaller removes what
    // the 32-bit one does.
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CsidlOf(folder), nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
}

bool UninstallerSteps::StopControlProgram() { return setup::StopControlProgram(); }
void UninstallerSteps::CleanUpEarlierInstallation() { setup::RemoveDevicesClaimsAndInfs(); }
void UninstallerSteps::PauseOnce() { ::Sleep(0); }
void UninstallerSteps::RemovePortKeys() { setup::RemovePortKeys(); }

namespace {

// Stops and deletes each named service that exists.
void StopAndDeleteServices(const char* const* names, size_t count)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    for (size_t i = 0; i < count; ++i) {
        const char* name = names[i];
        SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
        if (!service) continue;
        SERVICE_STATUS status{};
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            while (status.dwCurrentState == SERVICE_STOP_PENDING) {
                ::Sleep(1000);
                if (!QueryServiceStatus(service, &status)) break;
            }
        }
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// The native system's drivers folder, also from a 32-bit program on 64-bit Windows.
std::string DriversFolder()
{
    char windows[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (!length || length >= sizeof windows) return {};
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return std::string(windows) + (wow64 ? "\\Sysnative" : "\\System32") + "\\drivers";
}

}  // namespace

void UninstallerSteps::StopAndDeleteService()
{
    StopAndDeleteServices(kServiceNames, sizeof kServiceNames / sizeof *kServiceNames);
}

void UninstallerSteps::RemoveProductEntries()
{
    // The drivers' services and files, once their devices are gone. A driver still loaded
    // keeps its file until the next start.
    StopAndDeleteServices(kDriverServices, sizeof kDriverServices / sizeof *kDriverServices);
    const std::string drivers = DriversFolder();
    for (const char* name : kDriverFiles) {
        if (drivers.empty()) break;
        const std::string path = drivers + "\\" + name;
        if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }

    // Both registry views: the setup package writes "ComPortaraPath" into the 32-bit one.
    // A key that still holds a port's key (the COM port database could not be opened, so
    // its number is still claimed) stays.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
            continue;
        DWORD subkeys = 1;
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (subkeys == 0) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, ProductKey, view, 0);
    }
}

void UninstallerSteps::DeleteFilesAndShortcuts()
{
    char self[MAX_PATH] = {};
    DWORD selfLength = GetModuleFileNameA(nullptr, self, sizeof self);
    for (const RemovalGroup& group : UninstallPlan()) {
        const std::string base = FolderPath(group.base);
        if (base.empty()) continue;
        bool selfPending = false;
        for (const std::string& file : group.files) {
            const std::string path = base + "\\" + file;
            if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) continue;
            // Windows keeps a running program's file: this one goes at the next start.
            if (selfLength && selfLength < sizeof self && SamePath(path, self) &&
                MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
                selfPending = true;
        }
        for (const std::string& folder : group.folders) {
            const std::string path = base + "\\" + folder;
            if (!RemoveDirectoryA(path.c_str()) && selfPending)
                MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
}

int RunUninstallerProgram()
{
    UninstallerSteps steps;
    return RunUninstaller(steps);
}

}  // namespace pta::setup
