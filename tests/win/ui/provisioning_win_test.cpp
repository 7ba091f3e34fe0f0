// The add and remove pages under Wine: the grid by width and base, taken and claimed
// numbers, clicks and Shift runs, the records of a batch with the bus request and the wait,
// a run through the settings dialog, and removals with their holds, boxes and failures.
// The bus and the Plug and Play device removal are the stand-in manager's; the registry and
// the COM port database are real (this test's own prefix).
#include "ui_harness.h"

#include "com_db.h"
#include "port_install_page.h"
#include "port_uninstall_page.h"
#include "resource.h"

using namespace pta_test;
using namespace pta::provisioning;

namespace {

// A page whose Shift key the test holds.
template <class Page>
class TestPage : public Page {
public:
    using Page::Page;
    std::atomic<bool> shift{false};
    bool Waiting() const { return this->WaitWindow() != nullptr; }

protected:
    bool ShiftDown() const override { return shift; }
};

// Claims COM numbers in the database for one test and frees them at its end.
class Claims {
public:
    ~Claims()
    {
        ComPortDb db;
        if (db.Open() != ERROR_SUCCESS) return;
        for (uint32_t com : claimed_) db.Release(com);
    }
    void Claim(uint32_t com)
    {
        ComPortDb db;
        ASSERT_EQ(ERROR_SUCCESS, db.Open());
        ASSERT_EQ(ERROR_SUCCESS, db.Claim(com, true));
        claimed_.push_back(com);
    }
    // Numbers a page claims are released at the end too.
    void Expect(uint32_t com) { claimed_.push_back(com); }
    static bool InUse(uint32_t com)
    {
        ComPortDb db;
        ComDbBitmap bitmap;
        return db.Open() == ERROR_SUCCESS && db.Usage(&bitmap) == ERROR_SUCCESS && ComDbInUse(bitmap, com);
    }

private:
    std::vector<uint32_t> claimed_;
};

template <class Page>
class GridTest : public PageTest<TestPage<Page>> {
protected:
    using PageTest<TestPage<Page>>::ports_;
    using PageTest<TestPage<Page>>::boxes_;
    using PageTest<TestPage<Page>>::page_;
    using PageTest<TestPage<Page>>::host_;

