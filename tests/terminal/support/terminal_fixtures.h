#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace tervane::test {

// A temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A pipe that stands for stdin: the test writes the operator's lines, then may close it.
class InputPipe {
 public:
  InputPipe();
  ~InputPipe();
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  int readEnd() const { return fds_[0]; }
  void Type(const std::string& text);
  void CloseWriteEnd();

 private:
  int fds_[2] = {-1, -1};
};

// An image file the updater's reader accepts: the tool's header for `protocol`, with an
// Intel HEX end record as body.
void WriteImage(const std::string& path, int protocol, int deviceId);

// COM ports that are listed but never open (the probe then fails as with a unit switched off).
class ListedSerialPorts final : public platform::SerialPorts {
 public:
  explicit ListedSerialPorts(std::vector<platform::ComPortEntry> ports = {})
      : ports_(std::move(ports)) {}
  std::unique_ptr<platform::SerialDevice> Open(const std::string&) override { return nullptr; }
  bool List(std::vector<platform::ComPortEntry>& ports) override {
    ports = ports_;
    return true;
  }

 private:
  std::vector<platform::ComPortEntry> ports_;
};

struct ProgramResult {
  int exitStatus = -1;  // -1 when it did not end by itself in time (it is killed then)
  std::string output;   // stdout and stderr, interleaved as written
};

// Runs a program with `arguments` (argv[0] included), extra environment variables, `input`
// as its stdin (a pipe closed after it) and `cwd` as its folder ("" for ours).
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "", const std::string& cwd = "");

}  // namespace tervane::test
