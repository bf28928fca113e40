// Image files: the bytes are a whole image file as the updater opens it. Each input goes through
// `tervane-image info` (header and every record checked), then through the reader the header's
// protocol selects in the updater: program blocks and then read-back blocks for the framed
// bootloaders, the row image for the raw-byte bootloader, the memory image for HID, the command
// list for 485, records one by one otherwise. A reader that stops advancing is a finding.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/silent_views.h"
#include "tools/image/inspect.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/core/row_image.h"
#include "updater/hid/hid_boot_device.h"
#include "updater/hid/hid_reports.h"

namespace {

using tervane::FirmwareImage;
using tervane::kRecordEndOfFile;

// Reads until the reader reports the end or a bad record; more calls than the file has bytes
// means it no longer moves on.
template <typename ReadOne>
void ReadAll(std::size_t size, ReadOne readOne) {
  for (std::size_t calls = 0; readOne(); ++calls) {
    if (calls > size + 2) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervane::fuzz::FuzzInputFile file;
  static tervane::fuzz::SilentMessageView view;
  static tervane::MessageCatalogue catalogue(view);
  const std::string& path = file.Write({data, size});

  std::ostringstream out, err;
  tervane::image_tool::Info(path, out, err);

  FirmwareImage image(catalogue);
  if (!image.Open(path) || !image.ReadImageHeader()) return 0;
  const tervane::ImageHeader& header = image.header();
  auto more = [&image](int result) {
    return result == 1 && image.record().type != kRecordEndOfFile;
  };
  switch (header.BootLoaderProtocol) {
    case tervane::kProtocolFramed851:
    case tervane::kProtocolFramed8512:
    case tervane::kProtocolFramed1310: {
      const std::size_t block = std::max<std::size_t>(header.writeBlockSize, 16);
      ReadAll(size, [&] { return more(image.ReadProgramBlock(block)); });
      // The read-back pass starts again after the header.
      if (!image.Open(path) || !image.ReadImageHeader()) break;
      ReadAll(size, [&] { return more(image.ReadVerifyBlock()); });
      break;
    }
    case tervane::kProtocolRawRows: {
      // 120 KiB: made once, set back to empty for each input as an update does.
      static const auto rows = tervane::MakeRowImage();
      tervane::InitRowImage(*rows);
      if (image.LoadRowImage(*rows) != 0) break;
      tervane::PackRowImage(*rows);
      std::uint32_t row = 0;
      for (; tervane::NextUsedRow(row, *rows) != nullptr; ++row) {
      }
      break;
    }
    case tervane::kProtocolHid: {
      // The unit tells its bytes per address in its query reply; here the device ID's low bit
      // stands in for it.
      const std::uint8_t perAddress = (header.deviceId & 1) != 0 ? 2 : 1;
      const std::uint64_t bytes =
          tervane::HidMemoryImageBytes(header.startAddress, header.endAddress, perAddress);
      if (bytes == 0 || bytes > tervane::kHidMemoryImageLimit) break;
      std::vector<std::uint8_t> memory;
      tervane::BuildHidMemoryImage(image, header.startAddress, header.endAddress, perAddress,
                                   memory);
      break;
    }
    case tervane::kProtocolCommandList: {
      int count = 0;
      if (image.ReadCommandCount(count) != FirmwareImage::CountResult::kOk) break;
      std::string body;
      ReadAll(size, [&] { return image.ReadCommandBody(body); });
      break;
    }
    default:
      ReadAll(size, [&] { return more(image.ReadNextRecord()); });
      break;
  }
  return 0;
}
