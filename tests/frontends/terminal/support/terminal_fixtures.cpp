/*
 * Gives the terminal tests an OS pipe to use as stdin and writes small image files to disk. Text
 * typed by a test waits in the pipe until the other end is read. If the pipe cannot be made, both
 * descriptors are -1, which the closing code skips.
 */
#include "tests/frontends/terminal/support/terminal_fixtures.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/image/pack.h"

namespace tervane::test {

#ifdef _WIN32
namespace {
// The CRT's names for the descriptor calls.
int close(int fd) {
  return _close(fd);
}
long write(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}
}  // namespace

InputPipe::InputPipe() {
  if (_pipe(fds_, 65536, _O_BINARY | _O_NOINHERIT) != 0) fds_[0] = fds_[1] = -1;
}
#else
InputPipe::InputPipe() {
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}
#endif

InputPipe::~InputPipe() {
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void InputPipe::Type(const std::string& text) {
  std::size_t done = 0;
  // One write may take only part of the text, so each pass goes on from the first byte not yet
  // taken.
  while (done < text.size()) {
    const auto count = write(fds_[1], text.data() + done, text.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void InputPipe::CloseWriteEnd() {
  if (fds_[1] >= 0) close(fds_[1]);
  // With -1 stored, a second call or the destructor cannot close a descriptor number that has
  // since been reused.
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
