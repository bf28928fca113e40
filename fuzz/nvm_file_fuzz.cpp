// The control pod's NVM data file, as `tervane-image nvm` writes it and as the updater takes it
// in step 15 of its loader. The first byte chooses: bits 0-1 the sub-model the tool writes the
// file for, bits 2-3 the sub-model of the pod the updater found, bit 4 whether the rest of the
// bytes are the data file itself (any file the image may name) instead of the firmware the tool
// wraps. The tool's `MakeNvmFile` writes the file; the update window's serial sequencer then
// runs its data file step (`SerialUpdateTick` at step 15), which opens the file by the image's
// name field, sizes it and checks its valid code, and for a file it takes the CRC the updater
// compares with the pod's (`DataFileCrc`) is read from it.
//
// The tool writes the valid code, low byte first, and the firmware unchanged; the step takes a
// file exactly when it begins with the pod's valid code, with its whole size; the CRC is the
// pod's over the file as the pod stores it (its first two bytes still 0xFF).

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "fuzz/support/scratch_file.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "tools/image/nvm_file.h"
#include "tools/image/pack.h"
#include "updater/serial/nvm_loader.h"
#include "updater/serial/nvm_valid_codes.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace {

using Step = tervane::SerialUpdateSequencer::Step;

// The pod's CRC, bit by bit: reflected, from 0xFFFF, no final XOR; CRC-16/MCRF4XX for the DSPA
// (sub-model 1), CRC-16/MODBUS for the DSPA5 pods.
std::uint16_t PodCrcBitwise(int subModel, const std::vector<std::uint8_t>& bytes) {
  const std::uint16_t polynomial = subModel == 1 ? 0x8408 : 0xA001;
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    crc ^= i < 2 ? 0xFF : bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ polynomial)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervane::fuzz::FuzzInputFile input;
  static tervane::fuzz::ScratchFile output("data");

  tervane::fuzz::FuzzBytes bytes(data, size);
  const std::uint8_t choice = bytes.Byte();
  const int fileSubModel = choice & 3;  // 0 is refused by the tool
  const int podSubModel = 1 + (choice >> 2 & 3) % 3;
  const bool rawFile = (choice & 0x10) != 0;
  const std::span<const std::uint8_t> rest = bytes.Rest();

  std::vector<std::uint8_t> file;
  std::string path;
  if (rawFile) {
    file.assign(rest.begin(), rest.end());
    path = input.Write(rest);
  } else {
    std::ostringstream err;
    const std::string& outputPath = output.path();
    const int status =
        tervane::image_tool::MakeNvmFile(fileSubModel, input.Write(rest), outputPath, err);
    const bool refused = fileSubModel == 0 || rest.empty();
    if ((status == tervane::image_tool::kExitOk) == refused) std::abort();
    if (refused) return 0;
    const std::uint16_t code = tervane::NvmValidCode(fileSubModel);
    file = {static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)};
    file.insert(file.end(), rest.begin(), rest.end());
    path = outputPath;
  }

  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop{clock};
  tervane::platform::VirtualSerialPorts ports{clock};
  tervane::fuzz::QuietWindowView view;
  tervane::fuzz::QuietPortDialogView dialogView;
  tervane::CNvFirmwareUpdaterDlg window{view, dialogView, loop, ports};
  window.image.header().name = path;
  window.image.header().BootLoaderProtocol = tervane::kProtocolNvm100;
  window.nvm.subModel = podSubModel;
  window.UpdateStep = 15;
  window.serialSequencer().SerialUpdateTick();

  const bool takes =
      file.size() >= 2 && (file[0] | file[1] << 8) == tervane::NvmValidCode(podSubModel);
  if (!takes) {
    if (window.UpdateStep != Step::kEnd) std::abort();
    if (!rawFile && tervane::NvmValidCode(fileSubModel) == tervane::NvmValidCode(podSubModel))
      std::abort();  // the tool's file for this pod was refused
    return 0;
  }
  if (window.UpdateStep != 16 || window.nvm.fileSize != static_cast<std::int32_t>(file.size()))
    std::abort();
  std::uint16_t crc = 0;
  if (!tervane::DataFileCrc(window, crc) || crc != PodCrcBitwise(podSubModel, file)) std::abort();
  return 0;
}
