// The installer's and uninstaller's portable decisions: which devices and INF copies are
// theirs, the failure text, the order of the top-level steps and what the uninstaller
// deletes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup_core.h"

using namespace pta::setup;

namespace {

const char* const kPortInf =
    "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=Ports\r\nProvider=%Maker%\r\n\r\n"
    "[Ptaser2_Install.NTamd64.Services]\r\nAddService=ptaser2,0x00000002,Ptaser2_Service\r\n";
const char* const kBusInf =
    "[Version]\nClass       = System\n[Ptamf2_Install.Services]\n"
    "AddService = PTAMF2, 0x00000002, Ptamf2_Service\n";
const char* const kOldBusInf = "[Svc]\nAddService = \"ptamf\", 2, Old_Service ; 1.x\n";
const char* const kForeignSerialInf =
    "[Version]\nClass=Ports\n[Serial.Services]\nAddService = Serial, 0x00000002, Serial_Service\n"
    "; AddService = ptaser2, 2, mentioned only in a comment\n"
    "[Strings]\nNote = \"replaces ptaser2\"\n";
const char* const kSimilarNameInf = "[S]\nAddService = ptaser2x, 2, Other\nAddService=ptamf20,2,O\n";

}  // namespace

TEST(SetupCore, DriverServicesAreMatchedWholeAndWithoutCase)
{
    for (const char* name : {"PTASER2", "ptamf2", "PtaSer", "ptamf"}) EXPECT_TRUE(IsDriverServiceName(name)) << name;
    for (const char* name : {"", "ptaser3", "ptamf2 ", "serial", "PTASER2X", "xptamf"})
        EXPECT_FALSE(IsDriverServiceName(name)) << name;
}

TEST(SetupCore, OnlyThisSystemsInfCopiesAreRecognised)
{
    struct Case {
        const char* file;
        const char* contents;
        bool own;
    } cases[] = {
        {"oem3.inf", kPortInf, true},
        {"OEM12.INF", kBusInf, true},
        {"oem0.inf", kOldBusInf, true},
        {"ptaser2.inf", kPortInf, true},     // Wine keeps the INF's own name
        {"PTAMF2.INF", kBusInf, true},
        {"oem4.inf", kForeignSerialInf, false},  // our names in a comment and a string only
        {"oem5.inf", kSimilarNameInf, false},
        {"oem6.inf", "", false},
        {"machine.inf", kPortInf, false},    // a system INF is never ours, whatever it holds
        {"oem.inf", kPortInf, false},
        {"oem7a.inf", kPortInf, false},
        {"oem8.pnf", kPortInf, false},
        {"oem9.inf.bak", kPortInf, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.own, IsOwnInfCopy(c.file, c.contents)) << c.file;
    EXPECT_EQ("oem3.pnf", PnfNameOf("oem3.inf"));
    EXPECT_EQ("ptaser2.pnf", PnfNameOf("ptaser2.inf"));
}

TEST(SetupCore, FailureTextCarriesStepSystemTextAndCode)
{
    EXPECT_EQ("SetupCopyOEMInf FAILURE: The system cannot find the file specified. (2)",
              FailureText("SetupCopyOEMInf", "The system cannot find the file specified.\r\n", 2));
    EXPECT_EQ("GetINFClass FAILURE: (-536870347)", FailureText("GetINFClass", "", -536870347));
    EXPECT_EQ("CreateDeviceInfo FAILURE: (5)", FailureText("CreateDeviceInfo", "\r\n", 5));
}

namespace {

// Records the steps in order; the answers of the two steps that can fail are given.
class RecordingSteps : public Steps {
public:
    RecordingSteps(bool stopOk, bool installOk) : stopOk_(stopOk), installOk_(installOk) {}
    std::vector<std::string> calls;

    bool StopControlProgram() override { return Note("stop", stopOk_); }
    void CleanUpEarlierInstallation() override { Note("cleanup"); }
    void PauseOnce() override { Note("pause"); }
    void RemovePortKeys() override { Note("keys"); }
    bool InstallDrivers() override { return Note("install", installOk_); }
    void Sleep(unsigned ms) override { Note("sleep" + std::to_string(ms)); }
    void StartControlProgram() override { Note("start"); }
    void CreateServiceEntry() override { Note("service"); }
    void StopAndDeleteService() override { Note("delete-service"); }
    void RemoveProductEntries() override { Note("product-entries"); }
    void DeleteFilesAndShortcuts() override { Note("files"); }

private:
    bool Note(const std::string& call, bool result = true)
    {
        calls.push_back(call);
        return result;
    }
    bool stopOk_, installOk_;
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(SetupCore, InstallerStepsRunInOrderAndFailuresOnlySkipWhatDependsOnThem)
{
    struct Case {
        bool stopOk, installOk;
        Calls expected;
    } cases[] = {
        {true, true, {"stop", "cleanup", "pause", "keys", "install", "sleep1000", "start", "service"}},
        // A failed install starts no control program but still creates the service entry.
        {true, false, {"stop", "cleanup", "pause", "keys", "install", "service"}},
        // A control program that cannot be ended keeps its devices and keys.
        {false, true, {"stop", "install", "sleep1000", "start", "service"}},
        {false, false, {"stop", "install", "service"}},
    };
    for (const Case& c : cases) {
        RecordingSteps steps(c.stopOk, c.installOk);
        EXPECT_EQ(0, RunInstaller(steps));
        EXPECT_EQ(c.expected, steps.calls) << c.stopOk << c.installOk;
    }
}

TEST(SetupCore, UninstallerEndsTheProgramBeforeAnyDeviceGoesAndAlwaysDeletesFiles)
{
    RecordingSteps ok(true, true);
    EXPECT_EQ(0, RunUninstaller(ok));
    EXPECT_EQ((Calls{"delete-service", "stop", "cleanup", "pause", "keys", "product-entries", "files"}), ok.calls);
    RecordingSteps stuck(false, true);
    EXPECT_EQ(0, RunUninstaller(stuck));
    EXPECT_EQ((Calls{"delete-service", "stop", "files"}), stuck.calls);
}

TEST(SetupCore, UninstallPlanDeletesOnlyTheProductsOwnFiles)
{
    std::vector<std::string> files, folders;
    for (const RemovalGroup& group : UninstallPlan()) {
        for (const std::string& f : group.files) files.push_back(f);
        for (const std::string& f : group.folders) folders.push_back(f);
    }
    for (const std::string& f : files) {
        EXPECT_EQ(std::string::npos, f.find("comsetup")) << f;  // no file of ours has that name
        EXPECT_NE(std::string::npos, f.find('.')) << f;
    }
    // The "Kelvor" parents may hold other products: never removed.
    for (const std::string& f : folders) EXPECT_EQ("Kelvor\\Portara", f);
    EXPECT_EQ(2u, folders.size());
    EXPECT_EQ("Kelvor\\Portara\\PortaraCtl.exe", files.front());
}
