/*
 * Holds the setup rules that need no system calls: recognising the driver services and this
 * system's INF copies by name and AddService lines, deriving PNF names and failure texts, ordering
 * the installer and uninstaller steps through an abstract Steps object, and listing what the
 * uninstaller deletes. Because Steps is abstract, the ordering in RunInstaller and RunUninstaller
 * can be driven by any implementation.
 */
#include "setup_core.h"

#include <cctype>
#include <cstdio>

namespace pta::setup {
namespace {

const char* const kDriverServices[] = {"PTASER2", "PTAMF2", "PTASER", "PTAMF"};
const char* const kDriverInfNames[] = {"PTASER2.INF", "PTAMF2.INF"};

std::string Upper(std::string text)
{
    // The unsigned char cast keeps toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    // Text that is all blanks yields an empty string.
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool IsOemInfName(const std::string& upperName)
{
    // A length above 7 guarantees at least one character between "OEM" and ".INF": "OEM3.INF" (8)
    // passes, while "OEM.INF" (7) does not.
    if (upperName.size() <= 7 || upperName.compare(0, 3, "OEM") != 0 ||
        upperName.compare(upperName.size() - 4, 4, ".INF") != 0)
        return false;
    for (size_t i = 3; i < upperName.size() - 4; ++i)
        if (!std::isdigit(static_cast<unsigned char>(upperName[i]))) return false;
    return true;
}

// The service named by an "AddService = name, flags, section" line, or empty.
std::string AddServiceName(const std::string& line)
{
    // Example: `AddService = "PTASER2", 0x2, Svc ; x` loses its comment, matches the key
    // case-insensitively, keeps the text before the first comma and drops the quotes, giving
    // PTASER2.
    std::string text = line.substr(0, line.find(';'));  // comments end the line
    size_t equals = text.find('=');
    if (equals == std::string::npos || Upper(Trim(text.substr(0, equals))) != "ADDSERVICE")
        return {};
    std::string rest = text.substr(equals + 1);
    std::string name = Trim(rest.substr(0, rest.find(',')));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

bool IsDriverServiceName(const std::string& service)
{
    // kDriverServices is all upper case, so upper-casing only the argument makes the match
    // case-insensitive.
    const std::string upper = Upper(service);
    for (const char* name : kDriverServices)
        if (upper == name) return true;
    return false;
}

bool IsOwnInfCopy(const std::string& fileName, const std::string& contents)
{
    const std::string upper = Upper(fileName);
    bool named = IsOemInfName(upper);
    for (const char* name : kDriverInfNames) named = named || upper == name;
    if (!named) return false;
    size_t start = 0;
    // Walks the contents one line at a time; a last line without a newline ends at
    // contents.size().
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        const std::string service = AddServiceName(contents.substr(start, end - start));
        if (!service.empty() && IsDriverServiceName(service)) return true;
        start = end + 1;
    }
    return false;
}

std::string PnfNameOf(const std::string& infName)
{
    size_t dot = infName.find_last_of('.');
    // Only the text after the last dot is replaced, and a name without a dot just gets ".pnf"
    // appended.
    return (dot == std::string::npos ? infName : infName.substr(0, dot)) + ".pnf";
}

std::string FailureText(const std::string& step, const std::string& systemText, long code)
{
    const std::string text = Trim(systemText);
    char number[24];
    std::snprintf(number, sizeof number, "(%ld)", code);
    // Example: step StageInf, system text "Access is denied.\r\n" and code 5 give "StageInf
    // FAILURE: Access is denied. (5)".
    return step + " FAILURE: " + (text.empty() ? std::string() : text + " ") + number;
}

int RunInstaller(Steps& steps)
{
    // Cleanup of an earlier installation runs only when the control program was stopped. Driver
    // installation is tried either way, and the control program starts only after it succeeded and
    // a one-second wait.
    if (steps.StopControlProgram()) {
        steps.CleanUpEarlierInstallation();
        steps.PauseOnce();
        steps.RemovePortKeys();
    }
    if (steps.InstallDrivers()) {
        steps.Sleep(1000);
        steps.StartControlProgram();
    }
    // The service entry is created whatever the earlier steps returned, and the exit code is
    // always 0.
    steps.CreateServiceEntry();
    return 0;
}

int RunUninstaller(Steps& steps)
{
    // The service is stopped before the control program, and files and shortcuts are deleted even
    // when stopping the program failed.
    steps.StopAndDeleteService();
    if (steps.StopControlProgram()) {
        steps.CleanUpEarlierInstallation();
        steps.PauseOnce();
        steps.RemovePortKeys();
        steps.RemoveProductEntries();
    }
    steps.DeleteFilesAndShortcuts();
    return 0;
}

// The static vector is built on the first call, and later calls return the same reference.
const std::vector<RemovalGroup>& UninstallPlan()
{
    // The program folder also holds the installer and the uninstaller themselves; the
    // "Kelvor" parents may hold other products and stay.
    static const std::vector<RemovalGroup> plan = {
        {Folder::ProgramFiles,
         {"Kelvor\\Portara\\PortaraCtl.exe", "Kelvor\\Portara\\install.exe",
          "Kelvor\\Portara\\ptaco2.dll", "Kelvor\\Portara\\ptamf2.inf",
          "Kelvor\\Portara\\ptamf2.sys", "Kelvor\\Portara\\ptaser2.inf",
          "Kelvor\\Portara\\ptaser2.sys", "Kelvor\\Portara\\Pta_Install.exe",
          "Kelvor\\Portara\\PtaUninstall.exe"},
         {"Kelvor\\Portara"}},
        {Folder::CommonPrograms,
         {"Kelvor\\Portara\\Uninstall.lnk", "Kelvor\\Portara\\Portara Control.lnk"},
         {"Kelvor\\Portara"}},
        {Folder::CommonStartup, {"Portara Control.lnk"}, {}},
        {Folder::CommonDesktop, {"Portara Control.lnk"}, {}},
        {Folder::UserProfile,
         {"Application Data\\Microsoft\\Internet Explorer\\Quick Launch\\Portara Control.lnk"},
         {}},
        {Folder::SystemX86, {"ptaco.dll", "ptaco2.dll"}, {}},
    };
    return plan;
}

}  // namespace pta::setup
