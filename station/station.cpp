/*
 * Runs a production station on one event loop: it turns folder entries into slot arrivals, starts
 * an updater process for each attempt, follows its output and records how it ended. Folder events
 * lead through Rescan to the slot machine, and Advance starts the attempts it releases. A child's
 * pipes and exit meet in MaybeFinish, which stores the result and calls Advance again. When a
 * record cannot be written, new attempts are blocked until RetryRecords succeeds. Changes to what
 * the page shows go through Changed to the hub. The methods share their state without locks, so
 * they belong on the loop thread.
 */
#include "station/station.h"

#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "report/json_event_writer.h"
#include "station/usb_port_path.h"
#include "station/updater_child.h"
#include "updater/core/firmware_image.h"

namespace tervane::station {
namespace {

constexpr platform::EventLoop::TimerId kAdvanceTimer = 1;
constexpr platform::EventLoop::TimerId kRetryTimer = 2;
constexpr platform::EventLoop::TimerId kStopTimer = 3;
constexpr std::size_t kErrTailBytes = 4096;
constexpr std::size_t kSerialMaxBytes = 128;

// Wall-clock time, used for the start time the page shows. Durations and deadlines use the loop's
// clock instead.
std::int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

// One attempt in progress, held from StartAttempt until MaybeFinish removes it. A pipe descriptor
// of -1 means that pipe is closed. The texts gathered here become the record's message, guide,
// unit and log at the end.
struct Station::Running {
  ChildPipes child;
  platform::EventLoop::WatchId outWatch = 0;
  platform::EventLoop::WatchId errWatch = 0;
  std::string outBuffer;
  std::string errTail;
  bool exited = false;
  int waitStatus = 0;
  AttemptRecord record;
  std::uint64_t startedMs = 0;
  bool stopRequested = false;
  bool endSeen = false;
  std::string endResult;
  std::optional<int> endExit;
  std::string guide;
  std::optional<int> lastCode;
  std::string lastCodedText;
  std::string lastText;
  std::string log;
  std::string unit;
};

// slots_ reads the options_ member because the parameter has been moved from by then, so options_
// must be declared before slots_ in the class.
Station::Station(platform::EventLoop& loop, StationOptions options, StationImage image,
                 RecordsStore& store, StateHub& hub)
    : loop_(loop),
      options_(std::move(options)),
      image_(std::move(image)),
      store_(store),
      hub_(hub),
      slots_(options_.autoMode, options_.maxParallel) {
  for (const auto& [slot, label] : options_.labels) {
    slots_.Declare(slot);
    info_[slot].label = label;
  }
}

// After an orderly shutdown running_ is already empty; the loop matters when the station is
// destroyed with attempts still going.
Station::~Station() {
  for (auto& [slot, run] : running_) {
    SignalChild(run->child.pid, SIGKILL);
    if (run->child.out >= 0) close(run->child.out);
    if (run->child.err >= 0) close(run->child.err);
  }
  if (inotify_ >= 0) close(inotify_);
  if (signals_ >= 0) close(signals_);
}

// Creates the entry on first use with the slot's name as its label. Plain indexing would leave the
// label of an unlabelled slot empty.
Station::SlotInfo& Station::Info(const std::string& slot) {
  auto [it, added] = info_.try_emplace(slot);
  if (added) it->second.label = slot;
  return it->second;
}

std::string Station::SlotPath(const std::string& slot) const {
  return options_.watch + "/" + slot;
}

// Rows still marked running for this station are closed first, before an attempt of this run can
// add one. The totals are read after that, so they include those rows. Rewatch comes after the
// watches are in place because its scan may start attempts at once.
bool Station::Begin(std::string& error) {
  if (store_.MarkInterrupted(options_.station, IsoNow(), error) < 0) return false;
  if (!store_.Totals(totals_, error)) return false;
  // A store that takes no row now (a shared database refusing this station's role) blocks
  // attempts from the start, with the page's red line, until it takes them again.
  if (std::string refused; !store_.CanWrite(refused)) RecordsFailed(refused);

  // A signalfd delivers only signals that are blocked, so these three must be blocked in the
  // process; otherwise their usual disposition applies and OnSignal does not see them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (signals_ < 0 || inotify_ < 0) {
    error = std::string("cannot watch: ") + std::strerror(errno);
    return false;
  }
  signalWatch_ = loop_.Watch(signals_, platform::EventLoop::kReadable, [this](unsigned) {
    OnSignal();
  });
  inotifyWatch_ = loop_.Watch(inotify_, platform::EventLoop::kReadable, [this](unsigned) {
    OnInotify();
  });
  hubWatch_ = loop_.Watch(hub_.wakeFd(), platform::EventLoop::kReadable, [this](unsigned) {
    hub_.RunCalls();
  });
  Rewatch();
  PublishNow();
  return true;
}

// The folder may not exist (udev removes /dev/serial/by-path with its last device): then the
// nearest folder above it that exists is watched until it appears.
void Station::Rewatch() {
  for (const int wd : watchDescriptors_) inotify_rm_watch(inotify_, wd);
  watchDescriptors_.clear();
  std::filesystem::path folder = options_.watch;
  constexpr std::uint32_t kEntries =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  int wd = inotify_add_watch(inotify_, folder.c_str(), kEntries | IN_ONLYDIR);
  watchingFolder_ = wd >= 0;
  if (wd >= 0) {
    watchDescriptors_.push_back(wd);
  } else {
    // With /dev/serial/by-path as the folder and /dev/serial missing too, this tries /dev/serial
    // and then settles on /dev. When something is created there, OnInotify calls Rewatch again and
    // the watch moves closer to the folder.
    for (folder = folder.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      wd = inotify_add_watch(inotify_, folder.c_str(),
                             IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
      if (wd >= 0) {
        watchDescriptors_.push_back(wd);
        break;
      }
      if (folder == folder.root_path()) break;
    }
  }
  // Scanning after the watch is set catches entries that were already there, or that appeared
  // before the watch took hold.
  Rescan();
}

// Events serve only as a hint that something changed. Their names are not used; the folder is read
// again in full, so a burst of events costs one scan and their order does not matter.
void Station::OnInotify() {
  alignas(inotify_event) char buffer[8192];
  bool rewatch = false;
  for (;;) {
    const ssize_t got = read(inotify_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events of watches already given up (their IN_IGNORED among them) tell nothing.
      const bool current = std::find(watchDescriptors_.begin(), watchDescriptors_.end(),
                                     event->wd) != watchDescriptors_.end();
      // An overflow event carries watch descriptor -1 and would be skipped as not current, so it
      // is tested first. Events were lost, hence the full rewatch.
      if (event->mask & IN_Q_OVERFLOW) {
        rewatch = true;
      } else if (!current) {
        continue;
      } else if (!watchingFolder_ ||
                 (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        // A folder above the watched one changed, or the watched folder itself went.
        rewatch = true;
      }
    }
  }
  if (rewatch) {
    Rewatch();
  } else {
    Rescan();
  }
}

// Compares the folder with what the slot machine believes. With A and B present and entries B and
// C, A leaves, C arrives and B is untouched. A folder that cannot be opened gives no entries, so
// every present slot leaves.
void Station::Rescan() {
  std::set<std::string> entries;
  if (DIR* dir = opendir(options_.watch.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      // Dot names are the folder itself and the temporary names links are made under.
      if (entry->d_name[0] == '.') continue;
      entries.insert(entry->d_name);
    }
    closedir(dir);
  }
  const std::uint64_t now = loop_.clock().NowMs();
  for (const std::string& slot : slots_.Names()) {
    if (slots_.Present(slot) && !entries.count(slot)) slots_.Left(slot, now);
  }
  for (const std::string& slot : entries) {
    if (!slots_.Present(slot)) {
      Info(slot);
      slots_.Arrived(slot, now);
    }
  }
  Advance();
}

// Pending signals of one kind merge, so a single SIGCHLD may stand for several children. It just
// sets a flag here, and Reap collects all that have exited.
void Station::OnSignal() {
  signalfd_siginfo info;
  bool reap = false;
  while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      reap = true;
    } else if (stopping_) {
      // A second Ctrl-C does not wait for the children's Stop.
      for (auto& [slot, run] : running_) SignalChild(run->child.pid, SIGKILL);
    } else {
      ShutDown();
    }
  }
  if (reap) Reap();
}

// With no child running, the loop quits here. Otherwise the children get SIGTERM and kStopGraceMs
// to end, then SIGKILL, and MaybeFinish quits the loop after the last one. Blocking the slots
// keeps queued attempts from starting meanwhile.
void Station::ShutDown() {
  stopping_ = true;
  slots_.SetBlocked(true);
  for (auto& [slot, run] : running_) {
    run->stopRequested = true;
    SignalChild(run->child.pid, SIGTERM);
  }
  if (running_.empty()) {
    finished_ = true;
    loop_.Quit(0);
    return;
  }
  loop_.SetTimer(kStopTimer, kStopGraceMs, [this](platform::EventLoop::TimerId id) {
    loop_.KillTimer(id);
    for (auto& [slot, run] : running_) SignalChild(run->child.pid, SIGKILL);
  });
  Changed();
}

// Waiting for -1 collects any child of the process, so a child started elsewhere in it would lose
// its exit status here. The result is 0 when none has exited and -1 when there are no children;
// both end the loop.
void Station::Reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    for (auto& [slot, run] : running_) {
      if (run->child.pid == pid) {
        run->exited = true;
        run->waitStatus = status;
        MaybeFinish(slot);
        break;
      }
    }
  }
}

