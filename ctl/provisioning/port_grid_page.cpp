/*
 * Runs a property page that shows a PortGrid in a list view, with the add and remove pages' shared
 * layout, filling and click handling. The page rebuilds its columns when the client width calls
 * for another count. It refills the grid from reloaded port settings when it is shown, when the
 * start number changes, and when the showing page gets new columns. Clicks go through
 * PortGrid::Click with the page's CheckCell, and only the cells the click reports are redrawn.
 * Work that takes a while runs on a thread behind a modal wait box that CloseWaitBox ends.
 */
#include "port_grid_page.h"

#include <stdio.h>

#include "main_dlg.h"
#include "message_box.h"

namespace pta::provisioning {

namespace {

constexpr DWORD kGridExtendedStyles = 0x23;  // grid lines, sub-item images, full-row select
constexpr DWORD kWorkThreadStack = 1024;

std::string ComText(uint32_t com)
{
    char text[16];
    snprintf(text, sizeof text, "COM%u", com);
    return text;
}

}  // namespace

PortGridPage::PortGridPage(ui::PortManagerAccess& ports, const GridPageIds& ids)
    : SheetPage(ids.templateId), ports_(ports), confDlg_(ports), ids_(ids)
{
    list_.SetColours(ui::kEvenRowColour, ui::kOddRowColour);
    Bind(ids.grid, list_);
    Bind(ids.start, start_);
    Bind(ids.startLabel, startLabel_);
    Bind(ids.centreButton, centreButton_);
    Bind(ids.rightButton, rightButton_);
    OnNotify(ids.grid, NM_CLICK, &PortGridPage::OnGridClick);
    OnNotify(ids.grid, NM_CUSTOMDRAW, [this](NMHDR* header) { return list_.OnCustomDraw(header); });
    // A new start number renumbers every cell, so the whole grid is refilled.
    OnCommand(ids.start, CBN_SELCHANGE, [this] { FillGrid(); });
}

BOOL PortGridPage::OnInitDialog()
{
    ui::CreateSharedImageLists();
    list_.Subclass();
    start_.Clear();
    for (uint32_t com = 1; com <= kStartComCount; ++com) start_.Add(ComText(com));
    start_.Select(0);
    // Zero matches no real count, so SetColumnCount always builds the columns the first time.
    columns_ = 0;
    SetColumnCount();
    FillGrid();
    return TRUE;
}

LRESULT PortGridPage::OnSetActive()
{
    if (ui::CComMainDlg* main = ui::MainWindow()) {
        const SIZE size = main->PageSize();
        LayoutPage(size.cx, size.cy);
    }
    // Settings may have changed while another page was showing, so the grid is refilled every time
    // the page becomes active.
    FillGrid();
    return 0;
}

uint32_t PortGridPage::BaseCom() const
{
    const int selected = start_.Valid() ? start_.Selected() : -1;
    // Entry 0 is COM1; with no selection the grid starts at COM1 as well.
    return selected < 0 ? 1 : static_cast<uint32_t>(selected) + 1;
}

bool PortGridPage::SetColumnCount()
{
    const uint32_t columns = GridColumnsForWidth(list_.ClientWidth());
    // With an unchanged count only the widths follow the new width, and the rows keep their cells.
    // It returns true only when the columns were rebuilt and the rows emptied.
    if (columns == columns_) {
        FitColumns();
        return false;
    }
    columns_ = columns;
    list_.DeleteAllRows();
    // LVM_DELETECOLUMN returns zero once no column is left, which ends the loop.
    while (list_.Send(LVM_DELETECOLUMN, 0)) {
    }
    for (uint32_t c = 0; c < columns_; ++c) list_.InsertColumn(static_cast<int>(c), "", LVCFMT_LEFT);
    FitColumns();
    list_.Send(LVM_SETEXTENDEDLISTVIEWSTYLE, kGridExtendedStyles, kGridExtendedStyles);
    list_.Send(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(ui::CheckImageList()));
    return true;
}

void PortGridPage::FitColumns()
{
    // A client width of 800 gives 4 columns of 200 pixels each. The guard keeps a zero count from
    // dividing by zero.
    const int width = list_.ClientWidth() / static_cast<int>(columns_ ? columns_ : 1);
    for (uint32_t c = 0; c < columns_; ++c) list_.SetColumnWidth(static_cast<int>(c), width);
}

void PortGridPage::FillGrid()
{
    // Before the page's window exists there is no list to fill.
    if (!Hwnd()) return;
    BeforeFill();
    // CellIsFree is expected to judge from the freshly reloaded settings, and Fill also clears the
    // checks and the anchor.
    ports_.ReloadPortSettings();
    grid_.Fill(BaseCom(), columns_, [this](uint32_t com) { return CellIsFree(com); });
    // Redraw stays off while all 256 cells are set, and is turned back on before the final
    // repaint.
    SendMessageA(list_.Hwnd(), WM_SETREDRAW, FALSE, 0);
    list_.DeleteAllRows();
    for (uint32_t row = 0; row < grid_.Rows(); ++row)
        list_.AppendRow(ComText(grid_.ComOf(row * grid_.Columns())), static_cast<LPARAM>(grid_.RowWord(row)));
    for (uint32_t i = 0; i < kGridCells; ++i) ShowCell(i);
    SendMessageA(list_.Hwnd(), WM_SETREDRAW, TRUE, 0);
    // The rows may have brought the vertical scroll bar: the columns share what is left.
    FitColumns();
    InvalidateRect(list_.Hwnd(), nullptr, TRUE);
    AfterFill();
}

void PortGridPage::ShowCell(uint32_t index)
{
    const int row = static_cast<int>(index / grid_.Columns());
    const int column = static_cast<int>(index % grid_.Columns());
    list_.SetCell(row, column, ComText(grid_.ComOf(index)), static_cast<int>(grid_.State(index)));
    // A cell's change alters its row's state word, so the item data is refreshed with it.
    list_.SetRowParameter(row, static_cast<LPARAM>(grid_.RowWord(static_cast<uint32_t>(row))));
}

LRESULT PortGridPage::OnGridClick(NMHDR* header)
{
    const auto* click = reinterpret_cast<NMITEMACTIVATE*>(header);
    // No row stays selected: a highlighted row would hide its cells' states.
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    list_.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    // A click below the last row or outside every column gives a negative index and changes
    // nothing.
    if (click->iItem < 0 || click->iSubItem < 0) return 0;

    const bool shift = ShiftDown();
    const ClickOutcome outcome =
        grid_.Click(static_cast<uint32_t>(click->iItem), static_cast<uint32_t>(click->iSubItem), shift,
                    [this](uint32_t index, CellState prior) { return CheckCell(index, prior); });
    // The grid is left as it was, so no cell needs redrawing.
    if (outcome.kind == ClickOutcome::RangeError) {
        char text[128];
        snprintf(text, sizeof text, kRangeErrorFormat, outcome.anchorCom);
        ShowMessageBox(text, kRangeErrorCaption, MB_OK | MB_ICONERROR);
        return 0;
    }
    for (uint32_t index : outcome.changed) ShowCell(index);
    return 0;
}

void PortGridPage::LayoutPage(int width, int height)
{
    SheetPage::LayoutPage(width, height);
    if (!Hwnd()) return;
    // The list keeps a 5-pixel margin and leaves 45 pixels at the bottom for the start box and the
    // buttons.
    list_.Move(5, 5, width - 10, height - 45);
    const auto place = [&](ui::Control& control, int x, int fromBottom) {
        const RECT rect = control.RectInParent();
        const int w = rect.right - rect.left;
        const int h = rect.bottom - rect.top;
        // A negative x puts the control against the right edge with a 5-pixel margin; fromBottom
        // is the gap below it.
        control.Move(x < 0 ? width - 5 - w : x, height - fromBottom - h, w, h);
        return w;
    };
    const int labelWidth = place(startLabel_, 5, 10);
    const int comboLeft = 5 + labelWidth + 3;
    const int comboRight = comboLeft + place(start_, comboLeft, 8);
    // Anything placed beside the start box begins at its right edge.
    LayoutBeside(comboRight, height);
    const RECT centre = centreButton_.RectInParent();
    place(centreButton_, (width - (centre.right - centre.left)) / 2, 5);
    place(rightButton_, -1, 5);

    // A new column count empties the grid; the page that is showing fills it again.
    const HWND sheet = GetParent(Hwnd());
    const bool active = sheet && reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) == Hwnd();
    // An inactive page is refilled later by OnSetActive.
    if (SetColumnCount() && active) FillGrid();
    InvalidateRect(Hwnd(), nullptr, TRUE);
}

void PortGridPage::RunWithWaitBox(DWORD (*work)(void*), void* parameter)
{
    // Only the handle of the last thread is kept, so the one before it is closed first.
    if (lastThread_) CloseHandle(lastThread_);
    // The size is the first commit; the reserve is the program's default.
    lastThread_ = CreateThread(nullptr, kWorkThreadStack, work, parameter, 0, nullptr);
    // When the thread cannot be created, no box is shown and the work does not run.
    if (!lastThread_) return;
    waitDlg_.DoModal(Hwnd());
    // The box ends when the work sends its last message; the work ends right after.
    WaitForSingleObject(lastThread_, INFINITE);
}

void CloseWaitBox(const ui::Dialog& waitBox)
{
    // The box may not be up yet when quick work ends: wait for its window.
    for (int i = 0; i < 1000 && !waitBox.Hwnd(); ++i) Sleep(10);
    if (HWND box = waitBox.Hwnd()) SendMessageA(box, kWaitDoneMessage, 0, 0);
}

}  // namespace pta::provisioning
