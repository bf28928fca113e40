#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "report/run_events.h"

// The operator's guide as the terminal programs point to it: its page in the installed layout
// and, after a run that did not complete, the troubleshooting entry (or group) that explains the
// failure.
namespace tervane::terminal {

// The guide's page where the packages install it: on Linux the .deb's
// /usr/share/doc/tervane/tervane-guide.html, on Windows tervane-guide.html in the program's
// own folder (the install folder, or the portable zip's). It is named even where the page is
// not (a build tree): the installed place is the one an operator looks up.
std::string GuidePage();

// "PAGE#msg-N" or "PAGE#box-N" for an update that the catalogue's message N ended (the last of
// `messages` that said what went wrong), "PAGE#group-end" when none did; "" for a completed one.
std::string UpdateGuideLink(report::RunResult result,
                            const std::vector<report::CatalogueMessage>& messages);
// The same for a setup run, whose texts have no codes: a refusal by the opening checks has a
// group of its own.
std::string SetupGuideLink(report::RunResult result);

// The line printed on stderr after a run's last log line: "See: LINK". Nothing for "".
void PrintGuideLine(std::ostream& err, const std::string& link);

}  // namespace tervane::terminal