// Called after events that may change a slot and when a deadline passes. The timer is set again
// each time because the next deadline may have moved or gone.
void Station::Advance() {
  if (!stopping_) {
    for (const std::string& slot : slots_.Advance(loop_.clock().NowMs())) StartAttempt(slot);
  }
  Schedule();
  Changed();
}

// Arms one timer for the earliest deadline. A unit that arrived at 5000 in automatic mode is due
// at 6000 with the debounce of 1000; at 5300 the wait is 700. A deadline already reached gives 0
// rather than wrapping round below zero.
void Station::Schedule() {
  const std::optional<std::uint64_t> next = slots_.NextDeadline();
  if (!next) {
    loop_.KillTimer(kAdvanceTimer);
    return;
  }
  const std::uint64_t now = loop_.clock().NowMs();
  const std::uint32_t wait = *next > now ? static_cast<std::uint32_t>(*next - now) : 0;
  loop_.SetTimer(kAdvanceTimer, wait, [this](platform::EventLoop::TimerId id) {
    loop_.KillTimer(id);
    Advance();
  });
}

// The slot is already in the updating state when this is called, so each way out must either put
// it back with StartFailed or lead to MaybeFinish. The row is written before the child starts, so
// no updater runs without a record.
void Station::StartAttempt(const std::string& slot) {
  // A write failed for an attempt started just before: the others wait with it rather than
  // each waiting out the database's time-out in turn.
  if (slots_.blocked()) {
    slots_.StartFailed(slot);
    return;
  }
  SlotInfo& info = Info(slot);
  auto run = std::make_unique<Running>();
  AttemptRecord& r = run->record;
  r.station = options_.station;
  r.slot = slot;
  r.port = SlotPath(slot);
  r.started = IsoNow();
  r.image = image_.file;
  r.imageSha256 = image_.sha256;
  r.protocol = image_.protocol;
  r.deviceId = image_.deviceId;
  r.name = image_.name;
  r.pace = options_.fast ? "fast" : "default";
  r.serial = info.serial;
  std::string error;
  if (!store_.Begin(r, error)) {
    slots_.StartFailed(slot);
    RecordsFailed(error);
    return;
  }
  // The serial belongs to this attempt alone and is cleared so that the next unit does not inherit
  // it. This happens after the row is written: if Begin fails, the serial is kept for the next
  // try.
  info.serial.clear();
  info.attemptSerial = r.serial;
  info.attempt = r.attempt;
  info.phase = "connecting";
  info.percent = 0;
  info.address.clear();
  info.message.clear();
  info.guide.clear();
  info.result = "running";
  info.seconds.reset();
  info.startedEpochMs = EpochMs();
  run->startedMs = loop_.clock().NowMs();

  std::vector<std::string> argv = {options_.updater, "--json"};
  if (options_.fast) argv.push_back("--fast");
  if (!options_.answer.empty()) argv.push_back(options_.answer);
  if (image_.protocol == kProtocolHid) {
    // Units in their HID bootloaders on different slots must never cross: the child takes
    // the bootloader on this slot's USB port.
    const std::string usb = UsbPortPathOf(r.port);
    if (!usb.empty()) argv.insert(argv.end(), {"--hid", usb});
  }
  if (info.bootloaderNext) argv.push_back("--bootloader");
  // Holds for one attempt; a later start has to ask for the bootloader again.
  info.bootloaderNext = false;
  argv.insert(argv.end(), {"--", r.port, image_.path});

  if (!StartChild(argv, run->child, error)) {
    // Without a process there is no SIGCHLD to report an exit, so it is marked here. MaybeFinish
    // then records a failed attempt with the text below, provided both pipe descriptors are
    // negative.
    run->exited = true;
    run->lastCodedText = "the updater cannot be started: " + error;
    running_[slot] = std::move(run);
    MaybeFinish(slot);
    return;
  }
  Running* raw = run.get();
  raw->outWatch = loop_.Watch(raw->child.out, platform::EventLoop::kReadable,
                              [this, slot](unsigned) { OnChildOutput(slot, true); });
  raw->errWatch = loop_.Watch(raw->child.err, platform::EventLoop::kReadable,
                              [this, slot](unsigned) { OnChildOutput(slot, false); });
  running_[slot] = std::move(run);
}

