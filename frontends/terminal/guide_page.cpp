/*
 * Builds the link to the guide's entry for a run that did not complete, and prints it. An empty
 * link stands for a completed run all the way through, so callers can print without checking the
 * result.
 */
#include "frontends/terminal/guide_page.h"

#include "report/guide_groups.h"

namespace tervane::terminal {

std::string UpdateGuideLink(report::RunResult result,
                            const std::vector<report::CatalogueMessage>& messages) {
  if (result == report::RunResult::kComplete) return "";
  return GuidePage() + "#" + report::UpdateGuideAnchor(messages);
}

std::string SetupGuideLink(report::RunResult result) {
  if (result == report::RunResult::kComplete) return "";
  // Only a refusal passes true; other incomplete results pass false.
  return GuidePage() + "#" +
         std::string(report::SetupGuideGroup(result == report::RunResult::kRefused));
}

void PrintGuideLine(std::ostream& err, const std::string& link) {
  if (link.empty()) return;
  err << "See: " << link << '\n';
  err.flush();
}

}  // namespace tervane::terminal
