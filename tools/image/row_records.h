#pragma once

#include <string>
#include <vector>

#include "tools/image/intel_hex.h"

namespace tervane::image_tool {

// Whether every data record of a raw-byte bootloader image (protocol 1094) has a place in the
// updater's row image: whole 16-bit words at even byte addresses, outside the bootloader's own
// program memory (byte addresses 0x200 to 0xDFF) and inside the 512 program rows (below
// 0x10000). The updater would refuse the first two in the middle of an update and silently
// leave out the last; the packer refuses all three. False with a message naming the address.
bool CheckRowImageRecords(const std::vector<IntelHexRecord>& records, std::string& error);

}  // namespace tervane::image_tool
