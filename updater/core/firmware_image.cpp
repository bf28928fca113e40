#include "updater/core/firmware_image.h"

#include <string_view>

#include "updater/core/hex_text.h"
#include "updater/core/scramble.h"

namespace tervane {
namespace {

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Exactly `width` hexadecimal digits at `pos`, the fixed fields of a record line.
bool FixedHex(std::string_view line, std::size_t pos, std::size_t width, std::uint32_t& value) {
  if (pos + width > line.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const int d = HexDigit(line[pos + i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// Matches `label` the way scanf matches its literal part (a space stands for any run of
// white space, none included), then one number as "%X" (hex) or "%d" (decimal) reads it:
// white space, a sign, for hex an optional 0x, at least one digit. Values wrap as the
// 32-bit field they go into would.
bool ScanLabelledNumber(std::string_view line, std::string_view label, bool hex,
                        std::uint32_t& value) {
  std::size_t pos = 0;
  for (char want : label) {
    if (want == ' ') {
      while (pos < line.size() && IsSpace(line[pos])) ++pos;
    } else if (pos < line.size() && line[pos] == want) {
      ++pos;
    } else {
      return false;
    }
  }
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  bool negative = false;
  if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) {
    negative = line[pos] == '-';
    ++pos;
  }
  const std::uint32_t base = hex ? 16 : 10;
  if (hex && pos + 2 < line.size() && line[pos] == '0' && (line[pos + 1] | 0x20) == 'x' &&
      HexDigit(line[pos + 2]) >= 0) {
    pos += 2;
  }
  std::uint32_t result = 0;
  std::size_t digits = 0;
  for (; pos < line.size(); ++pos, ++digits) {
    const int d = HexDigit(line[pos]);
    if (d < 0 || static_cast<std::uint32_t>(d) >= base) break;
    result = result * base + static_cast<std::uint32_t>(d);
  }
  if (digits == 0) return false;
  value = negative ? 0u - result : result;
  return true;
}

// The texts carry "\r" as backslash and r, since a line cannot hold a raw carriage return.
void ConvertBackslashR(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'r') {
      text[i] = '\r';
      text.erase(i + 1, 1);
    }
  }
}

}  // namespace

bool FirmwareImage::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "rb");
  record_.extendedAddress = 0;
  return file_ != nullptr;
}

void FirmwareImage::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  pushedBack_.clear();
  pendingLine_.reset();
}

int FirmwareImage::NextChar() {
  if (!pushedBack_.empty()) {
    const int c = static_cast<unsigned char>(pushedBack_.back());
    pushedBack_.pop_back();
    return c;
  }
  const int c = std::fgetc(file_);
  if (c != '\r') return c;
  const int next = std::fgetc(file_);
  if (next == '\n') return '\n';
  if (next != EOF) pushedBack_.push_back(static_cast<char>(next));
  return c;
}

FirmwareImage::LineResult FirmwareImage::ReadLine(std::size_t bufferSize, std::string& line) {
  line.clear();
  if (file_ == nullptr || bufferSize < 2) return LineResult::kEnd;
  while (line.size() < bufferSize - 1) {
    const int c = NextChar();
    if (c == EOF) return line.empty() ? LineResult::kEnd : LineResult::kLine;
    line.push_back(static_cast<char>(c));
    if (c == '\n') return LineResult::kLine;
  }
  // The buffer is full without a line feed. A fixed-size read would hand the rest of the line
  // over as the next line; only a line that ends the file fits. The rest is skipped, so that
  // a reader going on starts at the next line.
  int c = NextChar();
  if (c == EOF) return LineResult::kLine;
  while (c != EOF && c != '\n') c = NextChar();
  return LineResult::kTooLong;
}

FirmwareImage::LineResult FirmwareImage::ReadPlainLine(std::size_t bufferSize, std::string& plain) {
  if (pendingLine_) {
    plain = std::move(*pendingLine_);
    pendingLine_.reset();
    return LineResult::kLine;
  }
  const LineResult result = ReadLine(bufferSize, plain);
  if (result == LineResult::kLine) DescrambleLine(plain);
  return result;
}

