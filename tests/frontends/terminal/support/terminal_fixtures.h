#pragma once

#include <string>

#ifdef _WIN32
#include "platform/win32/win32_event_loop.h"
#else
#include "platform/posix/poll_event_loop.h"
#endif

namespace tervane::test {

// The loop the terminal programs run on, which hears the operator's input.
#ifdef _WIN32
using RealEventLoop = platform::Win32EventLoop;
#else
using RealEventLoop = platform::PollEventLoop;
#endif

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

}  // namespace tervane::test
