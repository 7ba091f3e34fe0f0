// The maintenance dialog under Wine, driven by messages: the show type kept in
// HideDialogFlag, the exclusive clean-ups and their warnings, the COM port database
// clean-up over devices of the test's own in the device tree, and the version 1.x keys.
// It frees COM numbers of the whole database: it runs in a prefix of its own.
#include "ui_harness.h"

#include <optional>

#include "com_db.h"
#include "ctl_setup.h"
#include "resource.h"

using namespace pta_test;

namespace {

// Devices of the test's own enumerator in the device tree, removed afterwards.
constexpr const char* kTestEnumerator = "SYSTEM\\CurrentControlSet\\Enum\\PTASETUPTEST";
// Written as ClassGUID on PORT_B, so that device counts as a port by class GUID rather than by a
// Class name.
constexpr const char* kPortsGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
// Parent of the version 1.x service keys ptamf and ptaser and of the sibling keys that
// Version1Keys checks stay in place.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Checks only that the key can be opened for reading under HKLM. Any failure to open, not just a
// missing key, reads as absent. The handle is closed at once.
bool KeyPresent(const std::string& key)
{
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// Creates the key and any missing parents under HKLM, then writes a REG_SZ value. The size
// includes the terminating NUL, so "COM1" is written as 5 bytes. A failed ASSERT_EQ here returns
// only from this helper, and the calling test goes on.
void SetText(const std::string& key, const char* name, const std::string& text)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &h, nullptr))
        << key;
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(h);
}

// Reads HideDialogFlag from the product key. It gives nullopt when the value is missing, cannot be
// read or is not a REG_DWORD, so a test can tell an absent value from 0. RRF_RT_ANY takes any
// type, and the type check afterwards does the filtering.
std::optional<DWORD> ShowTypeStored()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, ProductKey, HideDialogFlagValue, RRF_RT_ANY, &type, &value, &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

// Does the reverse of ShowTypeStored: it writes the DWORD, or deletes the value when given
// nullopt. This lets TearDown put back exactly what SetUp found, including a missing value.
void StoreShowType(std::optional<DWORD> value)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &h, nullptr));
    if (value)
        RegSetValueExA(h, HideDialogFlagValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof *value);
    else
        RegDeleteValueA(h, HideDialogFlagValue);
    RegCloseKey(h);
}

// The COM numbers 1..upTo that the database holds.
std::vector<uint32_t> Claimed(uint32_t upTo)
{
    ComPortDb db;
    EXPECT_EQ(ERROR_SUCCESS, db.Open());
    ComDbBitmap bitmap;
    EXPECT_EQ(ERROR_SUCCESS, db.Usage(&bitmap));
    std::vector<uint32_t> claimed;
    // Only numbers 1..upTo are looked at; claims above upTo never show in the result.
    for (uint32_t n = 1; n <= upTo; ++n)
        if (ComDbInUse(bitmap, n)) claimed.push_back(n);
    return claimed;
}

// Sets the database's numbers 1..upTo to exactly the claimed ones.
void SetClaimed(uint32_t upTo, std::initializer_list<uint32_t> claimed)
{
    ComPortDb db;
    ASSERT_EQ(ERROR_SUCCESS, db.Open());
    // Releasing every number first keeps an earlier case's claims in 1..upTo from carrying into
    // the next case. Numbers above upTo are left as they are.
    for (uint32_t n = 1; n <= upTo; ++n) db.Release(n);
    for (uint32_t n : claimed) ASSERT_EQ(ERROR_SUCCESS, db.Claim(n));
}