bool FirmwareImage::ReadImageHeader() {
  std::array<std::string, kHeaderLineCount> lines;
  for (std::size_t i = 0; i < kHeaderLineCount; ++i) {
    if (ReadPlainLine(LineBufferOf(i), lines[i]) != LineResult::kLine) {
      return false;
    }
  }

  std::uint32_t value = 0;
  if (ScanLabelledNumber(lines[0], "Offset: ", true, value)) header_.startAddress = value;
  if (ScanLabelledNumber(lines[1], "End Address: ", true, value)) header_.endAddress = value;
  if (ScanLabelledNumber(lines[2], "DeviceID: ", false, value)) {
    header_.deviceId = static_cast<std::uint16_t>(value);
  }

  bool valid = true;
  std::string* const texts[] = {&header_.name, &header_.rebootCommand, &header_.probeCommand,
                                &header_.errorReply, &header_.enableCommand};
  for (std::size_t t = 0; t < kHeaderTextPrefix.size(); ++t) {
    const std::string& line = lines[3 + t];
    if (line.empty()) continue;
    const std::size_t prefix = kHeaderTextPrefix[t];
    std::string text = line.size() > prefix ? line.substr(prefix) : std::string();
    if (text.size() > kHeaderTextMax) {
      valid = false;  // cutting it would send the unit a different command
      continue;
    }
    *texts[t] = std::move(text);
  }

  if (ScanLabelledNumber(lines[8], "CommandEndCode: ", true, value)) {
    header_.commandEndCode = value;
  }
  if (ScanLabelledNumber(lines[9], "BootLoader Protocol: ", false, value)) {
    header_.BootLoaderProtocol = static_cast<std::uint16_t>(value);
  } else {
    valid = false;  // without it there is no knowing how to talk to the unit
  }
  if (!valid) return false;

  header_.commandLineEnding = header_.commandEndCode == 0xD0A ? "\r\n" : "\r";

  if (header_.BootLoaderProtocol == kProtocolFramed1310) {
    std::size_t entry = 0;
    while (entry < kDeviceTable1310.size() &&
           kDeviceTable1310[entry].deviceId != header_.deviceId) {
      ++entry;
    }
    if (entry < kDeviceTable1310.size()) {
      header_.writeBlockSize = kDeviceTable1310[entry].writeBlockSize;
      header_.eraseBlockSize = kDeviceTable1310[entry].eraseBlockSize;
    }
    if (entry >= kFirstForeignDeviceEntry) catalogue_.AskUser(kMbIconError, BoxCode::kWrongProduct);
  }
  if (header_.BootLoaderProtocol == kProtocolFramed851) {
    header_.writeBlockSize = 8;
    header_.eraseBlockSize = 64;
  }

  ConvertBackslashR(header_.rebootCommand);
  return true;
}

bool FirmwareImage::ReadRecordStart(const std::string& line, std::uint8_t& count,
                                    std::uint16_t& address, std::uint8_t& type) const {
  std::uint32_t c = 0, a = 0, t = 0;
  if (line.empty() || line[0] != ':' || !FixedHex(line, 1, 2, c) || !FixedHex(line, 3, 4, a) ||
      !FixedHex(line, 7, 2, t)) {
    return false;
  }
  count = static_cast<std::uint8_t>(c);
  address = static_cast<std::uint16_t>(a);
  type = static_cast<std::uint8_t>(t);
  return true;
}

// Decodes the data bytes and the checksum of the current record's line into `out`. False when
// the line is shorter than its byte count says, a digit is not hexadecimal, the data does not
// fit `out`, or the checksum does not hold.
bool FirmwareImage::DecodeData(const std::string& line, std::uint8_t count, std::uint16_t address,
                               std::uint8_t type, std::span<std::uint8_t> out) {
  if (count > out.size() || line.size() < 11u + 2u * count) return false;
  std::uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
  std::uint32_t byte = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!FixedHex(line, 9 + 2 * i, 2, byte)) return false;
    out[i] = static_cast<std::uint8_t>(byte);
    sum += byte;
  }
  if (!FixedHex(line, 9 + 2u * count, 2, byte)) return false;
  record_.checksum = static_cast<std::uint8_t>(byte);
  record_.computedChecksum = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  return record_.checksum == record_.computedChecksum;
}

