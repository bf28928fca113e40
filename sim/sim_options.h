#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulated_hid_bootloader.h"
#include "sim/simulated_light_source.h"
#include "sim/simulated_network_unit.h"
#include "sim/simulated_unit.h"
#include "updater/core/firmware_image.h"

namespace tervane::sim {

// The USB HID bootloader of a protocol 8750 unit, served as a hidraw node.
struct HidSimOptions {
  std::string sysfs;  // sysfs class folder of the entry; empty: TERVANE_HID_SYSFS
  std::string dev;    // folder the node is mounted at; empty: TERVANE_HID_DEV
  int number = 0;     // N of hidraw<N>
  // Fault: another bootloader device with the same IDs, present with the first.
  std::optional<int> secondNumber;
  SimulatedHidBootloaderConfig config;
  SimulatedHidBootloaderFaults faults;
};

// A protocol 180 unit on the network, at the address of --ip (config.address).
struct NetworkSimOptions {
  SimulatedNetworkUnitConfig config;
  SimulatedNetworkUnitFaults faults;
};

// A light source that the device utility library finds and asks its version (--light).
struct LightSimOptions {
  bool on = false;
  // With --protocol too: the unit itself answers as this light source, so that the setup
  // assistant finds it and its updater then updates it on the same port.
  bool unit = false;
  SimulatedLightSourceConfig config;
  SimulatedLightSourceFaults faults;
};

// What tervane-sim is asked to run.
struct SimOptions {
  SimulatedUnitConfig config;
  SimulatedUnitFaults faults;
  HidSimOptions hid;
  NetworkSimOptions network;  // used when config.protocol is 180
  // Runs instead of a unit when light.on.
  LightSimOptions light;
  std::string imagePath;
  std::string dumpPath;       // Intel HEX of the memory (8750: the HID bootloader's; 180: the
                              // update file received, as it came), written at exit
  std::string linesPath;      // the upload lines a 485 unit took, written at exit
  std::string comDir;         // folder of the COM<n> link; empty: TERVANE_COM_DIR
  int comNumber = 0;          // 0: no link
  bool exitAfterRun = false;  // exit once the new application runs (8750: the HID
                              // restart; 180: the finish request)
  std::uint32_t idleExitSeconds = 0;  // 0: never
  bool verbose = false;
  bool help = false;
};

// The unit an image is meant for: protocol, device ID, header texts, line ending, block sizes,
// and old firmware over the image's address range.
void ApplyImageHeader(const ImageHeader& header, SimulatedUnitConfig& config);

// Reads the header of an image file into the configuration. False with `error` when the file
// cannot be opened or is not an image.
bool LoadImageConfig(const std::string& path, SimulatedUnitConfig& config, std::string& error);

// The image (if any) first, then every other option over it, whatever their order. False with
// `error` for an unknown option, a missing or bad value, or an image that does not read.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

// Whether the command line asks for tervane-sim's own version: --version as an option without a
// value after it (the end of the line or another "--" option follows). --version N stays the light
// source's software version, and a "--version" that is another option's value is that value.
bool AsksForProgramVersion(const std::vector<std::string>& args);

// Switches one fault on: NAME or NAME=VALUE as the --fault option takes it.
bool ApplyFault(const std::string& fault, SimulatedUnitFaults& faults, std::string& error);
// The same with the HID bootloader's faults too: its own names, and slow=MS and verify-flip=HEX
// (a device address there) for both.
bool ApplyFault(const std::string& fault, SimulatedUnitFaults& faults, HidSimOptions& hid,
                std::string& error);

// A network unit's faults (the usage text lists each kind's).
bool ApplyNetworkFault(const std::string& fault, SimulatedNetworkUnitFaults& faults,
                       std::string& error);

// A light source's faults.
bool ApplyLightFault(const std::string& fault, SimulatedLightSourceFaults& faults,
                     std::string& error);

std::string SimUsage();

}  // namespace tervane::sim
