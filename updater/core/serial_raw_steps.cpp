#include "updater/core/serial_update_sequencer.h"
#include "updater/core/update_window.h"

namespace tervane {

void SerialUpdateSequencer::RawRowsStep() {
  if (window_.UpdateStep == 30) return;  // no such step
  EndWith(55);
}

}  // namespace tervane
