/*
 * Splits the process's command line into narrow strings; if the split fails the list is empty,
 * without even the program's name.
 */
#include "frontends/win32/loop_dialogs.h"

#include <shellapi.h>

#include "frontends/win32/win32_text.h"

namespace tervane::win32 {

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace tervane::win32
