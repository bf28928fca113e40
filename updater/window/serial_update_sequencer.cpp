/*
 * Drives the serial update as a state machine. SerialStart settles the port and sets the first
 * step; after that SerialUpdateTick runs the handler for the window's UpdateStep, and the handlers
 * choose the next step themselves. The usual route is probe, image check, enable and reboot, after
 * which the protocol in the image header selects the framed bootloader, the pod loader or the raw
 * rows, while the command-list protocol uploads text without a reboot. Handlers share the window's
 * phase state, in particular one tick countdown and one failure allowance, so a step must load
 * these before the next one relies on them.
 */
#include "updater/window/serial_update_sequencer.h"

#include "updater/serial/frame_codec.h"
#include "updater/serial/framed_bootloader.h"
#include "updater/serial/unit_handshake.h"
#include "updater/window/update_window.h"

namespace tervane {

void SerialUpdateSequencer::SerialStart() {
  CNvFirmwareUpdaterDlg& w = window_;
  w.image.Close();  // the image check opens it again
  CachePortList(w.serialPorts(), w.portList);

  // Without a port the operator is told so, and neither the running flag nor UpdateStep is
  // touched.
  if (w.portList.count == 0) {
    w.EnableStart(false);
    w.activePath = ActivePath::kSerial;
    w.catalogue.AskUser(kMbIconWarning, BoxCode::kNoUnit);
    w.ShowWindow(true);
    return;
  }

  w.EnableStart(false);
  w.running = true;
  w.activePath = ActivePath::kSerial;

  // Both 0 and -1 stand for no port chosen yet; other values go straight to the probe without the
  // dialog.
  if (w.portList.chosenPort != 0 && w.portList.chosenPort != -1) {
    w.UpdateStep = kProbe;
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
    w.ShowWindow(true);
    return;
  }

  // The step timer keeps ticking in the dialog's modal run: step 23 refreshes the list, reads
  // the operator's choice and ends the dialog.
  w.UpdateStep = kPortSelection;
  // The call does not return until the dialog ends, so UpdateStep has to be set before it for the
  // ticks in between to run PortSelectionStep.
  w.RunSelectionDialog([&w] { return w.comportDlg.DoModal(); });
}

int SerialUpdateSequencer::SerialUpdateTick() {
  // Copied because the handler may change UpdateStep; the pacing test at the end needs the step
  // that ran as well as the one that follows.
  const std::uint16_t step = window_.UpdateStep;
  switch (step) {
    case kPortSelection:
      PortSelectionStep();
      break;
    case kProbe:
      ProbeStep();
      break;
    case kImageCheck:
      ImageCheckStep();
      break;
    case kReachApplication:
      ReachApplicationStep();
      break;
    case kEnable:
      EnableStep();
      break;
    case kReboot:
      RebootStep();
      break;
    case kReconfigure:
      ReconfigureStep();
      break;
    case kBootloaderVersion:
      BootloaderVersionStep();
      break;
    case kDeviceId:
      DeviceIdStep();
      break;
    case kErase:
      EraseStep();
      break;
    case kProgram:
      ProgramStep();
      break;
    case kVerify:
      VerifyStep();
      break;
    case kRunApplication:
    case kRestartOldApplication:
      RunApplicationStep();
      break;
    case kFinish:
      FinishStep();
      break;
    case kTextUpload:
      TextUploadStep();
      break;
    case kUploadDone:
      UploadDoneStep();
      break;
    case kEnd:
    case kEndAfterRestart:
      EndStep();
      break;
    default:
      // The two sub-protocols are dispatched by range: 13 to 20 and 25 to 32. Other numbers
      // without a case do nothing, and the step stays as it is.
      if (step >= kNvmLoaderFirst && step <= kNvmLoaderLast) {
        NvmLoaderStep();
      } else if (step >= kRawRowsFirst && step <= kRawRowsLast) {
        RawRowsStep();
      }
      break;
  }
  // Both ends of the move must be pacing steps. Verify followed by verify goes on at once; verify
  // followed by run application waits for the timer.
  if (PacesExchanges(step) && PacesExchanges(window_.UpdateStep)) window_.NextExchangeNow();
  return 1;
}

bool SerialUpdateSequencer::PacesExchanges(std::uint16_t step) const {
  switch (step) {
    case kProgram:
      // A unit that is not verified has only its write replies to show for the update, and a
      // write reply says nothing of which write it answers. The tick between two writes is
      // what lets a late copy of one reply be purged before the next write could take it for
      // its own: such a unit keeps one write a tick.
      return !IsPpUnit(window_);
    case kErase:
    case kVerify:
    case kTextUpload:
    case kRawProgramStep:
    case kRawConfigStep:
      return true;
    default:
      return NvmPacesExchanges(step);
  }
}

void SerialUpdateSequencer::CloseDown() {
  if (window_.serialPort.IsConfigured()) window_.serialPort.ClosePort();
}

// The guard is lowered before the box opens, so a tick that arrives meanwhile cannot open a second
// one. It stays down afterwards until it is raised again, as ImageCheckStep does. With a null
// restartTimer the step timer restarts whatever the answer.
int SerialUpdateSequencer::AskWithBoxRule(unsigned style, BoxCode code,
                                          bool (*restartTimer)(int answer)) {
  if (!boxGuard) return 0;
  boxGuard = false;
  window_.KillStepTimer();
  const int answer = window_.catalogue.AskUser(style, code);
  if (!restartTimer || restartTimer(answer)) {
    window_.SetStepTimer(CNvFirmwareUpdaterDlg::kStepPeriodMs);
  }
  return answer;
}

// The code is both shown and recorded as the reason for the end. Callers must return or skip their
// own step change afterwards, or they would overwrite kEnd.
void SerialUpdateSequencer::EndWith(LogCode code) {
  window_.catalogue.LogMessage(code);
  window_.RecordEndWith(code);
  window_.UpdateStep = kEnd;
}

void SerialUpdateSequencer::PortSelectionStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  switch (TakePortChoice(w.serialPorts(), w.portList, w.comportDlg)) {
    case PortChoice::kChosen:
      w.UpdateStep = kProbe;
      break;
    case PortChoice::kGivenUp:
      w.UpdateStep = kEnd;
      break;
    case PortChoice::kNothingSelected:
      AskWithBoxRule(kMbOk, BoxCode::kSelectComPort, RestartOnOk);
      break;
    // Nothing is decided yet: the step is unchanged, so the next tick looks again.
    case PortChoice::kPending:
      break;
  }
}