// Reads until the pipe is empty or closed. Standard output is cut into lines, and an unfinished
// line stays in outBuffer until the rest arrives. Of standard error only the last kErrTailBytes
// are kept: at 5000 bytes the first 904 are dropped.
void Station::OnChildOutput(const std::string& slot, bool stdoutPipe) {
  const auto found = running_.find(slot);
  if (found == running_.end()) return;
  Running& run = *found->second;
  int& fd = stdoutPipe ? run.child.out : run.child.err;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      if (stdoutPipe) {
        run.outBuffer.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = run.outBuffer.find('\n')) != std::string::npos) {
          const std::string line = run.outBuffer.substr(0, end);
          run.outBuffer.erase(0, end + 1);
          HandleEvent(slot, line);
        }
      } else {
        run.errTail.append(buffer, static_cast<std::size_t>(got));
        if (run.errTail.size() > kErrTailBytes) {
          run.errTail.erase(0, run.errTail.size() - kErrTailBytes);
        }
      }
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The end of the pipe (or a read that cannot go on): the child has closed its side.
    loop_.Unwatch(stdoutPipe ? run.outWatch : run.errWatch);
    close(fd);
    // The -1 tells MaybeFinish that this pipe is done. It must be set before the call, or the
    // attempt would go on waiting for it.
    fd = -1;
    MaybeFinish(slot);
    return;
  }
}

