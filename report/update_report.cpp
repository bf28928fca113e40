#include "report/update_report.h"

#include "platform/host.h"
#include "updater/core/firmware_image.h"
#include "version/version.h"

namespace tervane::report {

int ReportingWindowView::ShowMessageBox(const std::string& text, const std::string& title,
                                        unsigned style) {
  // Taken before the box runs: a box of the updater's own that a tick shows meanwhile has none.
  const std::optional<int> code = events_.TakeBoxCode();
  const int answer = view_.ShowMessageBox(text, title, style);
  events_.Box(title, text, AnswerName(answer), code);
  return answer;
}

void ReportingWindowView::SetProgress(int position) {
  view_.SetProgress(position);
  events_.Progress(position);
}

void ReportingWindowView::SetAddressText(const std::string& text) {
  view_.SetAddressText(text);
  events_.Address(text);
}

void ReportLog(CNvFirmwareUpdaterDlg& window, RunEvents& events) {
  window.catalogue.SetAppendListener([&events](std::string_view text, int code) {
    events.LogText(text, code >= 0 ? std::optional<int>(code) : std::nullopt);
  });
  window.catalogue.SetBoxListener([&events](int code) { events.BoxCode(code); });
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
  if (image.Open(start.imageFile) && image.ReadImageHeader()) {
    const ImageHeader& header = image.header();
    start.image = ImageSummary{header.BootLoaderProtocol, header.deviceId, header.startAddress,
                               header.endAddress};
  }
  if (launch.handOver && launch.chosenPort >= 0) {
    start.port = "COM" + std::to_string(launch.chosenPort);
  }
  start.target = target;
  return start;
}

RunResult UpdateResult(const CNvFirmwareUpdaterDlg& window) {
  switch (window.Outcome().end) {
    case UpdateEnd::kCompleted:
      return RunResult::kComplete;
    case UpdateEnd::kStopped:
      return RunResult::kStopped;
    case UpdateEnd::kRefused:
      return RunResult::kRefused;
    case UpdateEnd::kCancelled:
      return RunResult::kCancelled;
    case UpdateEnd::kFailed:
    case UpdateEnd::kOpen:
      break;
  }
  return RunResult::kFailed;
}

bool OpenUpdateWindowLog(const UpdaterLaunch& launch, RunEvents& events,
                         std::unique_ptr<ServiceLogFile>& log, std::string& error) {
  return OpenWindowServiceLog(
      launch.logFile, events, [&launch] { return UpdateRunStart("TervaneUpdate", launch); }, log,
      error);
}

}  // namespace tervane::report
