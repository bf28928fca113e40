#include "frontends/terminal/guide_page.h"

namespace tervane::terminal {

// The .deb puts the programs into /usr/lib/tervane and the guide among the package's
// documents.
std::string GuidePage() {
  return "/usr/share/doc/tervane/tervane-guide.html";
}

}  // namespace tervane::terminal