// Takes one JSON line from the updater. Parsing is set not to throw, so a line that is not JSON,
// or has no event name, is skipped. An end event is merely noted, as output and the exit may still
// follow.
void Station::HandleEvent(const std::string& slot, const std::string& line) {
  Running& run = *running_.at(slot);
  SlotInfo& info = Info(slot);
  const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) return;
  const std::string name = event["event"];
  const auto text = [&event](const char* key) {
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>()
                                                       : std::string();
  };
  if (name == "log") {
    const std::string logged = text("text");
    run.log += logged + '\n';
    run.lastText = logged;
    // Lines with a code are kept apart from the last line of all, because MaybeFinish prefers them
    // as the message of an attempt that did not pass.
    if (event.contains("code") && event["code"].is_number_integer()) {
      run.lastCode = event["code"].get<int>();
      run.lastCodedText = logged;
    }
    // The phase is taken from the wording of the log line, so these prefixes must stay in step
    // with the texts the updater writes.
    if (StartsWith(logged, "Erasing")) {
      info.phase = "erasing";
    } else if (StartsWith(logged, "Programming")) {
      info.phase = "programming";
    } else if (StartsWith(logged, "Verifying")) {
      info.phase = "verifying";
    }
    // What the log tells of the unit itself.
    if (StartsWith(logged, "Boot Loader Firmware Version") ||
        StartsWith(logged, "Processor Found") || logged.find("Family") != std::string::npos ||
        logged.find("MAC") != std::string::npos) {
      run.unit += (run.unit.empty() ? "" : "; ") + logged;
    }
  } else if (name == "progress") {
    if (event.contains("percent") && event["percent"].is_number_integer()) {
      info.percent = event["percent"].get<int>();
    }
    info.address = text("address");
  } else if (name == "box") {
    run.log += "[" + text("title") + "] " + text("text") + " -> " + text("answer") + '\n';
  } else if (name == "end") {
    run.endSeen = true;
    run.endResult = text("result");
    if (event.contains("exit_status") && event["exit_status"].is_number_integer()) {
      run.endExit = event["exit_status"].get<int>();
    }
    run.guide = text("guide");
  }
  Changed();
}