FirmwareImage::RecordRead FirmwareImage::ReadRecordLine(std::string& line, std::uint8_t& count,
                                                        std::uint16_t& address,
                                                        std::uint8_t& type) {
  switch (ReadPlainLine(kShortLineBuffer, line)) {
    case LineResult::kEnd:
      return RecordRead::kEnd;
    case LineResult::kTooLong:
      return RecordRead::kTooLong;
    case LineResult::kLine:
      break;
  }
  return ReadRecordStart(line, count, address, type) ? RecordRead::kRecord : RecordRead::kMalformed;
}

bool FirmwareImage::TakeExtendedAddress(const std::string& line) {
  // Only bits 16 to 23 matter to these units; the first data byte is not looked at.
  std::uint32_t upper = 0;
  if (!FixedHex(line, 11, 2, upper)) return false;
  record_.extendedAddress = static_cast<std::uint8_t>(upper);
  return true;
}

void FirmwareImage::SetEndOfFile(std::uint16_t address) {
  record_.count = 0;
  record_.type = kRecordEndOfFile;
  record_.address = address;
}

int FirmwareImage::ReadNextRecord(std::span<std::uint8_t> data) {
  std::string line;
  const RecordRead read = ReadRecordLine(line, record_.count, record_.address, record_.type);
  if (read == RecordRead::kEnd) {
    SetEndOfFile(0);
    return 1;
  }
  if (read != RecordRead::kRecord) return 0;

  if (record_.type == kRecordData && header_.BootLoaderProtocol != kProtocolHid &&
      record_.FullAddress() > header_.endAddress) {
    SetEndOfFile(0);
    return 1;
  }
  if (record_.type == kRecordData) {
    return DecodeData(line, record_.count, record_.address, record_.type, data) ? 1 : 0;
  }
  if (record_.type == kRecordExtendedAddress) return TakeExtendedAddress(line) ? 1 : 0;
  return 1;
}

int FirmwareImage::ReadVerifyBlock() {
  dataLength_ = 0;
  std::string line;
  std::uint8_t count = 0, type = 0;
  std::uint16_t address = 0;
  const RecordRead read = ReadRecordLine(line, count, address, type);
  if (read == RecordRead::kEnd) {
    SetEndOfFile(0);
    return 1;
  }
  if (read != RecordRead::kRecord) return 0;
  record_.count = count;
  record_.type = type;
  record_.address = address;

  if (type == kRecordExtendedAddress) return TakeExtendedAddress(line) ? 1 : 0;
  if (type != kRecordData) return 1;

  const std::uint32_t full = record_.FullAddress();
  if (full > header_.endAddress) {
    SetEndOfFile(static_cast<std::uint16_t>(header_.endAddress));
    return 1;
  }
  if (!DecodeData(line, count, address, type, data_)) return 0;
  dataLength_ = count;
  if (full < header_.startAddress) {
    record_.type = kRecordExtendedAddress;  // the caller skips it
    return 1;
  }
  // Up to three more records join the block, as long as they carry on where it ends. A
  // record that does not (another type, a gap, the image's end) is left for the next block,
  // so that every data byte is compared exactly once.
  blockReadOk_ = true;
  for (int n = 1; n < kVerifyBlockRecords; ++n) {
    if (!JoinNextRecord(full + static_cast<std::uint32_t>(dataLength_), true)) break;
  }
  if (!blockReadOk_) return 0;
  record_.count = static_cast<std::uint8_t>(dataLength_);
  return 1;
}

int FirmwareImage::ReadProgramBlock(std::size_t blockBytes) {
  dataLength_ = 0;
  if (!ReadNextRecord(data_)) return 0;
  if (record_.type != kRecordData) return 1;
  dataLength_ = record_.count;
  const std::uint32_t full = record_.FullAddress();
  blockReadOk_ = true;
  if (full < header_.startAddress) return 1;  // skipped by the caller: join nothing to it
  while (dataLength_ < blockBytes && blockBytes <= data_.size()) {
    if (!JoinNextRecord(full + static_cast<std::uint32_t>(dataLength_), false, blockBytes)) break;
  }
  if (!blockReadOk_) return 0;
  record_.count = static_cast<std::uint8_t>(dataLength_);
  return 1;
}

