#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "report/run_events.h"
#include "report/service_log.h"
#include "updater/core/command_line.h"
#include "updater/core/update_window_view.h"
#include "updater/window/update_window.h"

namespace tervane::report {

// Stands in front of the update window's own view (Qt, Win32 or terminal) and reports the
// progress, the address read-out and every box with its answer as the window shows them.
class ReportingWindowView final : public UpdateWindowView {
 public:
  ReportingWindowView(UpdateWindowView& view, RunEvents& events) : view_(view), events_(events) {}

  void ShowLog(const std::string& logText) override { view_.ShowLog(logText); }
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;
  void SetProgress(int position) override;
  void SetAddressText(const std::string& text) override;
  void EnableStart(bool enabled) override { view_.EnableStart(enabled); }
  void SetQuitCaption(const std::string& caption) override { view_.SetQuitCaption(caption); }
  void ShowWindow(bool visible) override { view_.ShowWindow(visible); }
  void EndDialog() override { view_.EndDialog(); }
  void RunAboutBox() override { view_.RunAboutBox(); }
  std::optional<std::string> ChooseImageFile() override { return view_.ChooseImageFile(); }

 private:
  UpdateWindowView& view_;
  RunEvents& events_;
};

// Hands the window's log, as its catalogue appends it, to `events` with the codes, and the code
// of every catalogue box it shows.
void ReportLog(CNvFirmwareUpdaterDlg& window, RunEvents& events);

// The start of an update run: the image the launch names (kvra.eec when it names none) with
// its header as read now, the port and the network unit's tag.
RunStart UpdateRunStart(const std::string& program, const UpdaterLaunch& launch,
                        const std::string& target = "");

// The TervaneUpdate window's --log FILE of `launch` (OpenWindowServiceLog).
bool OpenUpdateWindowLog(const UpdaterLaunch& launch, RunEvents& events,
                         std::unique_ptr<ServiceLogFile>& log, std::string& error);

// How the run ended, from the end the window recorded.
RunResult UpdateResult(const CNvFirmwareUpdaterDlg& window);

}  // namespace tervane::report
