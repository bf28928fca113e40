#include "platform/posix/poll_event_loop.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace tervane::platform {

namespace {

short PollEventsFor(unsigned events) {
  short out = 0;
  if (events & EventLoop::kReadable) out |= POLLIN;
  if (events & EventLoop::kWritable) out |= POLLOUT;
  return out;
}

unsigned EventsFrom(short revents, unsigned asked) {
  unsigned out = 0;
  if (revents & POLLIN) out |= EventLoop::kReadable;
  if (revents & POLLOUT) out |= EventLoop::kWritable;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    out |= EventLoop::kError;
    // A hang-up is also the end of the data: a reader learns it from a read that returns 0,
    // so it must hear about it even when it asked for readable only.
    if ((revents & POLLHUP) && (asked & EventLoop::kReadable)) out |= EventLoop::kReadable;
  }
  return out & (asked | EventLoop::kError);
}

}  // namespace

PollEventLoop::PollEventLoop() : clock_(ownClock_) {}

PollEventLoop::PollEventLoop(Clock& clock) : clock_(clock) {}

EventLoop::TimerId PollEventLoop::SetTimer(TimerId id, std::uint32_t periodMs,
                                           TimerHandler onTick) {
  if (periodMs < kMinTimerPeriodMs) periodMs = kMinTimerPeriodMs;
  Timer& timer = timers_[id];
  timer.periodMs = periodMs;
  timer.dueMs = clock_.NowMs() + periodMs;
  timer.order = ++timerOrder_;
  // A fresh holder, so a handler that replaces its own timer keeps running on the old one.
  timer.handler = std::make_shared<TimerHandler>(std::move(onTick));
  return id;
}

bool PollEventLoop::KillTimer(TimerId id) {
  return timers_.erase(id) != 0;
}

void PollEventLoop::Post(std::function<void()> call) {
  posted_.push_back(std::move(call));
}

EventLoop::WatchId PollEventLoop::Watch(int fd, unsigned events, WatchHandler handler) {
  if (fd < 0 || !handler) return 0;
  WatchId id = nextWatchId_++;
  if (nextWatchId_ == 0) nextWatchId_ = 1;
  watches_[id] = WatchEntry{fd, events, std::make_shared<WatchHandler>(std::move(handler))};
  return id;
}

void PollEventLoop::Unwatch(WatchId id) {
  watches_.erase(id);
}

void PollEventLoop::Quit(int code) {
  if (levels_.empty()) {
    pendingQuit_ = true;
    pendingCode_ = code;
    return;
  }
  levels_.back().quit = true;
  levels_.back().code = code;
}

int PollEventLoop::PollTimeoutMs(std::uint64_t now) const {
  if (!posted_.empty()) return 0;
  if (timers_.empty()) return -1;
  std::uint64_t wait = UINT64_MAX;
  for (const auto& [id, timer] : timers_) {
    std::uint64_t left = timer.dueMs > now ? timer.dueMs - now : 0;
    if (left < wait) wait = left;
  }
  return wait > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(wait);
}

bool PollEventLoop::PollAndDispatch(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.reserve(watches_.size());
  ids.reserve(watches_.size());
  for (const auto& [id, watch] : watches_) {
    fds.push_back(pollfd{watch.fd, PollEventsFor(watch.events), 0});
    ids.push_back(id);
  }
  const std::uint64_t round = ++pollRound_;
  int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0) return errno == EINTR;
  for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
    if (fds[i].revents == 0) continue;
    --ready;
    // An earlier handler of this round may have unwatched it.
    auto found = watches_.find(ids[i]);
    if (found == watches_.end()) continue;
    unsigned events = EventsFrom(fds[i].revents, found->second.events);
    if (events == 0) continue;
    std::shared_ptr<WatchHandler> handler = found->second.handler;
    (*handler)(events);
    // A nested run has polled again meanwhile; what this round saw may be stale (already read),
    // and a handler told "readable" on a drained descriptor could block.
    if (pollRound_ != round || QuitRequested()) break;
  }
  return true;
}

void PollEventLoop::RunPostedBatch() {
  // Only the calls already queued: one that posts again waits for the next round.
  for (std::size_t n = posted_.size(); n > 0 && !posted_.empty() && !QuitRequested(); --n) {
    std::function<void()> call = std::move(posted_.front());
    posted_.pop_front();
    if (call) call();
  }
}

bool PollEventLoop::FireOneDueTimer() {
  const std::uint64_t now = clock_.NowMs();
  auto earliest = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.dueMs > now) continue;
    if (earliest == timers_.end() || it->second.dueMs < earliest->second.dueMs ||
        (it->second.dueMs == earliest->second.dueMs && it->second.order < earliest->second.order)) {
      earliest = it;
    }
  }
  if (earliest == timers_.end()) return false;
  const TimerId id = earliest->first;
  Timer& timer = earliest->second;
  // Rescheduled before the call, so that the handler may kill or reset its own timer and a
  // nested run inside the handler sees the next tick.
  timer.dueMs = NextTickAfter(timer.dueMs, timer.periodMs, now);
  std::shared_ptr<TimerHandler> handler = timer.handler;
  if (*handler) (*handler)(id);
  return true;
}

int PollEventLoop::Run() {
  levels_.push_back(Level{});
  if (pendingQuit_) {
    pendingQuit_ = false;
    levels_.back() = Level{true, pendingCode_};
  }
  int result = 0;
  for (;;) {
    if (QuitRequested()) {
      result = levels_.back().code;
      break;
    }
    if (posted_.empty() && timers_.empty() && watches_.empty()) {
      result = kStalled;
      break;
    }
    if (!PollAndDispatch(PollTimeoutMs(clock_.NowMs()))) {
      result = kPollFailed;
      break;
    }
    if (QuitRequested()) continue;
    RunPostedBatch();
    if (QuitRequested()) continue;
    FireOneDueTimer();
  }
  levels_.pop_back();
  return result;
}

}  // namespace tervane::platform
