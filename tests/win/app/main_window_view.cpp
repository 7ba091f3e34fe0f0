// Shows the control program's main window with a stand-in port manager (no drivers
// needed) and saves a picture of the whole screen as a 24-bit BMP, to look at.
//
//   main_window_view OUTPUT.bmp [menu]
//   main_window_view OUTPUT.bmp conf add|remove|configure
//   main_window_view OUTPUT.bmp setup
//
// With "menu" the tray menu is open in the picture; with "conf" the port settings dialog
// is shown in one of its modes over a few configured ports; with "setup" the maintenance
// dialog is open over the main window, as its "Controller Setup" button opens it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <thread>

#include "app_harness.h"
#include "conf_dlg.h"
#include "resource.h"
#include "screen_shot.h"

using namespace pta_test;

namespace {

// A port manager whose configured ports are a fixed list, and whose COM port database
// has COM7 claimed.
class ViewPorts : public TestPorts {
public:
    ViewPorts()
    {
        const uint32_t coms[] = {5, 6, 9, 12};
        for (uint32_t i = 0; i < 4; ++i) {
            pta::PortSettings settings;
            settings.PortNumber = i;
            settings.ComNumber = coms[i];
            pta::InsertPortSettings(map_, settings);
        }
    }
    const pta::PortConfigMap& Ports() override { return map_; }
    bool ComPortUsage(std::vector<uint8_t>* usage) override
    {
        usage->assign(1024, 0);
        (*usage)[7 - 1] = 1;
        return true;
    }

private:
    pta::PortConfigMap map_;
};

// Waits for a dialog with this caption, places it at (x, y), saves the screen and cancels
// the dialog; true when the picture was saved.
bool SaveDialogPicture(const char* caption, int x, int y, const char* path)
{
    HWND window = nullptr;
    WaitUntil([&] {
        window = FindWindowA(nullptr, caption);
        return window && IsWindowVisible(window);
    });
    if (!window) return false;
    SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
    Sleep(1500);
    const bool saved = SaveScreen(path);
    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    WaitUntil([&] { return !IsWindow(window); });
    return saved;
}

int ShowSettingsDialog(const char* path, const std::string& mode)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    ViewPorts ports;
    pta::ui::CComInstConfDlg dialog(ports);
    pta::ui::ConfDlgSettings record;
    record.IpAddress = 0xC0A80A14;  // 192.168.10.20
    record.TcpPort = 4001;
    record.Protocol = 1;
    record.Comment1 = "line 1";
    record.RangeFlag = 1;
    if (mode == "add")
        dialog.SetAddCaller(&record, 5);
    else if (mode == "remove")
        dialog.SetRemoveCaller(5);
    else
        dialog.SetConfigureCaller(&ports);
    std::thread shown([&] { dialog.DoModal(nullptr); });
    const bool saved = SaveDialogPicture("Multiport Configuration", 40, 30, path);
    shown.join();
    std::printf("main_window_view: %s %s\n", saved ? "saved" : "could not save", path);
    return saved ? 0 : 1;
}

// Waits for the application's main window and shows it at (40, 30); null when it did not
// come up.
HWND ShowMainWindow(TestPorts& ports, AppRun& run)
{
    if (!ports.WaitForMainWindow()) {
        std::fprintf(stderr, "main_window_view: the main window did not come up\n");
        return nullptr;
    }
    HWND window = run.Window();
    SendMessageA(window, WM_COMMAND, ID_TRAY_SHOW_WINDOW, 0);
    SetWindowPos(window, HWND_TOP, 40, 30, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    return window;
}

int ShowSetupDialog(const char* path)
{
    TestPorts ports;
    AppRun run(ports);
    const HWND window = ShowMainWindow(ports, run);
    if (!window) return 1;
    run.Settle();
    PostMessageA(window, WM_COMMAND, IDC_CONTROLLER_SETUP, 0);
    const bool saved = SaveDialogPicture("Portara Control Setup", 420, 120, path);
    PostMessageA(window, pta::ui::kQuitRequestMessage, 1, 1);
    run.Join();
    std::printf("main_window_view: %s %s\n", saved ? "saved" : "could not save", path);
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::strcmp(argv[2], "conf") == 0) return ShowSettingsDialog(argv[1], argv[3]);
    if (argc > 2 && std::strcmp(argv[2], "setup") == 0) return ShowSetupDialog(argv[1]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: main_window_view OUTPUT.bmp [menu]\n");
        return 2;
    }
    const bool withMenu = argc > 2 && std::strcmp(argv[2], "menu") == 0;

    TestPorts ports;
    AppRun run(ports);
    const HWND window = ShowMainWindow(ports, run);
    if (!window) return 1;
    HWND menu = nullptr;
    if (withMenu) {
        RECT rect{};
        GetWindowRect(window, &rect);
        SetCursorPos(rect.right - 120, rect.bottom - 60);
        PostMessageA(window, pta::ui::kTrayCallbackMessage, pta::ui::kTrayIconId, WM_RBUTTONUP);
        WaitUntil([&] {
            menu = FindWindowA("#32768", nullptr);
            return menu && IsWindowVisible(menu);
        });
    } else {
        run.Settle();
    }
    // Give the X server time to draw everything before the picture is taken.
    Sleep(1500);
    const bool saved = SaveScreen(argv[1]);
    if (menu) PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    run.Settle();
    PostMessageA(window, pta::ui::kQuitRequestMessage, 1, 1);
    run.Join();
    std::printf("main_window_view: %s %s\n", saved ? "saved" : "could not save", argv[1]);
    return saved ? 0 : 1;
}
