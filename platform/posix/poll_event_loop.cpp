#include "platform/posix/poll_event_loop.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <optional>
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
  timers_.Set(id, periodMs, std::move(onTick), clock_.NowMs());
  return id;
}

bool PollEventLoop::TickNow(TimerId id) {
  return timers_.DueNow(id, clock_.NowMs());
}

bool PollEventLoop::KillTimer(TimerId id) {
  return timers_.Kill(id);
}

void PollEventLoop::Post(std::function<void()> call) {
  posted_.Post(std::move(call));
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
  levels_.Quit(code);
}

int PollEventLoop::PollTimeoutMs(std::uint64_t now) const {
  if (!posted_.empty()) return 0;
  const std::optional<std::uint64_t> due = timers_.NextDueMs();
  if (!due) return -1;
  const std::uint64_t wait = *due > now ? *due - now : 0;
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

int PollEventLoop::Run() {
  RunLevels::Scope level(levels_);
  const std::function<bool()> quitRequested = [this] { return QuitRequested(); };
  for (;;) {
    if (QuitRequested()) return levels_.QuitCode();
    if (posted_.empty() && timers_.empty() && watches_.empty()) return kStalled;
    if (!PollAndDispatch(PollTimeoutMs(clock_.NowMs()))) return kPollFailed;
    if (QuitRequested()) continue;
    posted_.RunBatch(quitRequested);
    if (QuitRequested()) continue;
    timers_.FireOneDue(clock_.NowMs());
  }
}

}  // namespace tervane::platform
