// The monitor page under Wine: its columns, rows and indicators from stand-in workers,
// the timer, the stripes and the shared image lists.
#include "ui_harness.h"

#include "color_list.h"
#include "port_monitor_page.h"
#include "resource.h"

using namespace pta_test;

namespace {

// Hosts the monitor page in a PageHost; every call that drives the page goes through host_->Run.
class MonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitControls(); }
    void TearDown() override
    {
        // The host is reset before the ports are removed, so the page is gone before its workers
        // are.
        host_.reset();
        ports_.RemoveAll();
    }

    // The page shown; its timer stopped when the test drives the ticks itself.
    void Show(bool timer = false)
    {
        host_ = std::make_unique<PageHost>(page_);
        ASSERT_TRUE(host_->Created());
        // Killing kTimerId leaves Tick as the only source of updates, so images and cell counts
        // follow the test's own steps.
        if (!timer) host_->Run([&] { KillTimer(page_.Hwnd(), CComPortMonitorDlg::kTimerId); });
        // RebuildMonitor builds the rows from whatever was configured in ports_ before Show.
        host_->Run([&] { page_.RebuildMonitor(); });
    }
    void Tick()
    {
        // One indicator pass, the same call the timer makes.
        host_->Run([&] { page_.UpdateMonitorIndicators(); });
    }
    std::vector<int> Images(int row)
    {
        std::vector<int> images;
        // Column c shows the image for worker.values[c-3], so values[3] is TX in column 6 and
        // values[5] is RTS in column 8.
        for (int column = 3; column < 13; ++column) images.push_back(page_.List().CellImage(row, column));
        return images;
    }

    UiPorts ports_;
    CComPortMonitorDlg page_{ports_};
    std::unique_ptr<PageHost> host_;
};

// Writes values[0], values[1] and onward in the given order; indices past the list keep their old
// values.
void SetValues(FakeWorker& worker, std::initializer_list<uint32_t> values)
{
    int i = 0;
    for (uint32_t v : values) worker.values[i++] = v;
}

}  // namespace

TEST_F(MonitorTest, ColumnsRowsAndTexts)
{
    // Arguments as the rows show them: slot, COM number, protocol code, IPv4 address and TCP port.
    // Protocol 9 has no name and shows as UNKNOWN.
    ports_.Configure(70, 12, 9, 0x0A000005, 4001);
    ports_.Configure(71, 5, 1, 0xC0A80101, 950);
    ports_.Configure(72, 20, 3, 0xC0A80102, 2217);
    Show();
    const char* headings[] = {"  COM Port", "IPAddr (Port)", "Protocol", "ACT", "CON", "ERR", "TX",
                              "RX",         "RTS",           "CTS",      "DTR", "DSR", "DCD"};
    HWND header = reinterpret_cast<HWND>(page_.List().Send(LVM_GETHEADER));
    ASSERT_EQ(13, static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)));
    for (int i = 0; i < 13; ++i) {
        char text[64] = {};
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_FMT;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        page_.List().Send(LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
        EXPECT_STREQ(headings[i], text);
        // Only column 0 is left-aligned; every other column is centred.
        EXPECT_EQ(i == 0 ? LVCFMT_LEFT : LVCFMT_CENTER, column.fmt & LVCFMT_JUSTIFYMASK) << i;
    }
    EXPECT_EQ(0x23u, static_cast<DWORD>(page_.List().Send(LVM_GETEXTENDEDLISTVIEWSTYLE)));
    EXPECT_EQ(StatusImageList(), reinterpret_cast<HIMAGELIST>(page_.List().Send(LVM_GETIMAGELIST, LVSIL_SMALL)));

    // Rows come in COM order (COM5, COM12, COM20), not in slot order (70, 71, 72).
    ASSERT_EQ(3, page_.RowCount());
    EXPECT_EQ("COM5", page_.List().CellText(0, 0));
    EXPECT_EQ("192.168.1.1 (950)", page_.List().CellText(0, 1));
    EXPECT_EQ("Encryption", page_.List().CellText(0, 2));
    // On this page the row parameter is the slot, 71 for COM5.
    EXPECT_EQ(71, page_.List().RowParameter(0));
    EXPECT_EQ("COM12", page_.List().CellText(1, 0));
    EXPECT_EQ("10.0.0.5 (4001)", page_.List().CellText(1, 1));
    EXPECT_EQ("UNKNOWN", page_.List().CellText(1, 2));
    EXPECT_EQ(70, page_.RowPort(1));
    EXPECT_EQ("COM20", page_.List().CellText(2, 0));
    EXPECT_EQ("RFC2217", page_.List().CellText(2, 2));
    // A row index past the last row gives -1.
    EXPECT_EQ(-1, page_.RowPort(3));
}