void SerialUpdateSequencer::EndStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // The step repeats on every later tick; once the files and the port are closed there is
  // nothing to wait for, and the window stays responsive.
  if (!endReached_) {
    // Set before the closing work, so that the sleep and the closes are not repeated by later
    // ticks.
    endReached_ = true;
    w.CloseFiles();
    if (w.serialPort.IsConfigured()) w.serialPort.ClosePort();
    w.clock().Sleep(kEndSleepMs);
  }
  w.EnableStart(false);
  // The finish caption marks a completed update and must survive the end step.
  if (w.QuitCaption() != CNvFirmwareUpdaterDlg::kFinishText) {
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kQuitText);
  }
}

// Returns true on the set-up tick, and the caller then leaves at once, so the real work begins one
// tick later. phaseOk has two roles: it starts as the failure allowance, 3 for an erase and 1 for
// programming or verification, and at the end of the phase the callers read zero as failure. The
// caller clears the flag if the phase may have to be set up again.
bool SerialUpdateSequencer::FirstPhaseTick(bool& started, std::uint16_t failuresAllowed,
                                           std::optional<LogCode> code) {
  if (started) return false;
  started = true;
  window_.phase.phaseInit = true;
  window_.phase.phaseOk = failuresAllowed;
  if (code) window_.catalogue.LogMessage(*code);
  return true;
}

// A countdown of 50 returns true for 50 calls, about 2.5 s at one call per 50 ms tick, and false
// on the next, when the step does its work.
bool SerialUpdateSequencer::CountingDown() {
  if (window_.phase.tickCountdown == 0) return false;
  --window_.phase.tickCountdown;
  return true;
}

bool SerialUpdateSequencer::SpeaksFramedProtocol() const {
  const std::uint16_t protocol = window_.image.header().BootLoaderProtocol;
  return protocol == kProtocolFramed851 || protocol == kProtocolFramed8512 ||
         protocol == kProtocolFramed1310;
}

