// Intel HEX input of `tervane-image pack` and the row image of the raw-byte (1094) bootloader:
// the bytes are the HEX text the packer reads. `Pack` (the tool's own entry point) parses it,
// checks its records for the row image and writes a 1094 image; when it accepts the text, the
// updater opens that image and loads it with `FirmwareImage::LoadRowImage`, then packs the rows
// (`PackRowImage`) and walks them as the programming step does (`NextUsedRow`). `SetRowWord`
// then stores the first row's words as the first-row read does, from the input's first bytes.
//
// An image the packer accepted loads without a refusal, and its rows hold exactly the words of
// the HEX file's data records (0xFFFF elsewhere).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/scratch_file.h"
#include "fuzz/support/silent_views.h"
#include "tools/image/intel_hex.h"
#include "tools/image/pack.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/core/row_image.h"

namespace {

using tervane::kRowCount;
using tervane::kRowWords;

constexpr std::uint32_t kWords = kRowCount * kRowWords;

// The words the HEX records give, by word address; 0xFFFF where they give nothing.
bool ExpectedWords(std::string_view text, std::vector<std::uint16_t>& words) {
  std::vector<tervane::image_tool::IntelHexRecord> records;
  std::string error;
  if (!tervane::image_tool::ParseIntelHex(text, records, error)) return false;
  words.assign(kWords, 0xFFFF);
  std::uint32_t base = 0;
  for (const auto& record : records) {
    if (record.type == 1) break;
    if (record.type == 2 || record.type == 4) {
      const std::uint32_t value = record.data[0] * 256u + record.data[1];
      base = record.type == 2 ? value * 16u : value << 16;
      continue;
    }
    if (record.type != 0) continue;
    const std::uint32_t first = base + record.address;
    for (std::size_t i = 0; i + 1 < record.data.size(); i += 2) {
      const std::uint32_t word = (first + static_cast<std::uint32_t>(i)) / 2;
      if (word >= kWords) std::abort();  // the packer refuses data beyond the rows
      words[word] = static_cast<std::uint16_t>(record.data[i] << 8 | record.data[i + 1]);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tervane::fuzz::FuzzInputFile input;
  static tervane::fuzz::ScratchFile image("image");
  static tervane::fuzz::SilentMessageView view;
  static tervane::MessageCatalogue catalogue(view);
  static std::unique_ptr<tervane::RowImage> rows = tervane::MakeRowImage();

  tervane::image_tool::PackOptions options;
  options.inputPath = input.Write({data, size});
  options.outputPath = image.path();
  options.protocol = tervane::kProtocolRawRows;
  options.deviceId = 0x1094;
  options.startAddress = 0;
  options.endAddress = 0xFFFF;
  options.name = "dsPIC30F";
  std::ostringstream err;
  if (tervane::image_tool::Pack(options, err) != tervane::image_tool::kExitOk) return 0;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint16_t> expected;
  if (!ExpectedWords(text, expected)) std::abort();  // packed although the text does not parse

  tervane::FirmwareImage firmware(catalogue);
  if (!firmware.Open(options.outputPath) || !firmware.ReadImageHeader()) std::abort();
  tervane::InitRowImage(*rows);
  if (firmware.LoadRowImage(*rows) != 0) std::abort();  // the packer let through a refused record

  std::uint32_t used = 0;
  for (std::uint32_t r = 0; r < kRowCount; ++r) {
    const tervane::Row& row = rows->rows[r];
    bool any = false;
    for (std::size_t c = 0; c < kRowWords; ++c) {
      if (row.words[c] != expected[r * kRowWords + c]) std::abort();
      any = any || expected[r * kRowWords + c] != 0xFFFF;
    }
    // A row with data is sent (a record of 0xFFFF words still makes its row used).
    if (any && row.empty != 0) std::abort();
    if (row.empty == 0) ++used;
  }

  tervane::PackRowImage(*rows);
  std::uint32_t cursor = 0, sent = 0;
  while (const auto* packed = tervane::NextUsedRow(cursor, *rows)) {
    const tervane::Row& row = rows->rows[cursor];
    if (row.empty != 0 || packed != &row.packed) std::abort();
    for (std::size_t k = 0; k < tervane::kRowPackedBytes / 3; ++k) {
      if ((*packed)[3 * k] != row.words[2 * k] >> 8 ||
          (*packed)[3 * k + 1] != (row.words[2 * k] & 0xFF) ||
          (*packed)[3 * k + 2] != row.words[2 * k + 1] >> 8) {
        std::abort();
      }
    }
    ++sent;
    if (++cursor > kRowCount) std::abort();
  }
  if (sent != used || cursor != kRowCount) std::abort();

  // The first-row read stores four words of text at byte positions 0 to 6 of row 0.
  const std::string_view words = text.substr(0, 16);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint16_t before = rows->rows[0].words[k];
    const std::string_view part = words.substr(std::min<std::size_t>(4 * k, words.size()), 4);
    const bool stored = tervane::SetRowWord(2 * k, *rows, part);
    if (!stored && rows->rows[0].words[k] != before) std::abort();
  }
  return 0;
}
