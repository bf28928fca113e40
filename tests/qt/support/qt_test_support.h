#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"

class QWidget;

namespace tervane::test {

// The one QApplication of a Qt test program, on the offscreen platform so that no display is
// needed. Created on first use and kept for the life of the program.
void EnsureQtApplication();

// A COM map with fixed entries and no port that opens.
class FakeSerialPorts final : public platform::SerialPorts {
 public:
  std::unique_ptr<platform::SerialDevice> Open(const std::string&) override { return nullptr; }
  bool List(std::vector<platform::ComPortEntry>& ports) override {
    ports = entries;
    return true;
  }

  std::vector<platform::ComPortEntry> entries;
};

// A folder of its own for a test, removed with everything in it.
class QtTempFolder {
 public:
  QtTempFolder();
  ~QtTempFolder();
  QtTempFolder(const QtTempFolder&) = delete;
  QtTempFolder& operator=(const QtTempFolder&) = delete;

  std::string Path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
};

// Writes an image file with a header for `protocol` (no records: the Start handler reads only
// the header). Fails the test when the image cannot be written.
void WriteHeaderOnlyImage(const std::string& path, int protocol);

}  // namespace tervane::test
