#include "sim/simulated_light_source.h"

#include <utility>

namespace tervane::sim {
namespace {

// A line longer than any command is noise: it is dropped rather than kept growing.
constexpr std::size_t kLongestLine = 64;

}  // namespace

bool SimulatedLightSource::IsModel(const std::string& model) {
  return model == "Q7B" || model == "Q7A" || model == "Q6T";
}

SimulatedLightSource::SimulatedLightSource(SimulatedLightSourceConfig config)
    : config_(std::move(config)) {}

std::vector<std::uint8_t> SimulatedLightSource::OnBytes(const std::uint8_t* bytes,
                                                        std::size_t size) {
  std::string replies;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\r') {
      lines_.push_back(pending_);
      if (!faults_.silent) replies += Answer(pending_);
      pending_.clear();
    } else if (c == '\n' && pending_.empty()) {
      // The LF of a sender that ends its lines CR LF.
    } else if (pending_.size() < kLongestLine) {
      pending_.push_back(c);
    }
  }
  return std::vector<std::uint8_t>(replies.begin(), replies.end());
}

std::string SimulatedLightSource::Answer(const std::string& line) const {
  if (line == "id") return config_.model + "\r";
  if (line == "vv") return faults_.versionText ? "v1x\r" : std::to_string(config_.version) + "\r";
  return {};
}

}  // namespace tervane::sim
