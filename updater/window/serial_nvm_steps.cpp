/*
 * Runs steps 13 to 20 of the serial update, in which a pod is attached, identified, erased, loaded
 * with the data file and validated. One call of NvmLoaderStep does the work of the current
 * UpdateStep and picks the next, so the order of the steps lives in that number. What early steps
 * find out, such as sub-model, file size and free bytes, stays in the window's nvm state for later
 * ones. Erase and transfer span several ticks, the rest take one.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "updater/serial/nvm_loader.h"
#include "updater/serial/nvm_valid_codes.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace tervane {

namespace {

enum NvmStep : std::uint16_t {
  kAttach = 13,
  kVersion = 14,
  kDataFileCheck = 15,
  kMemorySize = 16,
  kEraseSectors = 17,
  kTransfer = 18,
  kValidate = 19,
  kDone = 20,
};

LogCode SubModelCode(int subModel) {
  switch (subModel) {
    case 3:
      return LogCode::kPodSubModelDspa5Plus;
    case 2:
      return LogCode::kPodSubModelDspa5;
    case 1:
      return LogCode::kPodSubModelDspax;
    default:
      return LogCode::kPodSubModelUnknown;
  }
}

// Step 15: the data file named by the image's name field, opened relative to the current
// folder and kept open for the erase and the transfer. 0 when it is the file for the pod's
// sub-model, else the code to end with (each names the file).
std::optional<LogCode> CheckDataFile(CNvFirmwareUpdaterDlg& w) {
  const std::string& name = w.image.header().name;
  if (!ReopenNvmFile(w)) return LogCode::kCannotOpenImageFile;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(name, error);
  // The loader counts the file in signed 32-bit numbers: a larger file has no size it can use.
  if (error || size > static_cast<std::uintmax_t>(INT32_MAX)) return LogCode::kCannotGetImageSize;
  std::uint8_t code[2] = {};
  if (std::fread(code, 1, 2, w.nvmFile) != 2) return LogCode::kPodDataFormatIncorrect;
  // The file starts with a 16-bit code, low byte first: bytes 0x34 0x12 give 0x1234. It is
  // compared with the code for nvm.subModel, so step 14 has to read the sub-model before this
  // check runs.
  if ((code[0] | code[1] << 8) != NvmValidCode(w.nvm.subModel)) {
    return LogCode::kPodDataFormatIncorrect;
  }
  // The cast cannot overflow, as the size was held to INT32_MAX above. Step 16 compares this value
  // with the free bytes.
  w.nvm.fileSize = static_cast<std::int32_t>(size);
  return std::nullopt;
}

}  // namespace

// PacesExchanges asks here about step numbers it does not list itself. Going from 17 to 18
// therefore calls NextExchangeNow, while going from 18 to 19 does not.
bool SerialUpdateSequencer::NvmPacesExchanges(std::uint16_t step) {
  return step == kEraseSectors || step == kTransfer;
}

void SerialUpdateSequencer::NvmLoaderStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  NvmLoaderState& nvm = w.nvm;
  switch (w.UpdateStep) {
    case kAttach:
      if (!AttachPod(w)) {
        EndWith(LogCode::kNoReplyFromPod);
        return;
      }
      w.catalogue.LogMessage(LogCode::kConnectedToPod);
      w.UpdateStep = kVersion;
      break;
    case kVersion:
      if (!ReadPodVersion(w)) {
        EndWith(LogCode::kSubModelUnknownAborting);
        return;
      }
      w.catalogue.LogMessage(SubModelCode(nvm.subModel));
      w.UpdateStep = kDataFileCheck;
      break;
    case kDataFileCheck:
      if (const std::optional<LogCode> failure = CheckDataFile(w)) {
        w.catalogue.LogMessage(*failure, w.image.header().name);
        w.UpdateStep = kEnd;
        return;
      }
      w.catalogue.LogMessage(LogCode::kPodDataFormatMatch);
      w.UpdateStep = kMemorySize;
      break;
    case kMemorySize:
      if (!ReadPodMemorySize(w)) {
        EndWith(LogCode::kPodFlashSizeUnknown);
        return;
      }
      // An exact fit passes: 4096 free bytes take a 4096-byte file, 4095 do not.
      if (nvm.freeBytes < nvm.fileSize) {
        w.catalogue.LogMessage(LogCode::kPodSpaceInsufficient, nvm.fileSize, nvm.freeBytes);
        w.UpdateStep = kEnd;
        return;
      }
      w.catalogue.LogMessage(LogCode::kPodSpaceVerified);
      // Logged here because step 17 calls FirstPhaseTick without a code.
      w.catalogue.LogMessage(LogCode::kPodErasing);
      // FirstPhaseTick sets a phase up when its flag is false; a flag left true would make the
      // phase start without a fresh cursor and failure allowance.
      phase.eraseStarted = false;
      phase.programmingStarted = false;
      phase.verificationStarted = false;
      w.UpdateStep = kEraseSectors;
      break;
    case kEraseSectors:
      if (FirstPhaseTick(phase.eraseStarted, kEraseFailuresAllowed)) return;
      // Zero means the erase is still under way: UpdateStep stays at 17 and the next tick calls
      // again.
      if (EraseSectors(w) == 0) return;
      phase.eraseStarted = false;
      // phaseOk began as the failure allowance; zero at the end of the phase is the verdict that
      // it failed.
      if (phase.phaseOk == 0) {
        EndWith(LogCode::kErasingError);
        return;
      }
      w.catalogue.LogMessage(LogCode::kErasingComplete);
      w.UpdateStep = kTransfer;
      break;
    case kTransfer:
      if (FirstPhaseTick(phase.programmingStarted, 1, LogCode::kProgramming)) return;
      if (TransferImage(w) == 0) return;
      phase.programmingStarted = false;
      if (phase.phaseOk == 0) {
        EndWith(LogCode::kProgrammingError);
        return;
      }
      w.catalogue.LogMessage(LogCode::kProgrammingComplete);
      w.UpdateStep = kValidate;
      // Logged one step early, so that the message is out before the tick that calls
      // ValidateAndLoad.
      w.catalogue.LogMessage(LogCode::kValidating);
      break;
    case kValidate:
      if (!ValidateAndLoad(w)) {
        EndWith(LogCode::kVerificationError);
        return;
      }
      w.catalogue.LogMessage(LogCode::kVerificationComplete);
      w.UpdateStep = kDone;
      break;
    case kDone:
      w.catalogue.LogMessage(LogCode::kOperatorMustRestart);
      w.catalogue.LogMessage(LogCode::kUpdateComplete);
      w.RecordEnd(UpdateEnd::kCompleted);
      // EndStep leaves this caption alone but replaces others with the quit text, so it must be
      // set before the end step runs.
      w.SetQuitCaption(CNvFirmwareUpdaterDlg::kFinishText);
      w.UpdateStep = kEnd;
      break;
    default:
      break;
  }
}

}  // namespace tervane
