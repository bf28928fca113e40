#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {

// Bytes by address from an Intel HEX text, such as tervane-sim's --dump writes.
std::map<std::uint32_t, std::uint8_t> MemoryOf(const std::string& hex);

// Packs the Intel HEX text `hex` into FOLDER/unit.eec with tervane-image, with the header
// `fields` (--protocol N --device-id N ...) and the command texts that every end-to-end unit
// answers. The image's path; "" after a test failure when tervane-image refuses.
std::string PackImage(const TempFolder& folder, const std::string& hex,
                      const std::vector<std::string>& fields);

struct SimulatedUpdate {
  ProgramResult update;  // tervane-update's
  int simExitStatus = -1;
  std::map<std::uint32_t, std::uint8_t> memory;  // what the unit dumped as it left
};

// tervane-sim with `image` (and `fault` unless it is "") as COM<comNumber> of a COM map folder
// in `folder`, and tervane-update COM<comNumber> `image` against it in real time. After an
// update that completed, the unit is to leave by itself once its new firmware runs; otherwise
// it is stopped. `simOptions` go to tervane-sim as well, `environment` to tervane-update.
SimulatedUpdate UpdateSimulatedUnit(const TempFolder& folder, const std::string& image,
                                    int comNumber, const std::string& fault,
                                    const std::vector<std::string>& simOptions = {},
                                    const std::map<std::string, std::string>& environment = {});

// Each of `lines` is a whole line of the output.
void ExpectOutputLines(const ProgramResult& result, const std::vector<std::string>& lines);

}  // namespace tervane::test
