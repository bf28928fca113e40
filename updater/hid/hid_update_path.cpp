#include "updater/hid/hid_update_path.h"

#include <algorithm>
#include <cstdio>

#include "updater/hid/hid_reports.h"
#include "updater/serial/unit_handshake.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using platform::HidReport;
using platform::HidTransfer;

// An enable command of this form is answered with the verdict in the reply's eighth character;
// any other with it in the first.
constexpr std::string_view kPasswordEnable = ":01PWD=";

char ReplyCharAt(const std::string& reply, std::size_t index) {
  return index < reply.size() ? reply[index] : '\0';
}

// Progress within a phase that spans `span` points from `first`. The divisor is whole bytes per
// point, as the bar has always moved; an image smaller than the span divides exactly instead of
// by zero.
int PhasePosition(std::int32_t total, std::int32_t done, int first, int span) {
  if (total <= 0) return first;
  const std::int32_t perPoint = total / span;
  if (perPoint == 0) return first + static_cast<int>(std::int64_t{done} * span / total);
  return first + done / perPoint;
}

}  // namespace

HidUpdatePath::HidUpdatePath(CNvFirmwareUpdaterDlg& window, platform::HidBus* bus)
    : window_(window), discovery_(bus) {}

bool HidUpdatePath::Initialise() {
  return discovery_.Initialise(window_);
}

void HidUpdatePath::Start() {
  CNvFirmwareUpdaterDlg& w = window_;
  device().wantedPort = w.HidPortPath();
  NoteComUsbPort();
  // The image stays open from here: step 4 reads its records where the header ended.
  FindHidBootloader(device());

  if (!device().picked && device().deviceCount > 1) {
    // Several units in their bootloaders and nothing says which is the operator's: none is
    // written. Step 4 waits for the others to go (or for the time-out).
    w.catalogue.AskUser(kMbIconWarning, BoxCode::kOneProductOnly);
    w.EnableStart(false);
    w.UpdateStep = kWaitAndQuery;
    w.running = true;
    w.activePath = ActivePath::kHid;
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
    w.ShowWindow(true);
    return;
  }

  if (device().picked) {
    w.EnableStart(false);
    w.UpdateStep = kWaitAndQuery;
    w.running = true;
    w.activePath = ActivePath::kHid;
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
    w.ShowWindow(true);
    return;
  }

  CachePortList(w.serialPorts(), w.portList);
  if (w.portList.count == 0) {
    w.EnableStart(false);
    w.activePath = ActivePath::kSerial;
    w.image.Close();
    w.catalogue.AskUser(kMbIconWarning, BoxCode::kNoUnit);
    w.ShowWindow(true);
    return;
  }

  if (w.portList.chosenPort > 0) {
    RefreshPortCache(w.serialPorts(), w.portList);
    const auto listed = w.portList.numbers.begin() + w.portList.count;
    // A port that is not there: Start stays enabled for another try once it is plugged in.
    if (std::find(w.portList.numbers.begin(), listed, w.portList.chosenPort) == listed) return;
    w.UpdateStep = kConnect;
    w.running = true;
    w.activePath = ActivePath::kHid;
    w.EnableStart(false);
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
    return;
  }

  // The step timer keeps ticking in the dialog's modal run: step 0 reads the operator's choice.
  w.EnableStart(false);
  w.UpdateStep = kPortSelection;
  w.running = true;
  w.activePath = ActivePath::kHid;
  w.RunSelectionDialog([&w] { return w.comportDlg.DoModal(); });
}

void HidUpdatePath::HidUpdateTick() {
  // After a late arrival the unit gets its settling time; the window goes on meanwhile.
  HidBootDevice& d = device();
  if (d.resumeAtMs != 0) {
    if (window_.clock().NowMs() < d.resumeAtMs) return;
    d.resumeAtMs = 0;
  }

  const std::uint16_t step = window_.UpdateStep;
  switch (step) {
    case kPortSelection:
      PortSelectionStep();
      break;
    case kConnect:
      ConnectStep();
      break;
    case kEnable:
      EnableStep();
      break;
    case kRestartIntoBootloader:
      RestartIntoBootloaderStep();
      break;
    case kWaitAndQuery:
      WaitAndQueryStep();
      break;
    case kErase:
      EraseStep();
      break;
    case kEraseWait:
      EraseWaitStep();
      break;
    case kProgram:
      ProgramStep();
      break;
    case kVerify:
      VerifyStep();
      break;
    case kRestartUnit:
      RestartUnitStep();
      break;
    case kAborted:
      EndStep(true);
      break;
    case kGaveUp:
      EndStep(false);
      break;
    default:  // step 11 and anything unknown: nothing to do
      break;
  }
  const auto transfers = [](std::uint16_t s) { return s == kProgram || s == kVerify; };
  if ((transfers(step) || step == kEraseWait) && transfers(window_.UpdateStep)) {
    window_.NextExchangeNow();
  }
}

