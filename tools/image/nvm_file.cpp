/*
 * Puts a two-byte code, chosen by sub-model, in front of the bytes of an input file and writes
 * both to the output file. The sub-model and the whole input are checked before the output is
 * opened, so a refusal there leaves an earlier output file as it was. Once writing has begun, a
 * failure removes the output.
 */
#include "tools/image/nvm_file.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "tools/image/pack.h"
#include "updater/serial/nvm_valid_codes.h"

namespace tervane::image_tool {

namespace {

// The loader keeps the file size in a signed 32-bit number.
constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFF;

}  // namespace

int MakeNvmFile(int subModel, const std::string& inputPath, const std::string& outputPath,
                std::ostream& err) {
  const std::uint16_t code = NvmValidCode(subModel);
  if (code == 0) {
    err << "tervane-image: --sub-model must be 1, 2 or 3\n";
    return kExitUsage;
  }
  std::ifstream in(inputPath, std::ios::binary);
  if (!in) {
    err << "tervane-image: cannot open " << inputPath << '\n';
    return kExitInvalid;
  }
  std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    err << "tervane-image: cannot read " << inputPath << '\n';
    return kExitInvalid;
  }
  if (data.empty()) {
    err << "tervane-image: " << inputPath << " is empty\n";
    return kExitInvalid;
  }
  // The two code bytes count towards the limit, so the largest input is 0x7FFFFFFD bytes.
  if (data.size() + 2 > kMaxFileSize) {
    err << "tervane-image: " << inputPath << " is too large for the pod's loader\n";
    return kExitInvalid;
  }
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  if (!out) {
    err << "tervane-image: cannot create " << outputPath << '\n';
    return kExitInvalid;
  }
  const char codeBytes[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  out.write(codeBytes, 2);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes what is still buffered, so the stream must be tested after it to catch a late
  // write error.
  out.close();
  if (!out) {
    std::remove(outputPath.c_str());
    err << "tervane-image: cannot write " << outputPath << '\n';
    return kExitInvalid;
  }
  return kExitOk;
}

}  // namespace tervane::image_tool
