// Image files: the bytes are a whole image file as the updater opens it. Each input goes through
// `tervane-image info` (header and every record checked) and through each of the updater's
// readers in turn: programming records, read-back blocks, program blocks, the row image and the
// 485 command list. A reader that stops advancing is a finding.

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/silent_views.h"
#include "tools/image/inspect.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/core/row_image.h"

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

  for (int reader = 0; reader < 5; ++reader) {
    FirmwareImage image(catalogue);
    if (!image.Open(path) || !image.ReadImageHeader()) break;
    auto more = [&image](int result) {
      return result == 1 && image.record().type != kRecordEndOfFile;
    };
    switch (reader) {
      case 0:
        ReadAll(size, [&] { return more(image.ReadNextRecord()); });
        break;
      case 1:
        ReadAll(size, [&] { return more(image.ReadVerifyBlock()); });
        break;
      case 2:
        ReadAll(size, [&] { return more(image.ReadProgramBlock(64)); });
        break;
      case 3: {
        auto rows = tervane::MakeRowImage();
        tervane::InitRowImage(*rows);
        if (image.LoadRowImage(*rows) == 0) tervane::PackRowImage(*rows);
        break;
      }
      case 4: {
        int count = 0;
        if (image.ReadCommandCount(count) != FirmwareImage::CountResult::kOk) break;
        std::string body;
        ReadAll(size, [&] { return image.ReadCommandBody(body); });
        break;
      }
    }
  }
  return 0;
}
