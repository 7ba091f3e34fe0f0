#include "wait_dlg.h"

namespace pta::provisioning {

CComInstWaitDlg::CComInstWaitDlg() : Dialog(IDD_INST_WAIT)
{
    OnMessage(kWaitDoneMessage, [this](WPARAM, LPARAM) {
        EndDialog(IDOK);
        return 0;
    });
    // Escape and Alt+F4 do not end it: only the work's end does.
    OnCommand(IDCANCEL, [] {});
}

}  // namespace pta::provisioning
