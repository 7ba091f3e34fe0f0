// CComPortInstallDlg: the add-ports page (tab "Add Port"). Free COM numbers are checked in
// the grid, or a run is chosen in the settings dialog; each becomes a new port: a free
// slot's subkey, the COM number claimed, the bus asked for the new children, and the wait
// until every configured port has its worker.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "com_db.h"
#include "port_grid_page.h"
#include "provisioning_rules.h"
#include "resource.h"

namespace pta::provisioning {

// Texts of the page's boxes.
constexpr const char* kDbOpenWarning = "Failed to open COM DB.\nInstallation information may contain some errors.";
constexpr const char* kDbReadWarning = "Failed to retrive COM DB.\nInstallation information may contain some errors.";
constexpr const char* kDbInstallError = "Failed to open COM DB. Unable to install";
constexpr const char* kRecordFailedText = " Resigtry edit Failed.";
constexpr const char* kInstallFailedText = " Install Failed.";

class CComPortInstallDlg : public PortGridPage {
public:
    explicit CComPortInstallDlg(ui::PortManagerAccess& ports);

    // The settings the next batch takes when "Auto configuration" is not checked.
    ui::ConfDlgSettings& Settings() { return settings_; }

    // One new port: a free slot's subkey with every value, and its COM number claimed.
    // 1 on success, 0 on failure.
    int AddPortRecord(uint32_t comNumber, uint32_t tcpPort, const NewPortSettings& settings, ComPortDb& db);
    // Tells the bus that `count` ports were configured and waits for their workers.
    int AddPortDevices(uint32_t count);

protected:
    bool CellIsFree(uint32_t com) override;
    void BeforeFill() override;
    void AfterFill() override;
    void LayoutBeside(int comboRight, int height) override;
    LRESULT OnSetActive() override;

private:
    void OnInstallChecked();
    void OnInstallMultiports();
    // Writes the ports of a batch and asks for their devices; boxes on failure.
    void InstallBatch(const std::vector<uint32_t>& comNumbers, const NewPortSettings& settings, ComPortDb& db);
    static DWORD WINAPI AddWaitThread(void* self);

    ui::ConfDlgSettings settings_;
    ui::Control autoConfig_;
    SlotReservations reserved_;
    std::vector<uint8_t> usage_;  // one byte per COM number while a fill runs; empty: unknown
};

}  // namespace pta::provisioning