// Ends an attempt once the child has been reaped and both pipes are closed. These three come in no
// fixed order, so each one calls this and the last gets through. Finishing on the exit alone could
// lose output still in the pipes, including the end event.
void Station::MaybeFinish(const std::string& slot) {
  const auto found = running_.find(slot);
  if (found == running_.end()) return;
  Running& run = *found->second;
  if (!run.exited || run.child.out >= 0 || run.child.err >= 0) return;
  // A last line without a newline is still in the buffer and may be the end event.
  if (!run.outBuffer.empty()) HandleEvent(slot, run.outBuffer);

  AttemptRecord r = run.record;
  r.ended = IsoNow();
  r.seconds = static_cast<double>(loop_.clock().NowMs() - run.startedMs) / 1000.0;
  // Follows the shell's convention for signals: an exit with 3 is stored as 3, a death by SIGKILL
  // (9) as 137. Without a process nothing is set.
  if (run.child.pid > 0) {
    r.exitStatus = WIFEXITED(run.waitStatus)     ? WEXITSTATUS(run.waitStatus)
                   : WIFSIGNALED(run.waitStatus) ? 128 + WTERMSIG(run.waitStatus)
                                                 : -1;
  }
  // Failure is the starting point, so a refused attempt or a result word not listed below counts
  // as failed.
  AttemptOutcome outcome = AttemptOutcome::kFailed;
  if (run.endSeen) {
    if (run.endResult == "complete") {
      r.result = "completed";
      outcome = AttemptOutcome::kPassed;
    } else if (run.endResult == "stopped") {
      r.result = "stopped";
      outcome = AttemptOutcome::kStopped;
    } else if (run.endResult == "refused") {
      r.result = "refused";
    } else {
      r.result = "failed";
    }
    r.code = run.lastCode;
    r.message = outcome == AttemptOutcome::kPassed ? run.lastText : run.lastCodedText;
    if (r.message.empty()) r.message = run.lastText;
    r.guide = run.guide;
  } else if (run.stopRequested && WIFSIGNALED(run.waitStatus)) {
    // Stopped before the updater could take the signal as its Stop.
    r.result = "stopped";
    outcome = AttemptOutcome::kStopped;
    r.message = "stopped (signal " + std::to_string(WTERMSIG(run.waitStatus)) + ")";
  } else {
    r.result = "failed";
    if (run.child.pid <= 0) {
      r.message = run.lastCodedText;
    } else if (WIFSIGNALED(run.waitStatus)) {
      r.message = "the updater ended unexpectedly (signal " +
                  std::to_string(WTERMSIG(run.waitStatus)) + ")";
    } else {
      r.message = "the updater ended unexpectedly (exit status " +
                  std::to_string(r.exitStatus.value_or(-1)) + ")";
    }
  }
  r.unit = run.unit;
  r.log = run.log;
  // The error output is added only when the updater gave no end event, where it may be the one
  // trace of what went wrong.
  if (!run.endSeen && !run.errTail.empty()) r.log += run.errTail;

  SlotInfo& info = Info(slot);
  info.message = r.message;
  info.guide = r.guide;
  info.result = r.result;
  info.seconds = r.seconds;
  // Stopped attempts enter neither counter, so they do not affect the yield. The store's totals
  // differ here, as SqliteRecords counts a stopped row as failed.
  if (outcome == AttemptOutcome::kPassed) {
    ++passed_;
  } else if (outcome == AttemptOutcome::kFailed) {
    ++failed_;
  }
  running_.erase(found);
  slots_.AttemptEnded(slot, outcome, loop_.clock().NowMs());

  std::string error;
  // While older results wait, a new one joins the end of the queue without a try of its own, which
  // keeps them in order. error is then empty, so the retry timer already set is left alone.
  if (!unwritten_.empty() || !store_.Complete(r, error)) {
    unwritten_.push_back(r);
    if (!error.empty()) RecordsFailed(error);
  } else {
    store_.Totals(totals_, error);
  }

  if (stopping_ && running_.empty()) {
    finished_ = true;
    loop_.Quit(0);
    return;
  }
  Advance();
}

