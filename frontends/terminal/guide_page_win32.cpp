#include "frontends/terminal/guide_page.h"
#include "platform/win32/win32_program_folder.h"

namespace tervane::terminal {

// The MSI and the zip put the page beside the programs.
std::string GuidePage() {
  const std::string folder = platform::ProgramFolder();
  return (folder.empty() ? std::string("C:\\Program Files\\Tervane") : folder) +
         "\\tervane-guide.html";
}

}  // namespace tervane::terminal
