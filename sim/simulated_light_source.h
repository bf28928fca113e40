#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tervane::sim {

struct SimulatedLightSourceConfig {
  std::string model = "Q7B";   // Q7B, Q7A or Q6T: what it answers to "id"
  std::uint32_t version = 13;  // its software version, answered to "vv" in decimal
};

struct SimulatedLightSourceFaults {
  bool silent = false;       // answers nothing at all
  bool versionText = false;  // answers "vv" with "v1x", which reads as version 0
};

// A light source as the device utility library talks to it: CR-ended text lines at 19,200 8N1,
// "id" answered with the model and "vv" with the software version, each reply ended by CR.
// Other lines are ignored, as the unit does.
class SimulatedLightSource {
 public:
  static bool IsModel(const std::string& model);

  explicit SimulatedLightSource(SimulatedLightSourceConfig config = {});

  SimulatedLightSourceConfig& config() { return config_; }
  SimulatedLightSourceFaults& faults() { return faults_; }

  // Takes bytes from the line; returns the replies they call for, in order.
  std::vector<std::uint8_t> OnBytes(const std::uint8_t* bytes, std::size_t size);

  // Every line heard, without its CR.
  const std::vector<std::string>& receivedLines() const { return lines_; }

 private:
  std::string Answer(const std::string& line) const;

  SimulatedLightSourceConfig config_;
  SimulatedLightSourceFaults faults_;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace tervane::sim
