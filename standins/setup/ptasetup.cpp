// The product's setup package, as this tree stands it in: lays the files of the "Portara"
// folder beside it into "<32-bit program files>\Kelvor\Portara", writes "ComPortaraPath"
// (in the 32-bit registry view, as a 32-bit setup program does), makes the shortcuts and
// runs the installer Pta_Install.exe from there; its exit code is the installer's.
//   ptasetup [--layout-only]     --layout-only: everything but running the installer
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "registry_layout.h"

namespace {

std::string SystemFolder(int csidl)
{
    char path[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE creates the folder if it is missing. On failure the result is empty, which
    // main treats as fatal.
    if (FAILED(SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
}

std::string Beside(const char* name)
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path = self;
    // Keeps the path up to and including the last backslash. If there is no backslash, npos + 1
    // wraps to 0 and only the name is returned.
    return path.substr(0, path.find_last_of('\\') + 1) + name;
}

bool CopyFolder(const std::string& from, const std::string& to)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((from + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        // Only top-level files are copied; subfolders are skipped.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string source = from + "\\" + found.cFileName;
        const std::string target = to + "\\" + found.cFileName;
        // FALSE overwrites existing files. The loop goes on after a failure so every failed file
        // is printed, and the result is false.
        if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) {
            std::fprintf(stderr, "ptasetup: cannot copy %s (%lu)\n", found.cFileName, GetLastError());
            ok = false;
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return ok;
}

bool MakeShortcut(const std::string& link, const std::string& target)
{
    IShellLinkA* shell = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shell))))
        return false;
    shell->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    bool ok = false;
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t wide[MAX_PATH];
        // IPersistFile::Save takes a wide path, so the ANSI link path is converted with the active
        // code page, within MAX_PATH characters.
        MultiByteToWideChar(CP_ACP, 0, link.c_str(), -1, wide, MAX_PATH);
        ok = SUCCEEDED(file->Save(wide, TRUE));
        file->Release();
    }
    shell->Release();
    if (!ok) std::fprintf(stderr, "ptasetup: cannot make %s\n", link.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Only the first argument is checked.
    const bool layoutOnly = argc > 1 && !std::strcmp(argv[1], "--layout-only");
    const std::string programFiles = SystemFolder(CSIDL_PROGRAM_FILESX86);
    const std::string programs = SystemFolder(CSIDL_COMMON_PROGRAMS);
    const std::string desktop = SystemFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    if (programFiles.empty() || programs.empty() || desktop.empty()) {
        std::fprintf(stderr, "ptasetup: the system folders cannot be found\n");
        return 1;
    }
    const std::string install = programFiles + "\\Kelvor\\Portara";
    const std::string menu = programs + "\\Kelvor\\Portara";
    // Parents come before children because CreateDirectoryA makes one level at a time. Failures,
    // such as a folder that already exists, are ignored.
    for (const std::string& dir : {programFiles + "\\Kelvor", install, programs + "\\Kelvor", menu})
        CreateDirectoryA(dir.c_str(), nullptr);
    if (!CopyFolder(Beside("Portara"), install)) return 1;

    HKEY key = nullptr;
    // KEY_WOW64_32KEY writes to the 32-bit view, which ReadInstallFolder checks after the 64-bit
    // view.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, pta::ProductKey, 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "ptasetup: cannot create the product key\n");
        return 1;
    }
    RegSetValueExA(key, pta::ComPortaraPathValue, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(install.c_str()),
                   static_cast<DWORD>(install.size() + 1));
    RegCloseKey(key);

    // COM must be initialized for CoCreateInstance in MakeShortcut.
    CoInitialize(nullptr);
    bool ok = MakeShortcut(menu + "\\Portara Control.lnk", install + "\\PortaraCtl.exe");
    // `&& ok` comes after the call, so each shortcut is still tried after an earlier one fails.
    ok = MakeShortcut(menu + "\\Uninstall.lnk", install + "\\PtaUninstall.exe") && ok;
    ok = MakeShortcut(desktop + "\\Portara Control.lnk", install + "\\PortaraCtl.exe") && ok;
    CoUninitialize();
    if (!ok) return 1;
    std::printf("ptasetup: the product is laid out in %s\n", install.c_str());
    if (layoutOnly) return 0;

    // Quoted so that spaces in the install path do not split the command. CreateProcessA may write
    // to the buffer, hence the non-const &command[0].
    std::string command = "\"" + install + "\\Pta_Install.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The installer runs with the install folder as its working directory.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, install.c_str(),
                        &startup, &process)) {
        std::fprintf(stderr, "ptasetup: cannot run Pta_Install.exe (%lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts at 1 so that a failed GetExitCodeProcess still yields a failure code.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("ptasetup: Pta_Install.exe exited with %lu\n", code);
    return static_cast<int>(code);
}
