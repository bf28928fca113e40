#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/event_loop.h"
#include "platform/loop_core.h"
#include "platform/win32/win32_clock.h"

namespace tervane::platform {

// The event loop of a Windows program's thread: a message loop, so that the windows and dialogs
// of the thread work while it runs (also in nested runs for modal boxes), which also waits on
// kernel handles (a port's event, a socket's event, the console, a stop request).
//
// Handles and windows are passed as void* so that this header does not pull in <windows.h>.
class Win32EventLoop final : public EventLoop {
 public:
  // What Run returns when the wait itself fails: the loop cannot wait any more.
  static constexpr int kWaitFailed = -1001;
  // At most this many handles are watched at once (one wait slot is the message queue's).
  static constexpr std::size_t kMaxHandles = 63;

  using HandleId = std::uint32_t;
  using HandleHandler = std::function<void()>;

  Win32EventLoop();
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  Clock& clock() override { return clock_; }
  TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) override;
  bool KillTimer(TimerId id) override;
  void Post(std::function<void()> call) override;
  // Windows has no descriptors to watch: always 0. Handles go through WatchHandle.
  WatchId Watch(int fd, unsigned events, WatchHandler handler) override;
  void Unwatch(WatchId id) override;
  int Run() override;
  void Quit(int code) override;
  int Depth() const override { return levels_.Depth(); }

  // Calls `handler` each time the waitable `handle` is signalled (an auto-reset event wakes it
  // once per SetEvent; a handle that stays signalled is reported on every round until it is
  // reset or unwatched). 0 when kMaxHandles are already watched.
  HandleId WatchHandle(void* handle, HandleHandler handler);
  void UnwatchHandle(HandleId id);

  // A modeless dialog whose keyboard messages go through IsDialogMessage (Tab, Enter, Escape)
  // while it exists; modal dialogs run by DialogBox handle their own.
  void AddDialog(void* hwnd);
  void RemoveDialog(void* hwnd);

 private:
  struct HandleEntry {
    void* handle = nullptr;
    std::shared_ptr<HandleHandler> handler;
  };

  Win32Clock clock_;
  TimerTable timers_;
  std::map<HandleId, HandleEntry> handles_;
  HandleId nextHandleId_ = 1;
  std::set<void*> dialogs_;
  PostedCalls posted_;
  RunLevels levels_;
  // An auto-reset event that Post and Quit set, so a wait ends for them at once.
  void* wake_ = nullptr;
};

}  // namespace tervane::platform
