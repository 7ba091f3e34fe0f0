/*
 * Removes configured ports: a cell is free when its COM number is configured, and checking it
 * holds the port back from applications. A removal runs on a worker thread behind the wait box and
 * hands its count back through a RemovalWork on RunRemoval's stack. Each port's worker is stopped
 * and its device removed; only then are its subkey deleted and its COM number released. The bus is
 * told once per batch, only when something was removed, and the grid is filled again afterwards.
 */
#include "port_uninstall_page.h"

#include <stdio.h>

#include "common_control.h"
#include "message_box.h"
#include "provisioning_rules.h"

namespace pta::provisioning {

namespace {

// Rounds given to StartPorts after a removal fails, to bring the ports back.
constexpr int kRestartRounds = 5;

const GridPageIds kUninstallIds = {IDD_PORT_UNINSTALL_PAGE, IDC_UNINSTALL_GRID,    IDC_UNINSTALL_START_LABEL,
                                   IDC_UNINSTALL_START,     IDC_UNINSTALL_CHECKED, IDC_UNINSTALL_MULTIPORTS};

// Formats one number into at most 95 characters; longer text is cut. For example, kInUseFormat
// with 7 gives "COM7 is in use. Unable to delete."
std::string Format(const char* format, uint32_t number)
{
    char text[96];
    snprintf(text, sizeof text, format, number);
    return text;
}

}  // namespace

CComPortUninstallDlg::CComPortUninstallDlg(ui::PortManagerAccess& ports) : PortGridPage(ports, kUninstallIds)
{
    OnCommand(IDC_UNINSTALL_CHECKED, &CComPortUninstallDlg::OnUninstallChecked);
    OnCommand(IDC_UNINSTALL_MULTIPORTS, &CComPortUninstallDlg::OnUninstallMultiports);
}

bool CComPortUninstallDlg::CellIsFree(uint32_t com)
{
    // Unlike the add page, a configured COM number is a free cell, since only those can be
    // removed.
    return ports_.Ports().count(com) != 0;
}

void CComPortUninstallDlg::BeforeFill()
{
    // A fill drops the user's checks: the ports they held for removal take applications
    // again.
    for (uint32_t index : grid_.CheckedCells()) {
        // This must run before the grid is rebuilt, while CheckedCells and ComOf still describe
        // the old cells.
        const auto found = ports_.Ports().find(grid_.ComOf(index));
        if (found != ports_.Ports().end()) ports_.SetRemovalHold(found->second.PortNumber, false);
    }
}

bool CComPortUninstallDlg::CheckCell(uint32_t index, CellState prior)
{
    const uint32_t com = grid_.ComOf(index);
    const auto found = ports_.Ports().find(com);
    if (found == ports_.Ports().end()) return true;  // a taken cell: it stays as it is anyway
    const uint32_t slot = found->second.PortNumber;
    // A port in use can't be checked; a box names its COM number and the click is refused.
    if (ports_.IsPortInUse(static_cast<int>(slot))) {
        ShowMessageBox(Format(kInUseFormat, com), kRangeErrorCaption, MB_OK | MB_ICONERROR);
        return false;
    }
    // A click on a free cell checks it and sets the hold; a click on a checked cell clears it.
    ports_.SetRemovalHold(slot, prior == CELL_FREE);
    return true;
}

int CComPortUninstallDlg::RemovePort(uint32_t comNumber, uint32_t portNumber, ComPortDb& db)
{
    ports_.StopPort(static_cast<int>(portNumber));
    // The subkey and COM claim are kept unless the device removal succeeded.
    if (ports_.RemovePortDevice(comNumber)) {
        ports_.DeleteKey(SlotSubkey(portNumber).c_str());
        db.Release(comNumber);
        return 1;
    }
    ShowMessageBox(Format(kRemoveFailedFormat, comNumber), kRemovePortCaption, MB_OK | MB_ICONERROR);
    // On failure the stopped worker is brought back.
    ports_.StartPorts(kRestartRounds);
    return 0;
}

template <typename Removal>
DWORD CComPortUninstallDlg::RemovalThread(void* parameter, Removal removal)
{
    auto* work = static_cast<RemovalWork*>(parameter);
    CComPortUninstallDlg& page = *work->page;
    ComPortDb db;
    uint32_t removed = 0;
    // If the database can't be opened, removed stays 0, so RunRemoval does not tell the bus.
    if (db.Open() == ERROR_SUCCESS) {
        removed = removal(page, page.BaseCom(), *work, db);
        db.Close();
    } else {
        ShowMessageBox(kDbUninstallError, MB_OK | MB_ICONERROR);
    }
    // Stored before the box closes, since RunRemoval reads it as soon as RunWithWaitBox returns.
    work->removed = removed;
    CloseWaitBox(page.waitDlg_);
    return 0;
}

DWORD WINAPI CComPortUninstallDlg::RemoveCheckedThread(void* parameter)
{
    return RemovalThread(parameter, [](CComPortUninstallDlg& page, uint32_t base, const RemovalWork&, ComPortDb& db) {
        uint32_t removed = 0;
        for (uint32_t index : page.grid_.CheckedCells()) {
            const auto found = page.ports_.Ports().find(base + index);
            if (found == page.ports_.Ports().end()) continue;
            // The first failed removal ends the batch and keeps the count so far; for example,
            // with COM3, COM4 and COM5 checked and COM4 failing, removed is 1.
            if (!page.RemovePort(base + index, found->second.PortNumber, db)) break;
            ++removed;
        }
        return removed;
    });
}

DWORD WINAPI CComPortUninstallDlg::RemoveRunThread(void* parameter)
{
    return RemovalThread(parameter, [](CComPortUninstallDlg& page, uint32_t base, const RemovalWork& work,
                                       ComPortDb& db) {
        const PortConfigMap& ports = page.ports_.Ports();
        const auto slotOf = [&](uint32_t com) { return ports.find(com)->second.PortNumber; };
        // RemoveRun is given the run's start and count, a test for configured numbers, an in-use
        // test and the removal itself; its done count becomes removed.
        return RemoveRun(
                   base, work.startItem, work.count, [&](uint32_t com) { return ports.count(com) != 0; },
                   [&](uint32_t com) { return page.ports_.IsPortInUse(static_cast<int>(slotOf(com))) == 1; },
                   [&](uint32_t com) { return page.RemovePort(com, slotOf(com), db) == 1; })
            .done;
    });
}

int CComPortUninstallDlg::TellBus()
{
    if (!ports_.BusAttach()) return 0;
    if (!ports_.BusRemovePorts()) {
        ShowMessageBox(kInvalidDriverText, kInvalidDriverCaption, MB_OK | MB_ICONERROR);
        ports_.BusDetach();
        return 0;
    }
    ports_.BusDetach();
    return 1;
}

void CComPortUninstallDlg::RunRemoval(DWORD (*work)(void*), uint32_t startItem, uint32_t count)
{
    // The parameter may live on this stack because RunWithWaitBox returns only after the work has
    // ended.
    RemovalWork parameter{this, startItem, count, 0};
    RunWithWaitBox(work, &parameter);
    if (parameter.removed > 0) {
        if (TellBus())
            ShowMessageBox(kRemovedText, kRemovePortCaption, MB_OK);
        else
            ShowMessageBox(kUninstallFailedText, kRemovePortCaption, MB_OK | MB_ICONERROR);
    }
    // Always refilled; BeforeFill then clears the holds of cells still checked.
    FillGrid();
}

void CComPortUninstallDlg::OnUninstallChecked()
{
    RunRemoval(&CComPortUninstallDlg::RemoveCheckedThread, startItem_, count_);
}

void CComPortUninstallDlg::OnUninstallMultiports()
{
    confDlg_.SetRemoveCaller(BaseCom());
    if (confDlg_.DoModal(Hwnd()) != IDOK) return;
    const ui::ConfDlgResult& chosen = confDlg_.Result();
    // Negative values are clamped to 0 and kept in the members.
    startItem_ = chosen.StartItem < 0 ? 0 : static_cast<uint32_t>(chosen.StartItem);
    count_ = chosen.Count < 0 ? 0 : static_cast<uint32_t>(chosen.Count);
    RunRemoval(&CComPortUninstallDlg::RemoveRunThread, startItem_, count_);
}

}  // namespace pta::provisioning
