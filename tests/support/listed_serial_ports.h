#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_device.h"

namespace tervane::test {

// A COM map that lists `entries` but opens none of them (a probe then fails as with a unit
// switched off).
class ListedSerialPorts final : public platform::SerialPorts {
 public:
  ListedSerialPorts() = default;
  explicit ListedSerialPorts(std::vector<platform::ComPortEntry> listed)
      : entries(std::move(listed)) {}

  std::unique_ptr<platform::SerialDevice> Open(const std::string&) override { return nullptr; }
  bool List(std::vector<platform::ComPortEntry>& ports) override {
    ports = entries;
    return true;
  }

  std::vector<platform::ComPortEntry> entries;
};

}  // namespace tervane::test
