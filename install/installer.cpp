/*
 * Carries out the installer's system steps for RunInstaller. It finds the install folder in the
 * registry, stages the port INF, installs the root-enumerated bus driver, seeds the product key,
 * sends the bus a first request, launches the control program and registers a service entry.
 * InstallDrivers and StartControlProgram each read the folder afresh through ReadInstallFolder.
 * The bus request is sent only after the bus driver and the first values are in place.
 */
#include "installer.h"

#include <windows.h>
#include <shellapi.h>

#include "bus_contract.h"
#include "bus_control.h"
#include "driver_setup.h"
#include "registry_layout.h"

namespace pta::setup {
namespace {

constexpr const char* kControlProgram = "PortaraCtl.exe";
// The service entry uses the control program's file name as both its name and its display name.
constexpr const char* kServiceName = "PortaraCtl.exe";
constexpr const char* kServiceDescription = "Kelvor COM Portara";

bool ReadFolderFromView(REGSAM view, std::string* folder)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    char path[256] = {};
    // Reading at most 255 bytes into a zero-filled buffer keeps a terminating zero even when the
    // stored string has none.
    DWORD size = sizeof path - 1, type = 0;
    LONG status = RegQueryValueExA(key, ComPortaraPathValue, nullptr, &type,
                                   reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    // Only a non-empty REG_SZ or REG_EXPAND_SZ counts; an expandable string is taken as stored,
    // without expanding its variables.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !path[0])
        return false;
    *folder = path;
    return true;
}

void WriteFirstValues()
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    const struct {
        const char* name;
        DWORD value;
    } values[] = {{ComMapInitedValue, 1}, {DeviceCountValue, 0}, {FirstComNumValue, 0},
                  {HideDialogFlagValue, 1}};
    // Each value is written on its own, and a failed write does not stop the rest.
    for (const auto& v : values)
        RegSetValueExA(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.value),
                       sizeof v.value);
    RegCloseKey(key);
}

// The bus's first request: report what is configured. Fails only when its interface is
// not there; what the request answers is the bus's business.
bool SendBusInitialRequest()
{
    const char* failedStep = nullptr;
    DWORD error = 0;
    const std::string path = FindBusInterfacePath(&failedStep, &error);
    if (path.empty()) {
        // Only a failed class lookup or an enumeration that found no interface is shown to the
        // user; any other miss returns false without a message.
        if (failedStep && std::string(failedStep) == "SetupDiGetClassDevs")
            ShowSetupFailure("SetupDiGetClassDevs", error);
        else if (error == ERROR_NO_MORE_ITEMS)
            ShowSetupFailure("SetupDiEnumDeviceInterfaces", error);
        return false;
    }
    HANDLE bus = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Once an interface path exists, the function reports success even if the open fails. The
    // add-ports request with a count of 0 asks the bus to report its configured state.
    if (bus != INVALID_HANDLE_VALUE) {
        BusAddPorts(bus, 0);
        CloseHandle(bus);
    }
    return true;
}

}  // namespace

std::string ReadInstallFolder()
{
    std::string folder;
    // The 64-bit registry view is tried first, then the 32-bit one; the result is empty when
    // neither holds a usable path.
    if (ReadFolderFromView(KEY_WOW64_64KEY, &folder) || ReadFolderFromView(KEY_WOW64_32KEY, &folder))
        return folder;
    return {};
}

bool InstallerSteps::StopControlProgram() { return setup::StopControlProgram(); }
void InstallerSteps::CleanUpEarlierInstallation() { setup::RemoveDevicesClaimsAndInfs(); }
void InstallerSteps::PauseOnce() { ::Sleep(0); }
void InstallerSteps::RemovePortKeys() { setup::RemovePortKeys(); }
void InstallerSteps::Sleep(unsigned milliseconds) { ::Sleep(milliseconds); }

bool InstallerSteps::InstallDrivers()
{
    const std::string folder = ReadInstallFolder();
    if (folder.empty()) return false;

    // A staging failure is shown but does not end the install; only the bus driver must succeed.
    // RunningUnderWine decides whether the driver file name is passed.
    SetupResult staged = StageInf(folder + "\\" + PortInfName, RunningUnderWine() ? "ptaser2.sys" : nullptr);
    if (!staged.Ok) ShowSetupFailure(staged.Step, staged.Error);

    SetupResult bus = InstallRootEnumeratedDriver(folder + "\\" + BusInfName, BusHardwareId);
    if (!bus.Ok) {
        ShowSetupFailure(bus.Step, bus.Error);
        ShowSetupFailure("InstallRootEnumeratedDriver", bus.Error);
        // Returning false here makes RunInstaller skip the wait and the start of the control
        // program.
        return false;
    }
    WriteFirstValues();
    return SendBusInitialRequest();
}

void InstallerSteps::StartControlProgram()
{
    const std::string folder = ReadInstallFolder();
    if (folder.empty()) return;
    const std::string program = folder + "\\" + kControlProgram;
    ShellExecuteA(nullptr, "open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void InstallerSteps::CreateServiceEntry()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    char self[MAX_PATH] = {};
    // With a null module handle this is the running installer's own path; a result equal to the
    // buffer size means the path was truncated and is refused.
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length && length < sizeof self) {
        SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                           SERVICE_ERROR_NORMAL, self, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
        // If the service already exists, CreateServiceA fails and the description is not changed.
        if (service) {
            SERVICE_DESCRIPTIONA description{const_cast<char*>(kServiceDescription)};
            ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description);
            CloseServiceHandle(service);
        }
    }
    CloseServiceHandle(manager);
}

int RunInstallerProgram()
{
    InstallerSteps steps;
    return RunInstaller(steps);
}

}  // namespace pta::setup
