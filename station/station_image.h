#pragma once

#include <string>

// The image every slot gets, read once when the station starts.
namespace tervane::station {

struct StationImage {
  std::string path;  // absolute, as the children are given it
  std::string file;  // the file's name
  std::string sha256;  // lower-case hex
  int protocol = 0;
  int deviceId = 0;
  std::string name;  // the header's name, shown as Latin-1 text
  std::string startAddress;
  std::string endAddress;
};

// Reads the image named `argument` as the updater names it (".eec" appended unless the name
// contains it), checks it as `tervane-image info` does and computes its SHA-256. False with
// `error` for an image the updater would refuse or that cannot be read whole.
bool ReadStationImage(const std::string& argument, StationImage& image, std::string& error);

// The SHA-256 of a file's bytes in lower-case hex; false when it cannot be read.
bool FileSha256(const std::string& path, std::string& hex);

// Whether the image's path has a bootloader that `--bootloader` takes the unit into directly.
bool HasBootloaderRetry(int protocol);

}  // namespace tervane::station