bool FirmwareImage::JoinNextRecord(std::uint32_t nextAddress, bool verifying,
                                   std::size_t blockBytes) {
  blockReadOk_ = true;
  std::string line;
  std::uint8_t count = 0, type = 0;
  std::uint16_t address = 0;
  const RecordRead read = ReadRecordLine(line, count, address, type);
  if (read == RecordRead::kEnd) return false;
  if (read == RecordRead::kTooLong) {
    blockReadOk_ = false;
    return false;
  }
  const bool parsed = read == RecordRead::kRecord;
  const std::uint32_t full = record_.extendedAddress * 65536u + address;
  const bool beyondEnd =
      full > header_.endAddress && (verifying || header_.BootLoaderProtocol != kProtocolHid);
  if (!parsed || type != kRecordData || full != nextAddress || beyondEnd ||
      dataLength_ + count > blockBytes) {
    pendingLine_ = std::move(line);  // the next read takes it (and reports a bad one)
    return false;
  }
  const HexRecord block = record_;
  const bool decoded =
      DecodeData(line, count, address, type, std::span<std::uint8_t>(data_).subspan(dataLength_));
  record_ = block;
  if (!decoded) {
    // The block so far is good; the bad record fails the next read on its own.
    pendingLine_ = std::move(line);
    return false;
  }
  dataLength_ += count;
  return true;
}

int FirmwareImage::LoadRowImage(RowImage& rows) {
  std::uint32_t upper = 0;
  std::string line;
  for (;;) {
    std::uint8_t count = 0, type = 0;
    std::uint16_t address = 0;
    const RecordRead read = ReadRecordLine(line, count, address, type);
    if (read == RecordRead::kEnd) return 0;
    if (read != RecordRead::kRecord) return 2;
    record_.count = count;
    record_.address = address;
    record_.type = type;

    if (type == kRecordExtendedAddress) {
      std::uint32_t value = 0;
      if (!FixedHex(line, 9, 4, value)) return 2;
      upper = value * 65536u;
      continue;
    }
    if (type == kRecordEndOfFile) continue;
    if (type != kRecordData) return 2;

    const std::uint32_t w = (address + upper) / 2;
    if (w >= 0x100 && w < 0x700) return 1;  // the bootloader's own program memory
    std::uint32_t r = w / 64;
    if (r >= kRowCount) continue;  // beyond program memory (configuration words): not sent
    // Words are read four digits at a time; an odd count takes the checksum digits as the
    // last word's low byte, which stays within the line.
    const std::uint32_t words = (count + 1u) / 2u;
    if (line.size() < 11u + 2u * count) return 2;
    if (w + words > kRowCount * kRowWords) return 1;
    std::array<std::uint16_t, 128> values{};
    for (std::uint32_t k = 0; k < words; ++k) {
      std::uint32_t word = 0;
      if (!FixedHex(line, 9 + 4 * k, 4, word)) return 2;
      values[k] = static_cast<std::uint16_t>(word);
    }
    std::uint32_t c = w % 64;
    for (std::uint32_t k = 0; k < words; ++k) {
      rows.rows[r].words[c] = values[k];
      rows.rows[r].empty = 0;
      if (++c == kRowWords) {
        c = 0;
        ++r;
      }
    }
  }
}

FirmwareImage::RecordCheck FirmwareImage::CheckNextRecord() {
  std::string line;
  const LineResult read = ReadPlainLine(kShortLineBuffer, line);
  if (read == LineResult::kEnd) return RecordCheck::kEnd;
  dataLength_ = 0;
  if (read == LineResult::kTooLong ||
      !ReadRecordStart(line, record_.count, record_.address, record_.type) ||
      !DecodeData(line, record_.count, record_.address, record_.type, data_)) {
    return RecordCheck::kBad;
  }
  dataLength_ = record_.count;
  return RecordCheck::kGood;
}

FirmwareImage::CountResult FirmwareImage::ReadCommandCount(int& count) {
  std::string line;
  if (ReadPlainLine(kShortLineBuffer, line) != LineResult::kLine) return CountResult::kReadFailed;
  const std::size_t at = line.find("N=");
  if (at == std::string::npos) return CountResult::kNoCount;
  std::uint32_t value = 0;
  if (!ScanLabelledNumber(std::string_view(line).substr(at), "N=", false, value) ||
      static_cast<std::int32_t>(value) < 0) {
    return CountResult::kNoCount;
  }
  count = static_cast<int>(value);
  return CountResult::kOk;
}

bool FirmwareImage::ReadCommandBody(std::string& body) {
  return ReadPlainLine(kShortLineBuffer, body) == LineResult::kLine;
}

}  // namespace tervane
