// PtaUninstall: stops and deletes the "COM Portara" service, ends PortaraCtl, removes the
// devices, COM number claims and per-port keys, then the product's files and shortcuts.
// Nothing stops the run; the exit code is 0.
#include "uninstaller.h"

int main()
{
    return pta::setup::RunUninstallerProgram();
}