void SerialUpdateSequencer::ProbeStep() {
  // A unit in its bootloader has no application to answer the probe: the port is only opened.
  if (window_.BootloaderMode()) {
    switch (OpenSelectedPort(window_)) {
      case kProbeCannotOpen:
        EndWith(LogCode::kCannotOpenPort);
        break;
      case kProbeConnected:
        window_.UpdateStep = kImageCheck;
        break;
      default:  // no port chosen yet
        break;
    }
    return;
  }
  switch (ProbeSelectedPort(window_)) {
    case kProbeCannotOpen:
      EndWith(LogCode::kCannotOpenPort);
      break;
    case kProbeNoReply:
      window_.catalogue.LogMessage(LogCode::kCannotConnectToApplication);
      // Starting from 5, five silent probes are repeated on later ticks and the sixth ends the
      // update. A probe that could not be sent gets no such repeats.
      if (connectionRetries != 0) {
        --connectionRetries;
      } else {
        window_.UpdateStep = kEnd;
      }
      break;
    case kProbeNotSent:
      EndWith(LogCode::kCannotConnectToApplication);
      break;
    case kProbeConnected:
      window_.catalogue.LogMessage(LogCode::kConnectedToApplication);
      window_.UpdateStep = kImageCheck;
      break;
    default:  // no port chosen yet
      break;
  }
}

void SerialUpdateSequencer::ImageCheckStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // Raises the guard again, so that ReachApplicationStep can ask its question even if a box was
  // shown during port selection.
  boxGuard = true;
  if (!w.image.Open(w.imageFileName)) {
    EndWith(LogCode::kFileCannotOpen);
    return;
  }
  // The file may have changed since Start read it; a header that no longer reads is refused.
  const bool headerRead = w.image.ReadImageHeader();
  // The file is closed but the header stays in memory; later steps read their commands, protocol
  // and device ID from it.
  w.image.Close();
  if (!headerRead) {
    EndWith(LogCode::kFileFormatInvalid);
    return;
  }
  w.catalogue.LogMessage(LogCode::kReadDataFileHeader);
  w.UpdateStep = kReachApplication;
}

void SerialUpdateSequencer::ReachApplicationStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  const ImageHeader& header = w.image.header();
  // The operator said so on the command line: the way on is the one Yes to box 3 takes.
  if (w.BootloaderMode()) {
    w.catalogue.LogMessage(LogCode::kGotoBootloaderMode);
    w.UpdateStep = kReconfigure;
    w.phase.tickCountdown = 10;
    return;
  }
  std::string reply;
  // An exchange that succeeds with an empty reply counts as no answer, since ApplyUnitAddress
  // needs the reply text.
  bool answered = SendCommandLine(w, header.probeCommand, reply) == 1 && !reply.empty();
  bool secondTry = false;
  if (!answered) {
    secondTry = true;
    // Cleared so that nothing left from the first attempt can pass for an answer to the second.
    reply.clear();
    answered = SendCommandLine(w, header.probeCommand, reply) == 1 && !reply.empty();
  }

  if (answered) {
    ApplyUnitAddress(w, reply);
    if (secondTry) w.catalogue.LogMessage(LogCode::kConnectingToSystem);
    w.UpdateStep = kEnable;
    w.phase.tickCountdown = 100;
    return;
  }

  w.catalogue.LogMessage(LogCode::kCannotConnectToApplication);
  // For these protocols silence does not stop the update: EnableStep goes on to send its own
  // command, and its failure ends the run. For the others the operator is asked whether the unit
  // is already in its bootloader.
  switch (header.BootLoaderProtocol) {
    case kProtocolNvm100:
    case kProtocolCommandList:
    case kProtocolRawRows:
    case kProtocolFramed8512:
      w.catalogue.LogMessage(LogCode::kRetryingConnection);
      w.UpdateStep = kEnable;
      w.phase.tickCountdown = 10;
      return;
    default:
      break;
  }
  // The null callback restarts the step timer after Yes and No alike, as both answers lead to a
  // further step.
  const int answer = AskWithBoxRule(kMbYesNo, BoxCode::kAlreadyInBootloader, nullptr);
  if (answer == 0) return;  // no box may be shown now: try again on the next tick
  if (answer == kIdYes) {
    w.catalogue.LogMessage(LogCode::kGotoBootloaderMode);
    w.UpdateStep = kReconfigure;
  } else {
    w.catalogue.LogMessage(LogCode::kCheckConnectionRs232);
    w.RecordEnd(UpdateEnd::kCancelled, LogCode::kCheckConnectionRs232);
    w.UpdateStep = kEnd;
  }
  // Ten ticks, about half a second, for ReconfigureStep to wait out after a Yes.
  w.phase.tickCountdown = 10;
}

