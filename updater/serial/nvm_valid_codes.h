#pragma once

#include <cstdint>

namespace tervane {

// The two-byte codes with which a control pod's NVM image begins once it is complete (stored
// low byte first). Until the loader writes them last, the stored image begins with 0xFF 0xFF.
// The first code also confirms every sector erase command.
inline constexpr std::uint16_t kNvmValidCodeFirst = 0xA55A;   // sub-models 1 and 2 (DSPA, DSPA5)
inline constexpr std::uint16_t kNvmValidCodeSecond = 0x5AC3;  // sub-model 3 (DSPA5-PLUS)

// The valid code that a pod of `subModel` (1, 2 or 3) takes; 0 for any other sub-model.
constexpr std::uint16_t NvmValidCode(int subModel) {
  return subModel == 1 || subModel == 2 ? kNvmValidCodeFirst
         : subModel == 3               ? kNvmValidCodeSecond
                                       : 0;
}

}  // namespace tervane