// Runs the dialog modally through a ModalRun. After each test it restores HideDialogFlag and
// removes the test enumerator's devices.
class CtlSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitControls(); }
    // Records the show type before the test changes it, so TearDown can write it back.
    void SetUp() override { savedShowType_ = ShowTypeStored(); }
    void TearDown() override
    {
        // Drops any run still held, as after a failed assertion that skipped Close, before the
        // registry is restored.
        run_.reset();
        StoreShowType(savedShowType_);
        // SHDeleteKeyA removes the key together with its subkeys, so every device written by
        // AddTestDevices goes in one call.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, kTestEnumerator);
    }

    // Clears the recorded boxes, starts DoModal on a ModalRun and waits for a window with the
    // setup caption. The assertion ends only Show, so a test that goes on with a null window_
    // fails at its next step.
    void Show()
    {
        boxes_.Clear();
        run_ = std::make_unique<ModalRun>([this] { return dialog_.DoModal(nullptr); });
        window_ = run_->WaitForWindow(kSetupCaption);
        ASSERT_NE(nullptr, window_) << "the dialog did not come up";
    }
    // Clicks the button, joins the run to get DoModal's return value, and drops the run so
    // TearDown has nothing left to end.
    INT_PTR Close(int button)
    {
        Click(window_, button);
        const INT_PTR result = run_->Join();
        run_.reset();
        return result;
    }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    // Reads the state from the button itself, so it reflects whatever the dialog did after a
    // click.
    bool Checked(int id) const { return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // A click by the user: the button toggles itself, then tells the dialog.
    void UserClick(int id) { SendMessageA(Item(id), BM_CLICK, 0, 0); }
    // Returns the text of each box recorded since the last Clear, in the order the boxes were
    // shown.
    std::vector<std::string> BoxTexts()
    {
        std::vector<std::string> texts;
        for (const ShownBox& box : boxes_.Boxes()) texts.push_back(box.text);
        return texts;
    }

    UiPorts ports_;
    BoxRecorder boxes_;
    // Built with ports_, which must be declared above it because members are constructed in
    // declaration order.
    CPortaraCtlSetup dialog_{ports_};
    std::unique_ptr<ModalRun> run_;
    HWND window_ = nullptr;
    std::optional<DWORD> savedShowType_;
};

using Texts = std::vector<std::string>;

// When HideDialogFlag is missing, opening the dialog already writes 1, before any button is
// pressed, and the tray-only radio comes up checked.
TEST_F(CtlSetupTest, OpensWithItsControlsAndAMissingShowTypeWrittenAsTrayOnly)
{
    StoreShowType(std::nullopt);
    Show();
    EXPECT_EQ(std::optional<DWORD>(1), ShowTypeStored());
    EXPECT_TRUE(Checked(IDC_SHOW_TRAY_ONLY));
    EXPECT_FALSE(Checked(IDC_SHOW_TRAY_AND_TASKBAR));
    EXPECT_EQ("    Show Only Tray", TextOf(Item(IDC_SHOW_TRAY_ONLY)));
    EXPECT_EQ("    Show Tray and Taskbar", TextOf(Item(IDC_SHOW_TRAY_AND_TASKBAR)));
    const Texts starts = ComboTexts(Item(IDC_START_COMNUM));
    // There are 255 entries, so index n-1 names COMn: index 0 is COM1, index 9 is COM10 and index
    // 254 is COM255.
    ASSERT_EQ(255u, starts.size());
    EXPECT_EQ("COM1", starts.front());
    EXPECT_EQ("COM10", starts[9]);
    EXPECT_EQ("COM255", starts.back());
    EXPECT_EQ(0, ComboSelected(Item(IDC_START_COMNUM)));
    EXPECT_EQ(Texts{"Ver 1.x"}, ComboTexts(Item(IDC_OLD_VERSION)));
    EXPECT_EQ(0, ComboSelected(Item(IDC_OLD_VERSION)));
    for (int id : {IDC_SHOW_TRAY_ONLY, IDC_SHOW_TRAY_AND_TASKBAR, IDC_START_COMNUM, IDC_CLEAN_COMDB,
                   IDC_CLEAN_OLD_VERSION})
        EXPECT_TRUE(IsWindowEnabled(Item(id))) << id;
    // The version list holds its single entry but stays disabled, while the clean-up check boxes
    // are enabled.
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_OLD_VERSION)));
    EXPECT_FALSE(Checked(IDC_CLEAN_COMDB));
    EXPECT_FALSE(Checked(IDC_CLEAN_OLD_VERSION));
    EXPECT_EQ(IDCANCEL, Close(IDCANCEL));
    // Cancel with nothing checked shows no box at all.
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(CtlSetupTest, OkStoresTheShowTypeAndCancelChangesNothing)
{
    struct Case {
        DWORD stored;
        bool trayOnlyShown;
        int click;
        int close;
        DWORD after;
    };
    // A stored 2 shows as tray-only, like 1, and OK without a click writes it back as 1. Cancel
    // leaves the stored value as it was, whatever radio was clicked.
    const Case cases[] = {
        {1, true, IDC_SHOW_TRAY_AND_TASKBAR, IDOK, 0},
        {0, false, IDC_SHOW_TRAY_ONLY, IDOK, 1},
        {2, true, 0, IDOK, 1},
        {0, false, IDC_SHOW_TRAY_ONLY, IDCANCEL, 0},
        {1, true, IDC_SHOW_TRAY_AND_TASKBAR, IDCANCEL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", click " << c.click << ", close " << c.close);
        StoreShowType(c.stored);
        Show();
        EXPECT_EQ(c.trayOnlyShown, Checked(IDC_SHOW_TRAY_ONLY));
        // EXPECT_NE here means exactly one of the two radios is checked.
        EXPECT_NE(c.trayOnlyShown, Checked(IDC_SHOW_TRAY_AND_TASKBAR));
        if (c.click) {
            UserClick(c.click);
            EXPECT_TRUE(Checked(c.click));
            EXPECT_FALSE(Checked(c.click == IDC_SHOW_TRAY_ONLY ? IDC_SHOW_TRAY_AND_TASKBAR : IDC_SHOW_TRAY_ONLY));
        }
        EXPECT_EQ(c.close, Close(c.close));
        EXPECT_EQ(std::optional<DWORD>(c.after), ShowTypeStored());
        EXPECT_TRUE(boxes_.Boxes().empty());
    }
}

