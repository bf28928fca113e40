#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "updater/core/message_catalogue.h"
#include "updater/core/row_image.h"

namespace tervane {

// Bootloader protocol numbers of the image header; each selects a transport and a protocol.
enum BootLoaderProtocolNumber : std::uint16_t {
  kProtocolNvm100 = 100,
  kProtocolNvm150 = 150,
  kProtocolEthernet = 180,
  kProtocolCommandList = 485,
  kProtocolFramed851 = 851,
  kProtocolRawRows = 1094,
  kProtocolFramed1310 = 1310,
  kProtocolFramed8512 = 8512,
  kProtocolHid = 8750,
};

enum HexRecordType : std::uint8_t {
  kRecordData = 0,
  kRecordEndOfFile = 1,
  kRecordExtendedAddress = 4,
};

// Line buffers of the reader, line end included: header lines 1-3, 9 and 10 use the long one,
// every other line the short one. Content is two characters shorter (extra character, LF).
inline constexpr std::size_t kLongLineBuffer = 500;
inline constexpr std::size_t kShortLineBuffer = 100;
inline constexpr std::size_t kHeaderTextMax = 19;
inline constexpr std::size_t LineBufferOf(std::size_t lineIndex) {
  return lineIndex <= 2 || lineIndex == 8 || lineIndex == 9 ? kLongLineBuffer : kShortLineBuffer;
}
inline constexpr std::size_t kHeaderLineCount = 10;
// Skipped label lengths of header lines 4 to 8 (name, reboot, probe, error reply, enable).
inline constexpr std::array<std::size_t, 5> kHeaderTextPrefix = {11, 12, 13, 16, 10};
inline constexpr std::size_t kRecordBufferSize = 200;
inline constexpr int kVerifyBlockRecords = 4;

struct ImageHeader {
  std::uint32_t startAddress = 0;
  std::uint32_t endAddress = 0;  // inclusive
  std::uint16_t deviceId = 0;
  // 8-bit texts of at most 19 characters. The name is the processor name for the framed
  // protocols and the binary image's file name for 100, 150 and 180.
  std::string name;
  std::string rebootCommand;  // "\r" in the file already turned into a carriage return
  std::string probeCommand;
  std::string errorReply;
  std::string enableCommand;
  std::uint32_t commandEndCode = 0;
  std::uint16_t BootLoaderProtocol = 0;

  // Derived when the header is read.
  std::string commandLineEnding;  // "\r\n" for end code 0xD0A, else "\r"
  std::uint32_t writeBlockSize = 0;
  std::uint32_t eraseBlockSize = 0;
};

struct HexRecord {
  std::uint8_t count = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::uint8_t checksum = 0;  // as read from the line
  std::uint8_t computedChecksum = 0;
  std::uint8_t extendedAddress = 0;  // bits 16 to 23 of the full address, from type-4 records

  std::uint32_t FullAddress() const {
    return static_cast<std::uint32_t>(extendedAddress) * 65536u + address;
  }
};

// 1310 device table: write and erase block sizes by device ID, searched in this order.
struct DeviceBlockSizes {
  std::uint16_t deviceId;
  std::uint16_t writeBlockSize;
  std::uint16_t eraseBlockSize;
};
inline constexpr std::array<DeviceBlockSizes, 11> kDeviceTable1310 = {{
    {674, 64, 64},
    {654, 128, 128},
    {665, 64, 64},
    {652, 128, 128},
    {529, 64, 1024},
    {4107, 64, 1024},
    {251, 64, 1024},
    {48, 8, 64},
    {161, 64, 64},
    {88, 8, 64},
    {633, 16, 64},
}};
// Entries from here on are devices this product's images are not meant for.
inline constexpr std::size_t kFirstForeignDeviceEntry = 7;

// The open image file of an update and what its readers last read: the header, the current
// record and the record data buffer. The update window owns one; the sequencers and protocol
// routines share it. Each reader continues where the last one stopped in the file.
class FirmwareImage {
 public:
  enum class LineResult { kLine, kEnd, kTooLong };
  enum class CountResult { kOk, kReadFailed, kNoCount };

