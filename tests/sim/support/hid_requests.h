#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hid_bus.h"

namespace tervane::sim {

// Requests to a HID bootloader unit as the tests write them, laid out by hand so that the unit
// is checked against the report layout itself.
platform::HidReport Request(std::uint8_t command);
// A write or read block request; `data` fills the last bytes of the report.
platform::HidReport Block(std::uint8_t command, std::uint32_t address,
                          const std::vector<std::uint8_t>& data);
// `size` bytes from `seed`, each `step` more than the one before.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed, std::uint8_t step);

}  // namespace tervane::sim