TEST_F(CtlSetupTest, TheCleanUpsExcludeEachOtherWithWarnings)
{
    StoreShowType(1);
    Show();
    // Checking CleanUp ComDB shows the serious-problems warning. The following click on the
    // registry clean-up is refused with a warning, and its box unchecks again while ComDB stays
    // checked.
    UserClick(IDC_CLEAN_COMDB);
    EXPECT_TRUE(Checked(IDC_CLEAN_COMDB));
    UserClick(IDC_CLEAN_OLD_VERSION);
    EXPECT_FALSE(Checked(IDC_CLEAN_OLD_VERSION));
    EXPECT_TRUE(Checked(IDC_CLEAN_COMDB));
    // Unchecking warns of nothing; then the other way round.
    UserClick(IDC_CLEAN_COMDB);
    EXPECT_FALSE(Checked(IDC_CLEAN_COMDB));
    UserClick(IDC_CLEAN_OLD_VERSION);
    EXPECT_TRUE(Checked(IDC_CLEAN_OLD_VERSION));
    UserClick(IDC_CLEAN_COMDB);
    EXPECT_FALSE(Checked(IDC_CLEAN_COMDB));
    EXPECT_TRUE(Checked(IDC_CLEAN_OLD_VERSION));

    const std::vector<ShownBox> boxes = boxes_.Boxes();
    // Four boxes in all. Each accepted check adds the serious-problems text, and each refused
    // check adds only its conflict message. Unchecking adds none.
    EXPECT_EQ((Texts{kSeriousProblemsText, "This operation cannot be performed with CleanUp ComDB.",
                     kSeriousProblemsText, "This Operation cannot be performed with CleanUp Registry."}),
              BoxTexts());
    for (const ShownBox& box : boxes) {
        EXPECT_EQ("Warning!", box.caption);
        EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONWARNING), box.flags);
    }
    // Cancel runs nothing, and the next opening starts with both boxes unchecked.
    EXPECT_EQ(IDCANCEL, Close(IDCANCEL));
    // Reopening after Cancel shows that the check boxes are not kept between openings.
    Show();
    EXPECT_FALSE(Checked(IDC_CLEAN_COMDB));
    EXPECT_FALSE(Checked(IDC_CLEAN_OLD_VERSION));
    EXPECT_EQ(IDCANCEL, Close(IDCANCEL));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Devices of the test: Ports-class instances naming COM1 in the instance key, COM4 only in
// Device Parameters (by class GUID) and COM7, and a modem naming COM9.
void AddTestDevices()
{
    const std::string root = kTestEnumerator;
    SetText(root + "\\PORT_A\\1", "Class", "Ports");
    SetText(root + "\\PORT_A\\1", "PortName", "COM1");
    SetText(root + "\\PORT_B\\1", "ClassGUID", kPortsGuid);
    SetText(root + "\\PORT_B\\1\\Device Parameters", "PortName", "COM4");
    // This instance name contains ampersands, and its port name sits only under Device Parameters.
    SetText(root + "\\PORT_C\\7&1234&0", "Class", "Ports");
    SetText(root + "\\PORT_C\\7&1234&0\\Device Parameters", "PortName", "COM7");
    // A Modem-class device naming COM9 is not a port to the clean-up, so the tests below expect
    // COM9 to be freed.
    SetText(root + "\\MODEM_D\\1", "Class", "Modem");
    SetText(root + "\\MODEM_D\\1", "PortName", "COM9");
}

