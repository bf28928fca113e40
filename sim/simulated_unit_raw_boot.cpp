#include "sim/simulated_unit.h"

namespace tervane::sim {

void SimulatedUnit::OnRawBootloaderByte(std::uint8_t /*byte*/, std::uint64_t /*nowMs*/) {}

}  // namespace tervane::sim
