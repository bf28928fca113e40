#pragma once

// Helpers shared by the fuzz targets: the fuzzer's bytes as a file that a reader opens by path,
// and a reader that splits the bytes into the choices and values a target needs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tervane::fuzz {

// A file that holds the current input; `path()` opens it afresh from its start, as the program
// opens an image or a configuration by name. One per target, reused for every input, removed
// when the target ends.
class FuzzInputFile {
 public:
  FuzzInputFile();
  ~FuzzInputFile();
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  // Replaces the file's contents; returns its path.
  const std::string& Write(std::span<const std::uint8_t> bytes);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Takes values off the front of the input; once it is used up every value is 0 or empty, so a
// target never reads past the input.
class FuzzBytes {
 public:
  FuzzBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::size_t remaining() const { return size_ - at_; }

  std::uint8_t Byte() { return empty() ? 0 : data_[at_++]; }
  bool Bool() { return (Byte() & 1) != 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint32_t Long() { return Word() | (static_cast<std::uint32_t>(Word()) << 16); }
  // A value in [0, count): count is at most 256.
  std::size_t Choice(std::size_t count) { return count == 0 ? 0 : Byte() % count; }

  // Up to `maxCount` bytes: a length byte, then that many bytes (fewer at the end).
  std::vector<std::uint8_t> Bytes(std::size_t maxCount) {
    const std::size_t want = std::min<std::size_t>(Byte(), maxCount);
    return Take(want);
  }
  std::string Text(std::size_t maxCount) {
    const std::vector<std::uint8_t> bytes = Bytes(maxCount);
    return std::string(bytes.begin(), bytes.end());
  }
  // Exactly `count` bytes, or what is left.
  std::vector<std::uint8_t> Take(std::size_t count) {
    count = std::min(count, remaining());
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + count);
    at_ += count;
    return bytes;
  }
  std::span<const std::uint8_t> Rest() {
    std::span<const std::uint8_t> rest(data_ + at_, remaining());
    at_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace tervane::fuzz
