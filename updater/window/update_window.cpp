/*
 * Runs the updater's window: it opens the chosen image, picks an update path from the protocol in
 * the image's header and drives that path one step per timer tick. OnInitDialog starts the timer,
 * OnStart chooses the path, and OnTimer forwards ticks to it while running is set. A path can ask
 * for an early tick through NextExchangeNow. The result gathers in outcome_, with the catalogue's
 * last logged code as the fallback when nothing was recorded. ApplyLaunch has to come before
 * OnInitDialog, which uses the file name mode and command line flags it stores.
 */
#include "updater/window/update_window.h"

#include <utility>

#include "updater/window/serial_update_sequencer.h"

namespace tervane {

UpdateEnd EndForCode(LogCode code) {
  switch (code) {
    case LogCode::kFileFormatInvalid:
    case LogCode::kCannotOpenDataFile:
      return UpdateEnd::kRefused;
    case LogCode::kUpdateAborted:
      return UpdateEnd::kCancelled;
    // Codes without a case of their own count as failures, so a new code that means a refusal or a
    // cancel needs its own case above.
    default:
      return UpdateEnd::kFailed;
  }
}

// Members are built in declaration order, and catalogue, image and serialPort come before view_
// and loop_. Their initialisers therefore use the constructor's parameters, not those references.
CNvFirmwareUpdaterDlg::CNvFirmwareUpdaterDlg(UpdateWindowView& view,
                                             ComPortDialogView& portDialogView,
                                             platform::EventLoop& loop,
                                             platform::SerialPorts& serialPorts)
    : catalogue(view),
      image(catalogue),
      serialPort(serialPorts, loop.clock(), view),
      comportDlg(portDialogView),
      view_(view),
      loop_(loop),
      serialPorts_(serialPorts),
      serialSequencer_(std::make_unique<SerialUpdateSequencer>(*this)) {}

CNvFirmwareUpdaterDlg::~CNvFirmwareUpdaterDlg() {
  // The timer's callback captures this, so it must not outlive the window.
  KillStepTimer();
  serialPort.ClosePort();
  CloseFiles();
}

void CNvFirmwareUpdaterDlg::ApplyLaunch(const UpdaterLaunch& launch) {
  // Without a hand-over the port and file fields keep their values; the mode flags below are taken
  // either way.
  if (launch.handOver) {
    portList.chosenPort = launch.chosenPort;
    commandLinePort = launch.commandLinePort;
    commandLineFile = launch.commandLineFile;
    imageFileName = launch.imageFileName;
  }
  fileNameMode = launch.fileNameMode;
  fastPace_ = launch.fast;
  bootloaderMode_ = launch.bootloader;
  hidPortPath_ = launch.hidPortPath;
}

void CNvFirmwareUpdaterDlg::SetHidPath(std::unique_ptr<UpdatePath> path) {
  hidUpdatePath_ = std::move(path);
}

void CNvFirmwareUpdaterDlg::SetEthernetPath(std::unique_ptr<UpdatePath> path) {
  ethernetUpdatePath_ = std::move(path);
}

int CNvFirmwareUpdaterDlg::OnInitDialog() {
  running = false;
  activePath = ActivePath::kSerial;
  catalogue.ClearLog();
  outcome_ = {};
  SetProgress(0);
  SetAddressText(kInitialAddressText);
  SetQuitCaption(kQuitText);
  EnableStart(true);

  if (ethernetUpdatePath_ && !ethernetUpdatePath_->Initialise()) {
    catalogue.AskUser(kMbOk, BoxCode::kNetworkInitFailed);
  }
  if (hidUpdatePath_ && !hidUpdatePath_->Initialise()) {
    catalogue.AskUser(kMbOk, BoxCode::kSetupApiLoadFailed);
  }

  // In any other mode the name set by ApplyLaunch stays.
  if (fileNameMode == kFileNameDefault) imageFileName = kDefaultImageFile;
  comportDlg.set_outcome(CComportDlg::kPending);
  // Both a port and a file are needed to start unattended. The start itself waits for the first
  // timer tick.
  if (commandLinePort && commandLineFile) autoStart = true;

  SetStepTimer(kStepPeriodMs);
  return 1;
}

void CNvFirmwareUpdaterDlg::OnTimer(platform::EventLoop::TimerId /*id*/) {
  // A tick brought forward for an exchange that is no longer next (a box or a Stop came
  // between) does nothing: it must not count down a wait of the step that came instead.
  if (earlyTick_) {
    const bool stillNext = *earlyTick_ == CurrentExchange();
    // Cleared whether or not it matched, so that the next periodic tick runs normally.
    earlyTick_.reset();
    if (!stillNext) return;
  }
  if (running) {
    switch (activePath) {
      case ActivePath::kSerial:
        serialSequencer_->SerialUpdateTick();
        break;
      case ActivePath::kHid:
        if (hidUpdatePath_) hidUpdatePath_->Tick();
        break;
      case ActivePath::kEthernet:
        if (ethernetUpdatePath_) ethernetUpdatePath_->Tick();
        break;
    }
  }

  if (autoStart) {
    // Cleared before the call because OnStart may run a modal dialog that is driven by ticks; a
    // nested tick would otherwise start again.
    autoStart = false;
    OnStart();
  }
}

void CNvFirmwareUpdaterDlg::OnStart() {
  catalogue.ClearLog();
  outcome_ = {};

  if (!image.Open(imageFileName)) {
    RefuseStart(LogCode::kCannotOpenDataFile);
    return;
  }
  // A file whose header cannot be read is no image: no path may run on its zero fields.
  if (!image.ReadImageHeader()) {
    RefuseStart(LogCode::kFileFormatInvalid);
    return;
  }

  if (bootloaderMode_) {
    // An empty string means the option is usable with this protocol.
    if (std::string why = BootloaderOptionRefusal(image.header().BootLoaderProtocol);
        !why.empty()) {
      RefuseOption(why);
      return;
    }
  }

  switch (image.header().BootLoaderProtocol) {
    case kProtocolEthernet:
    case kProtocolHid: {
      UpdatePath* path = image.header().BootLoaderProtocol == kProtocolHid
                             ? hidUpdatePath_.get()
                             : ethernetUpdatePath_.get();
      if (path) {
        path->Start();
      } else {
        // This build carries no such path: refuse the image rather than pretend to update.
        RefuseStart(LogCode::kUpdateAborted);
      }
      break;
    }
    // Every protocol value other than Ethernet and HID goes to the serial sequencer.
    default:
      serialSequencer_->SerialStart();
      break;
  }
}

void CNvFirmwareUpdaterDlg::StopBeforeStart() {
  image.Close();
  EnableStart(false);
  activePath = ActivePath::kSerial;
}

void CNvFirmwareUpdaterDlg::RefuseStart(LogCode code) {
  StopBeforeStart();
  catalogue.LogMessage(code);
  RecordEndWith(code);
  ShowWindow(true);
}

void CNvFirmwareUpdaterDlg::RefuseOption(const std::string& why) {
  StopBeforeStart();
  optionRefused_ = true;
  // Recorded without a code, since this refusal logs none and shows its reason in a box instead.
  RecordEnd(UpdateEnd::kRefused);
  view_.ShowMessageBox(why, kCommandLineErrorTitle, kMbIconError);
  ShowWindow(true);
}

void CNvFirmwareUpdaterDlg::OnQuit() {
  serialSequencer_->CloseDown();
  clock().Sleep(kQuitDelayMs);
  CloseFiles();
  KillStepTimer();
  view_.EndDialog();
}

void CNvFirmwareUpdaterDlg::OnSysCommand(unsigned command) {
  // The low four bits of a system command are reserved for Windows' own use, so they are masked
  // off: 0x13 becomes 0x10, which is kAboutCommand (16).
  switch (command & ~0xFu) {
    case kAboutCommand:
      view_.RunAboutBox();
      break;
    case kSelectFileCommand: {
      std::optional<std::string> chosen = view_.ChooseImageFile();
      // A cancelled choice or a name of kMaxFileNameChars or more selects the default file,
      // replacing any earlier choice.
      if (chosen && FileNameFieldLength(*chosen) < kMaxFileNameChars) {
        imageFileName = *chosen;
      } else {
        imageFileName = kDefaultImageFile;
      }
      break;
    }
    default:
      break;
  }
}

void CNvFirmwareUpdaterDlg::NextExchangeNow() {
  if (!fastPace_ || !running || !timerRunning_) return;
  // Stored before the tick is requested, so that OnTimer can tell whether the same path and step
  // are still current.
  earlyTick_ = CurrentExchange();
  loop_.TickNow(kStepTimerId);
}

void CNvFirmwareUpdaterDlg::KillStepTimer() {
  if (timerRunning_) loop_.KillTimer(kStepTimerId);
  timerRunning_ = false;
  earlyTick_.reset();
}

void CNvFirmwareUpdaterDlg::SetStepTimer(std::uint32_t periodMs) {
  loop_.SetTimer(kStepTimerId, periodMs, [this](platform::EventLoop::TimerId id) { OnTimer(id); });
  timerRunning_ = true;
  // A pending early tick belonged to the previous timer setting and must not filter this one's
  // first tick.
  earlyTick_.reset();
}

void CNvFirmwareUpdaterDlg::EnableStart(bool enabled) {
  startEnabled_ = enabled;
  view_.EnableStart(enabled);
}

void CNvFirmwareUpdaterDlg::SetQuitCaption(const std::string& caption) {
  quitCaption_ = caption;
  view_.SetQuitCaption(caption);
}

void CNvFirmwareUpdaterDlg::SetProgress(int position) {
  progress_ = position;
  view_.SetProgress(position);
}

void CNvFirmwareUpdaterDlg::SetAddressText(const std::string& text) {
  view_.SetAddressText(text);
}

void CNvFirmwareUpdaterDlg::ShowWindow(bool visible) {
  view_.ShowWindow(visible);
}

void CNvFirmwareUpdaterDlg::RunSelectionDialog(const std::function<int()>& runDialog) {
  ShowWindow(false);
  if (runDialog() == kIdOk) {
    EnableStart(false);
    SetQuitCaption(kStopText);
  } else {
    EnableStart(false);
    // Cancel returns the window to idle; EndForCode turns the abort code into kCancelled.
    activePath = ActivePath::kSerial;
    running = false;
    catalogue.LogMessage(LogCode::kUpdateAborted);
    RecordEndWith(LogCode::kUpdateAborted);
  }
  ShowWindow(true);
}

void CNvFirmwareUpdaterDlg::RecordEnd(UpdateEnd end, std::optional<LogCode> code) {
  // Only a strictly higher end replaces the recorded one, so between equal ends the first keeps
  // its code.
  if (end > outcome_.end) outcome_ = {end, code};
}

void CNvFirmwareUpdaterDlg::RecordAbort() {
  const int last = catalogue.LastLogged();
  if (last == MessageCatalogue::kNothingLogged) return;
  if (last == MessageCatalogue::kNoteLogged) {
    RecordEnd(UpdateEnd::kFailed);
  } else {
    RecordEndWith(static_cast<LogCode>(last));
  }
}

UpdateOutcome CNvFirmwareUpdaterDlg::Outcome() const {
  if (outcome_.end != UpdateEnd::kOpen) return outcome_;
  const int last = catalogue.LastLogged();
  if (last == MessageCatalogue::kNothingLogged) return {UpdateEnd::kCancelled, std::nullopt};
  // Negative values are markers rather than codes, so they must not be cast to LogCode.
  if (last < 0) return {UpdateEnd::kFailed, std::nullopt};
  return {UpdateEnd::kFailed, static_cast<LogCode>(last)};
}

void CNvFirmwareUpdaterDlg::CloseFiles() {
  if (nvmFile) {
    std::fclose(nvmFile);
    // Reset so that a second call does nothing here: OnQuit closes the files and the destructor
    // calls this again.
    nvmFile = nullptr;
  }
  image.Close();
}

}  // namespace tervane