// Stops new attempts but leaves running ones alone; their results collect in unwritten_ until
// RetryRecords can store them.
void Station::RecordsFailed(const std::string& error) {
  recordsError_ = error;
  slots_.SetBlocked(true);
  loop_.SetTimer(kRetryTimer, kRecordsRetryMs,
                 [this](platform::EventLoop::TimerId) { RetryRecords(); });
  Changed();
}

// Writes waiting results oldest first and drops each as soon as it is stored. If the second of
// three fails, two remain and the next try begins with that one. The early returns leave the retry
// timer and the block in place.
void Station::RetryRecords() {
  std::string error;
  while (!unwritten_.empty()) {
    if (!store_.Complete(unwritten_.front(), error)) {
      recordsError_ = error;
      Changed();
      return;
    }
    unwritten_.erase(unwritten_.begin());
  }
  // Needed even with no result waiting: when Begin failed there is nothing in unwritten_ to show
  // whether the store takes writes again.
  if (!store_.CanWrite(error)) {
    recordsError_ = error;
    Changed();
    return;
  }
  loop_.KillTimer(kRetryTimer);
  recordsError_.clear();
  store_.Totals(totals_, error);
  // ShutDown uses the same block, so it must not be lifted once the station is stopping.
  if (!stopping_) slots_.SetBlocked(false);
  Advance();
}

std::string Station::StartSlot(const std::string& slot, bool bootloader) {
  if (stopping_) return "the station is stopping";
  if (bootloader && !HasBootloaderRetry(image_.protocol)) {
    return "this image's path has no bootloader to retry in";
  }
  if (!slots_.Start(slot, loop_.clock().NowMs())) return "no unit to start on this slot";
  // Set after Start has accepted the slot, so a refused request leaves no flag behind, and before
  // Advance, which may start the attempt at once.
  Info(slot).bootloaderNext = bootloader;
  Advance();
  return "";
}

std::string Station::StartAll() {
  if (stopping_) return "the station is stopping";
  const std::uint64_t now = loop_.clock().NowMs();
  bool any = false;
  for (const std::string& slot : slots_.Names()) {
    // Only waiting slots are started, so finished units are not updated again. Start stands before
    // the || because the other order would skip it for every slot after the first success.
    if (slots_.State(slot) == SlotState::kWaiting) any = slots_.Start(slot, now) || any;
  }
  Advance();
  return any ? "" : "no waiting unit to start";
}

// For an updating slot the child is asked to stop and the slot changes when MaybeFinish runs. A
// waiting or queued slot is stopped by the call itself. A slot already stopped also reports
// success, so repeating the request does no harm.
std::string Station::StopSlot(const std::string& slot) {
  if (slots_.Stop(slot, loop_.clock().NowMs())) {
    const auto found = running_.find(slot);
    if (found != running_.end()) {
      found->second->stopRequested = true;
      SignalChild(found->second->child.pid, SIGTERM);
    }
  } else if (slots_.State(slot) != SlotState::kStopped) {
    return "nothing to stop on this slot";
  }
  Advance();
  return "";
}

// Keeps the serial for the slot's next attempt; an empty one clears it. The limit is in bytes, so
// characters outside ASCII use up more than one.
std::string Station::SetSerial(const std::string& slot, const std::string& serial) {
  if (serial.size() > kSerialMaxBytes) return "the serial number is too long";
  for (const char ch : serial) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // outside ASCII would be refused as control characters.
    if (static_cast<unsigned char>(ch) < 0x20) return "the serial number has a control character";
  }
  if (!report::IsValidUtf8(serial)) return "the serial number is not UTF-8";
  const std::vector<std::string> names = slots_.Names();
  // Checked before Info is called, because Info would create an entry for an unknown name.
  if (std::find(names.begin(), names.end(), slot) == names.end()) return "no such slot";
  Info(slot).serial = serial;
  Changed();
  return "";
}

std::string Station::ListRecords(const RecordQuery& query, std::vector<AttemptRecord>& rows) {
  std::string error;
  if (!store_.List(query, rows, error)) return error.empty() ? "the records cannot be read" : error;
  return "";
}

