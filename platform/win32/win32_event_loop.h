#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/event_loop.h"
#include "platform/loop_core.h"
#include "platform/win32/win32_clock.h"

namespace tervane::platform {

// The event loop of a Windows program's thread: a message loop, so that the windows and dialogs
// of the thread work while it runs (also in nested runs for modal boxes), which also waits on
// kernel handles (a port's event, a socket's event, the console, a stop request).
//
// Each round waits in MsgWaitForMultipleObjectsEx for as long as the next timer allows, then
// runs the handlers of the signalled handles, the thread's queued messages, the calls already
// posted, then at most one due timer: the order of PollEventLoop, with messages in the place of
// nothing. A WM_QUIT taken from the queue ends the outermost run: each nested run it reaches ends
// with its code and hands it on outwards.
//
// Handles and windows are passed as void* so that this header does not pull in <windows.h>.
class Win32EventLoop final : public EventLoop {
 public:
  // What Run returns when the wait itself fails: the loop cannot wait any more.
  static constexpr int kWaitFailed = -1001;
  // At most this many handles are watched at once (MAXIMUM_WAIT_OBJECTS less the slot of the
  // message queue).
  static constexpr std::size_t kMaxHandles = 63;
  // Messages taken from the queue per round at most, so that a window posting to itself cannot
  // keep timers, handles and posted calls from coming.
  static constexpr int kMessagesPerRound = 64;

  using HandleId = std::uint32_t;
  using HandleHandler = std::function<void()>;

  Win32EventLoop();
  ~Win32EventLoop() override = default;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  Clock& clock() override { return clock_; }
  TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) override;
  bool KillTimer(TimerId id) override;
  bool TickNow(TimerId id) override;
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

  bool QuitRequested() const { return levels_.QuitRequested(); }
  std::uint32_t WaitTimeoutMs(std::uint64_t now) const;
  // Waits and runs the handlers of the signalled handles and the queued messages; false when the
  // wait itself failed.
  bool WaitAndDispatch(std::uint32_t timeoutMs);
  void DispatchHandles(std::size_t first, const std::vector<void*>& waited,
                       const std::vector<HandleId>& ids, std::uint64_t round);
  void DispatchMessages();

  Win32Clock clock_;
  TimerTable timers_;
  std::map<HandleId, HandleEntry> handles_;
  HandleId nextHandleId_ = 1;
  std::set<void*> dialogs_;
  PostedCalls posted_;
  RunLevels levels_;
  // Counts waits, so a round notices that a nested run has waited (and maybe consumed the
  // signals) while one of its handlers was running.
  std::uint64_t waitRound_ = 0;
  // A WM_QUIT was taken from the queue: every run ends, innermost first, with this code.
  bool quitMessage_ = false;
  int quitMessageCode_ = 0;
};

}  // namespace tervane::platform