TEST_F(MonitorTest, ClosedPortShowsGreyWhateverTheWorkerHolds)
{
    FakeWorker& worker = ports_.Configure(70, 5);
    SetValues(worker, {1, 2, 5, 3, 4, 2, 2, 2, 2, 2});
    Show();
    // With ACT (values[0]) at 1, ACT, CON and ERR are shown as held, and the seven from TX to DCD
    // all show image 1. In the next tick ACT is 2, and every value is shown as held.
    EXPECT_EQ((std::vector<int>{1, 2, 5, 1, 1, 1, 1, 1, 1, 1}), Images(0));
    SetValues(worker, {2, 2, 1, 3, 4, 2, 1, 2, 1, 2});
    Tick();
    EXPECT_EQ((std::vector<int>{2, 2, 1, 3, 4, 2, 1, 2, 1, 2}), Images(0));
}

TEST_F(MonitorTest, TrafficMarksShowForOneTickAndTxStaysGreenWhileMarked)
{
    FakeWorker& worker = ports_.Configure(70, 5);
    SetValues(worker, {2, 2, 1, 1, 1, 1, 1, 1, 1, 1});
    Show();
    // Each tick finds TX at 3, shows it in column 6 and sets values[3] back to 1, so the mark
    // lasts only as long as the worker keeps setting it.
    for (int tick = 0; tick < 5; ++tick) {
        worker.values[3] = 3;  // the worker sent something since the last tick
        Tick();
        EXPECT_EQ(3, page_.List().CellImage(0, 6)) << "tick " << tick;
        EXPECT_EQ(1u, worker.values[3].load()) << "the monitor resets TX after it looked";
    }
    // RX (values[4]) set once to 4 shows for one tick. TX has not been set since its last reset,
    // so it shows image 1.
    worker.values[4] = 4;
    Tick();
    EXPECT_EQ(1, page_.List().CellImage(0, 6)) << "no traffic since the last tick: grey";
    EXPECT_EQ(4, page_.List().CellImage(0, 7));
    // A second tick with no new RX shows image 1 again.
    Tick();
    EXPECT_EQ(1, page_.List().CellImage(0, 7));
}

TEST_F(MonitorTest, TheTimerKeepsUpdating)
{
    FakeWorker& worker = ports_.Configure(70, 5);
    SetValues(worker, {2, 2, 1, 1, 1, 1, 1, 1, 1, 1});
    Show(true);
    // The rate is the benchmark's business; here the timer must simply keep running.
    const int before = worker.resets;
    EXPECT_TRUE(WaitFor([&] { return worker.resets >= before + 5; })) << "the timer stopped";
    worker.values[5] = 2;  // RTS on
    EXPECT_TRUE(WaitFor([&] {
        int image = 0;
        // The image is read through host_->Run while the timer keeps running.
        host_->Run([&] { image = page_.List().CellImage(0, 8); });
        return image == 2;
    }));
}

TEST_F(MonitorTest, RebuildDrawsEveryCellOnceAndAQuietTickNone)
{
    for (uint32_t i = 0; i < 6; ++i) ports_.Configure(60 + i, 20 + i);
    Show();
    // After Show's rebuild, the count already includes the ten indicator cells of each of the six
    // rows.
    const uint64_t afterFirst = page_.CellsSent();
    Tick();
    EXPECT_EQ(afterFirst, page_.CellsSent()) << "nothing changed: nothing is sent";
    host_->Run([&] { page_.RebuildMonitor(); });
    EXPECT_EQ(afterFirst + 60, page_.CellsSent()) << "a rebuild draws all ten cells of every row";
    ports_.Fake(62)->values[1] = 2;
    Tick();
    // One changed value, CON (values[1]) of slot 62, sends exactly one more cell.
    EXPECT_EQ(afterFirst + 61, page_.CellsSent());
}

