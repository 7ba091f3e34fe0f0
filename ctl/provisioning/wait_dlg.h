// CComInstWaitDlg: the modal "waiting ..." box shown while ports are added or removed on a
// thread of their own. It has no button; that thread closes it with kWaitDoneMessage.
#pragma once

#include "dialog.h"
#include "resource.h"

namespace pta::provisioning {

constexpr UINT kWaitDoneMessage = WM_USER + 2;

class CComInstWaitDlg : public ui::Dialog {
public:
    CComInstWaitDlg();
};

}  // namespace pta::provisioning
