/*
 * Ties one or two simulated HID bootloaders to their hidraw nodes and sysfs entries. Start checks
 * the folders and mounts; no device shows until Appear, which does nothing before Start. A device
 * goes either from outside, through Vanish or Stop, or of its own accord, through the leave
 * handler set in the constructor, and both ways end in Remove. The node's Present is the record of
 * whether a device is up: Add and Remove return early on it, so a repeated call changes nothing.
 */
#include "sim/fuse_hid_unit.h"

#include <filesystem>
#include <iostream>

#include "sim/hid_sysfs_entry.h"

namespace tervane::sim {

namespace {

namespace fs = std::filesystem;

using Leave = SimulatedHidBootloader::Leave;

// The faults belong to the unit under update; a second device is a plain one.
void SetUp(SimulatedHidBootloader& unit, const SimulatedHidBootloaderConfig& config) {
  unit.config() = config;
  // Old firmware over region 0, so a write without an erase reads back wrong.
  if (!config.regions.empty() && config.regions[0].size != 0) {
    // The 64-bit sums cannot wrap for a region near the top of the address space; its last byte
    // must still fit 32 bits. Address 0x1000, size 0x200 and 2 bytes per address give first 0x2000
    // and end 0x2400, so the last byte is 0x23FF.
    const std::uint64_t first = std::uint64_t{config.regions[0].address} * config.bytesPerAddress;
    const std::uint64_t end =
        first + std::uint64_t{config.regions[0].size} * config.bytesPerAddress;
    if (end - 1 <= 0xFFFFFFFFu) {
      unit.memory().SetOldFirmware(static_cast<std::uint32_t>(first),
                                   static_cast<std::uint32_t>(end - 1), 0x00);
    }
  }
}

}  // namespace

FuseHidUnit::FuseHidUnit(const HidSimOptions& options, Clock clock)
    : options_(options), clock_(clock), node_(clock) {
  SetUp(unit_, options_.config);
  unit_.faults() = options_.faults;
  unit_.SetLeaveHandler([this](Leave why, std::uint64_t nowMs) {
    // The node goes before `restart_` runs, so the handler finds present() false. A pull-out takes
    // this device alone and calls no handler.
    Remove(options_.number);
    Show(options_.number, why == Leave::kRestart ? "restarts" : "is pulled out");
    if (why == Leave::kRestart) {
      // The second device is the same kind of unit, restarted with it.
      if (options_.secondNumber) Remove(*options_.secondNumber);
      if (restart_) restart_(nowMs);
    }
  });
  if (options_.secondNumber) {
    second_ = std::make_unique<SimulatedHidBootloader>();
    SetUp(*second_, options_.config);
    second_->SetLeaveHandler([this](Leave, std::uint64_t) { Remove(*options_.secondNumber); });
  }
}

FuseHidUnit::~FuseHidUnit() {
  // Members are destroyed in reverse order, so `unit_` and `second_` go before `node_`, which was
  // given plain pointers to them; the devices must be removed first.
  Stop();
}

bool FuseHidUnit::Start(std::string& error) {
  for (const std::string* folder : {&options_.sysfs, &options_.dev}) {
    std::error_code failure;
    if (!fs::is_directory(*folder, failure)) {
      // What a killed simulator's mount leaves when nothing took it away.
      error = failure == std::errc::not_connected
                  ? *folder + " is a dead mount: take it away with fusermount3 -u " + *folder
                  : *folder + " is not a folder";
      return false;
    }
  }
  for (std::optional<int> number : {std::optional<int>(options_.number), options_.secondNumber}) {
    if (!number) continue;
    const fs::path entry = fs::path(options_.sysfs) / ("hidraw" + std::to_string(*number));
    std::error_code failure;
    // symlink_status does not follow links, so even a dangling link counts as a taken name.
    if (fs::exists(fs::symlink_status(entry, failure))) {
      error = entry.string() + " already exists";
      return false;
    }
  }
  if (!node_.Mount(options_.dev, error)) return false;
  started_ = true;
  return true;
}

void FuseHidUnit::Stop() {
  if (!started_) return;
  Vanish();
  node_.Unmount();
  started_ = false;
}

void FuseHidUnit::Appear() {
  if (!started_) return;
  unit_.ReturnToBus();
  Add(options_.number, unit_);
  if (second_) {
    second_->ReturnToBus();
    Add(*options_.secondNumber, *second_);
  }
}

void FuseHidUnit::Vanish() {
  Remove(options_.number);
  if (options_.secondNumber) Remove(*options_.secondNumber);
}

void FuseHidUnit::Add(int number, SimulatedHidBootloader& unit) {
  // AddDevice would replace a device still present and kill its open handles.
  if (node_.Present(number)) return;
  node_.AddDevice(number, &unit,
                  [&unit](std::uint64_t nowMs) { return unit.TakesReportAtMs(nowMs); });
  std::string error;
  if (!CreateHidSysfsEntry(options_.sysfs, number, error)) {
    std::cerr << "tervane-sim: " << error << '\n';
  }
  Show(number, "appears");
}

void FuseHidUnit::Remove(int number) {
  if (!node_.Present(number)) return;
  node_.RemoveDevice(number);
  RemoveHidSysfsEntry(options_.sysfs, number);
  Show(number, "vanishes");
}

void FuseHidUnit::Show(int number, const std::string& what) const {
  if (verbose_) std::cerr << "hid: hidraw" << number << ' ' << what << '\n';
}

}  // namespace tervane::sim