void HidUpdatePath::PortSelectionStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  switch (TakePortChoice(w.serialPorts(), w.portList, w.comportDlg)) {
    case PortChoice::kChosen:
      w.UpdateStep = kConnect;
      break;
    case PortChoice::kGivenUp:
      w.UpdateStep = kAborted;
      break;
    case PortChoice::kNothingSelected:
      ShowBox(BoxCode::kSelectComPort);
      break;
    case PortChoice::kPending:
      break;
  }
}

void HidUpdatePath::ConnectStep() {
  switch (ProbeSelectedPort(window_)) {
    case kProbeCannotOpen:
      AbortWith(LogCode::kCannotOpenPort);
      break;
    case kProbeNoReply:
      AbortWith(LogCode::kCannotConnectToApplication);
      break;
    case kProbeNotSent:
      AbortWith(LogCode::kCannotSendToApplication);
      break;
    case kProbeConnected:
      // While the unit still shows its serial port: its bootloader will come up on that USB port.
      NoteComUsbPort();
      window_.catalogue.LogMessage(LogCode::kConnectedToApplication);
      window_.UpdateStep = kEnable;
      break;
    default:  // no port chosen yet
      break;
  }
}

void HidUpdatePath::EnableStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  const ImageHeader& header = w.image.header();
  std::string reply;
  if (SendCommandLine(w, header.enableCommand, reply) != 1) {
    AbortWith(LogCode::kCannotSendToApplication);
    return;
  }
  if (reply.empty()) {
    AbortWith(LogCode::kEnableNoReply);
    return;
  }
  const std::size_t verdictAt =
      header.enableCommand.find(kPasswordEnable) != std::string::npos ? 7 : 0;
  const char errorChar = header.errorReply.empty() ? '\0' : header.errorReply[0];
  if (ReplyCharAt(reply, verdictAt) == errorChar) {
    AbortWith(LogCode::kEnableErrorReturned);
    return;
  }
  w.catalogue.LogMessage(LogCode::kStarting);
  w.UpdateStep = kRestartIntoBootloader;
}

void HidUpdatePath::RestartIntoBootloaderStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  std::string reply;
  if (SendCommandLine(w, w.image.header().rebootCommand, reply) != 1) {
    AbortWith(LogCode::kCannotSendToApplication);
    return;
  }
  w.catalogue.LogMessage(LogCode::kRebootingSystem);
  tickCounter_ = 0;
  w.UpdateStep = kWaitAndQuery;
  w.serialSequencer().boxGuard = true;
}

void HidUpdatePath::WaitAndQueryStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (DeviceUsable()) {
    QueryAndBuild();
    return;
  }
  if (tickCounter_ == 0) {
    w.catalogue.LogMessage(LogCode::kDetectingBootloader);
    w.catalogue.LogMessage(LogCode::kWaitingForHidDriver);
    device().longWait = false;
  } else if (tickCounter_ >= kDeviceWaitTicks) {
    w.catalogue.LogMessage(LogCode::kCycleDevicePower);
    ShowBox(BoxCode::kCycleDevicePower);
    w.UpdateStep = kGaveUp;
  }
  ++tickCounter_;
  if (tickCounter_ > kLongWaitTicks) device().longWait = true;
}