void SerialUpdateSequencer::EnableStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  const ImageHeader& header = w.image.header();
  bool accepted = false;
  // Two attempts within one tick. The reply is declared inside the loop so that each attempt is
  // judged on its own text, and it must both arrive and satisfy AcceptEnableReply.
  for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
    std::string reply;
    accepted =
        SendCommandLine(w, header.enableCommand, reply) == 1 && AcceptEnableReply(reply, header);
  }
  if (!accepted) {
    EndWith(LogCode::kCannotEnableUpdate);
    return;
  }
  w.catalogue.LogMessage(LogCode::kStarting);
  if (header.BootLoaderProtocol == kProtocolCommandList) {
    // TextUploadStep opens the image when this flag is false, so it must be cleared before the
    // step is entered.
    w.phase.programmingStarted = false;
    w.phase.verificationStarted = false;
    w.UpdateStep = kTextUpload;
  } else {
    w.UpdateStep = kReboot;
  }
  w.phase.tickCountdown = 100;
}

void SerialUpdateSequencer::RebootStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  const ImageHeader& header = w.image.header();
  std::string reply;
  const bool sent = SendCommandLine(w, header.rebootCommand, reply) == 1;
  w.catalogue.LogMessage(LogCode::kRebootingSystem);
  const bool accepted = sent && AcceptEnableReply(reply, header);
  // A refused or unanswered reboot is not fatal here, and the update goes on to ReconfigureStep.
  // The direct way to the pod loader is kept for an accepted reboot under kProtocolNvm150. If that
  // reboot is refused, the route is ReconfigureStep, then BootloaderVersionStep, which ends the
  // update because the protocol is not a framed one.
  w.UpdateStep =
      accepted && header.BootLoaderProtocol == kProtocolNvm150 ? kNvmLoaderFirst : kReconfigure;
  w.phase.tickCountdown = 50;  // about 2.5 s for the unit to restart
}

void SerialUpdateSequencer::ReconfigureStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (CountingDown()) return;
  // Reloaded before the branch because the next step waits on the same counter.
  // BootloaderVersionStep takes off one per tick, so it waits 100 ticks; RawDeviceIdStep takes off
  // two and waits 50.
  w.phase.tickCountdown = 100;
  if (w.serialPort.ConfigureLink() != 1) {
    w.catalogue.LogMessage(LogCode::kCannotResetBaudRate);
    w.UpdateStep = kEnd;
    return;
  }
  switch (w.image.header().BootLoaderProtocol) {
    case kProtocolNvm100:
      w.UpdateStep = kNvmLoaderFirst;
      break;
    case kProtocolRawRows:
      // A fresh row image for this run; RawLoadImageStep fills it later instead of making another.
      w.rowImage = MakeRowImage();
      InitRowImage(*w.rowImage);
      w.catalogue.LogMessage(LogCode::kReadingDeviceId);
      // Replaces whatever the probe left in the shared counter, so the device-ID request gets its
      // full three repeats.
      connectionRetries = 3;
      w.UpdateStep = kRawRowsFirst;
      break;
    default:
      w.UpdateStep = kBootloaderVersion;  // about 5 s before the first bootloader request
      break;
  }
}

void SerialUpdateSequencer::BootloaderVersionStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (CountingDown()) return;
  w.phase.progressValue = 0;
  if (!SpeaksFramedProtocol()) {
    EndWith(LogCode::kNoBootloaderVersionReply);
    return;
  }
  const std::uint16_t protocol = w.image.header().BootLoaderProtocol;
  // All attempts are made within this one tick. The purge before each request drops late bytes of
  // an earlier reply, which could otherwise be taken for the answer to the new one.
  for (int attempt = 0; attempt < kVersionAttempts; ++attempt) {
    w.serialPort.Purge(platform::kPurgeAll);
    FrameReply reply;
    std::int8_t major = 0;
    std::int8_t minor = 0;
    if (ExchangeFrame(w, VersionRequest(protocol), reply) == 1 &&
        ReadBootloaderVersion(protocol, reply, major, minor)) {
      w.catalogue.LogMessage(protocol == kProtocolFramed1310 ? LogCode::kBootloaderVersion1310
                                                             : LogCode::kBootloaderVersion,
                             major, minor);
      w.UpdateStep = kDeviceId;
      return;
    }
  }
  w.catalogue.LogMessage(LogCode::kNoBootloaderVersionReply);
  w.catalogue.LogMessage(LogCode::kCheckConnectionRs485);
  w.UpdateStep = kEnd;
}

