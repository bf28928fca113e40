#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Where the station's loop thread leaves what the page shows, and where the web front's threads
// read it: the whole state as one JSON text, and each slot's and the station's part with a
// version that grows when the part changes. Also the queue of calls the web front hands to the
// loop thread, woken through a pipe the loop watches.
namespace tervane::station {

class StateHub {
 public:
  StateHub();
  ~StateHub();
  StateHub(const StateHub&) = delete;
  StateHub& operator=(const StateHub&) = delete;

  // Loop thread: the state now. `parts` holds "station" and one entry per slot by name.
  void Publish(std::string state, const std::map<std::string, std::string>& parts);

  std::string State() const;

  struct Part {
    std::uint64_t version = 0;
    std::string json;
  };
  // Waits until some part is newer than `seen` (by name), the hub closes, or `until`; returns
  // every part. False once the hub is closed.
  bool WaitParts(const std::map<std::string, std::uint64_t>& seen,
                 std::chrono::steady_clock::time_point until, std::map<std::string, Part>& parts);

  // Any thread: runs `call` on the loop thread. False once the hub is closed (the call is
  // dropped).
  bool CallOnLoop(std::function<void()> call);
  // The descriptor the loop watches; RunCalls runs what was handed over.
  int wakeFd() const { return wake_[0]; }
  void RunCalls();

  // Ends every wait and refuses further calls; the station closes it before it stops the web
  // front, whose threads may be waiting here.
  void Close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string state_ = "{}";
  std::map<std::string, Part> parts_;
  std::vector<std::function<void()>> calls_;
  bool closed_ = false;
  int wake_[2] = {-1, -1};
};

}  // namespace tervane::station
