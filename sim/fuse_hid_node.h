#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/virtual/virtual_hid.h"

namespace tervane::sim {

// The hidraw nodes of simulated HID devices, served as files of a FUSE mount (libfuse3, low
// level) on the simulator's one thread: the owner watches fd() in its own poll() loop, calls
// OnReadable() when it is readable and Deliver() whenever it wakes, and wakes no later than
// NextDueMs().
//
// The mount shows a file "hidraw<N>" only while device N is present; an open of an absent node
// fails with ENOENT. Each open is a handle of its own, opened with direct I/O and without
// seeking, so every write() and read() reaches the device as it was made, as on hidraw:
// - write(): exactly 65 bytes (report ID 0 first) are one report, handed to the device's peer;
//   any other length fails with EINVAL. A device that is not ready for the report (see
//   AddDevice) holds the write until it is, as a USB device NAKs its OUT endpoint; writes to
//   one device are taken in the order they came.
// - read(): the device's next report, its 64 bytes without the ID byte. Every handle open for
//   reading has its own queue, which gets each report the peer sends, readable from the
//   instant its delay ends. With nothing readable a read is held until a report comes (or
//   fails with EAGAIN on a handle opened O_NONBLOCK); a signal to the reader ends it with
//   EINTR.
// - poll(): always writable, readable while a report is, POLLERR | POLLHUP once the device
//   is gone; a waiting poll() is woken when that changes.
// When the device goes away its handles stay open but are dead: held and later reads fail with
// EIO once their queue is empty (reports already readable still come first, as hidraw gives
// them), writes with ENODEV, also when a device of the same number comes back.
class FuseHidNode {
 public:
  // Milliseconds of a monotonic clock: the instants reports become readable.
  using Clock = std::function<std::uint64_t()>;
  // The instant a device takes a report written at the instant given.
  using TakesReportAt = std::function<std::uint64_t(std::uint64_t nowMs)>;

  explicit FuseHidNode(Clock clock);
  ~FuseHidNode();
  FuseHidNode(const FuseHidNode&) = delete;
  FuseHidNode& operator=(const FuseHidNode&) = delete;

  // Mounts the node folder at `folder`, an existing folder. False with `error`.
  bool Mount(const std::string& folder, std::string& error);
  // Fails what is held and unmounts; nothing when not mounted.
  void Unmount();
  bool mounted() const;

  // The descriptor to watch for POLLIN; -1 when not mounted.
  int fd() const;
  // Takes and answers the kernel's requests that are waiting. False when the mount has gone
  // from under the node (unmounted from outside); the owner then unmounts and stops.
  bool OnReadable();
  // Hands held writes to their devices once these take them, and the reports that have become
  // readable to their readers: held reads get them, waiting polls wake.
  void Deliver();
  // The next instant a report becomes readable or a held write can be taken, if any.
  std::optional<std::uint64_t> NextDueMs() const;

  // Device `number`'s node appears, served by `peer` (not owned; it must live while the device
  // is present), which takes each report at the instant `takesAt` gives (empty: at once). A
  // device of that number still present is removed first.
  void AddDevice(int number, platform::VirtualHidPeer* peer, TakesReportAt takesAt = {});
  // The node vanishes and its open handles die (see above).
  void RemoveDevice(int number);
  bool Present(int number) const;
  // Handles open on any node, dead ones included.
  std::size_t OpenHandles() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervane::sim
