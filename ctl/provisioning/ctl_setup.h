// CPortaraCtlSetup: the maintenance dialog "Portara Control Setup" that "Controller Setup"
// opens. It sets how the program shows itself at start (HideDialogFlag) and runs at most
// one of two repairs per OK: the COM port database clean-up from a start number, or the
// removal of the registry keys version 1.x left.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "ctl_setup_core.h"
#include "dialog.h"
#include "port_manager_access.h"

namespace pta::ui {

// Texts and captions of the dialog's boxes.
constexpr const char* kSetupCaption = "Portara Control Setup";
constexpr const char* kSetupWarningCaption = "Warning!";
constexpr const char* kComDbWithRegistryText = "This Operation cannot be performed with CleanUp Registry.";
constexpr const char* kRegistryWithComDbText = "This operation cannot be performed with CleanUp ComDB.";
constexpr const char* kSeriousProblemsText =
    "This operation can cause serious problems in the system. Please contact technical support team "
    "beforeperforming this operation.";
constexpr const char* kConfirmCleanComDbText = "Are you sure you want to perform Clean ComDB?";
constexpr const char* kCleanComDbDoneText = "Clean ComDB completed.";
constexpr const char* kConfirmCleanRegistryText = "Are you sure you want to clean registry for version 1.x?";
constexpr const char* kRemoveVersion1Text =
    "Portara Control version 1.x must be removed first to perform this operation. ";
constexpr const char* kVersion1DoneText = "Version 1.x registry cleaning is complete. Please reboot your computer.";
constexpr const char* kBadStartComText = "Start ComNum must be one of COM1 to COM255.";

// The start numbers the clean-up offers: COM1 to COM255.
constexpr uint32_t kStartComCount = 255;
// The one old version the registry clean-up knows.
constexpr const char* kOldVersionEntry = "Ver 1.x";

class CPortaraCtlSetup : public Dialog {
public:
    // The repairs work on this registry and database; by default the machine's own.
    explicit CPortaraCtlSetup(PortManagerAccess& ports, RegistryAccess* registry = nullptr,
                              ComDbAccess* comDb = nullptr);

    // HideDialogFlag as the dialog last read or wrote it.
    DWORD ShowType() const { return showType_; }
    // The start number of the last COM port database clean-up.
    uint32_t StartComNumber() const { return startComNumber_; }

    // Makes every number from start up claimed exactly when a present Ports-class device
    // names it; 1 on success.
    int CleanComDb(uint32_t start);
    // Asks, deletes the keys of version 1.x and says it is done.
    void CleanVersion1Registry();

protected:
    BOOL OnInitDialog() override;

private:
    void OnCleanComDbClick();
    void OnCleanOldVersionClick();
    void OnOk();
    void OnCancel();
    LRESULT OnDestroy(WPARAM, LPARAM);

    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    // The start number that the box names: its text must be one of the entries.
    std::optional<uint32_t> ChosenStartCom() const;
    void RememberChecks();

    PortManagerAccess& ports_;
    RegistryAccess* registry_;
    ComDbAccess* comDb_;
    std::unique_ptr<RegistryAccess> ownRegistry_;
    std::unique_ptr<ComDbAccess> ownComDb_;

    Control showTrayOnly_;
    Control showTrayAndTaskbar_;
    Control cleanComDb_;
    Control cleanOldVersion_;
    ComboBox startCom_;
    ComboBox oldVersion_;

    DWORD showType_ = 1;
    bool trayOnlyChecked_ = true;
    bool trayAndTaskbarChecked_ = false;
    bool cleanComDbChecked_ = false;
    bool cleanOldVersionChecked_ = false;
    uint32_t startComNumber_ = 1;
    HWND previousBoxOwner_ = nullptr;
};

}  // namespace pta::ui
