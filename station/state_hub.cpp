/*
 * Passes state from the loop thread to waiting readers and passes calls back the other way. One
 * mutex guards the state, the parts, the call list and the closed flag; a pipe wakes the loop.
 */
#include "station/state_hub.h"

#include <fcntl.h>
#include <unistd.h>

namespace tervane::station {

StateHub::StateHub() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

StateHub::~StateHub() {
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void StateHub::Publish(std::string state, const std::map<std::string, std::string>& parts) {
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    for (const auto& [name, json] : parts) {
      Part& part = parts_[name];
      // Unchanged text keeps its version, so WaitParts does not wake readers for it.
      if (part.json != json) {
        part.json = json;
        ++part.version;
      }
    }
  }
  changed_.notify_all();
}

std::string StateHub::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool StateHub::WaitParts(const std::map<std::string, std::uint64_t>& seen,
                         std::chrono::steady_clock::time_point until,
                         std::map<std::string, Part>& parts) {
  std::unique_lock lock(mutex_);
  const auto newer = [&] {
    if (closed_) return true;
    for (const auto& [name, part] : parts_) {
      const auto found = seen.find(name);
      if (found == seen.end() || found->second < part.version) return true;
    }
    return false;
  };
  changed_.wait_until(lock, until, newer);
  // Copied after a time-out too, so the caller compares versions to find changes.
  parts = parts_;
  return !closed_;
}

bool StateHub::CallOnLoop(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    calls_.push_back(std::move(call));
  }
  const char byte = 1;
  // A full pipe already holds a wake-up: the loop will run this call with the others.
  [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
  return true;
}

// The pipe is emptied before the list is taken: a call added in between leaves a byte for another
// wake-up. Calls run unlocked, so they may use the hub themselves.
void StateHub::RunCalls() {
  char drain[256];
  while (read(wake_[0], drain, sizeof drain) > 0) {
  }
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    calls.swap(calls_);
  }
  for (auto& call : calls) call();
}

void StateHub::Close() {
  // Declared outside the block so the dropped calls are destroyed after the mutex is released.
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(calls_);
  }
  changed_.notify_all();
}

bool StateHub::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tervane::station