TEST_F(CtlSetupTest, CleanComDbFromCom3KeepsOnlyPresentPortsClaimed)
{
    AddTestDevices();
    // Of COM1..COM12, only 2, 3, 4 and 9 start claimed. COM1 and COM7 start free even though
    // devices name them.
    SetClaimed(12, {2, 3, 4, 9});
    StoreShowType(0);
    Show();
    UserClick(IDC_CLEAN_COMDB);
    // Index 2 is COM3, since index n-1 names COMn; the clean-up starts from there.
    Choose(window_, IDC_START_COMNUM, 2);
    EXPECT_EQ("COM3", TextOf(Item(IDC_START_COMNUM)));
    EXPECT_EQ(IDOK, Close(IDOK));

    // COM1 and COM2 keep their state; COM3 and COM9 are freed; COM4 and COM7 claimed.
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 7}), Claimed(12));
    // StartComNumber returns the chosen number, 3, not the combo index 2.
    EXPECT_EQ(3u, dialog_.StartComNumber());
    EXPECT_EQ(std::optional<DWORD>(0), ShowTypeStored());
    const std::vector<ShownBox> boxes = boxes_.Boxes();
    // The three boxes are the warning from checking the box, the confirmation on OK and the
    // completion notice.
    ASSERT_EQ(3u, boxes.size());
    EXPECT_EQ(kSeriousProblemsText, boxes[0].text);
    EXPECT_EQ("Are you sure you want to perform Clean ComDB?", boxes[1].text);
    EXPECT_EQ(kAppTitle, boxes[1].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONWARNING), boxes[1].flags);
    EXPECT_EQ("Clean ComDB completed.", boxes[2].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONWARNING), boxes[2].flags);
}

TEST_F(CtlSetupTest, TypedStartNumbersCountAndTextThatIsNoEntryStopsBeforeAnything)
{
    AddTestDevices();
    struct Case {
        const char* typed;
        bool named;                          // the text names an entry
        std::vector<uint32_t> claimedAfter;  // of COM1..COM12, from {1, 2, 3, 4, 9}
    };
    // Typed text matches an entry regardless of case, so "com5" works, while "COM256", "5" and
    // empty match none. From COM5, 1..4 are untouched, 7 is claimed and 9 freed. From COM1, 2 and
    // 3 are also freed, since no device names them.
    const Case cases[] = {
        {"com5", true, {1, 2, 3, 4, 7}},
        {"COM1", true, {1, 4, 7}},
        {"COM256", false, {1, 2, 3, 4, 9}},
        {"5", false, {1, 2, 3, 4, 9}},
        {"", false, {1, 2, 3, 4, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetClaimed(12, {1, 2, 3, 4, 9});
        StoreShowType(1);
        Show();
        UserClick(IDC_CLEAN_COMDB);
        // Changing the show type as well proves that a refused OK writes nothing, because the
        // stored value must still be 1.
        UserClick(IDC_SHOW_TRAY_AND_TASKBAR);
        SetWindowTextA(Item(IDC_START_COMNUM), c.typed);
        // Click is used rather than Close: with a bad start number the dialog stays open, so
        // joining the run would not return.
        Click(window_, IDOK);
        if (c.named) {
            EXPECT_EQ(IDOK, run_->Join());
            run_.reset();
            EXPECT_EQ(std::optional<DWORD>(0), ShowTypeStored());
        } else {
            // The dialog stays open with the warning, and nothing was written.
            EXPECT_EQ(Texts({kSeriousProblemsText, kBadStartComText}), BoxTexts());
            EXPECT_TRUE(IsWindowVisible(window_));
            EXPECT_EQ(std::optional<DWORD>(1), ShowTypeStored());
            EXPECT_EQ(IDCANCEL, Close(IDCANCEL));
        }
        // For text that names no entry, the database keeps exactly the set given at the start of
        // the case.
        EXPECT_EQ(c.claimedAfter, Claimed(12));
    }
}

// Keys of version 1.x beside the current drivers' keys, which must stay.
class Version1Keys {
public:
    // For each sibling key (ptaser2, ptamf2) that is missing, creates it with a ptamf subkey that
    // the 1.x clean-up must not touch. Siblings that already exist are only recorded and later
    // checked, never created or deleted.
    Version1Keys(bool present)
    {
        for (const char* sibling : {"ptaser2", "ptamf2"}) {
            const std::string key = std::string(kServicesKey) + "\\" + sibling;
            if (!KeyPresent(key)) {
                SetText(key + "\\ptamf", "Marker", "stays");
                createdSiblings_.push_back(key);
            }
            siblings_.push_back(key);
        }
        // When present is true, adds the three 1.x keys: ptamf, plus the ptaser
        // Parameters\Ports\0000 and Enum subtrees.
        if (present) {
            SetText(std::string(kServicesKey) + "\\ptamf", "ImagePath", "ptamf.sys");
            SetText(std::string(kServicesKey) + "\\ptaser\\Parameters\\Ports\\0000", "Port", "1");
            SetText(std::string(kServicesKey) + "\\ptaser\\Enum", "Count", "1");
        }
    }
    // Deletes only the siblings this object created, then both 1.x keys whether or not the
    // clean-up removed them; the results are ignored.
    ~Version1Keys()
    {
        for (const std::string& key : createdSiblings_) SHDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        for (const char* old : {"ptamf", "ptaser"})
            SHDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kServicesKey) + "\\" + old).c_str());
    }
    bool OldPresent(const char* name) const { return KeyPresent(std::string(kServicesKey) + "\\" + name); }
    // True when every sibling still exists and each sibling created here still holds its ptamf
    // subkey.
    bool SiblingsIntact() const
    {
        for (const std::string& key : siblings_)
            if (!KeyPresent(key)) return false;
        for (const std::string& key : createdSiblings_)
            if (!KeyPresent(key + "\\ptamf")) return false;
        return true;
    }

