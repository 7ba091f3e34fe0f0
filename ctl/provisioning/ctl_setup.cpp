/*
 * Runs the maintenance dialog. It reads and writes HideDialogFlag through the port manager. It
 * applies at most one of two repairs per OK, the COM database clean-up or the version 1.x key
 * removal, through a registry and a database that are injected or else owned. The two repair check
 * boxes exclude each other on every click, and OnOk checks the start number before it writes
 * anything. While the dialog is up it owns the message boxes, and OnDestroy gives them back to
 * their previous owner.
 */
#include "ctl_setup.h"

#include <stdio.h>

#include "machine_access.h"
#include "message_box.h"
#include "registry_layout.h"
#include "resource.h"

namespace pta::ui {

CPortaraCtlSetup::CPortaraCtlSetup(PortManagerAccess& ports, RegistryAccess* registry, ComDbAccess* comDb)
    : Dialog(IDD_CTL_SETUP), ports_(ports), registry_(registry), comDb_(comDb)
{
    // When no object is given, the dialog owns a machine-backed one through the unique_ptr, so
    // registry_ and comDb_ stay valid for the dialog's life.
    if (!registry_) {
        ownRegistry_ = std::make_unique<MachineRegistry>();
        registry_ = ownRegistry_.get();
    }
    if (!comDb_) {
        ownComDb_ = std::make_unique<MachineComDb>();
        comDb_ = ownComDb_.get();
    }
    OnCommand(IDC_CLEAN_COMDB, &CPortaraCtlSetup::OnCleanComDbClick);
    OnCommand(IDC_CLEAN_OLD_VERSION, &CPortaraCtlSetup::OnCleanOldVersionClick);
    OnCommand(IDOK, &CPortaraCtlSetup::OnOk);
    OnCommand(IDCANCEL, &CPortaraCtlSetup::OnCancel);
    OnMessage(WM_DESTROY, &CPortaraCtlSetup::OnDestroy);
    Bind(IDC_SHOW_TRAY_ONLY, showTrayOnly_);
    Bind(IDC_SHOW_TRAY_AND_TASKBAR, showTrayAndTaskbar_);
    Bind(IDC_CLEAN_COMDB, cleanComDb_);
    Bind(IDC_CLEAN_OLD_VERSION, cleanOldVersion_);
    Bind(IDC_START_COMNUM, startCom_);
    Bind(IDC_OLD_VERSION, oldVersion_);
}

BOOL CPortaraCtlSetup::OnInitDialog()
{
    // The boxes of the dialog belong to it while it is up, so that it waits for them.
    previousBoxOwner_ = MessageBoxOwner();
    // The previous owner is restored in OnDestroy.
    SetMessageBoxOwner(Hwnd());

    showTrayOnly_.Enable(true);
    showTrayAndTaskbar_.Enable(true);
    startCom_.Enable(true);
    oldVersion_.Enable(false);

    DWORD showType = 0;
    // When the flag cannot be read, the default 1 (tray only) is written back, so later reads find
    // it.
    if (!ports_.ReadSetting(HideDialogFlagValue, &showType)) {
        showType = 1;
        ports_.WriteSetting(HideDialogFlagValue, showType);
    }
    showType_ = showType;
    // Any non-zero value means tray only; only 0 selects tray and taskbar.
    SetChecked(IDC_SHOW_TRAY_ONLY, showType_ != 0);
    SetChecked(IDC_SHOW_TRAY_AND_TASKBAR, showType_ == 0);

    startCom_.Clear();
    // Entry i holds COMi+1, so ChosenStartCom can turn an index back into a number by adding one.
    for (uint32_t n = 1; n <= kStartComCount; ++n) {
        char name[16];
        snprintf(name, sizeof name, "COM%u", n);
        startCom_.Add(name, static_cast<LPARAM>(n));
    }
    startCom_.Select(0);
    oldVersion_.Clear();
    oldVersion_.Add(kOldVersionEntry);
    oldVersion_.Select(0);

    SetChecked(IDC_CLEAN_COMDB, false);
    SetChecked(IDC_CLEAN_OLD_VERSION, false);
    RememberChecks();
    return TRUE;
}

LRESULT CPortaraCtlSetup::OnDestroy(WPARAM, LPARAM)
{
    SetMessageBoxOwner(previousBoxOwner_);
    return 0;
}

bool CPortaraCtlSetup::Checked(int id) const
{
    return IsDlgButtonChecked(Hwnd(), id) == BST_CHECKED;
}

void CPortaraCtlSetup::SetChecked(int id, bool checked)
{
    CheckDlgButton(Hwnd(), id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CPortaraCtlSetup::RememberChecks()
{
    trayOnlyChecked_ = Checked(IDC_SHOW_TRAY_ONLY);
    trayAndTaskbarChecked_ = Checked(IDC_SHOW_TRAY_AND_TASKBAR);
    cleanComDbChecked_ = Checked(IDC_CLEAN_COMDB);
    cleanOldVersionChecked_ = Checked(IDC_CLEAN_OLD_VERSION);
}

// The check boxes have toggled themselves when their click arrives.
void CPortaraCtlSetup::OnCleanComDbClick()
{
    // The clean-up and the registry removal exclude each other: a click that would check both
    // warns and takes this box back.
    if (Checked(IDC_CLEAN_OLD_VERSION)) {
        ShowMessageBox(kComDbWithRegistryText, kSetupWarningCaption, MB_OK | MB_ICONWARNING);
        SetChecked(IDC_CLEAN_COMDB, false);
    } else if (Checked(IDC_CLEAN_COMDB)) {
        ShowMessageBox(kSeriousProblemsText, kSetupWarningCaption, MB_OK | MB_ICONWARNING);
    }
    cleanComDbChecked_ = Checked(IDC_CLEAN_COMDB);
}

void CPortaraCtlSetup::OnCleanOldVersionClick()
{
    if (Checked(IDC_CLEAN_COMDB)) {
        ShowMessageBox(kRegistryWithComDbText, kSetupWarningCaption, MB_OK | MB_ICONWARNING);
        SetChecked(IDC_CLEAN_OLD_VERSION, false);
    } else if (Checked(IDC_CLEAN_OLD_VERSION)) {
        ShowMessageBox(kSeriousProblemsText, kSetupWarningCaption, MB_OK | MB_ICONWARNING);
    }
    cleanOldVersionChecked_ = Checked(IDC_CLEAN_OLD_VERSION);
}

std::optional<uint32_t> CPortaraCtlSetup::ChosenStartCom() const
{
    // Text typed into the box counts as much as a pick from its list, and a pick sets the
    // text; text that is no entry names no start.
    const std::string text = startCom_.Text();
    // CB_FINDSTRINGEXACT with -1 searches the whole list for a whole-text match without regard to
    // case. For example, typed "com12" finds index 11, which gives start 12.
    if (text.empty()) return std::nullopt;
    const LRESULT index = startCom_.Send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(text.c_str()));
    if (index == CB_ERR) return std::nullopt;
    return static_cast<uint32_t>(index) + 1;
}

void CPortaraCtlSetup::OnOk()
{
    const bool cleanComDb = Checked(IDC_CLEAN_COMDB);
    // If both boxes were somehow checked, the clean-up wins, so one OK never runs both repairs.
    const bool cleanOldVersion = !cleanComDb && Checked(IDC_CLEAN_OLD_VERSION);
    uint32_t start = 1;
    if (cleanComDb) {
        // A start that names no COM number stops here, before anything is written.
        const std::optional<uint32_t> chosen = ChosenStartCom();
        if (!chosen) {
            ShowMessageBox(kBadStartComText, kSetupWarningCaption, MB_OK | MB_ICONWARNING);
            SetFocus(startCom_.Hwnd());
            return;
        }
        start = *chosen;
    }

    showType_ = Checked(IDC_SHOW_TRAY_ONLY) ? 1 : 0;
    ports_.WriteSetting(HideDialogFlagValue, showType_);
    RememberChecks();

    if (cleanComDb) {
        startComNumber_ = start;
        ShowMessageBox(kConfirmCleanComDbText, MB_OK | MB_ICONWARNING);
        // The done box appears only when the clean-up reports 1.
        if (CleanComDb(start) == 1) ShowMessageBox(kCleanComDbDoneText, MB_OK | MB_ICONWARNING);
    } else if (cleanOldVersion) {
        ShowMessageBox(kConfirmCleanRegistryText, MB_OK | MB_ICONWARNING);
        CleanVersion1Registry();
    }
    EndDialog(IDOK);
}

void CPortaraCtlSetup::OnCancel()
{
    EndDialog(IDCANCEL);
}

int CPortaraCtlSetup::CleanComDb(uint32_t start)
{
    return pta::CleanComDb(start, *registry_, *comDb_);
}

void CPortaraCtlSetup::CleanVersion1Registry()
{
    // Any answer but Yes leaves every key in place and shows no done box.
    if (ShowMessageBox(kRemoveVersion1Text, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    CleanVersion1Keys(*registry_);
    ShowMessageBox(kVersion1DoneText, MB_OK);
}

}  // namespace pta::ui