void HidUpdatePath::QueryAndBuild() {
  CNvFirmwareUpdaterDlg& w = window_;
  HidBootDevice& d = device();
  if (!OpenHidHandles(d)) {
    AbortWith(LogCode::kCannotCreateHidHandles);
    return;
  }
  if (!WriteReport(HidPlainRequest(kHidRequestQuery))) {
    AbortWith(LogCode::kHidVerifyRequestError);
    return;
  }
  HidReport reply{};
  if (!ReadReport(reply)) {
    AbortWith(LogCode::kCommunicationReadError);
    return;
  }
  ParseHidRegions(reply, d.regions);
  d.bytesPerAddress = HidReplyBytesPerAddress(reply);
  if (d.bytesPerAddress != 1 && d.bytesPerAddress != 2) {
    AbortWith(LogCode::kWrongProduct);
    return;
  }
  const ImageHeader& header = w.image.header();
  if (!HidRangeInRegion(d.regions[0], header.startAddress, header.endAddress)) {
    AbortWith(LogCode::kDeviceFamilyOutOfRange);
    return;
  }
  // Refused before anything is erased: an image range the memory image cannot hold, or none.
  const std::uint64_t bytes =
      HidMemoryImageBytes(header.startAddress, header.endAddress, d.bytesPerAddress);
  if (bytes == 0 || bytes > kHidMemoryImageLimit) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "Attached upgrade file does not fit: its address range needs %llu bytes, "
                  "1 to %zu can be written.\r\n",
                  static_cast<unsigned long long>(bytes), kHidMemoryImageLimit);
    w.catalogue.LogNote(note);
    w.UpdateStep = kAborted;
    return;
  }
  // The records follow the header, which Start read; a file closed since has none to give.
  if (!w.image.IsOpen() || !BuildHidMemoryImage(w.image, header.startAddress, header.endAddress,
                                                d.bytesPerAddress, d.memoryImage)) {
    d.memoryImage.clear();
    AbortWith(LogCode::kFileReadError);
    return;
  }
  w.catalogue.LogMessage(LogCode::kDeviceFamilyCorrect);
  w.UpdateStep = kErase;
}

void HidUpdatePath::EraseStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (!DeviceUsable()) {
    AbortWith(LogCode::kHidDeviceRemoved);
    return;
  }
  if (!WriteReport(HidEraseRequest(w.image.header().endAddress))) {
    AbortWith(LogCode::kErasingError);
    return;
  }
  device().eraseStartTime = static_cast<std::uint32_t>(w.clock().NowMs());
  w.UpdateStep = kEraseWait;
  w.catalogue.LogMessage(LogCode::kErasing);
  tickCounter_ = ErasePollTicks();
  // At the fast pace the erase is polled every timer period the loop allows.
  if (w.FastPace()) w.SetStepTimer(kPhaseTickMs);
  w.SetProgress(5);
}

void HidUpdatePath::EraseWaitStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (!DeviceUsable()) {
    AbortWith(LogCode::kHidDeviceRemoved);
    return;
  }
  // At the fast pace every tick polls, so the time-out is looked at before each poll too.
  if (tickCounter_ != 0 || w.FastPace()) {
    const std::uint32_t elapsed =
        static_cast<std::uint32_t>(w.clock().NowMs()) - device().eraseStartTime;
    if (elapsed >= kEraseTimeoutMs) {
      AbortWith(LogCode::kErasingTimeout);
      return;
    }
    if (tickCounter_ != 0) {
      --tickCounter_;
      return;
    }
  }
  tickCounter_ = ErasePollTicks();
  HidReport reply{};
  // A unit still erasing does not answer: poll again two ticks later.
  if (!WriteReport(HidPlainRequest(kHidRequestQuery)) || !ReadReport(reply)) return;
  w.catalogue.LogMessage(LogCode::kErasingComplete);
  w.SetProgress(25);
  w.phase.programmingStarted = false;
  w.UpdateStep = kProgram;
}

void HidUpdatePath::ProgramStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  if (!DeviceUsable()) {
    AbortWith(LogCode::kHidDeviceRemoved);
    return;
  }
  if (!phase.programmingStarted) {
    phase.programmingStarted = true;
    phase.phaseInit = true;
    phase.phaseOk = 1;
    w.catalogue.LogMessage(LogCode::kProgramming);
    w.SetStepTimer(kPhaseTickMs);
    return;
  }
  if (!ProgrammingCall()) return;
  if (phase.phaseOk != 0) {
    w.catalogue.LogMessage(LogCode::kProgrammingComplete);
    phase.verificationStarted = false;
    w.UpdateStep = kVerify;
  } else {
    w.catalogue.LogMessage(LogCode::kProgrammingError);
    w.UpdateStep = kAborted;
  }
  phase.programmingStarted = false;
}