private:
    std::vector<std::string> siblings_;
    std::vector<std::string> createdSiblings_;
};

TEST_F(CtlSetupTest, Version1CleanUpAsksAndDeletesOnlyItsKeys)
{
    struct Case {
        const char* what;
        bool present;
        int answer;
        bool gone;
        bool completion;
    };
    // Answering No keeps the keys, and Yes deletes them. With no keys present, Yes still ends with
    // the completion notice.
    const Case cases[] = {
        {"answered No", true, IDNO, false, false},
        {"answered Yes", true, IDYES, true, true},
        {"none of the keys there", false, IDYES, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Version1Keys keys(c.present);
        SetClaimed(12, {2, 3});
        StoreShowType(1);
        Show();
        UserClick(IDC_CLEAN_OLD_VERSION);
        // answer is the value the recorder returns for the boxes that follow, which here decides
        // the Yes/No question. It is set back to IDOK so the next case starts from OK.
        boxes_.answer = c.answer;
        EXPECT_EQ(IDOK, Close(IDOK));
        boxes_.answer = IDOK;

        EXPECT_EQ(!c.gone, keys.OldPresent("ptamf"));
        EXPECT_EQ(!c.gone, keys.OldPresent("ptaser"));
        EXPECT_TRUE(keys.SiblingsIntact());
        EXPECT_EQ((std::vector<uint32_t>{2, 3}), Claimed(12)) << "the database is not the registry clean-up's";
        const std::vector<ShownBox> boxes = boxes_.Boxes();
        // Four boxes when the clean-up runs, three when answered No: the check warning, the
        // confirmation on OK, the Yes/No question and, on Yes only, the completion notice.
        ASSERT_EQ(c.completion ? 4u : 3u, boxes.size());
        EXPECT_EQ(kSeriousProblemsText, boxes[0].text);
        EXPECT_EQ("Are you sure you want to clean registry for version 1.x?", boxes[1].text);
        EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONWARNING), boxes[1].flags);
        EXPECT_EQ("Portara Control version 1.x must be removed first to perform this operation. ", boxes[2].text);
        EXPECT_EQ(kAppTitle, boxes[2].caption);
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), boxes[2].flags);
        if (c.completion) {
            EXPECT_EQ("Version 1.x registry cleaning is complete. Please reboot your computer.", boxes[3].text);
            EXPECT_EQ(kAppTitle, boxes[3].caption);
        }
    }
}

}  // namespace
