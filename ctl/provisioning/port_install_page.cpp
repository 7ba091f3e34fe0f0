/*
 * Turns checked grid cells, or a run chosen in the settings dialog, into new ports. Each COM
 * number gets a reserved free slot whose subkey is given every value, and the number is claimed in
 * the COM database. When a batch has written at least one port, the bus is told the count, the
 * port driver may be refreshed, and a worker thread starts the ports behind the wait box. The
 * grid's fill reads the database usage into usage_ in BeforeFill, tests each cell with CellIsFree
 * and drops the bytes in AfterFill.
 */
#include "port_install_page.h"

#include <stdio.h>

#include "bus_contract.h"
#include "common_control.h"
#include "message_box.h"

namespace pta::provisioning {

namespace {

constexpr const char* kWarningCaption = "WARNING";
constexpr const char* kAddPortCaption = "Add Port";
constexpr const char* kAddCaption = "ADD port";
// Ports of a driver package older than this count are given the current port driver.
constexpr DWORD kDeviceCountWithDriver = 4;
// Rounds handed to StartPorts while the new ports come up behind the wait box.
constexpr int kAddWaitRounds = 3600;
constexpr DWORD kAfterStartPauseMs = 1000;
// Bound on the INF path; a path this long or longer skips the driver update.
constexpr size_t kInfPathMax = 260;

// In GridPageIds order: the centre button installs the checked cells and the right button installs
// a run.
const GridPageIds kInstallIds = {IDD_PORT_INSTALL_PAGE, IDC_INSTALL_GRID,    IDC_INSTALL_START_LABEL,
                                 IDC_INSTALL_START,     IDC_INSTALL_CHECKED, IDC_INSTALL_MULTIPORTS};

// Copies the dialog record's fields that a new port's values are built from.
NewPortSettings SettingsOf(const ui::ConfDlgSettings& record)
{
    NewPortSettings settings;
    settings.IpAddress = record.IpAddress;
    settings.TcpPort = record.TcpPort;
    settings.Protocol = record.Protocol;
    settings.AliveRxIndex = record.AliveRxIndex;
    settings.Comment1 = record.Comment1;
    settings.Comment2 = record.Comment2;
    return settings;
}

// The usage bytes of the database: one per COM number, false when they cannot be read.
bool UsageBytes(ComPortDb& db, std::vector<uint8_t>* usage)
{
    ComDbBitmap bitmap;
    if (db.Usage(&bitmap) != ERROR_SUCCESS) return false;
    usage->assign(kMaxComNumber, 0);
    for (uint32_t com = 1; com <= kMaxComNumber; ++com) (*usage)[com - 1] = ComDbInUse(bitmap, com) ? 1 : 0;
    return true;
}

}  // namespace

CComPortInstallDlg::CComPortInstallDlg(ui::PortManagerAccess& ports) : PortGridPage(ports, kInstallIds)
{
    // Defaults used by the first batch when the settings dialog is not shown.
    settings_.TcpPort = 4001;
    settings_.AliveRxIndex = 1;
    settings_.AliveTxIndex = 1;
    Bind(IDC_INSTALL_AUTO_CONFIG, autoConfig_);
    OnCommand(IDC_INSTALL_CHECKED, &CComPortInstallDlg::OnInstallChecked);
    OnCommand(IDC_INSTALL_MULTIPORTS, &CComPortInstallDlg::OnInstallMultiports);
}

LRESULT CComPortInstallDlg::OnSetActive()
{
    PortGridPage::OnSetActive();
    // Auto configuration is checked again each time the page is shown, so the settings dialog
    // opens by default.
    autoConfig_.Send(BM_SETCHECK, BST_CHECKED);
    return 0;
}

void CComPortInstallDlg::LayoutBeside(int comboRight, int height)
{
    // Keeps the box's own size and places it 8 pixels right of the start list, with its bottom 8
    // pixels above the page's bottom edge.
    const RECT rect = autoConfig_.RectInParent();
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    autoConfig_.Move(comboRight + 8, height - 8 - h, w, h);
}

void CComPortInstallDlg::BeforeFill()
{
    // An empty usage_ means unknown, so a failed open or read leaves every unconfigured COM number
    // free.
    usage_.clear();
    ComPortDb db;
    if (db.Open() != ERROR_SUCCESS) {
        ShowMessageBox(kDbOpenWarning, kWarningCaption, MB_OK | MB_ICONWARNING);
        return;
    }
    if (!UsageBytes(db, &usage_)) {
        usage_.clear();
        ShowMessageBox(kDbReadWarning, kWarningCaption, MB_OK | MB_ICONWARNING);
    }
}

void CComPortInstallDlg::AfterFill()
{
    // The bytes are only needed while the cells are tested.
    usage_.clear();
}

bool CComPortInstallDlg::CellIsFree(uint32_t com)
{
    // A configured COM number is taken even if the database says nothing of it. Otherwise the cell
    // is free when usage is unknown, lies past the bytes read, or its byte is 0.
    if (ports_.Ports().count(com)) return false;
    return usage_.empty() || com > usage_.size() || usage_[com - 1] == 0;
}

int CComPortInstallDlg::AddPortRecord(uint32_t comNumber, uint32_t tcpPort, const NewPortSettings& settings,
                                      ComPortDb& db)
{
    // Slots that already have a worker, or were reserved earlier in this batch, are skipped.
    const int32_t slot = reserved_.Reserve([this](uint32_t s) { return ports_.HasWorker(s); });
    if (slot < 0) return 0;  // every slot has a port or a place in this batch
    const std::string key = SlotSubkey(static_cast<uint32_t>(slot));
    for (const RecordValue& value : PortRecordValues(comNumber, tcpPort, settings)) {
        const int written = value.IsText ? ports_.WriteString(key.c_str(), value.Name, value.Text.c_str())
                                         : ports_.WriteDword(key.c_str(), value.Name, value.Number);
        // Any value that fails stops this port before its COM number is claimed.
        if (written != 1) return 0;
    }
    return db.Claim(comNumber, true) == ERROR_SUCCESS ? 1 : 0;
}

int CComPortInstallDlg::AddPortDevices(uint32_t count)
{
    // The bus is detached on both paths once attached.
    if (!ports_.BusAttach()) return 0;
    if (!ports_.BusAddPorts(count)) {
        ShowMessageBox(kInvalidDriverText, kInvalidDriverCaption, MB_OK | MB_ICONERROR);
        ports_.BusDetach();
        return 0;
    }
    ports_.BusDetach();

    DWORD devices = 0;
    // When the device count can't be read, or is below kDeviceCountWithDriver, the port driver is
    // updated from the INF in the product folder.
    if (!ports_.ReadDword(ProductKey, DeviceCountValue, &devices) || devices < kDeviceCountWithDriver) {
        std::string folder;
        if (ports_.ReadString(ProductKey, ComPortaraPathValue, &folder) && !folder.empty()) {
            const std::string inf = folder + "\\" + PortInfName;
            if (inf.size() < kInfPathMax) ports_.UpdatePortDriver(inf);
        }
    }
    // Blocks until AddWaitThread closes the box; the grid is filled only afterwards, so it shows
    // the started ports.
    RunWithWaitBox(&CComPortInstallDlg::AddWaitThread, this);
    FillGrid();
    return 1;
}

DWORD WINAPI CComPortInstallDlg::AddWaitThread(void* self)
{
    auto* page = static_cast<CComPortInstallDlg*>(self);
    // Closing the box comes last, since that is what lets AddPortDevices continue.
    page->ports_.StartPorts(kAddWaitRounds);
    Sleep(kAfterStartPauseMs);
    CloseWaitBox(page->waitDlg_);
    return 0;
}

void CComPortInstallDlg::InstallBatch(const std::vector<uint32_t>& comNumbers, const NewPortSettings& settings,
                                      ComPortDb& db)
{
    // Reservations from an earlier batch are dropped so their slots can be taken again.
    reserved_.Clear();
    const BatchResult result = AddPorts(comNumbers, settings.TcpPort, [&](uint32_t com, uint32_t tcp) {
        return AddPortRecord(com, tcp, settings, db) == 1;
    });
    // A record failure is reported instead of asking for devices. A batch with nothing done and no
    // failure shows nothing.
    if (result.failed)
        ShowMessageBox(kRecordFailedText, kAddCaption, MB_OK | MB_ICONERROR);
    else if (result.done > 0 && !AddPortDevices(result.done))
        ShowMessageBox(kInstallFailedText, kAddCaption, MB_OK | MB_ICONERROR);
}

void CComPortInstallDlg::OnInstallChecked()
{
    const uint32_t base = BaseCom();
    NewPortSettings settings = SettingsOf(settings_);
    // With auto configuration the dialog edits settings_ for a checked-cell batch; a cancel
    // installs nothing.
    if (autoConfig_.Send(BM_GETCHECK) == BST_CHECKED) {
        settings_.RangeFlag = 0;
        confDlg_.SetAddCaller(&settings_, base);
        if (confDlg_.DoModal(Hwnd()) != IDOK) return;
        settings = SettingsOf(settings_);
    }
    ComPortDb db;
    if (db.Open() != ERROR_SUCCESS) {
        ShowMessageBox(kDbInstallError, kAddPortCaption, MB_OK | MB_ICONERROR);
        return;
    }
    std::vector<uint32_t> comNumbers;
    // Grid index i is COM base + i; for example, base 3 with cells 0 and 5 checked gives COM3 and
    // COM8.
    for (uint32_t index : grid_.CheckedCells()) comNumbers.push_back(base + index);
    InstallBatch(comNumbers, settings, db);
    FillGrid();
}

void CComPortInstallDlg::OnInstallMultiports()
{
    const uint32_t base = BaseCom();
    // RangeFlag 1 puts the dialog in run mode, where it returns a start item and a count.
    settings_.RangeFlag = 1;
    confDlg_.SetAddCaller(&settings_, base);
    if (confDlg_.DoModal(Hwnd()) != IDOK) return;
    const ui::ConfDlgResult& chosen = confDlg_.Result();
    const NewPortSettings settings = SettingsOf(settings_);

    ComPortDb db;
    if (db.Open() != ERROR_SUCCESS) {
        ShowMessageBox(kDbInstallError, kAddPortCaption, MB_OK | MB_ICONERROR);
        return;
    }
    std::vector<uint8_t> usage;
    const bool usageKnown = UsageBytes(db, &usage);
    // Reloaded so the taken test below sees the current configuration.
    ports_.ReloadPortSettings();
    // Negative dialog values are clamped to 0.
    const uint32_t startItem = chosen.StartItem < 0 ? 0 : static_cast<uint32_t>(chosen.StartItem);
    const uint32_t count = chosen.Count < 0 ? 0 : static_cast<uint32_t>(chosen.Count);
    const std::vector<uint32_t> run = AddRunComNumbers(base, startItem, count, [&](uint32_t com) {
        // If the usage bytes could not be read, only configured ports count as taken.
        return ports_.Ports().count(com) != 0 || (usageKnown && usage[com - 1] != 0);
    });
    InstallBatch(run, settings, db);
    FillGrid();
}

}  // namespace pta::provisioning
