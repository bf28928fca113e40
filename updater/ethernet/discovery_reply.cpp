/*
 * Cuts the text fields out of a discovery reply and turns them into UTF-8, each limited to the
 * bytes the reply really has.
 */
#include "updater/ethernet/discovery_reply.h"

#include <algorithm>

namespace tervane {
namespace {

std::string FieldText(std::span<const std::uint8_t> reply, std::size_t offset, std::size_t length) {
  if (offset >= reply.size()) return {};
  return DatagramText(reply.data(), offset, std::min(length, reply.size() - offset));
}

}  // namespace

DiscoveryReplyFields ReadDiscoveryReply(std::span<const std::uint8_t> reply) {
  using namespace discovery_reply;
  return {FieldText(reply, kNameOffset, kNameLength), FieldText(reply, kTagOffset, kTagLength),
          FieldText(reply, kMacOffset, kMacLength)};
}

// There is no size to check against here: the caller keeps `offset` + `length` inside the buffer.
std::string DatagramText(const std::uint8_t* bytes, std::size_t offset, std::size_t length) {
  std::string text;
  for (std::size_t i = offset; i < offset + length && bytes[i] != 0; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      // Bytes from 0x80 up take two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

}  // namespace tervane
