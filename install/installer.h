// The installer's steps on Windows: the shared cleanup, the driver install, the first
// values, the bus's first request, the start of the control program and the service entry.
#pragma once

#include <string>

#include "setup_core.h"
#include "setup_steps.h"

namespace pta::setup {

// "ComPortaraPath" of the product key, from the 64-bit registry view, else the 32-bit
// one; empty when neither holds it.
std::string ReadInstallFolder();

class InstallerSteps : public Steps {
public:
    bool StopControlProgram() override;
    void CleanUpEarlierInstallation() override;
    void PauseOnce() override;
    void RemovePortKeys() override;
    bool InstallDrivers() override;
    void Sleep(unsigned milliseconds) override;
    void StartControlProgram() override;
    void CreateServiceEntry() override;
    void StopAndDeleteService() override {}
    void RemoveProductEntries() override {}
    void DeleteFilesAndShortcuts() override {}
};

// The installer's whole run.
int RunInstallerProgram();

}  // namespace pta::setup
