/*
 * Starts the serial update, lets the operator choose a port and winds the run down. SerialStart
 * goes straight to the probe when a port is already known, otherwise it opens the port dialog,
 * which PortSelectionStep serves from timer ticks. Steps pass control on through UpdateStep, and
 * EndStep releases the files and the port.
 */
#include "updater/core/serial_update_sequencer.h"

#include "updater/core/update_window.h"

namespace tervane {

void SerialUpdateSequencer::SerialStart() {
  CNvFirmwareUpdaterDlg& w = window_;
  w.image.Close();  // the image check opens it again
  CachePortList(w.serialPorts(), w.portList);

  if (w.portList.count == 0) {
    w.EnableStart(false);
    w.serialPath = true;
    w.catalogue.AskUser(kMbIconWarning, 13);
    w.ShowWindow(true);
    return;
  }

  w.EnableStart(false);
  w.running = true;
  w.serialPath = true;

  // Both 0 and -1 count as no port chosen and lead to the dialog.
  if (w.portList.chosenPort != 0 && w.portList.chosenPort != -1) {
    w.UpdateStep = kProbe;
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
    w.ShowWindow(true);
    return;
  }

  // The step timer keeps ticking in the dialog's modal run: step 23 refreshes the list, reads
  // the operator's choice and ends the dialog.
  w.UpdateStep = kPortSelection;
  w.ShowWindow(false);
  // Blocks until a tick closes the dialog, by which time PortSelectionStep has set the next
  // UpdateStep.
  if (w.comportDlg.DoModal() == kIdOk) {
    w.EnableStart(false);
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
  } else {
    w.EnableStart(false);
    w.serialPath = true;
    w.running = false;
    w.catalogue.LogMessage(55);
  }
  w.ShowWindow(true);
}

int SerialUpdateSequencer::SerialUpdateTick() {
  switch (window_.UpdateStep) {
    case kPortSelection:
      PortSelectionStep();
      break;
    case kEnd:
    case kEndAfterRestart:
      EndStep();
      break;
    default:
      break;
  }
  return 1;
}

void SerialUpdateSequencer::CloseDown() {
  if (window_.serialPort.IsConfigured()) window_.serialPort.ClosePort();
}

int SerialUpdateSequencer::AskWithBoxRule(unsigned style, std::uint16_t code,
                                          bool (*restartTimer)(int answer)) {
  // With the guard down no box is shown and 0 is returned, which is none of the button values.
  if (!boxGuard) return 0;
  boxGuard = false;
  // The timer must stop before the modal box opens, or ticks would keep running steps behind it.
  window_.KillStepTimer();
  const int answer = window_.catalogue.AskUser(style, code);
  // Without a callback the timer always restarts; with one, the answer decides.
  if (!restartTimer || restartTimer(answer)) {
    window_.SetStepTimer(CNvFirmwareUpdaterDlg::kStepPeriodMs);
  }
  return answer;
}

void SerialUpdateSequencer::EndWith(std::uint16_t code) {
  window_.catalogue.LogMessage(code);
  window_.UpdateStep = kEnd;
}

void SerialUpdateSequencer::PortSelectionStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  CComportDlg& dialog = w.comportDlg;
  // Refreshed on each tick, so the list follows ports that come and go while the dialog is open.
  RefreshPortList(w.serialPorts(), w.portList, dialog);

  switch (dialog.outcome()) {
    case CComportDlg::kPortChosen: {
      // An entry beyond the list reads as port 0, whose probe then fails with code 16.
      const int index = dialog.selectedIndex();
      w.portList.chosenPort = index >= 0 && index < kMaxListedPorts
                                  ? w.portList.numbers[static_cast<std::size_t>(index)]
                                  : 0;
      // The choice is read before the dialog is closed.
      dialog.CloseWithOutcome();
      w.UpdateStep = kProbe;
      break;
    }
    case CComportDlg::kTryLater:
    case CComportDlg::kCancelled:
      dialog.CloseWithOutcome();
      w.UpdateStep = kEnd;
      break;
    case CComportDlg::kNothingSelected:
      // The step stays at port selection, so once OK restarts the timer the operator can choose
      // again.
      AskWithBoxRule(kMbOk, 4, [](int answer) { return answer == kIdOk; });
      break;
    default:
      break;
  }
}

void SerialUpdateSequencer::EndStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  w.CloseFiles();
  // The port may never have been opened, for example after a cancelled selection.
  if (w.serialPort.IsConfigured()) w.serialPort.ClosePort();
  w.clock().Sleep(kEndSleepMs);
  w.EnableStart(false);
  // A caption already set to the finish text is kept; any other becomes the quit text.
  if (w.QuitCaption() != CNvFirmwareUpdaterDlg::kFinishText) {
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kQuitText);
  }
}

}  // namespace tervane