void SerialUpdateSequencer::DeviceIdStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (!SpeaksFramedProtocol()) {
    EndWith(LogCode::kNoProcessorIdReply);
    return;
  }
  const ImageHeader& header = w.image.header();
  FrameReply reply;
  std::uint8_t lo = 0;
  std::uint8_t hi = 0;
  if (ExchangeFrame(w, DeviceIdRequest(header.BootLoaderProtocol), reply) != 1 ||
      !ReadDeviceIdBytes(header.BootLoaderProtocol, reply, lo, hi)) {
    EndWith(LogCode::kNoProcessorIdReply);
    return;
  }
  // The ID is compared before anything is erased. On a mismatch the step goes to
  // kRestartOldApplication, which asks the bootloader to start the application still in the unit.
  if (DeviceNumber(lo, hi) != header.deviceId) {
    w.catalogue.LogMessage(LogCode::kWrongProduct);
    w.UpdateStep = kRestartOldApplication;
    return;
  }
  w.catalogue.LogMessage(header.BootLoaderProtocol == kProtocolFramed1310
                             ? LogCode::kProcessorFound1310
                             : LogCode::kProcessorFound,
                         header.name, DeviceRevision(hi));
  // The erase starts from the image's start address, and the cleared flags make each of the three
  // phases set itself up on its first tick.
  w.phase.currentAddress = header.startAddress;
  w.phase.eraseStarted = false;
  w.phase.programmingStarted = false;
  w.phase.verificationStarted = false;
  w.UpdateStep = kErase;
  // Logged here because EraseStep calls FirstPhaseTick without a code.
  w.catalogue.LogMessage(LogCode::kErasing);
}

void SerialUpdateSequencer::EraseStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  if (FirstPhaseTick(phase.eraseStarted, kEraseFailuresAllowed)) return;
  // The qualifier is needed: inside the class the plain name finds this member, which takes no
  // arguments, and hides the namespace function. Zero means the erase needs more ticks.
  if (tervane::EraseStep(w) == 0) return;
  if (phase.phaseOk != 0) {
    w.catalogue.LogMessage(LogCode::kErasingComplete);
    w.UpdateStep = kProgram;
  } else {
    w.catalogue.LogMessage(LogCode::kErasingError);
    w.UpdateStep = kEnd;
  }
  phase.eraseStarted = false;
}

void SerialUpdateSequencer::ProgramStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  if (FirstPhaseTick(phase.programmingStarted, 1, LogCode::kProgramming)) return;
  if (tervane::ProgramStep(w) == 0) return;
  if (phase.phaseOk != 0) {
    w.catalogue.LogMessage(LogCode::kProgrammingComplete);
    // A PP unit goes straight to the run request without a verify phase. PacesExchanges depends on
    // the same test to keep such a unit at one write per tick.
    w.UpdateStep = IsPpUnit(w) ? kRunApplication : kVerify;
  } else {
    w.catalogue.LogMessage(LogCode::kProgrammingError);
    w.UpdateStep = kEnd;
  }
  phase.programmingStarted = false;
}

void SerialUpdateSequencer::VerifyStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  // Same pattern as erase and programming: one set-up tick, then a call per tick until the result
  // is not zero, then phaseOk decides.
  if (FirstPhaseTick(phase.verificationStarted, 1, LogCode::kVerifying)) return;
  if (tervane::VerifyStep(w) == 0) return;
  if (phase.phaseOk != 0) {
    w.SetProgress(100);
    w.catalogue.LogMessage(LogCode::kVerificationComplete);
    w.UpdateStep = kRunApplication;
  } else {
    w.catalogue.LogMessage(LogCode::kVerificationError);
    w.UpdateStep = kEnd;
  }
}

