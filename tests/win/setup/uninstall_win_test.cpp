// PtaUninstall (its x64 build: 32-bit programs cannot run here) under Wine in a fresh
// prefix of its own: over an installation from the setup layout with ports, PortaraCtl
// running, no "COM Portara" service, and files of others beside the product's; then again
// in this process over what is left, with the boxes recorded.
#include "setup_fixture.h"
#include "uninstaller.h"

using namespace setup_test;

namespace {

void PutFile(const std::string& path, const std::string& text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

const char* const kForeignInf =
    "[Version]\r\nClass=Ports\r\n[Serial.Services]\r\nAddService = Serial, 2, Serial_Service ; not ptaser2\r\n";

TEST(Uninstaller, NothingOfTheProductIsLeft)
{
    ASSERT_FALSE(SetupDir().empty()) << "PTA_SETUP_DIR names the setup layout";
    ASSERT_EQ(0, RunProgram(SetupDir() + "\\ptasetup.exe"));
    const DWORD running = WaitForControlProgram(20);
    ASSERT_NE(0u, running);
    AddPorts(0, 2, 5);
    AddPorts(9, 1, 40);

    // Files of others: in the program folder, the INF folder and the 32-bit system folder.
    const std::string system32 = ShellFolder(CSIDL_SYSTEMX86);
    PutFile(InstallFolder() + "\\notes.txt", "the user's");
    PutFile(InfFolder() + "\\oem42.inf", kForeignInf);
    PutFile(system32 + "\\comsetup.dll", "another product's");
    // The product's shortcuts and files elsewhere, as earlier setups placed them.
    PutFile(system32 + "\\ptaco2.dll", "co-installer");
    PutFile(ShellFolder(CSIDL_COMMON_STARTUP) + "\\Portara Control.lnk", "link");
    const std::string quickLaunch = ShellFolder(CSIDL_PROFILE) + "\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch";
    SHCreateDirectoryExA(nullptr, quickLaunch.c_str(), nullptr);
    PutFile(quickLaunch + "\\Portara Control.lnk", "link");
    ASSERT_TRUE(Exists(MenuFolder() + "\\Uninstall.lnk"));
    ASSERT_FALSE(ServiceExists("COM Portara"));
    ASSERT_TRUE(ServiceExists("ptaser2"));
    ASSERT_TRUE(ServiceExists("PTAMF2"));
    for (const char* name : {"ptaser2.sys", "ptamf2.sys"})
        ASSERT_TRUE(Exists(ShellFolder(CSIDL_SYSTEM) + "\\drivers\\" + name)) << name;

    HANDLE old = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, running);
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(0, RunProgram(InstallFolder() + "\\PtaUninstall.exe", InstallFolder()));

    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(old, 0)) << "PortaraCtl still runs";
    DWORD code = 99;
    GetExitCodeProcess(old, &code);
    EXPECT_EQ(0u, code) << "PortaraCtl ended by the uninstaller";
    CloseHandle(old);
    EXPECT_TRUE(ControlPrograms().empty());

    // Devices, device map entries, claims, keys and service entries.
    EXPECT_EQ(0, DevicesWithService("ptaser2"));
    EXPECT_EQ(0, DevicesWithService("PTAMF2"));
    EXPECT_TRUE(WaitForMappedPorts(0, 30)) << MappedPorts().size() << " ports still mapped";
    for (uint32_t com : {5u, 6u, 40u}) EXPECT_FALSE(Claimed(com)) << "COM" << com;
    EXPECT_FALSE(KeyExists(pta::ProductKey, KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(pta::ProductKey, KEY_WOW64_32KEY));
    EXPECT_FALSE(ServiceExists("PortaraCtl.exe"));
    EXPECT_FALSE(ServiceExists("ptaser2"));
    EXPECT_FALSE(ServiceExists("PTAMF2"));

    // The product's files and shortcuts are gone; the others' files stay, and with them
    // the program folder; the "Kelvor" parents stay.
    for (const char* name : {"PortaraCtl.exe", "Pta_Install.exe", "ptamf2.inf", "ptamf2.sys", "ptaser2.inf",
                             "ptaser2.sys"})
        EXPECT_FALSE(Exists(InstallFolder() + "\\" + name)) << name;
    // The running uninstaller's own file goes at the system's next start (Windows keeps a
    // running program's file; so does Wine): a restart takes it away.
    EXPECT_EQ(0, RunProgram(ShellFolder(CSIDL_SYSTEM) + "\\wineboot.exe -r"));
    EXPECT_FALSE(Exists(InstallFolder() + "\\PtaUninstall.exe"));
    for (const char* name : {"ptaser2.sys", "ptamf2.sys"})
        EXPECT_FALSE(Exists(ShellFolder(CSIDL_SYSTEM) + "\\drivers\\" + name)) << name;
    EXPECT_TRUE(Exists(InstallFolder() + "\\notes.txt"));
    EXPECT_FALSE(Exists(MenuFolder()));
    EXPECT_TRUE(Exists(ShellFolder(CSIDL_COMMON_PROGRAMS) + "\\Kelvor"));
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + "\\Portara Control.lnk"));
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_COMMON_STARTUP) + "\\Portara Control.lnk"));
    EXPECT_FALSE(Exists(quickLaunch + "\\Portara Control.lnk"));
    EXPECT_FALSE(Exists(system32 + "\\ptaco2.dll"));
    EXPECT_TRUE(Exists(system32 + "\\comsetup.dll"));
    for (const char* name : {"ptaser2.inf", "ptaser2.pnf", "ptamf2.inf", "ptamf2.pnf", "ptaser2.sys"})
        EXPECT_FALSE(Exists(InfFolder() + "\\" + name)) << name;
    EXPECT_TRUE(Exists(InfFolder() + "\\oem42.inf"));
}

TEST(Uninstaller, RunsOverWhatIsLeftWithoutABox)
{
    // An older version's service entry is stopped and deleted; everything else is gone.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, manager);
    SC_HANDLE service = CreateServiceA(manager, "COM Portara", "COM Portara", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       "C:\\windows\\system32\\notepad.exe", nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
    ASSERT_NE(nullptr, service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    for (int run = 0; run < 2; ++run) {
        Boxes boxes;
        EXPECT_EQ(0, pta::setup::RunUninstallerProgram());
        EXPECT_TRUE(Boxes::Texts().empty()) << Boxes::Texts().front();
        EXPECT_FALSE(ServiceExists("COM Portara"));
    }
    EXPECT_TRUE(Exists(InstallFolder() + "\\notes.txt"));
}

}  // namespace
