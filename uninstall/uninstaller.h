// The uninstaller's steps on Windows: the "COM Portara" service, the shared cleanup, and
// the product's files and shortcuts.
#pragma once

#include <string>

#include "setup_core.h"
#include "setup_steps.h"

namespace pta::setup {

// The folder a removal group is under; empty when the system cannot name it.
std::string FolderPath(Folder folder);

class UninstallerSteps : public Steps {
public:
    bool StopControlProgram() override;
    void CleanUpEarlierInstallation() override;
    void PauseOnce() override;
    void RemovePortKeys() override;
    bool InstallDrivers() override { return false; }
    void Sleep(unsigned) override {}
    void StartControlProgram() override {}
    void CreateServiceEntry() override {}
    void StopAndDeleteService() override;
    void RemoveProductEntries() override;
    void DeleteFilesAndShortcuts() override;
};

// The uninstaller's whole run.
int RunUninstallerProgram();

}  // namespace pta::setup
