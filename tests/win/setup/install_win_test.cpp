// Pta_Install under Wine in a fresh prefix of its own, the tests in order: the setup
// layout installed through ptasetup.exe ("ComPortaraPath" in the 32-bit view only); a
// second run over that installation with ports while the control program runs; failed
// steps shown in their boxes and passed over, run in this process with the boxes recorded.
#include "installer.h"
#include "setup_fixture.h"

using namespace setup_test;

namespace {

const char* const kService = "PortaraCtl.exe";

TEST(Installer, FreshPrefixGoesToARunningInstallation)
{
    ASSERT_FALSE(SetupDir().empty()) << "PTA_SETUP_DIR names the setup layout";
    ASSERT_FALSE(KeyExists(pta::ProductKey));
    ASSERT_TRUE(ControlPrograms().empty());

    EXPECT_EQ(0, RunProgram(SetupDir() + "\\ptasetup.exe"));

    // The setup package wrote the folder into the 32-bit view only: the installer found it.
    EXPECT_EQ(-1, ProductValue(pta::ComPortaraPathValue));
    EXPECT_EQ(1, ProductValue(pta::ComMapInitedValue));
    EXPECT_EQ(0, ProductValue(pta::DeviceCountValue));
    EXPECT_EQ(0, ProductValue(pta::FirstComNumValue));
    EXPECT_EQ(1, ProductValue(pta::HideDialogFlagValue));
    EXPECT_EQ(1, DevicesWithService("PTAMF2"));
    EXPECT_FALSE(pta::FindBusInterfacePath().empty()) << "the bus device runs";
    EXPECT_NE(0u, WaitForControlProgram(20)) << "PortaraCtl runs";
    std::string description;
    EXPECT_TRUE(ServiceExists(kService, &description));
    EXPECT_EQ("Kelvor COM Portara", description);
    EXPECT_TRUE(Exists(InfFolder() + "\\ptaser2.inf"));
}

TEST(Installer, SecondRunClearsTheInstallationWithPortsFirst)
{
    const DWORD running = WaitForControlProgram(20);
    ASSERT_NE(0u, running);
    AddPorts(0, 2, 5);
    AddPorts(7, 1, 21);
    ASSERT_EQ(3, DevicesWithService("ptaser2"));
    SetProductValue(pta::DeviceCountValue, 3);
    SetProductValue(pta::HideDialogFlagValue, 0);
    HANDLE old = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, running);
    ASSERT_NE(nullptr, old);

    EXPECT_EQ(0, RunProgram(InstallFolder() + "\\Pta_Install.exe", InstallFolder()));

    // The program that was running was ended (with exit code 0) and another started.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(old, 0));
    DWORD code = 99;
    GetExitCodeProcess(old, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(old);
    const DWORD now = WaitForControlProgram(20);
    EXPECT_NE(0u, now);
    EXPECT_NE(running, now);
    // The old ports are gone: devices, device map entries, claims and keys.
    EXPECT_EQ(0, DevicesWithService("ptaser2"));
    EXPECT_TRUE(WaitForMappedPorts(0, 30)) << MappedPorts().size() << " ports still mapped";
    for (uint32_t com : {5u, 6u, 21u}) EXPECT_FALSE(Claimed(com)) << "COM" << com;
    for (unsigned slot : {0u, 1u, 7u}) EXPECT_FALSE(KeyExists(SlotKey(slot))) << slot;
    // One bus again, answering, and the first values written anew.
    EXPECT_EQ(1, DevicesWithService("PTAMF2"));
    EXPECT_FALSE(pta::FindBusInterfacePath().empty());
    EXPECT_EQ(0, ProductValue(pta::DeviceCountValue));
    EXPECT_EQ(1, ProductValue(pta::HideDialogFlagValue));
    // Ports added after the new install come up on the new bus.
    AddPorts(0, 1, 5);
}

TEST(Installer, FailedStepsAreShownAndTheRunGoesOn)
{
    // An install folder without the port driver's INF.
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string folder = std::string(temp) + "pta_partial";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char* name : {"ptamf2.inf", "ptamf2.sys"})
        ASSERT_TRUE(CopyFileA((InstallFolder() + "\\" + name).c_str(), (folder + "\\" + name).c_str(), FALSE));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, pta::ProductKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr));
    RegSetValueExA(key, pta::ComPortaraPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
    DeleteServiceEntry(kService);
    {
        Boxes boxes;
        EXPECT_EQ(0, pta::setup::RunInstallerProgram());
        ASSERT_EQ(1u, Boxes::Texts().size());
        const std::string& text = Boxes::Texts()[0];
        EXPECT_EQ(0u, text.rfind("SetupCopyOEMInf FAILURE: ", 0)) << text;
        EXPECT_EQ(text.size() - 4, text.rfind(" (2)")) << text;
        EXPECT_GT(text.size(), std::string("SetupCopyOEMInf FAILURE:  (2)").size()) << "the system's text";
    }
    // The run went on: the bus installed, the values written, the service entry made.
    EXPECT_EQ(1, DevicesWithService("PTAMF2"));
    EXPECT_EQ(1, ProductValue(pta::ComMapInitedValue));
    EXPECT_TRUE(ServiceExists(kService));

    // No install folder at all: the install fails without a box, no control program is
    // started, the service entry is still created.
    RegDeleteValueA(key, pta::ComPortaraPathValue);
    RegCloseKey(key);
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Kelvor\\Portara", pta::ComPortaraPathValue);
    EXPECT_TRUE(pta::setup::ReadInstallFolder().empty());
    DeleteServiceEntry(kService);
    {
        Boxes boxes;
        EXPECT_EQ(0, pta::setup::RunInstallerProgram());
        EXPECT_TRUE(Boxes::Texts().empty()) << Boxes::Texts().front();
    }
    Sleep(2000);
    EXPECT_TRUE(ControlPrograms().empty());
    EXPECT_TRUE(ServiceExists(kService));
    EndControlPrograms();
}

}  // namespace
