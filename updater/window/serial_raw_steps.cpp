/*
 * Runs the raw-row part of the serial update: check the device ID, load the image into rows, read
 * the first row, program, send the configuration entries and reset the unit. RawRowsStep picks the
 * handler from UpdateStep, and the handler sets the next step or leaves it unchanged to be called
 * again on the next tick. The row image, the row cursor and the count of acknowledged entries
 * carry the work from tick to tick. A unit with the wrong ID skips straight to the reset.
 */
#include "updater/serial/raw_byte_bootloader.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace tervane {

void SerialUpdateSequencer::RawRowsStep() {
  switch (window_.UpdateStep) {
    case kRawDeviceIdStep:
      RawDeviceIdStep();
      break;
    case kRawLoadImageStep:
      RawLoadImageStep();
      break;
    case kRawFirstRowStep:
      RawFirstRowStep();
      break;
    case kRawProgramStep:
      RawProgramStep();
      break;
    case kRawConfigStep:
      RawConfigStep();
      break;
    case kRawResetStep:
    case kRawWrongDeviceResetStep:
      RawResetStep();
      break;
    default:  // 30 is no step
      break;
  }
}

// A counter of 3 allows four requests: three failures bring it to 0 and return true, the fourth
// finds 0 and returns false. The caller then ends the update.
bool SerialUpdateSequencer::RetryRawRequest() {
  if (connectionRetries == 0) return false;
  --connectionRetries;
  return true;
}

void SerialUpdateSequencer::RawDeviceIdStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // About 2.5 s for the bootloader to come up after the reboot command.
  if (w.phase.tickCountdown >= 2) {
    // ReconfigureStep leaves 100 here; taking two off per tick makes that 50 ticks of 50 ms.
    w.phase.tickCountdown -= 2;
    return;
  }
  // A unit the operator says is in its bootloader may be one whose last update was cut off.
  if (w.BootloaderMode() && !rawResynced_) {
    // Set before the call, so that repeated ID requests do not resync again.
    rawResynced_ = true;
    ResyncRawBootloader(w);
  }
  std::uint16_t deviceId = 0;
  if (ReadRawDeviceId(w, deviceId) == 1) {
    // A unit that answers with another ID is another product: it is reset at once, never
    // reported as silent.
    if (deviceId == w.image.header().deviceId) {
      w.catalogue.LogMessage(LogCode::kFoundId, deviceId);
      w.UpdateStep = kRawLoadImageStep;
    } else {
      w.catalogue.LogMessage(LogCode::kWrongProduct);
      w.UpdateStep = kRawWrongDeviceResetStep;
    }
    w.SetProgress(5);
    return;
  }
  if (!RetryRawRequest()) EndWith(LogCode::kNoProcessorIdReply);
}

void SerialUpdateSequencer::RawLoadImageStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  std::optional<LogCode> failure;
  if (!w.image.Open(w.imageFileName)) {
    failure = LogCode::kFileCannotOpen;
  } else if (!w.image.ReadImageHeader()) {
    failure = LogCode::kFileCannotReadHeader;
  } else {
    // ReconfigureStep has normally made the row image already; it is made here just when there is
    // none.
    if (!w.rowImage) {
      w.rowImage = MakeRowImage();
      InitRowImage(*w.rowImage);
    }
    switch (w.image.LoadRowImage(*w.rowImage)) {
      case 0:
        break;
      case 1:
        failure = LogCode::kFileInvalidAddress;
        break;
      default:
        failure = LogCode::kFileInvalidDataType;
        break;
    }
  }
  // Failures are collected in a local instead of returning at once, so that the file is closed on
  // every path.
  w.image.Close();
  if (failure) {
    // The specific reason is logged first; EndWith then logs and records the general abort code.
    w.catalogue.LogMessage(*failure);
    EndWith(LogCode::kUpdateAborted);
    return;
  }
  w.catalogue.LogMessage(LogCode::kReadingFileDone);
  // Step 27 gets its own allowance, whatever step 25 used up.
  connectionRetries = 3;
  w.SetProgress(10);
  w.UpdateStep = kRawFirstRowStep;
}

void SerialUpdateSequencer::RawFirstRowStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  switch (ReadFirstRow(w)) {
    case kRawFirstRowLinkInactive:
      EndWith(LogCode::kSerialPortInactive);
      return;
    case kRawFirstRowFailed:
      if (!RetryRawRequest()) {
        EndWith(LogCode::kSendReadPmDataFailed);
        return;
      }
      w.clock().Sleep(kRawRowRetryDelayMs);
      return;
    case kRawFirstRowTaken:
      break;
  }
  w.catalogue.LogMessage(LogCode::kProgramming);
  // Asks ProgramRows to set up its cursor; this path does not go through FirstPhaseTick.
  w.phase.phaseInit = true;
  w.SetProgress(20);
  w.UpdateStep = kRawProgramStep;
}

void SerialUpdateSequencer::RawProgramStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // Zero means rows are left: the step stays and rawRows_ keeps the place for the next tick.
  if (ProgramRows(w, rawRows_) == 0) return;
  w.phase.programmingStarted = false;
  if (w.phase.phaseOk == 0) {
    EndWith(LogCode::kProgrammingError);
    return;
  }
  w.catalogue.LogMessage(LogCode::kProgrammingComplete);
  configEntriesAcked_ = 0;
  w.SetProgress(80);
  w.UpdateStep = kRawConfigStep;
}

void SerialUpdateSequencer::RawConfigStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // One entry goes out per call, and the count doubles as the index of the next. The call after
  // the last acknowledged entry sends nothing and moves on to the reset.
  if (configEntriesAcked_ >= kRawConfigEntries) {
    w.phase.phaseOk = 1;
    w.phase.phaseInit = true;
    w.SetProgress(90);
    w.UpdateStep = kRawResetStep;
    return;
  }
  // There is no retry here: one entry without acknowledgement ends the update.
  if (SendConfigEntry(w, configEntriesAcked_) != 1) {
    EndWith(LogCode::kSendCmCommandError);
    return;
  }
  ++configEntriesAcked_;
}

void SerialUpdateSequencer::RawResetStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  ResetRawUnit(w);
  // Both steps reset the unit first. Step 25 merely logged the wrong product, so EndWith is what
  // records it as the reason for the end.
  if (w.UpdateStep == kRawWrongDeviceResetStep) {
    EndWith(LogCode::kWrongProduct);
    return;
  }
  w.catalogue.LogMessage(LogCode::kRebootingSystem);
  w.SetProgress(100);
  // This path's last word is "Rebooting System!": a unit reset after every row is its success.
  w.RecordEnd(UpdateEnd::kCompleted);
  w.UpdateStep = kEnd;
}

}  // namespace tervane
