#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/fuse_hid_node.h"
#include "sim/sim_options.h"
#include "sim/simulated_hid_bootloader.h"

namespace tervane::sim {

// A unit's USB HID bootloader as the machine shows it: while the unit is in its bootloader, a
// sysfs entry hidraw<N> (device/uevent with VID 04D8 / PID 003C) and the node hidraw<N> served
// by the SimulatedHidBootloader through a FUSE mount at the node folder, mounted from Start to
// Stop. A second device with the same IDs can stand beside it (a fault).
//
// The node appears before its sysfs entry and vanishes before it, so a program that finds the
// entry finds the node, and one whose node is gone sees the entry go soon after.
class FuseHidUnit {
 public:
  // The bootloader took its restart command and is off the bus.
  using RestartHandler = std::function<void(std::uint64_t nowMs)>;
  using Clock = FuseHidNode::Clock;

  // `options` with its folders resolved.
  FuseHidUnit(const HidSimOptions& options, Clock clock);
  ~FuseHidUnit();
  FuseHidUnit(const FuseHidUnit&) = delete;
  FuseHidUnit& operator=(const FuseHidUnit&) = delete;

  // Mounts the node folder. False with `error` when the folders are not there, an entry of
  // this number is already in the sysfs folder, or the mount fails.
  bool Start(std::string& error);
  // Takes the devices away and unmounts.
  void Stop();

  // The bootloader comes onto the bus (again).
  void Appear();
  // Both devices leave the bus.
  void Vanish();
  bool present() const { return node_.Present(options_.number); }

  void SetRestartHandler(RestartHandler handler) { restart_ = std::move(handler); }
  void SetVerbose(bool verbose) { verbose_ = verbose; }

  SimulatedHidBootloader& unit() { return unit_; }
  FuseHidNode& node() { return node_; }

 private:
  void Show(int number, const std::string& what) const;
  void Add(int number, SimulatedHidBootloader& unit);
  void Remove(int number);

  HidSimOptions options_;
  Clock clock_;
  FuseHidNode node_;
  SimulatedHidBootloader unit_;
  std::unique_ptr<SimulatedHidBootloader> second_;
  RestartHandler restart_;
  bool verbose_ = false;
  bool started_ = false;
};

}  // namespace tervane::sim
