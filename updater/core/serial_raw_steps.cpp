/*
 * Runs the raw-byte bootloader update as a state machine, one step per call, with UpdateStep
 * holding the place between calls. The normal path is device ID, image load, first row,
 * programming, configuration entries, reset and then kEnd. Steps that need several calls simply
 * return without changing UpdateStep. Failures log a code and go to kEnd through EndWith, while a
 * wrong device ID goes to a reset of its own first.
 */
#include "updater/core/serial_update_sequencer.h"
#include "updater/core/update_window.h"
#include "updater/serial/raw_byte_bootloader.h"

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

// Spends one retry from the shared counter; false means none are left and the caller must end the
// update.
bool SerialUpdateSequencer::RetryRawRequest() {
  if (connectionRetries == 0) return false;
  --connectionRetries;
  return true;
}

void SerialUpdateSequencer::RawDeviceIdStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // About 2.5 s for the bootloader to come up after the reboot command.
  if (w.phase.tickCountdown >= 2) {
    w.phase.tickCountdown -= 2;
    return;
  }
  // A unit the operator says is in its bootloader may be one whose last update was cut off.
  if (w.BootloaderMode() && !rawResynced_) {
    // Set before the resync so that later retries of the ID request do not repeat it.
    rawResynced_ = true;
    ResyncRawBootloader(w);
  }
  std::uint16_t deviceId = 0;
  if (ReadRawDeviceId(w, deviceId) == 1) {
    // A unit that answers with another ID is another product: it is reset at once, never
    // reported as silent.
    if (deviceId == w.image.header().deviceId) {
      w.catalogue.LogMessage(41, deviceId);
      w.UpdateStep = kRawLoadImageStep;
    } else {
      w.catalogue.LogMessage(37);
      w.UpdateStep = kRawWrongDeviceResetStep;
    }
    w.SetProgress(5);
    return;
  }
  if (!RetryRawRequest()) EndWith(38);
}

void SerialUpdateSequencer::RawLoadImageStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  int failure = 0;
  if (!w.image.Open(w.imageFileName)) {
    failure = 1;
  } else if (!w.image.ReadImageHeader()) {
    failure = 2;
  } else {
    // The table is allocated on first use and kept in the window, since programming reads it over
    // many later calls.
    if (!w.rowImage) {
      w.rowImage = MakeRowImage();
      InitRowImage(*w.rowImage);
    }
    switch (w.image.LoadRowImage(*w.rowImage)) {
      case 0:
        break;
      case 1:
        failure = 3;
        break;
      default:
        failure = 4;
        break;
    }
  }
  // Closed on success and failure alike; the rows are in memory by now.
  w.image.Close();
  if (failure != 0) {
    // The failure numbers 1 to 4 are themselves the catalogue codes of the file errors, so the
    // reason is logged before the abort line.
    w.catalogue.LogMessage(static_cast<std::uint16_t>(failure));
    EndWith(55);
    return;
  }
  w.catalogue.LogMessage(7);
  // Fresh retries for the first-row request: three failures are retried and the fourth ends the
  // update.
  connectionRetries = 3;
  w.SetProgress(10);
  w.UpdateStep = kRawFirstRowStep;
}

void SerialUpdateSequencer::RawFirstRowStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  switch (ReadFirstRow(w)) {
    case kRawFirstRowLinkInactive:
      EndWith(20);
      return;
    case kRawFirstRowFailed:
      if (!RetryRawRequest()) {
        EndWith(13);
        return;
      }
      w.clock().Sleep(kRawRowRetryDelayMs);
      return;
    case kRawFirstRowTaken:
      break;
  }
  w.catalogue.LogMessage(42);
  // Makes the first ProgramRows call set up its cursor.
  w.phase.phaseInit = true;
  w.SetProgress(20);
  w.UpdateStep = kRawProgramStep;
}

void SerialUpdateSequencer::RawProgramStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // Zero means rows are still being sent; only after that does phaseOk tell success from failure.
  if (ProgramRows(w, rawRows_) == 0) return;
  w.phase.programmingStarted = false;
  if (w.phase.phaseOk == 0) {
    EndWith(44);
    return;
  }
  w.catalogue.LogMessage(43);
  configEntriesAcked_ = 0;
  w.SetProgress(80);
  w.UpdateStep = kRawConfigStep;
}

void SerialUpdateSequencer::RawConfigStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // One entry is sent per call, so the move to the reset comes on the call after the last
  // acknowledgement.
  if (configEntriesAcked_ >= kRawConfigEntries) {
    w.phase.phaseOk = 1;
    w.phase.phaseInit = true;
    w.SetProgress(90);
    w.UpdateStep = kRawResetStep;
    return;
  }
  if (SendConfigEntry(w, configEntriesAcked_) != 1) {
    EndWith(15);
    return;
  }
  ++configEntriesAcked_;
}

void SerialUpdateSequencer::RawResetStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  ResetRawUnit(w);
  // Both reset steps share this code; UpdateStep still tells which one led here.
  if (w.UpdateStep == kRawWrongDeviceResetStep) {
    EndWith(37);
    return;
  }
  w.catalogue.LogMessage(28);
  w.SetProgress(100);
  w.UpdateStep = kEnd;
}

}  // namespace tervane
