#pragma once

#include <sys/types.h>

#include <csignal>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {

// A station in real time against simulated units on ptys: a watched folder in which each
// unit appears as a link named by its slot, an image, and the station's records.
class StationRig {
 public:
  StationRig();
  ~StationRig();

  const TempFolder& folder() const { return folder_; }
  const std::string& image() const { return image_; }
  const std::string& watch() const { return watch_; }
  const std::string& db() const { return db_; }
  int port() const { return port_; }
  // The bytes every unit must hold after an update.
  const std::map<std::uint32_t, std::uint8_t>& firmware() const { return firmware_; }

  // Starts tervane-station with --image, --watch, --db, --listen and `options`; false (after
  // a test failure) when its page does not answer within 10 s.
  bool Start(const std::vector<std::string>& options = {});
  BackgroundProcess& station() { return *station_; }
  int StopStation(int signal);

  // A unit (tervane-sim with `simOptions`) appearing as slot `slot`.
  void Arrive(const std::string& slot, const std::vector<std::string>& simOptions = {});
  // The slot's entry goes away (the unit itself is left running unless `stopUnit`).
  void Leave(const std::string& slot, bool stopUnit = false);
  // What the unit held when it ended (it ends by itself after an update that completed).
  std::map<std::uint32_t, std::uint8_t> MemoryOf(const std::string& slot);
  void StopUnit(const std::string& slot, int signal = SIGTERM);

  // GET /api/state; null when it does not answer.
  nlohmann::json State();
  nlohmann::json Slot(const std::string& slot);
  // Waits (up to `seconds`) until `done` holds for the state; false (with the last state in a
  // test failure) when it never did.
  bool WaitState(const std::function<bool(const nlohmann::json&)>& done, int seconds,
                 const std::string& what);
  bool WaitSlotState(const std::string& slot, const std::string& state, int seconds);

  // A request with headers; the status (0 when none came) and the body.
  std::pair<int, std::string> Request(const std::string& method, const std::string& path,
                                      const std::string& body = "",
                                      const std::map<std::string, std::string>& headers = {},
                                      const std::string& host = "127.0.0.1");

  // The records as JSON Lines, read by `tervane-station records --json`.
  std::vector<nlohmann::json> Records();

 private:
  TempFolder folder_;
  std::map<std::uint32_t, std::uint8_t> firmware_;
  std::string image_;
  std::string watch_;
  std::string db_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> station_;
  std::map<std::string, std::unique_ptr<BackgroundProcess>> units_;
};

// A TCP port on the loopback that nothing listens on now.
int FreePort();

// The pids of tervane-update processes whose command line names `text`.
std::vector<pid_t> UpdatersNaming(const std::string& text);

extern const std::string kStation;

}  // namespace tervane::test
