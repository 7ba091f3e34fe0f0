// Pta_Install: clears an earlier installation, installs the drivers from the install folder
// named by "ComPortaraPath", writes the first values, starts PortaraCtl and registers the
// service entry. Failed steps are shown in boxes and passed over; the exit code is 0.
#include "installer.h"

int main()
{
    return pta::setup::RunInstallerProgram();
}
