#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "station/record_forwarder.h"
#include "station/records_store.h"
#include "station/slot_machine.h"
#include "station/state_hub.h"
#include "station/station_image.h"

namespace tervane::station {

struct StationOptions {
  std::string image;
  std::string watch = "/dev/serial/by-path";
  bool autoMode = true;
  bool fast = false;
  std::string answer;  // "", "--yes" or "--no"
  std::vector<std::pair<std::string, std::string>> labels;  // slot, label
  std::string db;
  std::string station;
  std::string listen = "127.0.0.1:8760";
  std::string tokenFile;
  int maxParallel = 16;
  std::string updater;  // the tervane-update program to run
};

// The station's supervisor on its loop thread: the watched folder (inotify), the slots' logic,
// one updater child per attempt (their pipes watched by the loop; SIGCHLD, SIGINT and SIGTERM
// through a signalfd), the records, and the state it publishes to the web front.
class Station {
 public:
  // How long children get to end after Stop when the station ends, before they are killed.
  static constexpr std::uint32_t kStopGraceMs = 10000;
  // How often a station whose records could not be written tries again.
  static constexpr std::uint32_t kRecordsRetryMs = 2000;

  Station(platform::EventLoop& loop, StationOptions options, StationImage image,
          RecordsStore& store, StateHub& hub);
  ~Station();

  // Marks earlier rows interrupted, starts watching and handling signals. False with `error`.
  bool Begin(std::string& error);

  // The page's requests, on the loop thread. Each returns "" or why nothing was done.
  std::string StartSlot(const std::string& slot, bool bootloader);
  std::string StartAll();
  std::string StopSlot(const std::string& slot);
  std::string SetSerial(const std::string& slot, const std::string& serial);
  // The records for the page's records view, read by the store on the loop thread (a shared
  // database's connection belongs to the loop). "" or why they could not be read.
  std::string ListRecords(const RecordQuery& query, std::vector<AttemptRecord>& rows);

  // The shared database's state for the page, on the loop thread; a refusal stops attempts
  // from starting as a spool that cannot be written does.
  void SetDatabase(const RecordForwarder::Status& status);

  // Whether SIGINT or SIGTERM came and every child has ended and been recorded.
  bool finished() const { return finished_; }

 private:
  struct Running;
  struct SlotInfo {
    std::string label;
    std::string phase;
    int percent = 0;
    std::string address;
    std::string message;
    std::string guide;
    std::optional<std::int64_t> attempt;
    std::string result;  // the record's result of the last attempt
    std::int64_t startedEpochMs = 0;
    std::optional<double> seconds;
    std::string serial;         // entered for the next attempt
    std::string attemptSerial;  // recorded with the current or last attempt
    bool bootloaderNext = false;
    std::string usbPort;
  };

  void Rewatch();
  void OnInotify();
  void Rescan();
  void OnSignal();
  void Reap();
  void Advance();
  void Schedule();
  void StartAttempt(const std::string& slot);
  void OnChildOutput(const std::string& slot, bool stdoutPipe);
  void HandleEvent(const std::string& slot, const std::string& line);
  void MaybeFinish(const std::string& slot);
  void RecordsFailed(const std::string& error);
  void RetryRecords();
  void Changed();
  void PublishNow();
  void ShutDown();
  std::string SlotPath(const std::string& slot) const;
  SlotInfo& Info(const std::string& slot);

  platform::EventLoop& loop_;
  StationOptions options_;
  StationImage image_;
  RecordsStore& store_;
  StateHub& hub_;
  SlotMachine slots_;
  std::map<std::string, SlotInfo> info_;
  std::map<std::string, std::unique_ptr<Running>> running_;
  std::vector<AttemptRecord> unwritten_;  // completions still to be written
  std::string recordsError_;
  std::optional<RecordForwarder::Status> database_;  // none without a shared database
  RecordTotals totals_;
  int passed_ = 0;
  int failed_ = 0;

  int inotify_ = -1;
  platform::EventLoop::WatchId inotifyWatch_ = 0;
  std::vector<int> watchDescriptors_;
  bool watchingFolder_ = false;  // else a folder above it, until it appears
  int signals_ = -1;
  platform::EventLoop::WatchId signalWatch_ = 0;
  platform::EventLoop::WatchId hubWatch_ = 0;
  bool publishPosted_ = false;
  bool stopping_ = false;
  bool finished_ = false;
};

}  // namespace tervane::station
