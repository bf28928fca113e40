// CommandLineArguments apart from the conversions: CommandLineToArgvW is shell32's, and only the
// programs that read their command line this way should load shell32.dll (every program converts
// text, and a program that links this file imports the library).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/win32/wide_text.h"

namespace tervane::platform::wide {

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace tervane::platform::wide