    void Show()
    {
        this->Host();
        Fill();
    }
    void Fill()
    {
        host_->Run([&] { page_.FillGrid(); });
    }
    // Lays the page out so that the grid's client area is `width` pixels wide.
    void LayoutForGridWidth(int width)
    {
        host_->Run([&] {
            page_.LayoutPage(600, 400);
            RECT window{};
            GetWindowRect(page_.List().Hwnd(), &window);
            const int frame = (window.right - window.left) - page_.List().ClientWidth();
            page_.LayoutPage(width + 10 + frame, 400);
            page_.FillGrid();
        });
    }
    // A click on the cell of a COM number, as the list reports it.
    void ClickCom(uint32_t com, bool shift = false)
    {
        page_.shift = shift;
        const uint32_t index = com - page_.Grid().Base();
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = page_.List().Hwnd();
        click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(page_.List().Hwnd()));
        click.hdr.code = NM_CLICK;
        click.iItem = static_cast<int>(index / page_.Grid().Columns());
        click.iSubItem = static_cast<int>(index % page_.Grid().Columns());
        SendMessageA(page_.Hwnd(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
        page_.shift = false;
    }
    // The image a COM number's cell shows.
    int ImageOf(uint32_t com)
    {
        const uint32_t index = com - page_.Grid().Base();
        return page_.List().CellImage(static_cast<int>(index / page_.Grid().Columns()),
                                      static_cast<int>(index % page_.Grid().Columns()));
    }
    std::vector<uint32_t> CheckedComs()
    {
        std::vector<uint32_t> coms;
        for (uint32_t index : page_.Grid().CheckedCells()) coms.push_back(page_.Grid().ComOf(index));
        return coms;
    }

    Claims claims_;
};

using AddPageTest = GridTest<CComPortInstallDlg>;
using RemovePageTest = GridTest<CComPortUninstallDlg>;

// Runs a button of a page that shows the settings dialog: `fill` sets the dialog, then OK;
// returns once the page has finished (the wait box, if any, is gone).
template <class Page>
void RunWithSettings(PageHost& host, TestPage<Page>& pageObject, int button, const std::function<void(HWND)>& fill)
{
    AnswerSettingsDialog(pageObject.Hwnd(), button, fill);
    // A call reaches the page's thread in the wait box's loop or after the handler ended.
    ASSERT_TRUE(WaitFor([&] {
        bool waiting = true;
        host.Run([&] { waiting = pageObject.Waiting(); });
        return !waiting;
    }));
}

}  // namespace

TEST_F(AddPageTest, TheGridFollowsWidthAndBase)
{
    Show();
    struct Case {
        int width;
        uint32_t columns;
    };
    for (const Case& c : {Case{99, 1}, Case{300, 4}, Case{1000, 8}}) {
        SCOPED_TRACE(c.width);
        LayoutForGridWidth(c.width);
        EXPECT_EQ(c.columns, page_.Grid().Columns());
        EXPECT_EQ(static_cast<int>(256 / c.columns), page_.List().RowCount());
        EXPECT_EQ("COM1", page_.List().CellText(0, 0));
        EXPECT_EQ("COM256", page_.List().CellText(static_cast<int>(256 / c.columns) - 1, static_cast<int>(c.columns) - 1));
    }
    Choose(page_.Hwnd(), IDC_INSTALL_START, 768);  // COM769
    EXPECT_EQ(769u, page_.Grid().Base());
    EXPECT_EQ("COM1024", page_.List().CellText(31, 7));
    EXPECT_EQ(769, static_cast<int>(ComboTexts(GetDlgItem(page_.Hwnd(), IDC_INSTALL_START)).size()));
}

TEST_F(AddPageTest, ConfiguredAndClaimedNumbersAreTakenAndClicksFollowTheRules)
{
    ports_.Configure(0, 5);
    claims_.Claim(7);
    Show();
    LayoutForGridWidth(1000);
    EXPECT_EQ(CELL_TAKEN, ImageOf(5));
    EXPECT_EQ(CELL_TAKEN, ImageOf(7));
    EXPECT_EQ(CELL_FREE, ImageOf(6));

    ClickCom(7);
    ClickCom(5);
    EXPECT_TRUE(CheckedComs().empty());
    ClickCom(4);
    ClickCom(9, true);  // COM5 and COM7 taken: 4, 6, 8, 9 checked
    EXPECT_EQ((std::vector<uint32_t>{4, 6, 8, 9}), CheckedComs());
    EXPECT_EQ(CELL_CHECKED, ImageOf(8));
    EXPECT_EQ(CELL_TAKEN, ImageOf(7));
    // The row state word of COM1..COM8 follows: 0 0 0 2 1 2 1 2.
    EXPECT_EQ(21212u, static_cast<uint32_t>(page_.List().RowParameter(0)));

    ClickCom(3, true);  // before the anchor COM9
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(u8"COM9 보다 COM port number가 더 커야 합니다.", boxes[0].text);
    EXPECT_EQ("REMOVE port", boxes[0].caption);
    EXPECT_EQ((std::vector<uint32_t>{4, 6, 8, 9}), CheckedComs());

    // A refresh drops the checks; a repaint of the sheet does not.
    ClickCom(12);
    RedrawWindow(host_->Sheet(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    host_->Run([] {});
    EXPECT_EQ((std::vector<uint32_t>{4, 6, 8, 9, 12}), CheckedComs());
    Fill();
    EXPECT_TRUE(CheckedComs().empty());
}

TEST_F(AddPageTest, InstallCheckedWritesFreeSlotsClaimsAndAsksTheBusOnce)
{
    ports_.Configure(0, 1);
    ports_.Configure(1, 2);
    ports_.Forget(2);
    ports_.Forget(3);
    claims_.Expect(5);
    claims_.Expect(6);
    Show();
    SendMessageA(GetDlgItem(page_.Hwnd(), IDC_INSTALL_AUTO_CONFIG), BM_SETCHECK, BST_UNCHECKED, 0);

    // Nothing checked: nothing written, no request.
    Click(page_.Hwnd(), IDC_INSTALL_CHECKED);
    EXPECT_TRUE(ports_.Calls().empty());
    EXPECT_EQ(~0u, ports_.SlotValue(2, ComPortValue));

    ClickCom(5);
    ClickCom(6);
    Click(page_.Hwnd(), IDC_INSTALL_CHECKED);
    for (uint32_t slot : {2u, 3u}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(slot + 3, ports_.SlotValue(slot, ComPortValue));
        EXPECT_EQ(4001 + slot - 2, ports_.SlotValue(slot, TcpPortValue));
        EXPECT_EQ(7000u, ports_.SlotValue(slot, AliveRxTimerValue));
        EXPECT_EQ(2500u, ports_.SlotValue(slot, AliveTxTimerValue));
        EXPECT_EQ(0u, ports_.SlotValue(slot, EncryptionValue));
        EXPECT_EQ(0u, ports_.SlotValue(slot, IpAddressValue));
    }
    EXPECT_TRUE(Claims::InUse(5));
    EXPECT_TRUE(Claims::InUse(6));
    // No DeviceCount and no install folder: no driver update.
    EXPECT_EQ((std::vector<std::string>{"attach", "add 2", "detach", "start 3600"}), ports_.Calls());
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_EQ(CELL_TAKEN, ImageOf(5));  // the grid was filled again
    EXPECT_TRUE(CheckedComs().empty());
}

TEST_F(AddPageTest, TheBusRefusingIsReportedAndTheRecordsStay)
{
    ports_.Forget(0);
    claims_.Expect(20);
    ports_.busAddResult = 0;
    Show();
    SendMessageA(GetDlgItem(page_.Hwnd(), IDC_INSTALL_AUTO_CONFIG), BM_SETCHECK, BST_UNCHECKED, 0);
    ClickCom(20);
    Click(page_.Hwnd(), IDC_INSTALL_CHECKED);
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Invalid portara driver. Check installation.", boxes[0].text);
    EXPECT_EQ("ComPort Install", boxes[0].caption);
    EXPECT_EQ(" Install Failed.", boxes[1].text);
    EXPECT_EQ("ADD port", boxes[1].caption);
    EXPECT_EQ(20u, ports_.SlotValue(0, ComPortValue));
    EXPECT_EQ((std::vector<std::string>{"attach", "add 1", "detach"}), ports_.Calls());
}

TEST_F(AddPageTest, InstallMultiportsSkipsTakenNumbersWithoutUsingATcpPort)
{
    ports_.Configure(0, 11);
    claims_.Claim(13);
    for (uint32_t slot : {1u, 2u, 3u}) ports_.Forget(slot);
    for (uint32_t com : {10u, 12u, 14u}) claims_.Expect(com);
    // An older driver package: the port driver is updated before the wait.
    ports_.WriteDword(ProductKey, DeviceCountValue, 2);
    ports_.WriteString(ProductKey, ComPortaraPathValue, "C:\\Portara");
    Show();
    Choose(page_.Hwnd(), IDC_INSTALL_START, 9);  // base COM10
    RunWithSettings(*host_, page_, IDC_INSTALL_MULTIPORTS, [](HWND dialog) {
        Choose(dialog, IDC_CONF_START, 0);  // COM10
        Choose(dialog, IDC_CONF_RUN, 2);    // "3"
        SetWindowTextA(GetDlgItem(dialog, IDC_CONF_TCP_PORT), "5000");
        SendMessageA(GetDlgItem(dialog, IDC_CONF_ADDRESS), IPM_SETADDRESS, 0, MAKEIPADDRESS(10, 0, 0, 7));
    });
    HKEY product;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_ALL_ACCESS, &product) == ERROR_SUCCESS) {
        RegDeleteValueA(product, DeviceCountValue);
        RegDeleteValueA(product, ComPortaraPathValue);
        RegCloseKey(product);
    }
    EXPECT_EQ(10u, ports_.SlotValue(1, ComPortValue));
    EXPECT_EQ(5000u, ports_.SlotValue(1, TcpPortValue));
    EXPECT_EQ(12u, ports_.SlotValue(2, ComPortValue));
    EXPECT_EQ(5001u, ports_.SlotValue(2, TcpPortValue));
    EXPECT_EQ(14u, ports_.SlotValue(3, ComPortValue));
    EXPECT_EQ(5002u, ports_.SlotValue(3, TcpPortValue));
    EXPECT_EQ(0x0A000007u, ports_.SlotValue(3, IpAddressValue));
    EXPECT_EQ((std::vector<std::string>{"attach", "add 3", "detach", "update C:\\Portara\\ptaser2.inf", "start 3600"}),
              ports_.Calls());
}

TEST_F(RemovePageTest, ConfiguredPortsAreFreeAndCheckingOneHoldsIt)
{
    ports_.Configure(4, 5);
    FakeWorker& com7 = ports_.Configure(6, 7);
    Show();
    EXPECT_EQ(CELL_FREE, ImageOf(5));
    EXPECT_EQ(CELL_FREE, ImageOf(7));
    EXPECT_EQ(CELL_TAKEN, ImageOf(6));

    ClickCom(5);
    EXPECT_TRUE(ports_.holds[4]);
    ClickCom(5);
    EXPECT_FALSE(ports_.holds[4]);

    com7.inUse = true;
    ClickCom(7);
    auto boxes = boxes_.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("COM7 is in use. Unable to delete.", boxes[0].text);
    EXPECT_EQ("REMOVE port", boxes[0].caption);
    EXPECT_TRUE(CheckedComs().empty());
    EXPECT_EQ(0u, ports_.holds.count(6));

    // A refill that drops a check lets the port take applications again.
    ClickCom(5);
    EXPECT_TRUE(ports_.holds[4]);
    Fill();
    EXPECT_FALSE(ports_.holds[4]);

    // Nothing checked: no removal, no request, no box.
    boxes_.Clear();
    Click(page_.Hwnd(), IDC_UNINSTALL_CHECKED);
    EXPECT_TRUE(ports_.Calls().empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(RemovePageTest, UninstallCheckedRemovesDeviceKeyAndClaimThenTellsTheBus)
{
    ports_.Configure(4, 5);
    ports_.Configure(6, 7);
    claims_.Claim(5);
    ports_.devices = {5, 7};
    Show();
    ClickCom(5);
    Click(page_.Hwnd(), IDC_UNINSTALL_CHECKED);
    EXPECT_EQ((std::vector<std::string>{"stop 4", "device COM5", "attach", "remove", "detach"}), ports_.Calls());
    EXPECT_EQ(~0u, ports_.SlotValue(4, ComPortValue));
    EXPECT_EQ(7u, ports_.SlotValue(6, ComPortValue));
    EXPECT_FALSE(Claims::InUse(5));
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(" Ports uninstalled", boxes[0].text);
    EXPECT_EQ("Remove port", boxes[0].caption);
    EXPECT_EQ(CELL_TAKEN, ImageOf(5));
    EXPECT_EQ(CELL_FREE, ImageOf(7));
}

TEST_F(RemovePageTest, APortWithoutItsDeviceIsKeptAndItsWorkerStartedAgain)
{
    ports_.Configure(4, 5);
    claims_.Claim(5);
    Show();
    ClickCom(5);
    Click(page_.Hwnd(), IDC_UNINSTALL_CHECKED);
    EXPECT_EQ((std::vector<std::string>{"stop 4", "device COM5", "start 5"}), ports_.Calls());
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Uninstall COM5 Failed", boxes[0].text);
    EXPECT_EQ("Remove port", boxes[0].caption);
    EXPECT_EQ(5u, ports_.SlotValue(4, ComPortValue));
    EXPECT_TRUE(Claims::InUse(5));
    EXPECT_FALSE(ports_.holds[4]);  // the refill released the hold of the kept port
}

TEST_F(RemovePageTest, UninstallMultiportsSkipsAPortInUseAndShortensTheRun)
{
    ports_.Configure(2, 3).inUse = true;
    ports_.Configure(3, 4);
    ports_.Configure(5, 6);
    ports_.devices = {3, 4, 6};
    Show();
    RunWithSettings(*host_, page_, IDC_UNINSTALL_MULTIPORTS, [](HWND dialog) {
        Choose(dialog, IDC_CONF_START, 0);  // COM3, the first configured number
        Choose(dialog, IDC_CONF_RUN, 1);    // "2"
    });
    EXPECT_EQ((std::vector<std::string>{"stop 3", "device COM4", "attach", "remove", "detach"}), ports_.Calls());
    EXPECT_EQ(3u, ports_.SlotValue(2, ComPortValue));
    EXPECT_EQ(~0u, ports_.SlotValue(3, ComPortValue));
    EXPECT_EQ(6u, ports_.SlotValue(5, ComPortValue));
}
