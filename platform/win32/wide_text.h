#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tervane::platform::wide {

// Our texts are UTF-8; the Windows calls take and give UTF-16. Every conversion between the two
// goes through here. Invalid input becomes U+FFFD rather than cutting the text short.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The program's command line as UTF-8 arguments, the program's name first, so that image paths
// with any characters reach the programs whole (the narrow argv holds them in the ANSI code
// page). Empty when the system cannot split the line.
std::vector<std::string> CommandLineArguments();

// The system's words for a Windows error number, without the trailing line break
// ("error 1234" when the system has none).
std::string ErrorText(unsigned long error);

}  // namespace tervane::platform::wide
