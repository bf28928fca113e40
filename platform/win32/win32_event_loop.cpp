#include "platform/win32/win32_event_loop.h"

#include <windows.h>

#include <optional>
#include <utility>

namespace tervane::platform {

Win32EventLoop::Win32EventLoop() = default;

EventLoop::TimerId Win32EventLoop::SetTimer(TimerId id, std::uint32_t periodMs,
                                            TimerHandler onTick) {
  timers_.Set(id, periodMs, std::move(onTick), clock_.NowMs());
  return id;
}

bool Win32EventLoop::TickNow(TimerId id) {
  return timers_.DueNow(id, clock_.NowMs());
}

bool Win32EventLoop::KillTimer(TimerId id) {
  return timers_.Kill(id);
}

void Win32EventLoop::Post(std::function<void()> call) {
  // Only the loop's own thread posts, and a round with calls queued does not wait: nothing to
  // wake.
  posted_.Post(std::move(call));
}

EventLoop::WatchId Win32EventLoop::Watch(int /*fd*/, unsigned /*events*/,
                                         WatchHandler /*handler*/) {
  return 0;
}

void Win32EventLoop::Unwatch(WatchId /*id*/) {}

Win32EventLoop::HandleId Win32EventLoop::WatchHandle(void* handle, HandleHandler handler) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !handler) return 0;
  if (handles_.size() >= kMaxHandles) return 0;
  HandleId id = nextHandleId_++;
  if (nextHandleId_ == 0) nextHandleId_ = 1;
  handles_[id] = HandleEntry{handle, std::make_shared<HandleHandler>(std::move(handler))};
  return id;
}

void Win32EventLoop::UnwatchHandle(HandleId id) {
  handles_.erase(id);
}

void Win32EventLoop::AddDialog(void* hwnd) {
  if (hwnd != nullptr) dialogs_.insert(hwnd);
}

void Win32EventLoop::RemoveDialog(void* hwnd) {
  dialogs_.erase(hwnd);
}

void Win32EventLoop::Quit(int code) {
  levels_.Quit(code);
}

std::uint32_t Win32EventLoop::WaitTimeoutMs(std::uint64_t now) const {
  if (!posted_.empty()) return 0;
  const std::optional<std::uint64_t> due = timers_.NextDueMs();
  if (!due) return INFINITE;
  const std::uint64_t wait = *due > now ? *due - now : 0;
  // INFINITE itself would mean no time-out at all.
  return wait >= INFINITE ? INFINITE - 1 : static_cast<std::uint32_t>(wait);
}

bool Win32EventLoop::WaitAndDispatch(std::uint32_t timeoutMs) {
  std::vector<void*> waited;
  std::vector<HandleId> ids;
  waited.reserve(handles_.size());
  ids.reserve(handles_.size());
  for (const auto& [id, entry] : handles_) {
    waited.push_back(entry.handle);
    ids.push_back(id);
  }
  const DWORD count = static_cast<DWORD>(waited.size());
  const std::uint64_t round = ++waitRound_;
  // MWMO_INPUTAVAILABLE: messages left in the queue by an earlier round end the wait too, not
  // only those that arrive during it.
  const DWORD result = MsgWaitForMultipleObjectsEx(count, reinterpret_cast<HANDLE*>(waited.data()),
                                                   timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (result == WAIT_FAILED) return false;
  if (result < WAIT_OBJECT_0 + count) {
    DispatchHandles(result - WAIT_OBJECT_0, waited, ids, round);
    if (waitRound_ != round || QuitRequested()) return true;
  } else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
    // An abandoned mutex is owned by this thread now, as after a plain signal.
    DispatchHandles(result - WAIT_ABANDONED_0, waited, ids, round);
    if (waitRound_ != round || QuitRequested()) return true;
  }
  DispatchMessages();
  return true;
}

void Win32EventLoop::DispatchHandles(std::size_t first, const std::vector<void*>& waited,
                                     const std::vector<HandleId>& ids, std::uint64_t round) {
  // The wait names only the first signalled handle (and has consumed an auto-reset event's
  // signal); the others are looked at once each, so that one handle that stays signalled
  // cannot starve the ones after it.
  for (std::size_t i = first; i < waited.size(); ++i) {
    if (i != first) {
      const DWORD state = WaitForSingleObject(waited[i], 0);
      if (state != WAIT_OBJECT_0 && state != WAIT_ABANDONED) continue;
    }
    // An earlier handler of this round may have unwatched it.
    auto found = handles_.find(ids[i]);
    if (found == handles_.end() || found->second.handle != waited[i]) continue;
    std::shared_ptr<HandleHandler> handler = found->second.handler;
    (*handler)();
    // A nested run has waited meanwhile: what this round saw may be stale.
    if (waitRound_ != round || QuitRequested()) return;
  }
}

void Win32EventLoop::DispatchMessages() {
  MSG message;
  for (int taken = 0; taken < kMessagesPerRound; ++taken) {
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return;
    if (message.message == WM_QUIT) {
      quitMessage_ = true;
      quitMessageCode_ = static_cast<int>(message.wParam);
      levels_.Quit(quitMessageCode_);
      return;
    }
    bool handled = false;
    for (void* dialog : dialogs_) {
      HWND window = static_cast<HWND>(dialog);
      if (IsWindow(window) && IsDialogMessageW(window, &message)) {
        handled = true;
        break;
      }
    }
    if (!handled) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (QuitRequested()) return;
  }
}

int Win32EventLoop::Run() {
  int code = 0;
  {
    RunLevels::Scope level(levels_);
    const std::function<bool()> quitRequested = [this] { return QuitRequested(); };
    for (;;) {
      // A run started while a quit message makes its way out ends at once too.
      if (quitMessage_ && !QuitRequested()) levels_.Quit(quitMessageCode_);
      if (QuitRequested()) {
        code = levels_.QuitCode();
        break;
      }
      if (posted_.empty() && timers_.empty() && handles_.empty() && dialogs_.empty()) {
        code = kStalled;
        break;
      }
      if (!WaitAndDispatch(WaitTimeoutMs(clock_.NowMs()))) {
        code = kWaitFailed;
        break;
      }
      if (QuitRequested()) continue;
      posted_.RunBatch(quitRequested);
      if (QuitRequested()) continue;
      timers_.FireOneDue(clock_.NowMs());
    }
  }
  if (quitMessage_) {
    // The quit message ends the run around this one next; after the outermost it is spent.
    if (levels_.Depth() > 0) {
      levels_.Quit(quitMessageCode_);
    } else {
      quitMessage_ = false;
    }
  }
  return code;
}

}  // namespace tervane::platform