TEST_F(MonitorTest, APortWithoutWorkerKeepsItsImages)
{
    FakeWorker& worker = ports_.Configure(70, 5);
    SetValues(worker, {2, 2, 1, 1, 1, 2, 2, 2, 2, 2});
    Show();
    const std::vector<int> shown = Images(0);
    ports_.RemoveAll();  // the worker goes; the row stays until the next rebuild
    Tick();
    // With its worker gone, a tick leaves the row's images as they were last drawn instead of
    // changing them.
    EXPECT_EQ(shown, Images(0));
}

TEST_F(MonitorTest, WidthsFollowTheListClientWidth)
{
    Show();
    RECT window{}, client{};
    GetWindowRect(page_.List().Hwnd(), &window);
    GetClientRect(page_.List().Hwnd(), &client);
    // The frame is the list's window width minus its client width.
    const int frame = (window.right - window.left) - client.right;
    // The page is given the list's window width plus 10, which leaves 5 pixels on each side and a
    // client width of 190.
    host_->Run([&] { page_.LayoutPage(190 + frame + 10, 300); });
    ASSERT_EQ(190, page_.List().ClientWidth());
    // Out of 190 pixels: 20, 50, 20, then 10 for each of the ten indicators, 190 in total.
    EXPECT_EQ(20, page_.List().ColumnWidth(0));
    EXPECT_EQ(50, page_.List().ColumnWidth(1));
    EXPECT_EQ(20, page_.List().ColumnWidth(2));
    for (int i = 3; i < 13; ++i) EXPECT_EQ(10, page_.List().ColumnWidth(i)) << i;
    const RECT list = [&] {
        RECT r{};
        GetWindowRect(page_.List().Hwnd(), &r);
        MapWindowPoints(HWND_DESKTOP, page_.Hwnd(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }();
    EXPECT_EQ(5, list.left);
    EXPECT_EQ(5, list.top);
    // A height of 300 minus 15: the list starts 5 from the top and ends 10 above the bottom.
    EXPECT_EQ(300 - 15, list.bottom - list.top);
}

TEST_F(MonitorTest, AColumnCannotBeDraggedBelowFivePixels)
{
    Show();
    HWND header = reinterpret_cast<HWND>(page_.List().Send(LVM_GETHEADER));
    for (int width : {0, 4, 5, 30}) {
        HDITEMA item{};
        item.mask = HDI_WIDTH;
        item.cxy = width;
        NMHEADERA change{};
        change.hdr.hwndFrom = header;
        change.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(header));
        change.hdr.code = HDN_ITEMCHANGINGA;
        change.iItem = 1;
        change.pitem = &item;
        const LRESULT refused =
            SendMessageA(page_.List().Hwnd(), WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change));
        // A nonzero answer to HDN_ITEMCHANGING refuses the change. Widths 0 and 4 are refused and
        // 5 and 30 allowed, for both the ANSI and the wide code.
        EXPECT_EQ(width < 5, refused != 0) << width;
        change.hdr.code = HDN_ITEMCHANGINGW;
        const LRESULT refusedWide =
            SendMessageA(page_.List().Hwnd(), WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change));
        EXPECT_EQ(width < 5, refusedWide != 0) << width;
    }
}

