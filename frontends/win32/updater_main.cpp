// TervaneUpdate: the firmware updater's window.

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "frontends/win32/com_port_dialog.h"
#include "frontends/win32/ethernet_dialog.h"
#include "frontends/win32/loop_dialogs.h"
#include "frontends/win32/message_box.h"
#include "frontends/win32/screenshot_mode.h"
#include "frontends/win32/update_window.h"
#include "platform/win32/win32_event_loop.h"
#include "updater/core/command_line.h"
#include "updater/core/update_window.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/hid/hid_update_path.h"
#if __has_include("platform/win32/win32_serial.h")
#include "platform/win32/win32_serial.h"
#define TERVANE_HAS_WIN32_SERIAL 1
#endif
#if __has_include("platform/win32/win32_hid_bus.h")
#include "platform/win32/win32_hid_bus.h"
#define TERVANE_HAS_WIN32_HID 1
#endif
#if __has_include("frontends/win32_firewall_manager.h")
#include "frontends/win32_firewall_manager.h"
#define TERVANE_HAS_WIN32_FIREWALL 1
#endif
#if __has_include("platform/win32/win32_network.h")
#include "platform/win32/win32_network.h"
#define TERVANE_HAS_WIN32_NETWORK 1
#endif

namespace {

#ifndef TERVANE_HAS_WIN32_SERIAL
// A build without the serial back-end: no COM port map, so a serial update says no unit is
// connected instead of pretending.
class NoSerialPorts final : public tervane::platform::SerialPorts {
 public:
  std::unique_ptr<tervane::platform::SerialDevice> Open(const std::string&) override {
    return nullptr;
  }
  bool List(std::vector<tervane::platform::ComPortEntry>& ports) override {
    ports.clear();
    return false;
  }
};
#endif

// Boxes before the window exists (usage, a wrong command line).
class StandaloneBoxes final : public tervane::MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    return tervane::win32::ShowMessageBox(nullptr, text, title, style);
  }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  tervane::win32::ScreenshotMode screenshots;
  screenshots.Arm();

  const std::vector<std::string> arguments = tervane::win32::CommandLineArguments();
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const tervane::UpdaterLaunch launch =
      tervane::ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
  if (launch.showUsage) {
    StandaloneBoxes boxes;
    tervane::ShowUsageBox(boxes);
    return 0;
  }
  if (!launch.errorMessage.empty()) {
    StandaloneBoxes boxes;
    boxes.ShowMessageBox(launch.errorMessage, tervane::kCommandLineErrorTitle,
                         tervane::kMbIconError);
    return 1;
  }

  tervane::platform::Win32EventLoop loop;
  tervane::win32::DialogContext dialogs = tervane::win32::LoopDialogs(loop, instance);
#ifdef TERVANE_HAS_WIN32_SERIAL
  tervane::platform::Win32SerialPorts serialPorts;
#else
  NoSerialPorts serialPorts;
#endif
#ifdef TERVANE_HAS_WIN32_HID
  tervane::platform::Win32HidBus hidBus(loop);
#endif
#ifdef TERVANE_HAS_WIN32_NETWORK
  tervane::platform::Win32Network network(loop);
#ifdef TERVANE_HAS_WIN32_FIREWALL
  tervane::Win32FirewallManager firewall;
#else
  // No firewall manager: the query answers as on a machine without one (the operator confirms).
  tervane::AbsentFirewallManager firewall;
#endif
#endif
  tervane::win32::UpdateWindow view(dialogs);
  tervane::win32::ComPortDialog portDialog(dialogs);
  tervane::win32::EthernetDialog ethernetDialog(dialogs);
  if (view.Create(nullptr) == nullptr) return 1;
  portDialog.SetOwner(view.hwnd());
  ethernetDialog.SetOwner(view.hwnd());

  tervane::CNvFirmwareUpdaterDlg window(view, portDialog, loop, serialPorts);
  view.Attach(window);
  portDialog.Attach(window.comportDlg);
#ifdef TERVANE_HAS_WIN32_HID
  window.SetHidPath(std::make_unique<tervane::HidUpdatePath>(window, &hidBus));
#else
  window.SetHidPath(std::make_unique<tervane::HidUpdatePath>(window, nullptr));
#endif
#ifdef TERVANE_HAS_WIN32_NETWORK
  auto ethernet =
      std::make_unique<tervane::EthernetUpdatePath>(window, network, firewall, ethernetDialog);
  ethernetDialog.Attach(ethernet->dialog());
  window.SetEthernetPath(std::move(ethernet));
#endif

  screenshots.SetMainWindow(view.hwnd());
  window.ApplyLaunch(launch);
  window.OnInitDialog();
  view.RunModal();
  return 0;
}