void HidUpdatePath::VerifyStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  if (!DeviceUsable()) {
    AbortWith(LogCode::kHidDeviceRemoved);
    return;
  }
  if (!phase.verificationStarted) {
    phase.verificationStarted = true;
    phase.phaseInit = true;
    phase.phaseOk = 1;
    w.catalogue.LogMessage(LogCode::kVerifying);
    return;
  }
  if (!VerificationCall()) return;
  if (phase.phaseOk != 0) {
    w.catalogue.LogMessage(LogCode::kVerificationComplete);
    w.SetProgress(100);
    w.serialSequencer().boxGuard = true;
    w.UpdateStep = kRestartUnit;
  } else {
    w.catalogue.LogMessage(LogCode::kVerificationError);
    w.UpdateStep = kAborted;
  }
  w.SetStepTimer(CNvFirmwareUpdaterDlg::kStepPeriodMs);
}

void HidUpdatePath::StartPhaseCursor(Cursor& cursor) {
  const ImageHeader& header = window_.image.header();
  cursor.address = header.startAddress;
  cursor.remaining = static_cast<std::int32_t>(device().memoryImage.size());
  cursor.readPosition = 0;
  totalBytes_ = cursor.remaining;
  window_.phase.lastProgressShown = 0;
  window_.phase.phaseOk = 1;
  window_.phase.phaseInit = false;
}

void HidUpdatePath::Advance(Cursor& cursor, std::size_t count) {
  cursor.remaining -= static_cast<std::int32_t>(count);
  cursor.readPosition += count;
  cursor.address +=
      static_cast<std::uint32_t>(count / std::max<std::uint8_t>(device().bytesPerAddress, 1));
}

void HidUpdatePath::ShowPhaseProgress(const Cursor& cursor, const Phase& phase) {
  CNvFirmwareUpdaterDlg& w = window_;
  const int progress =
      PhasePosition(totalBytes_, totalBytes_ - cursor.remaining, phase.firstPosition, phase.span);
  char text[40];
  std::snprintf(text, sizeof text, "Processing Address: %05X", cursor.address);
  w.SetAddressText(text);
  if (progress != w.phase.lastProgressShown) {
    w.phase.lastProgressShown = static_cast<std::uint16_t>(progress);
    // Near the phase's end the bar holds at its cap; only the verification's 100 shows as is.
    const bool asIs = progress <= phase.lastShownAsIs || progress == 100;
    w.SetProgress(asIs ? progress : phase.cap);
  }
}

bool HidUpdatePath::PhaseCall(Cursor& cursor, const Phase& phase) {
  CNvFirmwareUpdaterDlg& w = window_;
  HidBootDevice& d = device();
  bool finished = false;
  if (w.phase.phaseInit) {
    // No memory image, nothing to send: the phase fails at once.
    if (d.memoryImage.empty()) {
      w.phase.phaseOk = 0;
      finished = true;
    } else {
      StartPhaseCursor(cursor);
    }
  } else if (cursor.remaining > 0) {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(cursor.remaining),
                                                    HidBlockBytes(d.bytesPerAddress));
    const std::span<const std::uint8_t> block(d.memoryImage.data() + cursor.readPosition, count);
    const std::optional<LogCode> failure = (this->*phase.exchange)(cursor.address, block);
    if (!failure) {
      Advance(cursor, count);
    } else {
      w.phase.phaseOk = 0;
      w.catalogue.LogMessage(*failure);
      finished = true;
    }
  } else {
    finished = (this->*phase.close)();
  }
  ShowPhaseProgress(cursor, phase);
  return finished;
}

std::optional<LogCode> HidUpdatePath::WriteBlock(std::uint32_t address,
                                                 std::span<const std::uint8_t> block) {
  if (WriteReport(HidBlockRequest(kHidRequestWriteBlock, address, block))) return std::nullopt;
  return LogCode::kHidSendingDataError;
}

bool HidUpdatePath::WriteEnd() {
  // A write end the unit did not take goes again on the next tick.
  return WriteReport(HidPlainRequest(kHidRequestWriteEnd));
}

std::optional<LogCode> HidUpdatePath::CheckBlock(std::uint32_t address,
                                                 std::span<const std::uint8_t> block) {
  const HidReport request = HidBlockRequest(kHidRequestReadBlock, address, block);
  if (!WriteReport(request)) return LogCode::kHidVerifyRequestError;
  HidReport reply{};
  if (!ReadReport(reply)) return LogCode::kHidReadingDataError;
  // The unit answers with the bytes read back where the request carried the expected ones.
  const auto from = static_cast<std::ptrdiff_t>(HidBlockDataAt(block.size()));
  if (std::equal(request.begin() + from, request.end(), reply.begin() + from)) return std::nullopt;
  return LogCode::kHidReadingDataError;
}

