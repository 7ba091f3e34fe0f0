/*
 * Performs the two Plug and Play steps of port provisioning with SetupAPI and newdev.
 * RemovePortDevice finds a present device of the COM port interface by matching its friendly name
 * to a COM number and removes it. UpdatePortDriver loads newdev at run time, installs the driver
 * for the bus's child hardware id from an INF path, and maps the outcome to 0 or 2.
 */
#include "device_setup.h"

#include <windows.h>
#include <setupapi.h>

#include <stdio.h>

#include "bus_contract.h"
#include "provisioning_rules.h"

namespace pta::provisioning {

namespace {

constexpr DWORD kFriendlyNameBytes = 512;
constexpr DWORD kInstallFlagReadOnly = 2;  // INSTALLFLAG_READONLY

using UpdateDriverCall = BOOL(WINAPI*)(HWND, LPCSTR, LPCSTR, DWORD, PBOOL);

}  // namespace

int RemovePortDevice(uint32_t comNumber)
{
    HDEVINFO set = SetupDiGetClassDevsA(&AsGuid(ComPortInterfaceGuid), nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // SetupDiEnumDeviceInfo fails once the index passes the last device, which ends the loop.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        char name[kFriendlyNameBytes] = {};
        // The size leaves out the last byte of the zeroed buffer, so the name always ends with a
        // zero.
        if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                               reinterpret_cast<BYTE*>(name), sizeof name - 1, nullptr))
            break;
        if (FriendlyNameNamesCom(name, comNumber)) {
            // Only the first matching device is removed.
            removed = SetupDiRemoveDevice(set, &device) ? 1 : 0;
            break;
        }
    }
    // The device set is freed on every path after it was created.
    SetupDiDestroyDeviceInfoList(set);
    return removed;
}

int UpdatePortDriver(const std::string& infPath)
{
    char trace[400];
    snprintf(trace, sizeof trace, "PortaraCtl: updating the driver of %s from %s\n", ChildHardwareId,
             infPath.c_str());
    OutputDebugStringA(trace);
    // Loading at run time means a system without newdev.dll, or without the export, gets 2 rather
    // than a failure to start.
    HMODULE newdev = LoadLibraryA("newdev.dll");
    if (!newdev) return 2;
    auto update = reinterpret_cast<UpdateDriverCall>(
        reinterpret_cast<void*>(GetProcAddress(newdev, "UpdateDriverForPlugAndPlayDevicesA")));
    int result = 2;
    if (update) {
        BOOL reboot = FALSE;
        // A null window means no parent window is given for any interface the update shows.
        result = update(nullptr, ChildHardwareId, infPath.c_str(), kInstallFlagReadOnly, &reboot) ? 0 : 2;
    }
    FreeLibrary(newdev);
    return result;
}

}  // namespace pta::provisioning
