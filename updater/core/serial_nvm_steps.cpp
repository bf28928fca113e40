/*
 * Ends the update as aborted as soon as this step runs.
 */
#include "updater/core/serial_update_sequencer.h"
#include "updater/core/update_window.h"

namespace tervane {

void SerialUpdateSequencer::NvmLoaderStep() {
  EndWith(55);
}

}  // namespace tervane
