/*
 * Writes a bootloader's hidraw entry as plain files and takes it down again. Both directions work
 * on a hidden folder beside the entry, with a rename as the step that shows or hides it.
 * CreateHidSysfsEntry reports a failure through `error` and clears away its partial folder;
 * RemoveHidSysfsEntry reports nothing.
 */
#include "sim/hid_sysfs_entry.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tervane::sim {

namespace {

namespace fs = std::filesystem;

std::string EntryName(int number) {
  return "hidraw" + std::to_string(number);
}

// A name the class folder's readers skip (not "hidraw" followed by digits only), unique to
// this process.
std::string HiddenName(const std::string& what, int number) {
  // Number 3 and "new" in process 412 give ".hidraw3.new.412".
  return "." + EntryName(number) + "." + what + "." + std::to_string(getpid());
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush brings out a write error, such as a full disk, before the entry is renamed into
  // view.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string HidBootloaderUevent(int number) {
  std::string text =
      "DRIVER=hid-generic\n"
      "HID_ID=0003:000004D8:0000003C\n"
      "HID_NAME=tervane-sim HID bootloader\n";
  text += "HID_PHYS=tervane-sim/" + EntryName(number) + "/input0\n";
  text += "HID_UNIQ=\nMODALIAS=hid:b0003g0001v000004D8p0000003C\n";
  return text;
}

bool CreateHidSysfsEntry(const std::string& sysfs, int number, std::string& error) {
  const fs::path entry = fs::path(sysfs) / EntryName(number);
  const fs::path building = fs::path(sysfs) / HiddenName("new", number);
  std::error_code failure;
  // Clears what an earlier creation under the same process ID left; create_directories then sets
  // `failure` afresh.
  fs::remove_all(building, failure);
  fs::create_directories(building / "device", failure);
  const bool written =
      !failure &&
      WriteFile(building / "uevent", "MAJOR=241\nMINOR=" + std::to_string(number) +
                                         "\nDEVNAME=" + EntryName(number) + "\n") &&
      WriteFile(building / "dev", "241:" + std::to_string(number) + "\n") &&
      WriteFile(building / "device" / "uevent", HidBootloaderUevent(number));
  if (written) fs::rename(building, entry, failure);
  // A failed WriteFile leaves `failure` clear, so the message then carries no system reason.
  if (!written || failure) {
    error =
        "cannot create " + entry.string() + (failure ? ": " + failure.message() : std::string());
    fs::remove_all(building, failure);
    return false;
  }
  return true;
}

void RemoveHidSysfsEntry(const std::string& sysfs, int number) {
  const fs::path entry = fs::path(sysfs) / EntryName(number);
  const fs::path leaving = fs::path(sysfs) / HiddenName("gone", number);
  std::error_code failure;
  // With no entry there the rename fails and nothing is removed.
  fs::rename(entry, leaving, failure);
  if (!failure) fs::remove_all(leaving, failure);
}

}  // namespace tervane::sim
