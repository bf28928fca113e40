/*
 * Supplies terminal tests with a pipe in place of stdin and with a small packed image file.
 */
#include "tests/terminal/support/terminal_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include "tools/image/pack.h"

namespace tervane::test {

InputPipe::InputPipe() {
  // Both ends become -1 on failure, the value that the destructor and CloseWriteEnd skip.
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

InputPipe::~InputPipe() {
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void InputPipe::Type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take just part of the text, so the next one goes on from done.
    const ssize_t count = write(fds_[1], text.data() + done, text.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void InputPipe::CloseWriteEnd() {
  if (fds_[1] >= 0) close(fds_[1]);
  // Forgetting the number keeps the destructor from closing it again, when another file may
  // already have it.
  fds_[1] = -1;
}

void WriteImage(const std::string& path, int protocol, int deviceId) {
  image_tool::PackOptions options;
  options.protocol = static_cast<std::uint32_t>(protocol);
  options.deviceId = static_cast<std::uint32_t>(deviceId);
  options.startAddress = 0;
  options.endAddress = 0x7FF;
  options.name = "PIC";
  options.probe = "vv";
  options.enable = "en";
  options.reboot = "rb";
  std::vector<std::string> lines;
  std::string error;
  if (!image_tool::BuildHeaderLines(options, lines, error)) return;
  lines.push_back(":00000001FF");
  image_tool::WriteImageFile(path, lines, error);
}

}  // namespace tervane::test
