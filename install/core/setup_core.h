// The installer's and the uninstaller's decisions that need no operating system: which
// devices and INF copies are this system's, how a failed setup step is reported, the order
// of the top-level steps, and what the uninstaller deletes.
#pragma once

#include <string>
#include <vector>

namespace pta::setup {

// The driver services whose devices an earlier installation may have left (compared
// case-insensitively): the port and bus drivers of this version and of the one before.
bool IsDriverServiceName(const std::string& service);

// True when a file of the Windows INF folder is an INF copy that an installation of this
// system made: named oem<digits>.inf (Windows) or after one of the two driver INFs (Wine
// keeps the INF's own name), and installing one of the driver services above (an
// AddService directive naming it, outside comments). Any other file is left alone.
bool IsOwnInfCopy(const std::string& fileName, const std::string& contents);

// The precompiled INF that Windows keeps beside an INF copy ("oem3.inf" -> "oem3.pnf").
std::string PnfNameOf(const std::string& infName);

// The text of a failed setup step's box: "<step> FAILURE: <system text> (<code>)", or
// "<step> FAILURE: (<code>)" when the system has no text for the code. The system's text
// loses its trailing line break so that the code follows on the same line.
std::string FailureText(const std::string& step, const std::string& systemText, long code);

// The top-level steps, as the programs' shells carry them out.
class Steps {
public:
    virtual ~Steps() = default;
    // Ends a running control program; false when the process list could not be read or
    // the program could not be opened.
    virtual bool StopControlProgram() = 0;
    // Removes the devices, COM number claims and INF copies of an earlier installation.
    virtual void CleanUpEarlierInstallation() = 0;
    // Gives up the processor once.
    virtual void PauseOnce() = 0;
    // Deletes the per-port keys and frees their COM numbers.
    virtual void RemovePortKeys() = 0;
    // Installer: installs the drivers, writes the first values, asks the bus for its state.
    virtual bool InstallDrivers() = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
    virtual void StartControlProgram() = 0;
    virtual void CreateServiceEntry() = 0;
    // Uninstaller: stops and deletes the service entries; after the cleanup, the driver
    // services and the product key once no port key is left in it; files and shortcuts.
    virtual void StopAndDeleteService() = 0;
    virtual void RemoveProductEntries() = 0;
    virtual void DeleteFilesAndShortcuts() = 0;
};

// The installer's run; its exit code (0: every failure has been shown and passed over).
int RunInstaller(Steps& steps);
// The uninstaller's run; its exit code.
int RunUninstaller(Steps& steps);

// Folders the uninstaller deletes from, each looked up from the system.
enum class Folder {
    ProgramFiles,    // the 32-bit program files folder
    CommonPrograms,  // all users' start menu programs
    CommonStartup,
    CommonDesktop,
    UserProfile,
    SystemX86,       // the 32-bit system folder
};

// One group of deletions under one folder: files (paths relative to the folder) in
// order, then the folders to remove if they are empty. A folder lookup that fails skips
// its group only.
struct RemovalGroup {
    Folder base;
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// What the uninstaller deletes, in order.
const std::vector<RemovalGroup>& UninstallPlan();

}  // namespace pta::setup
