#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tervane {

// Where an application's answer to the broadcast discovery query holds its fields: the unit's
// name, its tag and its MAC address as text, each padded or cut to its length.
namespace discovery_reply {
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameLength = 5;
inline constexpr std::size_t kTagOffset = 6;
inline constexpr std::size_t kTagLength = 4;
inline constexpr std::size_t kMacOffset = 12;
inline constexpr std::size_t kMacLength = 17;
}  // namespace discovery_reply

// A discovery reply's fields as the programs show them (see DatagramText).
struct DiscoveryReplyFields {
  std::string name;
  std::string tag;
  std::string mac;
};

// The fields of one reply as the discovery socket keeps it; bytes past the end of `reply` read
// as zero, so a short reply gives short or empty fields.
DiscoveryReplyFields ReadDiscoveryReply(std::span<const std::uint8_t> reply);

// A text field of a datagram as the dialog shows it: `length` bytes from `offset` up to the
// first zero byte, each byte the Latin-1 character of its value.
std::string DatagramText(const std::uint8_t* bytes, std::size_t offset, std::size_t length);

}  // namespace tervane
