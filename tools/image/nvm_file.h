#pragma once

#include <iosfwd>
#include <string>

namespace tervane::image_tool {

// The control pod's NVM data file: the valid code of the pod's sub-model (1, 2 or 3), low byte
// first, followed by the firmware bytes of `inputPath`. The file the image's name field names
// for protocols 100 and 150. Returns an ExitCode; messages go to `err`, and a file that could
// not be written whole is removed.
int MakeNvmFile(int subModel, const std::string& inputPath, const std::string& outputPath,
                std::ostream& err);

}  // namespace tervane::image_tool