  explicit FirmwareImage(MessageCatalogue& catalogue) : catalogue_(catalogue) {}
  ~FirmwareImage() { Close(); }
  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  // Opens the file for reading from its start, closing one already open. The file is read
  // as a text-mode read on Windows would: a CR LF pair reads as one line feed.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Reads the ten header lines into header() and derives the line ending and block sizes.
  // A numeric line that does not match its format keeps the field's value, and so does an
  // empty line. False for a file that cannot be an image: it ends before ten lines, a line
  // is longer than its buffer, a text value is longer than 19 characters, or the protocol
  // line does not read. For 1310 images of devices the product does not know, box 2 is shown
  // and reading goes on.
  bool ReadImageHeader();

  // The next record for programming. Data of a data record goes to `data`. Returns 1 with a
  // record, or with an end-of-file record at the end of the file or past the image's end
  // address (except for protocol 8750); 0 when the record's checksum does not hold, or the
  // line is too long, malformed or its data does not fit `data`.
  int ReadNextRecord(std::span<std::uint8_t> data);
  int ReadNextRecord() { return ReadNextRecord(data_); }

  // Up to four records joined into data() for a read-back comparison; dataLength() tells how
  // many bytes they carried and record() gives the block's address. Only records that carry
  // on without a gap join: an address record, the end or a gap ends the block, and that line
  // is read again by the next call, so no data is left out of the comparison. A first record
  // below the image's start is reported as type 4 (skip it). Returns 0 as ReadNextRecord does.
  int ReadVerifyBlock();

  // The next record for programming, with the data records that carry on from it without a
  // gap joined to it up to `blockBytes` (records are never split); the first record that
  // does not join is read again by the next call. dataLength() and record().count give the
  // block's size. Returns as ReadNextRecord.
  int ReadProgramBlock(std::size_t blockBytes);

  // Loads every remaining record into `rows` (words only: pack them afterwards). Returns 0
  // when loaded, 1 for an address in the bootloader's area or words running past the last
  // row (nothing of that record is stored), 2 for a record type it does not take or a line
  // that is not a record.
  int LoadRowImage(RowImage& rows);

  // Protocol 485 body: the "N=" count line right after the header, then one command body a
  // line.
  CountResult ReadCommandCount(int& count);
  bool ReadCommandBody(std::string& body);

  // The next record line checked in full, data and checksum, whatever its type or address;
  // for tools that look at a whole file. Leaves record() and data() as decoded.
  enum class RecordCheck { kGood, kBad, kEnd };
  RecordCheck CheckNextRecord();

  // One line as read, line end included, with a buffer of `bufferSize` bytes. A line too long
  // for the buffer gives kTooLong, and the next read starts after it.
  LineResult ReadLine(std::size_t bufferSize, std::string& line);
  // One line, unscrambled.
  LineResult ReadPlainLine(std::size_t bufferSize, std::string& plain);

  ImageHeader& header() { return header_; }
  const ImageHeader& header() const { return header_; }
  HexRecord& record() { return record_; }
  const HexRecord& record() const { return record_; }
  std::array<std::uint8_t, kRecordBufferSize>& data() { return data_; }
  std::size_t dataLength() const { return dataLength_; }

 private:
  int NextChar();
  bool ReadRecordStart(const std::string& line, std::uint8_t& count, std::uint16_t& address,
                       std::uint8_t& type) const;
  bool DecodeData(const std::string& line, std::uint8_t count, std::uint16_t address,
                  std::uint8_t type, std::span<std::uint8_t> out);
  void SetEndOfFile(std::uint16_t address);
  enum class RecordRead { kRecord, kEnd, kTooLong, kMalformed };
  // The next line and the count, address and type at its start.
  RecordRead ReadRecordLine(std::string& line, std::uint8_t& count, std::uint16_t& address,
                            std::uint8_t& type);
  // A type-4 record sets the extended address byte from its second data byte.
  bool TakeExtendedAddress(const std::string& line);
  // Appends the next record to the block in data() when it is data that starts at
  // `nextAddress` and fits; otherwise leaves its line for the next read. False when nothing
  // was joined; blockReadOk_ then tells whether that was for a bad line.
  bool JoinNextRecord(std::uint32_t nextAddress, bool verifying,
                      std::size_t blockBytes = kRecordBufferSize);

  MessageCatalogue& catalogue_;
  std::FILE* file_ = nullptr;
  std::string pushedBack_;                  // characters read ahead, last one first
  std::optional<std::string> pendingLine_;  // a plain line put back for the next read
  bool blockReadOk_ = true;
  ImageHeader header_;
  HexRecord record_;
  std::array<std::uint8_t, kRecordBufferSize> data_{};
  std::size_t dataLength_ = 0;
};

}  // namespace tervane