bool HidUpdatePath::NothingToClose() {
  return true;
}

bool HidUpdatePath::ProgrammingCall() {
  static constexpr Phase kProgramming{
      &HidUpdatePath::WriteBlock, &HidUpdatePath::WriteEnd, 25, 50, 72, 75};
  const bool finished = PhaseCall(programCursor_, kProgramming);
  if (finished) window_.image.Close();
  return finished;
}

bool HidUpdatePath::VerificationCall() {
  static constexpr Phase kVerification{
      &HidUpdatePath::CheckBlock, &HidUpdatePath::NothingToClose, 75, 25, 97, 97};
  return PhaseCall(verifyCursor_, kVerification);
}

void HidUpdatePath::RestartUnitStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (!DeviceUsable()) {
    AbortWith(LogCode::kHidDeviceRemoved);
    return;
  }
  // A restart the unit did not take goes again on the next tick.
  if (!WriteReport(HidPlainRequest(kHidRequestRestart))) return;
  w.catalogue.LogMessage(LogCode::kUpdateComplete);
  w.RecordEnd(UpdateEnd::kCompleted);
  w.SetQuitCaption(CNvFirmwareUpdaterDlg::kFinishText);
  CloseHandles();
  w.CloseFiles();
  w.activePath = ActivePath::kSerial;
  w.running = false;

  bool& boxGuard = w.serialSequencer().boxGuard;
  if (!boxGuard) return;
  boxGuard = false;
  w.KillStepTimer();
  if (w.commandLinePort && w.commandLineFile) {
    // Started with a port and an image: the window closes by itself, as a script expects.
    w.SetStepTimer(CNvFirmwareUpdaterDlg::kStepPeriodMs);
    w.OnQuit();
    return;
  }
  if (w.catalogue.AskUser(kMbOk, BoxCode::kUpdateComplete) == kIdOk)
    w.SetStepTimer(CNvFirmwareUpdaterDlg::kStepPeriodMs);
}

void HidUpdatePath::EndStep(bool aborted) {
  CNvFirmwareUpdaterDlg& w = window_;
  w.running = false;
  w.CloseFiles();
  CloseHandles();
  if (aborted) w.RecordAbort();
  if (aborted) w.catalogue.AskUser(kMbOk, BoxCode::kUpdateAbort);
  w.SetQuitCaption(CNvFirmwareUpdaterDlg::kQuitText);
  w.serialSequencer().boxGuard = true;
}

bool HidUpdatePath::DeviceUsable() {
  return device().attached != 0 && device().picked;
}

void HidUpdatePath::NoteComUsbPort() {
  const std::int32_t number = window_.portList.chosenPort;
  if (number <= 0) return;
  std::string port = window_.serialPorts().UsbPortPath("COM" + std::to_string(number));
  // A port gone by now (its unit restarted into the bootloader) keeps what was seen before.
  if (!port.empty()) device().comUsbPort = std::move(port);
}

int HidUpdatePath::ErasePollTicks() const {
  return window_.FastPace() ? 0 : kErasePollTicks;
}

bool HidUpdatePath::WriteReport(const HidReport& report) {
  HidBootDevice& d = device();
  return d.writeHandle && d.writeHandle->Write(report, kTransferTimeoutMs) == HidTransfer::kDone;
}

bool HidUpdatePath::ReadReport(HidReport& report) {
  HidBootDevice& d = device();
  return d.readHandle && d.readHandle->Read(report, kTransferTimeoutMs) == HidTransfer::kDone;
}

void HidUpdatePath::CloseHandles() {
  device().writeHandle.reset();
  device().readHandle.reset();
}

void HidUpdatePath::AbortWith(LogCode code) {
  window_.catalogue.LogMessage(code);
  window_.RecordEndWith(code);
  window_.UpdateStep = kAborted;
}

void HidUpdatePath::ShowBox(BoxCode code) {
  window_.serialSequencer().AskWithBoxRule(kMbOk, code, SerialUpdateSequencer::RestartOnOk);
}

}  // namespace tervane
