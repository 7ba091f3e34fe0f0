// What the application, its main window and the pages ask of the port manager. The program
// uses the process-wide CCommonControl; a test may answer in its place.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "port_config.h"

namespace pta {
class CCommonControl;
}

namespace pta::ui {

// The ten indicator values of a port worker, in the monitor's column order.
using IndicatorValues = uint32_t[10];

class PortManagerAccess {
public:
    virtual ~PortManagerAccess() = default;

    // Start-up of the port manager: 1 = run, 0 = end the program.
    virtual int StartUp() = 0;
    // Stops every port and releases the manager's resources; later calls do nothing.
    virtual void TearDown() = 0;
    // 1 if an application holds any virtual port open.
    virtual int AnyPortInUse() = 0;
    // Rebuilds the map of configured ports: 1 if any port is listed.
    virtual int ReloadPortSettings() = 0;
    // Publishes the main window to a later copy of the program.
    virtual void SetMainWindow(HWND window) = 0;
    // Values of the product key; 1 on success, 0 on failure (a missing value too).
    virtual int ReadSetting(const char* name, DWORD* value) = 0;
    virtual int WriteSetting(const char* name, DWORD value) = 0;

    // --- What the pages use ---

    // The configured ports as the last reload left them (the user interface thread reads
    // them; a reload replaces them on that thread).
    virtual const PortConfigMap& Ports() = 0;
    // The table mutex that keeps workers from going away while they are read.
    virtual HANDLE TableMutex() = 0;
    // Values of any subkey of the root; 1 on success, 0 on failure.
    virtual int ReadDword(const char* subkey, const char* name, DWORD* value) = 0;
    virtual int WriteDword(const char* subkey, const char* name, DWORD value) = 0;
    virtual int WriteString(const char* subkey, const char* name, const char* text) = 0;
    // 1 if the slot's worker exists and an application has its port open.
    virtual int IsPortInUse(int slot) = 0;
    // Ends the application's hold on the port ("COM5" names it); 1 on success.
    virtual int ForceClosePort(int slot, const char* comName) = 0;
    // The indicators of the slot's worker, false when it has none; and the reset of TX and
    // RX after the monitor looked. Both under the table mutex.
    virtual bool WorkerIndicators(uint32_t slot, IndicatorValues& values) = 0;
    virtual void ResetActivity(uint32_t slot) = 0;
    // The COM port database's usage, one byte per COM number 1..1024 (non-zero: claimed);
    // false when the database cannot be read.
    virtual bool ComPortUsage(std::vector<uint8_t>* usage) = 0;
    // Told on a worker's thread when an application opens or closes a slot's port; set
    // before the workers start.
    using SlotOpenCallback = std::function<void(uint32_t slot, bool open)>;
    virtual void SetSlotOpenCallback(SlotOpenCallback callback) = 0;

    // --- What the add and remove pages use ---

    // Starts a worker for every configured slot (rounds x 10 tries, 100 ms apart); 1 once
    // all run. Stops and frees an idle slot's worker.
    virtual int StartPorts(int rounds) = 0;
    virtual void StopPort(int slot) = 0;
    // Whether the slot has a worker; under the table mutex.
    virtual bool HasWorker(uint32_t slot) = 0;
    // Marks the slot's worker for removal (its port refuses opens meanwhile) or clears it.
    virtual void SetRemovalHold(uint32_t slot, bool hold) = 0;
    // Text values (at most 63 bytes) and the removal of a subkey with everything below it.
    virtual int ReadString(const char* subkey, const char* name, std::string* text) = 0;
    virtual int DeleteKey(const char* subkey) = 0;
    // The bus control interface: open and register, unregister and close, and the two
    // requests that tell the bus ports were added or removed. 1 on success.
    virtual int BusAttach() = 0;
    virtual int BusDetach() = 0;
    virtual int BusAddPorts(uint32_t count) = 0;
    virtual int BusRemovePorts() = 0;
    // Removes the present port device whose friendly name names COMn; non-zero if removed.
    virtual int RemovePortDevice(uint32_t comNumber) = 0;
    // Updates the port driver of the bus's children from an INF; 0 on success, 2 otherwise.
    virtual int UpdatePortDriver(const std::string& infPath) = 0;
};

// The access through a port manager object.
class CommonControlAccess : public PortManagerAccess {
public:
    explicit CommonControlAccess(CCommonControl& control) : control_(control) {}

    int StartUp() override;
    void TearDown() override;
    int AnyPortInUse() override;
    int ReloadPortSettings() override;
    void SetMainWindow(HWND window) override;
    int ReadSetting(const char* name, DWORD* value) override;
    int WriteSetting(const char* name, DWORD value) override;

    const PortConfigMap& Ports() override;
    HANDLE TableMutex() override;
    int ReadDword(const char* subkey, const char* name, DWORD* value) override;
    int WriteDword(const char* subkey, const char* name, DWORD value) override;
    int WriteString(const char* subkey, const char* name, const char* text) override;
    int IsPortInUse(int slot) override;
    int ForceClosePort(int slot, const char* comName) override;
    bool WorkerIndicators(uint32_t slot, IndicatorValues& values) override;
    void ResetActivity(uint32_t slot) override;
    bool ComPortUsage(std::vector<uint8_t>* usage) override;
    void SetSlotOpenCallback(SlotOpenCallback callback) override;

    int StartPorts(int rounds) override;
    void StopPort(int slot) override;
    bool HasWorker(uint32_t slot) override;
    void SetRemovalHold(uint32_t slot, bool hold) override;
    int ReadString(const char* subkey, const char* name, std::string* text) override;
    int DeleteKey(const char* subkey) override;
    int BusAttach() override;
    int BusDetach() override;
    int BusAddPorts(uint32_t count) override;
    int BusRemovePorts() override;
    int RemovePortDevice(uint32_t comNumber) override;
    int UpdatePortDriver(const std::string& infPath) override;

protected:
    CCommonControl& control_;
};

}  // namespace pta::ui
