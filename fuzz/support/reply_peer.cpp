/*
 * Supplies the fixed files a target reads and the far end of its serial line. An image is gathered
 * as header lines plus a body chosen by protocol and then written out. On the line, bytes collect
 * in the peer until a clock action hands them over as one request, which the handler can answer
 * through the sender, whole or in two pieces.
 */
#include "fuzz/support/reply_peer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tools/image/intel_hex.h"

namespace tervane::fuzz {

FixtureFolder::FixtureFolder() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  path_ = std::string(base) + "/tervane-fuzz-fixture." + std::to_string(getpid());
  std::filesystem::create_directories(path_);
}

FixtureFolder::~FixtureFolder() {
  std::error_code ignored;
  // The error-code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string FixtureFolder::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

void PackFixtureImage(const std::string& path, const image_tool::PackOptions& options,
                      const std::vector<std::pair<std::uint32_t, std::uint8_t>>& firmware,
                      const std::string& commands) {
  std::string error;
  std::vector<std::string> lines;
  if (!image_tool::BuildHeaderLines(options, lines, error)) std::abort();
  std::vector<std::string> body;
  switch (image_tool::BodyKindOf(options.protocol)) {
    case image_tool::BodyKind::kCommandList:
      if (!image_tool::BuildCommandList(commands, body, error)) std::abort();
      break;
    case image_tool::BodyKind::kHexRecords: {
      // Runs of consecutive addresses in records of up to 16 bytes, a type-04 record wherever
      // the upper 16 address bits change.
      std::vector<image_tool::IntelHexRecord> records;
      std::uint32_t upper = 0;
      for (std::size_t i = 0; i < firmware.size();) {
        const std::uint32_t first = firmware[i].first;
        // `upper` starts at 0, so bytes below 0x10000 need no type-04 record at first. Addresses
        // 0x1FFFF and 0x20000 give upper 1, a one-byte record at 0xFFFF, then upper 2 and a record
        // at 0.
        if ((first >> 16) != upper) {
          upper = first >> 16;
          records.push_back(
              {4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}});
        }
        image_tool::IntelHexRecord record{0, static_cast<std::uint16_t>(first), {}};
        // A gap in the addresses, a full record or a new upper half ends the run. The first byte
        // meets every condition, so each outer pass advances `i`.
        for (std::uint32_t next = first;
             i < firmware.size() && firmware[i].first == next &&
             record.data.size() < image_tool::kImageRecordBytes && (next >> 16) == upper;
             ++i, ++next) {
          record.data.push_back(firmware[i].second);
        }
        records.push_back(record);
      }
      int dropped = 0;
      if (!image_tool::ConvertForImage(records, body, dropped, error)) std::abort();
      break;
    }
    case image_tool::BodyKind::kNone:
      break;
  }
  lines.insert(lines.end(), body.begin(), body.end());
  if (!image_tool::WriteImageFile(path, lines, error)) std::abort();
}

void SendAnswer(const platform::VirtualSerialPeer::Sender& send, std::vector<std::uint8_t> answer,
                std::uint32_t delayMs, bool inTwoParts) {
  if (inTwoParts && answer.size() > 1) {
    const auto half = static_cast<std::ptrdiff_t>(answer.size() / 2);
    // The tail is copied out before the resize drops it; the delays, not the order of the calls,
    // put it second. Of 5 bytes, 2 land at `delayMs` and 3 land 30 ms later.
    send(std::vector<std::uint8_t>(answer.begin() + half, answer.end()), delayMs + 30);
    answer.resize(answer.size() / 2);
  }
  send(std::move(answer), delayMs);
}

void RequestSerialPeer::OnBytes(const std::uint8_t* data, std::size_t size, std::uint64_t) {
  pending_.insert(pending_.end(), data, data + size);
  // One action serves all bytes that arrive before it runs; it captures `this`, so the peer must
  // outlive it.
  if (scheduled_) return;
  scheduled_ = true;
  // Due one millisecond on: writes of flow-controlled output run what is due now, and they
  // must not cut a request in two.
  clock_.ScheduleAfter(1, [this] {
    // The flag and the buffer are reset before the handler runs, so bytes arriving during it start
    // a new request.
    scheduled_ = false;
    std::vector<std::uint8_t> request;
    request.swap(pending_);
    if (sender_ && onRequest_) onRequest_(request, sender_);
  });
}

}  // namespace tervane::fuzz
