// CComPortUninstallDlg: the remove-ports page (tab "Delete Port"). The free cells are the
// configured ports; a checked port refuses applications until it is removed or unchecked.
// Removal runs on a thread of its own behind the wait box: the worker stopped, the device
// removed, the subkey deleted, the COM number released, and the bus told once per batch.
#pragma once

#include <stdint.h>

#include "com_db.h"
#include "port_grid_page.h"
#include "resource.h"

namespace pta::provisioning {

constexpr const char* kInUseFormat = "COM%u is in use. Unable to delete.";
constexpr const char* kRemovedText = " Ports uninstalled";
constexpr const char* kUninstallFailedText = " Uninstall Failed";
constexpr const char* kRemoveFailedFormat = "Uninstall COM%u Failed";
constexpr const char* kDbUninstallError = "Failed to open COM DB. Unable to uninstall";
constexpr const char* kRemovePortCaption = "Remove port";

class CComPortUninstallDlg : public PortGridPage {
public:
    explicit CComPortUninstallDlg(ui::PortManagerAccess& ports);

    // Takes one configured port out of service; 1 on success. On failure the port is kept
    // and its worker started again.
    int RemovePort(uint32_t comNumber, uint32_t portNumber, ComPortDb& db);

protected:
    bool CellIsFree(uint32_t com) override;
    void BeforeFill() override;
    bool CheckCell(uint32_t index, CellState prior) override;

private:
    // What a removal thread is given and hands back.
    struct RemovalWork {
        CComPortUninstallDlg* page;
        uint32_t startItem;
        uint32_t count;
        uint32_t removed;
    };

    void OnUninstallChecked();
    void OnUninstallMultiports();
    void RunRemoval(DWORD (*work)(void*), uint32_t startItem, uint32_t count);
    // Tells the bus that ports were removed; 1 on success.
    int TellBus();
    // The frame of both removal threads: the database opened (a box when it cannot be),
    // the removal, the result stored and the wait box closed.
    template <typename Removal>
    static DWORD RemovalThread(void* work, Removal removal);
    static DWORD WINAPI RemoveCheckedThread(void* work);
    static DWORD WINAPI RemoveRunThread(void* work);

    uint32_t startItem_ = 0;
    uint32_t count_ = 0;
};

}  // namespace pta::provisioning
