/*
 * Builds the main window's property sheet from its four pages and passes each sheet repaint on to
 * the page that is active.
 */
#include "property_sheet.h"

namespace pta::ui {

CComPropertySheet::CComPropertySheet(PortManagerAccess& ports)
    : portList_(ports), monitor_(ports), install_(ports), uninstall_(ports)
{
    // AddPage order fixes the tab order and must match SheetPageIndex.
    AddPage(portList_);
    AddPage(monitor_);
    AddPage(install_);
    AddPage(uninstall_);
}

SheetPage& CComPropertySheet::SheetPageAt(int index) const
{
    // The cast relies on every added page being a SheetPage, as all four members are.
    return static_cast<SheetPage&>(Page(static_cast<size_t>(index)));
}

void CComPropertySheet::RefreshActivePage()
{
    const int active = ActiveIndex();
    if (active >= 0 && active < kSheetPageCount) SheetPageAt(active).RefreshPage();
}

LRESULT CComPropertySheet::SheetMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Every repaint of the sheet brings its active page up to date.
    if (message == WM_PAINT) {
        // Default painting runs first, so RepaintPage runs after the sheet itself is drawn; an
        // index outside 0..3, meaning no active page, skips it.
        const LRESULT result = DefaultSheetMessage(message, wParam, lParam);
        const int active = ActiveIndex();
        if (active >= 0 && active < kSheetPageCount) SheetPageAt(active).RepaintPage();
        return result;
    }
    return DefaultSheetMessage(message, wParam, lParam);
}

}  // namespace pta::ui