TEST_F(MonitorTest, StripesFollowTheRowIndexWhenScrolled)
{
    // Forty rows, enough for the list to scroll.
    for (uint32_t i = 0; i < 40; ++i) ports_.Configure(100 + i, 30 + i);
    Show();
    for (int top : {0, 1, 3}) {
        SCOPED_TRACE(top);
        host_->Run([&] {
            // Goes back to row 0, then scrolls down by top whole row heights, so row number top
            // becomes the first one visible.
            page_.List().Send(LVM_ENSUREVISIBLE, 0, FALSE);
            RECT row{};
            row.left = LVIR_BOUNDS;
            page_.List().Send(LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
            page_.List().Send(LVM_SCROLL, 0, top * (row.bottom - row.top));
            UpdateWindow(page_.List().Hwnd());
        });
        int first = -1;
        host_->Run([&] { first = static_cast<int>(page_.List().Send(LVM_GETTOPINDEX)); });
        ASSERT_EQ(top, first);
        for (int row = first; row < first + 4; ++row) {
            NMLVCUSTOMDRAW draw{};
            draw.nmcd.hdr.hwndFrom = page_.List().Hwnd();
            draw.nmcd.hdr.idFrom = IDC_MONITOR_LIST;
            draw.nmcd.hdr.code = NM_CUSTOMDRAW;
            // A prepaint for subitem 1 of each visible row. A dialog gives its notify result
            // through DWLP_MSGRESULT, so the result is read from there after the send.
            draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
            draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
            draw.iSubItem = 1;
            LRESULT result = -1;
            host_->Run([&] {
                result = SendMessageA(page_.Hwnd(), WM_NOTIFY, IDC_MONITOR_LIST, reinterpret_cast<LPARAM>(&draw));
                result = GetWindowLongPtrA(page_.Hwnd(), DWLP_MSGRESULT);
            });
            EXPECT_EQ(CDRF_DODEFAULT, result);
            // The colour follows the row index, not the row's position on screen. After scrolling
            // by one, the top row therefore shows the odd colour.
            EXPECT_EQ(row % 2 == 0 ? kEvenRowColour : kOddRowColour, draw.clrTextBk) << row;
            EXPECT_EQ(0u, draw.clrText);
        }
        // What the screen shows: the odd rows' band is not white.
        host_->Run([&] {
            HDC dc = GetDC(page_.List().Hwnd());
            for (int row = first; row < first + 4; ++row) {
                RECT cell{};
                cell.top = 1;
                cell.left = LVIR_BOUNDS;
                // For LVM_GETSUBITEMRECT, top carries the subitem index (1) and left the rectangle
                // kind. The pixel sampled is 3 in from the cell's right edge, at half its height.
                page_.List().Send(LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
                const COLORREF pixel = GetPixel(dc, cell.right - 3, (cell.top + cell.bottom) / 2);
                EXPECT_EQ(row % 2 == 0, pixel == RGB(255, 255, 255)) << "row " << row << " pixel " << std::hex << pixel;
            }
            ReleaseDC(page_.List().Hwnd(), dc);
        });
    }
}

TEST(SharedImageLists, SixStatusImagesAndThreeChecksOfSixteenByFourteen)
{
    InitControls();
    CreateSharedImageLists();
    HIMAGELIST status = StatusImageList();
    HIMAGELIST checks = CheckImageList();
    ASSERT_NE(nullptr, status);
    ASSERT_NE(nullptr, checks);
    // A second call returns the same handle, so the lists are created once and then shared.
    CreateSharedImageLists();
    EXPECT_EQ(status, StatusImageList()) << "created once";
    EXPECT_EQ(6, ImageList_GetImageCount(status));
    EXPECT_EQ(3, ImageList_GetImageCount(checks));
    int cx = 0, cy = 0;
    ImageList_GetIconSize(status, &cx, &cy);
    EXPECT_EQ(16, cx);
    EXPECT_EQ(14, cy);
    // The balls' colours at their centres: grey, blue, green, orange, red.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 14);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const struct {
        int image;
        bool red, green, blue;  // which channels dominate
    } balls[] = {{2, false, false, true}, {3, false, true, false}, {5, true, false, false}};
    for (const auto& ball : balls) {
        RECT all{0, 0, 16, 14};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        ImageList_Draw(status, ball.image, dc, 0, 0, ILD_NORMAL);
        // (9, 8) lies near the centre of the 16×14 image.
        const COLORREF c = GetPixel(dc, 9, 8);
        EXPECT_EQ(ball.red, GetRValue(c) > 150) << ball.image << " " << std::hex << c;
        EXPECT_EQ(ball.green, GetGValue(c) > 150) << ball.image << " " << std::hex << c;
        EXPECT_EQ(ball.blue, GetBValue(c) > 150) << ball.image << " " << std::hex << c;
        // The corner stays as white as the fill, which shows the image's corner is drawn
        // transparent.
        EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 0, 0)) << "white corners are transparent";
    }
    // The old bitmap is selected back before the new one is deleted, since a bitmap still selected
    // into a DC should not be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}
