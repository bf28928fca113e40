#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/event_loop.h"
#include "platform/posix/real_clock.h"

class QEventLoop;
class QSocketNotifier;
class QTimerEvent;

namespace tervane::qt {

// The updater's event loop on Qt's: timers by id on QObject timers, posted calls as queued
// invocations, descriptors through QSocketNotifier, and nested runs as nested QEventLoops. Qt's
// modal dialogs (QDialog::exec, message boxes) run their own nested loops, in which all of
// these keep arriving, as the window's sequencers rely on.
class QtEventLoop final : public QObject, public platform::EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  platform::Clock& clock() override { return clock_; }
  TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) override;
  bool KillTimer(TimerId id) override;
  bool TickNow(TimerId id) override;
  void Post(std::function<void()> call) override;
  WatchId Watch(int fd, unsigned events, WatchHandler handler) override;
  void Unwatch(WatchId id) override;
  // Never returns kStalled: the program's windows keep a Qt loop alive.
  int Run() override;
  void Quit(int code) override;
  int Depth() const override { return static_cast<int>(runs_.size()); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Timer {
    int qtTimerId = 0;
    std::uint64_t generation = 0;
    bool tickQueued = false;
    std::shared_ptr<TimerHandler> handler;
  };
  struct WatchEntry {
    int fd = -1;
    unsigned events = 0;
    std::shared_ptr<WatchHandler> handler;
    std::vector<QSocketNotifier*> notifiers;
  };

  void OnDescriptorActivated(WatchId id);
  // Hands the timer's tick on as a queued call, unless one is queued already.
  void QueueTick(TimerId id, Timer& timer);
  void DeliverTick(TimerId id, std::uint64_t generation);

  platform::RealClock clock_;
  std::map<TimerId, Timer> timers_;
  std::map<int, TimerId> timerByQtId_;
  std::uint64_t nextGeneration_ = 1;
  std::map<WatchId, WatchEntry> watches_;
  WatchId nextWatchId_ = 1;
  std::vector<QEventLoop*> runs_;
  bool pendingQuit_ = false;
  int pendingCode_ = 0;
};

}  // namespace tervane::qt
