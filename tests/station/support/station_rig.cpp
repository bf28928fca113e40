/*
 * Drives a real station process from a test and watches it from outside. Simulated units appear to
 * the station as symlinks in the watched folder, its state is polled over HTTP, and its records
 * are read by running the station program again on the same database file. The constructor
 * prepares the image, folder and environment; Start must come before anything that talks to the
 * station. Each unit is kept under its slot name, which also names its link and its memory file.
 */
#include "tests/station/support/station_rig.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tervane::test {

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files use this one.
const std::string kStation = TERVANE_BINARY_DIR "/station/tervane-station";
namespace {
const std::string kUpdaterProgram = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The port is
// free again after close, so it should be used soon.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

std::vector<pid_t> UpdatersNaming(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders in /proc named by digits alone are processes; others, such as "self", are
    // skipped, which also keeps std::stoi below from failing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    // Arguments in cmdline are separated by NUL bytes, so the whole file is read as bytes and
    // searched as one string. `text` can match inside one argument, but not a phrase that runs
    // across two. A process that has ended by now reads as empty and is left out.
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find("tervane-update") != std::string::npos &&
        line.find(text) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

StationRig::StationRig() {
  // firmware_ gets its bytes from this call, alongside the hex text packed into the image, so
  // firmware() and the image describe the same contents.
  const std::string hex = PatternHex(0x0800, 0x0A00, 13, 5, firmware_);
  image_ = PackImage(folder_, hex,
                     {"--protocol", "1310", "--device-id", "674", "--start", "0800", "--end",
                      "0BFF", "--name", "PIC-E2E"});
  watch_ = folder_.Path("by-path");
  std::filesystem::create_directories(watch_);
  db_ = folder_.Path("records.sqlite");
  // The environment is inherited by child processes, so this has to be set before Start launches
  // the station. It stays set for the rest of the test process.
  setenv("TERVANE_UPDATE", kUpdaterProgram.c_str(), 1);
}

StationRig::~StationRig() {
  // station_ is empty when Start was never called or StopStation has already collected the
  // process.
  if (station_) {
    station_->Signal(SIGKILL);
    station_->WaitExit(5000);
  }
}

bool StationRig::Start(const std::vector<std::string>& options) {
  // Each Start takes a new port but keeps the watch folder and database, so a restarted station
  // finds the earlier links and records.
  port_ = FreePort();
  std::vector<std::string> arguments = {kStation,   "--image", image_, "--watch",
                                        watch_,     "--db",    db_,    "--listen",
                                        "127.0.0.1:" + std::to_string(port_)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  station_ = std::make_unique<BackgroundProcess>(arguments);
  // State() gives null until the station answers, so the first JSON object shows that the page is
  // up.
  return WaitState([](const nlohmann::json& state) { return state.is_object(); }, 10,
                   "the station's page");
}

int StationRig::StopStation(int signal) {
  station_->Signal(signal);
  const int status = station_->WaitExit(20000);
  // After this, station() must not be used until Start is called again.
  station_.reset();
  return status;
}

void StationRig::Arrive(const std::string& slot, const std::vector<std::string>& simOptions) {
  std::string pty;
  auto unit = StartSimulatedUnit(image_, folder_.Path(slot + ".hex"), 0, "", simOptions, &pty);
  ASSERT_NE(unit, nullptr);
  units_[slot] = std::move(unit);
  // The link comes last, so that the station sees the slot only once the unit's pty exists.
  // create_symlink throws if the link is already there: a slot has to Leave before it can Arrive
  // again.
  std::filesystem::create_symlink(pty, watch_ + "/" + slot);
}

void StationRig::Leave(const std::string& slot, bool stopUnit) {
  std::filesystem::remove(watch_ + "/" + slot);
  if (stopUnit) StopUnit(slot, SIGKILL);
}

void StationRig::StopUnit(const std::string& slot, int signal) {
  const auto found = units_.find(slot);
  // An unknown slot is ignored. A stopped unit keeps its entry in units_ until another unit
  // arrives in the slot.
  if (found == units_.end()) return;
  found->second->Signal(signal);
  found->second->WaitExit(10000);
}

std::map<std::uint32_t, std::uint8_t> StationRig::MemoryOf(const std::string& slot) {
  const auto found = units_.find(slot);
  if (found != units_.end()) {
    // The unit has to end before its file is read, since the file holds what it had at its end. A
    // status other than 0 fails the test, but the memory is still returned.
    EXPECT_EQ(found->second->WaitExit(10000), 0) << slot;
  }
  // The test:: prefix is needed because this method's own name hides the free function.
  return test::MemoryOf(ReadFile(folder_.Path(slot + ".hex")));
}

std::pair<int, std::string> StationRig::Request(const std::string& method,
                                                const std::string& path,
                                                const std::string& body,
                                                const std::map<std::string, std::string>& headers,
                                                const std::string& host) {
  httplib::Client client(host, port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  httplib::Headers sent;
  for (const auto& [name, value] : headers) sent.emplace(name, value);
  // Any method other than "POST" is sent as a GET, and its body is dropped.
  httplib::Result result = method == "POST"
                               ? client.Post(path, sent, body, "application/json")
                               : client.Get(path, sent);
  if (!result) return {0, ""};
  return {result->status, result->body};
}

nlohmann::json StationRig::State() {
  const auto [status, body] = Request("GET", "/api/state");
  if (status != 200) return nullptr;
  // With exceptions off, a body that is not JSON gives a discarded value, while a failed request
  // gives null; callers have to tell these two from a real state.
  return nlohmann::json::parse(body, nullptr, false);
}

nlohmann::json StationRig::Slot(const std::string& slot) {
  const nlohmann::json state = State();
  if (state.is_object()) {
    for (const auto& tile : state["slots"]) {
      if (tile["slot"] == slot) return tile;
    }
  }
  return nullptr;
}

bool StationRig::WaitState(const std::function<bool(const nlohmann::json&)>& done, int seconds,
                           const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  nlohmann::json state;
  while (std::chrono::steady_clock::now() < until) {
    state = State();
    // A discarded value never reaches `done`, but null does, so `done` must accept it. The
    // deadline is checked between requests only: one begun at 9.9 s of 10 may finish later, and
    // its answer still counts.
    if (!state.is_discarded() && done(state)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no " << what << " within " << seconds << " s; last state: " << state.dump();
  return false;
}

bool StationRig::WaitSlotState(const std::string& slot, const std::string& wanted, int seconds) {
  return WaitState(
      [&](const nlohmann::json& state) {
        // Without this check, a station that does not answer would pass for an empty slot.
        if (!state.is_object()) return false;
        for (const auto& tile : state["slots"]) {
          if (tile["slot"] == slot) return tile["state"] == wanted;
        }
        // A slot missing from the list counts as "empty": waiting for "empty" succeeds once its
        // tile is gone, and waiting for any other state goes on.
        return wanted == "empty";
      },
      seconds, slot + " " + wanted);
}

std::vector<nlohmann::json> StationRig::Records() {
  const ProgramResult run = RunProgram({kStation, "records", "--db", db_, "--json"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  std::vector<nlohmann::json> rows;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    // The output holds one JSON object per line; a line that does not parse to an object is
    // skipped without failing the test.
    const nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    if (row.is_object()) rows.push_back(row);
  }
  return rows;
}

}  // namespace tervane::test