void Station::SetDatabase(const RecordForwarder::Status& status) {
  database_ = status;
  // The totals come from the shared database while it answers, else from the spool: a row
  // counts there once it has been forwarded, which is a change of the status (fewer waiting).
  std::string error;
  store_.Totals(totals_, error);
  // A refusal reported while an error already stands does not restart the retry timer or replace
  // that error.
  if (status.state == RecordForwarder::State::kRefused && recordsError_.empty()) {
    RecordsFailed(status.error);
    return;
  }
  Changed();
}

// Several changes before the posted call runs lead to one publication, which reads the state as it
// is by then. The flag is cleared before publishing so that a later change posts again.
void Station::Changed() {
  if (publishPosted_) return;
  publishPosted_ = true;
  loop_.Post([this] {
    publishPosted_ = false;
    PublishNow();
  });
}

// Builds the state in two forms: one text with everything, and separate parts that the hub
// versions one by one. Both come from the same values, so they agree.
void Station::PublishNow() {
  using nlohmann::json;
  json station;
  station["station"] = options_.station;
  station["mode"] = options_.autoMode ? "auto" : "manual";
  json image;
  image["file"] = image_.file;
  image["sha256"] = image_.sha256;
  image["protocol"] = image_.protocol;
  image["device_id"] = image_.deviceId;
  image["name"] = image_.name;
  image["start"] = image_.startAddress;
  image["end"] = image_.endAddress;
  image["bootloader_retry"] = HasBootloaderRetry(image_.protocol);
  station["image"] = image;
  json counters;
  counters["passed"] = passed_;
  counters["failed"] = failed_;
  // Three passed and one failed give 75. Before the first such result the yield is null, which
  // avoids dividing by zero.
  counters["yield"] = passed_ + failed_ > 0 ? json(100.0 * passed_ / (passed_ + failed_))
                                            : json(nullptr);
  counters["total_completed"] = totals_.completed;
  counters["total_failed"] = totals_.failed;
  station["counters"] = counters;
  station["records_error"] = recordsError_;
  if (database_) {
    json database;
    database["state"] = RecordForwarder::StateName(database_->state);
    report::PutText(database, "target", database_->database);
    report::PutText(database, "error", database_->error);
    database["waiting"] = database_->waiting;
    station["database"] = database;
  } else {
    station["database"] = nullptr;
  }
  station["stopping"] = stopping_;

  std::map<std::string, std::string> parts;
  json state = station;
  state["slots"] = json::array();
  for (const std::string& slot : slots_.Names()) {
    const SlotInfo& info = Info(slot);
    json tile;
    report::PutText(tile, "slot", slot);
    report::PutText(tile, "label", info.label);
    report::PutText(tile, "port", SlotPath(slot));
    const SlotState now = slots_.State(slot);
    tile["state"] = StateName(now);
    tile["present"] = slots_.Present(slot);
    // SlotInfo keeps the last attempt's values until StartAttempt resets them, so an empty,
    // waiting or queued slot must hide them; otherwise a new unit would show the previous unit's
    // result.
    const bool showsAttempt = now == SlotState::kUpdating || now == SlotState::kPassed ||
                              now == SlotState::kFailed || now == SlotState::kStopped;
    tile["phase"] = now == SlotState::kUpdating ? info.phase : "";
    tile["percent"] = showsAttempt ? info.percent : 0;
    tile["address"] = now == SlotState::kUpdating ? info.address : "";
    report::PutText(tile, "message", showsAttempt ? info.message : "");
    report::PutText(tile, "guide", showsAttempt ? info.guide : "");
    tile["attempt"] = showsAttempt && info.attempt ? json(*info.attempt) : json(nullptr);
    tile["result"] = showsAttempt ? info.result : "";
    tile["started_ms"] = showsAttempt ? json(info.startedEpochMs) : json(nullptr);
    tile["seconds"] = showsAttempt && info.seconds ? json(*info.seconds) : json(nullptr);
    report::PutText(tile, "serial", info.serial);
    report::PutText(tile, "attempt_serial", showsAttempt ? info.attemptSerial : "");
    // The prefix keeps a slot that happens to be named "station" from colliding with the station's
    // own part.
    parts["slot:" + slot] = tile.dump();
    state["slots"].push_back(tile);
  }
  parts["station"] = station.dump();
  hub_.Publish(state.dump(), parts);
}

}  // namespace tervane::station