void SerialUpdateSequencer::RunApplicationStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // Taken before any step change below, since it decides where the method goes: kFinish after an
  // update, kEndAfterRestart when the device was the wrong one.
  const bool afterWrongDevice = w.UpdateStep == kRestartOldApplication;
  if (!SpeaksFramedProtocol()) {
    EndWith(afterWrongDevice ? LogCode::kRestartOldApplication : LogCode::kRestartingDevice);
    return;
  }
  const std::uint16_t protocol = w.image.header().BootLoaderProtocol;
  FrameReply reply;
  if (ExchangeFrame(w, RunApplicationRequest(protocol), reply) == 1) {
    w.catalogue.LogMessage(LogCode::kNeedRestartDevice);
    w.UpdateStep = afterWrongDevice ? kEndAfterRestart : kFinish;
    return;
  }
  // The request is sent once more if the first got no valid exchange. When both fail the method
  // still moves on, logging the restart message instead of an error.
  if (ExchangeFrame(w, RunApplicationRequest(protocol), reply) == 1) {
    w.UpdateStep = kEnd;
    return;
  }
  if (afterWrongDevice) {
    w.catalogue.LogMessage(LogCode::kRestartOldApplication);
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kQuitText);
    w.UpdateStep = kEndAfterRestart;
  } else {
    w.catalogue.LogMessage(LogCode::kRestartingDevice);
    w.UpdateStep = kFinish;
  }
}

void SerialUpdateSequencer::FinishStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // Has to come before kEnd, because EndStep keeps this caption and replaces any other with the
  // quit text.
  w.SetQuitCaption(CNvFirmwareUpdaterDlg::kFinishText);
  w.catalogue.LogMessage(LogCode::kUpdateComplete);
  w.RecordEnd(UpdateEnd::kCompleted);
  w.EnableStart(false);
  w.UpdateStep = kEnd;
}

// On success the image is left open, since TextUploadStep reads the command bodies from it one per
// tick. A count of zero or less is refused as an invalid format, so the upload always starts with
// at least one line to send.
std::optional<LogCode> SerialUpdateSequencer::OpenUpload(int& count) {
  CNvFirmwareUpdaterDlg& w = window_;
  if (!w.image.Open(w.imageFileName)) return LogCode::kFileCannotOpen;
  if (!w.image.ReadImageHeader()) return LogCode::kFileReadError;
  switch (w.image.ReadCommandCount(count)) {
    case FirmwareImage::CountResult::kOk:
      // An upload of nothing is no image.
      if (count > 0) return std::nullopt;
      return LogCode::kFileFormatInvalid;
    case FirmwareImage::CountResult::kReadFailed:
      return LogCode::kFileReadError;
    case FirmwareImage::CountResult::kNoCount:
      break;
  }
  return LogCode::kFileFormatInvalid;
}

void SerialUpdateSequencer::TextUploadStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  if (!phase.programmingStarted) {
    // The opening tick sends no line; it opens the image and takes the count.
    phase.programmingStarted = true;
    phase.phaseInit = true;
    w.catalogue.LogMessage(LogCode::kUpdatingNvm);
    int count = 0;
    if (const std::optional<LogCode> failure = OpenUpload(count)) {
      EndWith(*failure);
      // The progress call at the bottom also runs after a failure, so it is given a total of 1
      // rather than 0.
      uploadTotal_ = uploadRemaining_ = 1;
    } else {
      uploadTotal_ = uploadRemaining_ = count;
    }
  } else if (uploadRemaining_ == 0) {
    w.UpdateStep = kUploadDone;
  } else {
    std::string body;
    if (!w.image.ReadCommandBody(body)) {
      EndWith(LogCode::kFileReadError);
    } else {
      // Counted down before sending. With three lines the value goes 2, 1, 0, and the tick that
      // sends the third moves on to kUploadDone.
      --uploadRemaining_;
      // Every line must be stored: one the unit refuses, or keeps answering "Busy" to, ends
      // the update rather than leave a gap.
      if (SendUploadLine(w, body) != kUploadLineTaken) {
        EndWith(LogCode::kUpdateNvmError);
      } else if (uploadRemaining_ == 0) {
        w.UpdateStep = kUploadDone;
      }
    }
  }
  w.SetProgress(UploadProgress(uploadTotal_, uploadRemaining_));
}

void SerialUpdateSequencer::UploadDoneStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // The image has been open since the first upload tick and is no longer needed once the last line
  // is taken.
  w.image.Close();
  w.catalogue.LogMessage(LogCode::kUpdateComplete);
  w.RecordEnd(UpdateEnd::kCompleted);
  w.EnableStart(false);
  w.running = false;
}

}  // namespace tervane
