#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {

// Bytes by address from an Intel HEX text, such as tervane-sim's --dump writes.
std::map<std::uint32_t, std::uint8_t> MemoryOf(const std::string& hex);

// Intel HEX as objcopy writes it: 16-byte data records from `from` up to `to` (16 apart or a
// multiple of it), an extended linear address record wherever the upper 16 bits change, and the
// end record. The byte at address a is a * `multiplier` + `offset` (mod 256); `memory` gets each.
std::string PatternHex(std::uint32_t from, std::uint32_t to, unsigned multiplier, unsigned offset,
                       std::map<std::uint32_t, std::uint8_t>& memory);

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
// it is stopped. `simOptions` go to tervane-sim as well, `environment` and `updaterOptions` to
// tervane-update.
SimulatedUpdate UpdateSimulatedUnit(const TempFolder& folder, const std::string& image,
                                    int comNumber, const std::string& fault,
                                    const std::vector<std::string>& simOptions = {},
                                    const std::map<std::string, std::string>& environment = {},
                                    const std::vector<std::string>& updaterOptions = {});

// tervane-sim with `image` on a pty of its own, dumping its memory to `dump` as it leaves (by
// itself once its new firmware runs after an update), linked as COM<comNumber> in the COM map
// folder `comDir` unless `comNumber` is 0; `options` go to it as well. `pty` gets the first
// line it prints, its pty's path. nullptr, after a test failure, when it does not start.
std::unique_ptr<BackgroundProcess> StartSimulatedUnit(const std::string& image,
                                                      const std::string& dump, int comNumber,
                                                      const std::string& comDir,
                                                      const std::vector<std::string>& options = {},
                                                      std::string* pty = nullptr);

// Each of `lines` is a whole line of the output.
void ExpectOutputLines(const ProgramResult& result, const std::vector<std::string>& lines);

}  // namespace tervane::test
