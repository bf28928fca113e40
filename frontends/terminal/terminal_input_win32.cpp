#include <io.h>
#include <windows.h>

#include <mutex>
#include <thread>
#include <utility>

#include "frontends/terminal/terminal_input.h"
#include "platform/win32/win32_event_loop.h"

namespace tervane::terminal {

// What the reading thread shares with the input. It outlives the input when the thread is still
// blocked in a read as the program ends.
struct TerminalInput::Reader {
  std::mutex lock;
  std::string arrived;
  bool ended = false;
  // Manual-reset: set while something has arrived (or the input has ended) and not been taken.
  HANDLE ready = nullptr;

  ~Reader() {
    if (ready != nullptr) CloseHandle(ready);
  }
};

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// A template, so that it need not name the input's private Reader.
template <typename SharedReader>
void ReadInput(SharedReader reader, HANDLE source) {
  const bool console = IsConsole(source);
  for (;;) {
    char chunk[4096];
    DWORD count = 0;
    const BOOL ok = ReadFile(source, chunk, sizeof chunk, &count, nullptr);
    // Ctrl+C ends a console read with nothing read: the input goes on.
    if (!ok && console && GetLastError() == ERROR_OPERATION_ABORTED) continue;
    std::lock_guard<std::mutex> hold(reader->lock);
    if (ok && count > 0) {
      reader->arrived.append(chunk, count);
    } else {
      // A pipe's writer closed it (ERROR_BROKEN_PIPE), a file ended, or the read failed.
      reader->ended = true;
    }
    SetEvent(reader->ready);
    if (reader->ended) return;
  }
}

}  // namespace

std::shared_ptr<TerminalInput::Reader> TerminalInput::Start() {
  if (reader_) return reader_;
  auto reader = std::make_shared<Reader>();
  reader->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE source = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (reader->ready == nullptr || source == INVALID_HANDLE_VALUE) {
    reader->ended = true;
    if (reader->ready != nullptr) SetEvent(reader->ready);
  } else {
    // The input is read only once someone asks for it, so an update that asks nothing leaves
    // the console's input alone. The thread is left blocked in its read at the end.
    std::thread(ReadInput<std::shared_ptr<Reader>>, reader, source).detach();
  }
  reader_ = reader;
  return reader_;
}

platform::EventLoop::WatchId TerminalInput::Watch(platform::EventLoop& loop,
                                                  std::function<void()> handler) {
  auto* win32Loop = dynamic_cast<platform::Win32EventLoop*>(&loop);
  if (win32Loop == nullptr) return 0;
  return win32Loop->WatchHandle(Start()->ready, std::move(handler));
}

void TerminalInput::Unwatch(platform::EventLoop& loop, platform::EventLoop::WatchId id) {
  if (auto* win32Loop = dynamic_cast<platform::Win32EventLoop*>(&loop))
    win32Loop->UnwatchHandle(id);
}

void TerminalInput::ReadAvailable() {
  if (ended_) return;
  const std::shared_ptr<Reader> reader = Start();
  std::lock_guard<std::mutex> hold(reader->lock);
  buffer_ += reader->arrived;
  reader->arrived.clear();
  if (reader->ended) {
    ended_ = true;
  } else {
    // Under the lock, so that what the thread adds next sets it again.
    ResetEvent(reader->ready);
  }
}

TerminalInput::Wait TerminalInput::WaitLine(std::string& line) {
  for (;;) {
    if (NextLine(line)) return Wait::kLine;
    if (ended_) return Wait::kEnd;
    const std::shared_ptr<Reader> reader = Start();
    // The stop request first: of two signalled handles the wait names the first.
    HANDLE waited[2] = {static_cast<HANDLE>(interruptEvent_), reader->ready};
    const DWORD first = interruptEvent_ != nullptr ? 0 : 1;
    const DWORD result = WaitForMultipleObjects(2 - first, waited + first, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 && first == 0) return Wait::kInterrupted;
    if (result == WAIT_FAILED) {
      ended_ = true;
      continue;
    }
    ReadAvailable();
  }
}

}  // namespace tervane::terminal
