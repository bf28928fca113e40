#include "frontends/qt/qt_event_loop.h"

#include <poll.h>

#include <QEventLoop>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace tervane::qt {

namespace {

short PollEventsFor(unsigned events) {
  short out = 0;
  if (events & platform::EventLoop::kReadable) out |= POLLIN;
  if (events & platform::EventLoop::kWritable) out |= POLLOUT;
  return out;
}

// Errors are always reported, as by the terminal loop; a hang-up also counts as readable for a
// reader, which learns of it from a read that returns 0.
unsigned EventsFrom(short revents, unsigned asked) {
  unsigned out = 0;
  if (revents & POLLIN) out |= platform::EventLoop::kReadable;
  if (revents & POLLOUT) out |= platform::EventLoop::kWritable;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    out |= platform::EventLoop::kError;
    if ((revents & POLLHUP) && (asked & platform::EventLoop::kReadable)) {
      out |= platform::EventLoop::kReadable;
    }
  }
  return out & (asked | platform::EventLoop::kError);
}

}  // namespace

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
  // The notifiers are children of this object and go with it.
  for (auto& [id, timer] : timers_) killTimer(timer.qtTimerId);
}

platform::EventLoop::TimerId QtEventLoop::SetTimer(TimerId id, std::uint32_t periodMs,
                                                   TimerHandler onTick) {
  const int period = static_cast<int>(std::max(periodMs, kMinTimerPeriodMs));
  auto found = timers_.find(id);
  if (found != timers_.end()) {
    killTimer(found->second.qtTimerId);
    timerByQtId_.erase(found->second.qtTimerId);
    timers_.erase(found);
  }
  // A precise timer keeps the 50 ms step cadence; coarse ones may drift by 5 %.
  const int qtId = startTimer(period, Qt::PreciseTimer);
  if (qtId == 0) return id;
  timers_[id] =
      Timer{qtId, nextGeneration_++, false, std::make_shared<TimerHandler>(std::move(onTick))};
  timerByQtId_[qtId] = id;
  return id;
}

bool QtEventLoop::KillTimer(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  killTimer(found->second.qtTimerId);
  timerByQtId_.erase(found->second.qtTimerId);
  timers_.erase(found);
  return true;
}

bool QtEventLoop::TickNow(TimerId id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  QueueTick(id, found->second);
  return true;
}

void QtEventLoop::timerEvent(QTimerEvent* event) {
  auto byQt = timerByQtId_.find(event->timerId());
  if (byQt == timerByQtId_.end()) return;
  const TimerId id = byQt->second;
  Timer& timer = timers_.at(id);
  // Qt holds a timer back while its own event is being handled, so a tick handler that runs a
  // modal dialog would get no further ticks inside it; but the sequencers drive their dialogs
  // from exactly those ticks. The tick is therefore handed on as a queued call, which leaves
  // the timer free at once. One queued tick at most: ticks that fall due meanwhile coalesce.
  QueueTick(id, timer);
}

void QtEventLoop::QueueTick(TimerId id, Timer& timer) {
  if (timer.tickQueued) return;
  timer.tickQueued = true;
  const std::uint64_t generation = timer.generation;
  QMetaObject::invokeMethod(
      this, [this, id, generation]() { DeliverTick(id, generation); }, Qt::QueuedConnection);
}

void QtEventLoop::DeliverTick(TimerId id, std::uint64_t generation) {
  auto found = timers_.find(id);
  // Killed or set anew since this tick was queued: the tick belonged to the old timer.
  if (found == timers_.end() || found->second.generation != generation) return;
  found->second.tickQueued = false;
  // The handler may kill or reset its own timer, or run a modal box in which this timer ticks
  // again: hold on to it for the length of the call.
  std::shared_ptr<TimerHandler> handler = found->second.handler;
  (*handler)(id);
}

void QtEventLoop::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      this, [call = std::move(call)]() { call(); }, Qt::QueuedConnection);
}

platform::EventLoop::WatchId QtEventLoop::Watch(int fd, unsigned events, WatchHandler handler) {
  if (fd < 0) return 0;
  const WatchId id = nextWatchId_++;
  WatchEntry& entry = watches_[id];
  entry.fd = fd;
  entry.events = events;
  entry.handler = std::make_shared<WatchHandler>(std::move(handler));
  // Errors and hang-ups wake a read notifier, so a watch for errors alone uses one too.
  if ((events & kReadable) || !(events & kWritable)) {
    entry.notifiers.push_back(new QSocketNotifier(fd, QSocketNotifier::Read, this));
  }
  if (events & kWritable) {
    entry.notifiers.push_back(new QSocketNotifier(fd, QSocketNotifier::Write, this));
  }
  for (QSocketNotifier* notifier : entry.notifiers) {
    QObject::connect(notifier, &QSocketNotifier::activated, this,
                     [this, id]() { OnDescriptorActivated(id); });
  }
  return id;
}

void QtEventLoop::Unwatch(WatchId id) {
  auto found = watches_.find(id);
  if (found == watches_.end()) return;
  // A notifier may be the one whose signal is running now: retire it once that returns.
  for (QSocketNotifier* notifier : found->second.notifiers) {
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
  watches_.erase(found);
}

void QtEventLoop::OnDescriptorActivated(WatchId id) {
  auto found = watches_.find(id);
  if (found == watches_.end()) return;
  // Qt says only which notifier fired; ask the descriptor what it has, so that the handler gets
  // the same events as from the terminal loop.
  pollfd probe{found->second.fd, PollEventsFor(found->second.events), 0};
  if (::poll(&probe, 1, 0) <= 0) return;
  const unsigned events = EventsFrom(probe.revents, found->second.events);
  if (events == 0) return;
  std::shared_ptr<WatchHandler> handler = found->second.handler;
  (*handler)(events);
}

int QtEventLoop::Run() {
  if (pendingQuit_) {
    pendingQuit_ = false;
    return pendingCode_;
  }
  QEventLoop loop;
  runs_.push_back(&loop);
  const int code = loop.exec();
  runs_.pop_back();
  return code;
}

void QtEventLoop::Quit(int code) {
  if (runs_.empty()) {
    pendingQuit_ = true;
    pendingCode_ = code;
    return;
  }
  runs_.back()->exit(code);
}

}  // namespace tervane::qt
