// PortGridPage: what the add and remove pages share: the start COM list, the 256-cell grid
// in a list control with its column count by width, the cell clicks, the layout along the
// bottom edge, the settings dialog and the wait box. Each page says which cells are free,
// may check a cell before a click toggles it, and runs its own two buttons.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "color_list.h"
#include "conf_dlg.h"
#include "port_grid.h"
#include "port_manager_access.h"
#include "sheet_page.h"
#include "wait_dlg.h"

namespace pta::provisioning {

// The controls of one grid page, by id.
struct GridPageIds {
    UINT templateId;
    int grid;
    int startLabel;
    int start;
    int centreButton;
    int rightButton;
};

// The box of a Shift click before its anchor (UTF-8): "the COM number must be greater
// than COM%u".
constexpr const char* kRangeErrorFormat =
    "COM%u \xEB\xB3\xB4\xEB\x8B\xA4 COM port number\xEA\xB0\x80 \xEB\x8D\x94 "
    "\xEC\xBB\xA4\xEC\x95\xBC \xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4.";
constexpr const char* kRangeErrorCaption = "REMOVE port";
// The bus refused to add or remove ports.
constexpr const char* kInvalidDriverText = "Invalid portara driver. Check installation.";
constexpr const char* kInvalidDriverCaption = "ComPort Install";

class PortGridPage : public ui::SheetPage {
public:
    PortGridPage(ui::PortManagerAccess& ports, const GridPageIds& ids);

    // Rebuilds the grid from the configuration (and the database on the add page).
    void FillGrid();
    void RefreshPage() override { FillGrid(); }
    // A repaint of the sheet leaves the grid and the user's checks as they are.
    void RepaintPage() override {}
    void LayoutPage(int width, int height) override;

    const PortGrid& Grid() const { return grid_; }
    ui::CColorListCtrl& List() { return list_; }
    ui::CComInstConfDlg& ConfDialog() { return confDlg_; }
    // The base COM number: the selected start entry + 1.
    uint32_t BaseCom() const;

protected:
    BOOL OnInitDialog() override;
    LRESULT OnSetActive() override;

    // Whether a COM number is a free cell; called for each cell while the grid is filled,
    // after BeforeFill.
    virtual bool CellIsFree(uint32_t com) = 0;
    // Runs before each fill (the add page reads the database here).
    virtual void BeforeFill() {}
    // Runs after each fill.
    virtual void AfterFill() {}
    // Places what the page shows right of its start list (whose right edge is given).
    virtual void LayoutBeside(int /*comboRight*/, int /*height*/) {}
    // Checked before a click toggles a cell; false leaves it as it is.
    virtual bool CheckCell(uint32_t /*index*/, CellState /*prior*/) { return true; }

    // Whether the Shift key is down at a click.
    virtual bool ShiftDown() const { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

    // Shows the wait box until `work` (run on a thread of its own) has ended.
    void RunWithWaitBox(DWORD (*work)(void*), void* parameter);
    // The wait box's window while it is shown (the worker thread closes it), or null.
    HWND WaitWindow() const { return waitDlg_.Hwnd(); }

    ui::PortManagerAccess& ports_;
    PortGrid grid_;
    ui::CComInstConfDlg confDlg_;
    CComInstWaitDlg waitDlg_;
    HANDLE lastThread_ = nullptr;

private:
    LRESULT OnGridClick(NMHDR* header);
    // Sets the column count for the list's width; true when it changed (the list is then
    // emptied and its columns made anew).
    bool SetColumnCount();
    // Gives every column an equal share of the list's client width.
    void FitColumns();
    void ShowCell(uint32_t index);

    GridPageIds ids_;
    ui::CColorListCtrl list_;
    ui::ComboBox start_;
    ui::Control startLabel_, centreButton_, rightButton_;
    uint32_t columns_ = 0;
};

// Closes the wait box from the worker thread, waiting until it is up.
void CloseWaitBox(const ui::Dialog& waitBox);

}  // namespace pta::provisioning
