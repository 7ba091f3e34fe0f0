/*
 * Forwards each PortManagerAccess call to the CCommonControl held in control_, so the pages and
 * main window depend only on the interface and a test can supply its own. Most methods pass
 * arguments and results straight through. The worker queries cast the slot's worker to PortWorker,
 * two of them under TableLock. ComPortUsage reads the COM port database itself, and device removal
 * and driver updates go to provisioning functions rather than to the control.
 */
#include "port_manager_access.h"

#include "com_db.h"
#include "common_control.h"
#include "device_setup.h"
#include "port_worker.h"

namespace pta::ui {

int CommonControlAccess::StartUp()
{
    return control_.StartUp();
}

void CommonControlAccess::TearDown()
{
    control_.TearDown();
}

int CommonControlAccess::AnyPortInUse()
{
    // -1 is the slot value this wrapper uses to ask about every port at once rather than one slot.
    return control_.IsPortInUse(-1);
}

int CommonControlAccess::ReloadPortSettings()
{
    return control_.ReloadPortSettings();
}

void CommonControlAccess::SetMainWindow(HWND window)
{
    control_.SetMainWindow(window);
}

int CommonControlAccess::ReadSetting(const char* name, DWORD* value)
{
    // Both setting accessors fix the subkey to ProductKey; ReadDword and WriteDword below take any
    // subkey.
    return control_.ReadDword(ProductKey, name, value);
}

int CommonControlAccess::WriteSetting(const char* name, DWORD value)
{
    return control_.WriteDword(ProductKey, name, value);
}

const PortConfigMap& CommonControlAccess::Ports()
{
    return control_.Ports();
}

HANDLE CommonControlAccess::TableMutex()
{
    return control_.TableMutex();
}

int CommonControlAccess::ReadDword(const char* subkey, const char* name, DWORD* value)
{
    return control_.ReadDword(subkey, name, value);
}

int CommonControlAccess::WriteDword(const char* subkey, const char* name, DWORD value)
{
    return control_.WriteDword(subkey, name, value);
}

int CommonControlAccess::WriteString(const char* subkey, const char* name, const char* text)
{
    return control_.WriteString(subkey, name, text);
}

int CommonControlAccess::IsPortInUse(int slot)
{
    return control_.IsPortInUse(slot);
}

int CommonControlAccess::ForceClosePort(int slot, const char* comName)
{
    return control_.ForceClosePort(slot, comName);
}

bool CommonControlAccess::WorkerIndicators(uint32_t slot, IndicatorValues& values)
{
    // dynamic_cast yields null both when the slot has no worker and when its worker is not a
    // PortWorker; either way the result is false and values is left untouched.
    auto* worker = dynamic_cast<PortWorker*>(control_.Worker(slot));
    if (!worker) return false;
    const worker::PortStatus status = worker->Status();
    // Copies the first kIndicatorCount entries of one status snapshot, so all values come from the
    // same Status call.
    for (uint32_t i = 0; i < worker::kIndicatorCount; ++i) values[i] = status.value[i];
    return true;
}

void CommonControlAccess::ResetActivity(uint32_t slot)
{
    if (auto* worker = dynamic_cast<PortWorker*>(control_.Worker(slot))) worker->ResetActivity();
}

bool CommonControlAccess::ComPortUsage(std::vector<uint8_t>* usage)
{
    ComPortDb db;
    if (db.Open() != ERROR_SUCCESS) return false;
    ComDbBitmap bitmap;
    if (db.Usage(&bitmap) != ERROR_SUCCESS) return false;
    // usage is resized and zeroed only after the database opened and answered, so a false return
    // leaves it as it was. Entry com-1 holds COM com: COM5 lands in usage[4].
    usage->assign(kMaxComNumber, 0);
    for (uint32_t com = 1; com <= kMaxComNumber; ++com) (*usage)[com - 1] = ComDbInUse(bitmap, com) ? 1 : 0;
    return true;
}

void CommonControlAccess::SetSlotOpenCallback(SlotOpenCallback callback)
{
    control_.SetSlotOpenCallback(std::move(callback));
}

int CommonControlAccess::StartPorts(int rounds)
{
    return control_.StartPorts(rounds);
}

void CommonControlAccess::StopPort(int slot)
{
    control_.StopPort(slot);
}

bool CommonControlAccess::HasWorker(uint32_t slot)
{
    // The lock object lives for the whole body, so the table mutex is already held when Worker
    // looks up the slot and is still held during the comparison.
    TableLock lock(control_.TableMutex());
    return control_.Worker(slot) != nullptr;
}

void CommonControlAccess::SetRemovalHold(uint32_t slot, bool hold)
{
    TableLock lock(control_.TableMutex());
    // Same locking as HasWorker; a slot without a PortWorker is left alone.
    if (auto* worker = dynamic_cast<PortWorker*>(control_.Worker(slot))) worker->SetRemovalHold(hold);
}

int CommonControlAccess::ReadString(const char* subkey, const char* name, std::string* text)
{
    return control_.ReadString(subkey, name, text);
}

int CommonControlAccess::DeleteKey(const char* subkey)
{
    return control_.DeleteKey(subkey);
}

int CommonControlAccess::BusAttach()
{
    return control_.BusAttach();
}

int CommonControlAccess::BusDetach()
{
    return control_.BusDetach();
}

int CommonControlAccess::BusAddPorts(uint32_t count)
{
    return control_.BusAddPorts(count);
}

int CommonControlAccess::BusRemovePorts()
{
    return control_.BusRemovePorts();
}

int CommonControlAccess::RemovePortDevice(uint32_t comNumber)
{
    return provisioning::RemovePortDevice(comNumber);
}

int CommonControlAccess::UpdatePortDriver(const std::string& infPath)
{
    return provisioning::UpdatePortDriver(infPath);
}

}  // namespace pta::ui
