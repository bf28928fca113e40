/*
 * Connects the update window to the run report. ReportingWindowView passes calls on to the real
 * view and reports boxes, progress and address text, while ReportLog takes log text from the
 * window's catalogue, where the message codes are still known. UpdateRunStart gathers the opening
 * facts, including the image header, and OpenUpdateWindowLog sends them into the service log.
 */
#include "report/update_report.h"

#include <algorithm>

#include "frontends/terminal/exit_status.h"
#include "platform/host.h"
#include "updater/core/firmware_image.h"
#include "version/version.h"

namespace tervane::report {

int ReportingWindowView::ShowMessageBox(const std::string& text, const std::string& title,
                                        unsigned style) {
  const int answer = view_.ShowMessageBox(text, title, style);
  if (answer == kIdNo || answer == kIdCancel) declined_ = true;
  events_.Box(title, text, AnswerName(answer), CatalogueBoxCode(text, title));
  return answer;
}

void ReportingWindowView::SetProgress(int position) {
  // The view gets the position unchanged; RunEvents limits it to 0 to 100, so 120 is reported as
  // 100.
  view_.SetProgress(position);
  events_.Progress(position);
}

void ReportingWindowView::SetAddressText(const std::string& text) {
  view_.SetAddressText(text);
  events_.Address(text);
}

std::optional<int> CatalogueBoxCode(std::string_view text, std::string_view title) {
  // The code is recovered by comparing both strings exactly, so a box whose text differs from the
  // catalogue's in any character has none. If two entries were equal, the lower code would be
  // returned.
  for (std::uint16_t code = 0; code < MessageCatalogue::BoxCount(); ++code) {
    const MessageCatalogue::BoxText box = MessageCatalogue::Box(code);
    if (box.text == text && box.title == title) return code;
  }
  return std::nullopt;
}

void ReportLog(CNvFirmwareUpdaterDlg& window, RunEvents& events) {
  // The listener keeps a reference to events, which must therefore outlive its use by the window.
  // A negative code becomes nullopt, while 0 is a real code.
  window.catalogue.SetAppendListener([&events](std::string_view text, int code) {
    events.LogText(text, code >= 0 ? std::optional<int>(code) : std::nullopt);
  });
}

RunStart UpdateRunStart(const std::string& program, const UpdaterLaunch& launch,
                        const std::string& target) {
  RunStart start;
  start.program = program;
  start.version = Version();
  start.hostName = platform::HostName();
  start.imageFile = launch.fileNameMode == kFileNameCommandLine
                        ? launch.imageFileName
                        : CNvFirmwareUpdaterDlg::kDefaultImageFile;
  // Read aside: whatever the reading would log belongs to the run, which logs it itself.
  struct Silent final : MessageView {
    void ShowLog(const std::string&) override {}
    int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return kIdOk; }
  } silent;
  MessageCatalogue catalogue(silent);
  FirmwareImage image(catalogue);
  // If either step fails, start.image stays absent and the start is still reported; the service
  // log then writes "(no header read)" after the file name.
  if (image.Open(start.imageFile) && image.ReadImageHeader()) {
    const ImageHeader& header = image.header();
    start.image = ImageSummary{header.BootLoaderProtocol, header.deviceId, header.startAddress,
                               header.endAddress};
  }
  // Port 0 counts as chosen and gives "COM0"; a negative port, or a launch without handOver,
  // leaves the text empty and the port line out of the log.
  if (launch.handOver && launch.chosenPort >= 0) {
    start.port = "COM" + std::to_string(launch.chosenPort);
  }
  start.target = target;
  return start;
}

RunResult UpdateResult(const CNvFirmwareUpdaterDlg& window, const RunEvents& events,
                       const ReportingWindowView& view, bool interrupted) {
  if (terminal::UpdateCompleted(window)) return RunResult::kComplete;
  if (interrupted) return RunResult::kStopped;
  if (window.OptionRefused()) return RunResult::kRefused;
  // A window closed before anything was started or read has updated nothing, and failed nothing.
  if (window.catalogue.LogText().empty()) return RunResult::kCancelled;
  const std::vector<int>& codes = events.codes();
  const auto logged = [&codes](int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  if (logged(6) || logged(8)) return RunResult::kRefused;
  if (logged(55) || view.declined()) return RunResult::kCancelled;
  return RunResult::kFailed;
}

bool OpenUpdateWindowLog(const UpdaterLaunch& launch, RunEvents& events,
                         std::unique_ptr<ServiceLogFile>& log, std::string& error) {
  // The lambda is called before this function returns, so holding launch by reference is enough.
  // The image header is read only after the log file has opened.
  return OpenWindowServiceLog(
      launch.logFile, events, [&launch] { return UpdateRunStart("TervaneUpdate", launch); }, log,
      error);
}

}  // namespace tervane::report
