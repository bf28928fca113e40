#pragma once

#include <string>

namespace tervane::platform {

// The folder that holds the running program (GetModuleFileNameW), without a trailing
// backslash; "" when it cannot be read. The setup assistant takes its library, the updater and
// the insert files from there, never from the current folder.
std::string ProgramFolder();

}  // namespace tervane::platform
