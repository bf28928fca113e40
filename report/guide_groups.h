#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the operator's guide explains a run that did not complete: the anchors of the groups
// of its troubleshooting chapter (docs/guide/05-troubleshooting.md), chosen from the catalogue
// messages the run showed. Header-only, so that the guide's own test reads the same table.
namespace tervane::report {

// A catalogue message a run showed: log text `code` or message box `code`.
struct CatalogueMessage {
  bool box = false;
  int code = 0;

  bool operator==(const CatalogueMessage&) const = default;
};

// A catalogue message and the group that explains it.
struct GuideGroupEntry {
  CatalogueMessage message;
  std::string_view group;
};

inline constexpr std::string_view kGuideGroupImage = "group-image";
inline constexpr std::string_view kGuideGroupNoAnswer = "group-no-answer";
inline constexpr std::string_view kGuideGroupBootloader = "group-bootloader";
inline constexpr std::string_view kGuideGroupProgramming = "group-programming";
inline constexpr std::string_view kGuideGroupVerify = "group-verify";
inline constexpr std::string_view kGuideGroupEnd = "group-end";
inline constexpr std::string_view kGuideGroupPod = "group-pod";
inline constexpr std::string_view kGuideGroupCommandList = "group-command-list";
inline constexpr std::string_view kGuideGroupHid = "group-hid";
inline constexpr std::string_view kGuideGroupNetwork = "group-network";
// The setup assistant's texts have no codes: its opening checks, and the rest of its run.
inline constexpr std::string_view kGuideGroupSetupChecks = "group-setup-checks";
inline constexpr std::string_view kGuideGroupSetup = "group-setup";

namespace guide_table {
constexpr CatalogueMessage Log(int code) {
  return {false, code};
}
constexpr CatalogueMessage Box(int code) {
  return {true, code};
}
}  // namespace guide_table

// The catalogue messages that say something went wrong, each with its group. Messages that
// report progress or success (and the generic ends, log 55 "Update Aborted." and box 8 "Update
// abort, ...") are not here: they say nothing about what went wrong.
inline constexpr auto kTroubleMessages = [] {
  using guide_table::Box;
  using guide_table::Log;
  return std::to_array<GuideGroupEntry>({
      // The image file.
      {Log(0), kGuideGroupImage},
      {Log(1), kGuideGroupImage},
      {Log(2), kGuideGroupImage},
      {Log(3), kGuideGroupImage},
      {Log(4), kGuideGroupImage},
      {Log(6), kGuideGroupImage},
      {Log(8), kGuideGroupImage},
      {Box(2), kGuideGroupImage},
      // The port, the unit's application, the way into the bootloader.
      {Log(16), kGuideGroupNoAnswer},
      {Log(18), kGuideGroupNoAnswer},
      {Log(20), kGuideGroupNoAnswer},
      {Log(22), kGuideGroupNoAnswer},
      {Log(24), kGuideGroupNoAnswer},
      {Log(27), kGuideGroupNoAnswer},
      {Log(30), kGuideGroupNoAnswer},
      {Log(89), kGuideGroupNoAnswer},
      {Log(90), kGuideGroupNoAnswer},
      {Log(91), kGuideGroupNoAnswer},
      {Box(4), kGuideGroupNoAnswer},
      {Box(13), kGuideGroupNoAnswer},
      // The bootloader.
      {Log(14), kGuideGroupBootloader},
      {Log(17), kGuideGroupBootloader},
      {Log(37), kGuideGroupBootloader},
      {Log(38), kGuideGroupBootloader},
      {Log(51), kGuideGroupBootloader},
      // Erasing and programming.
      {Log(9), kGuideGroupProgramming},
      {Log(10), kGuideGroupProgramming},
      {Log(11), kGuideGroupProgramming},
      {Log(13), kGuideGroupProgramming},
      {Log(15), kGuideGroupProgramming},
      {Log(40), kGuideGroupProgramming},
      {Log(44), kGuideGroupProgramming},
      // Verification.
      {Log(50), kGuideGroupVerify},
      // The control pod and its data file.
      {Log(58), kGuideGroupPod},
      {Log(62), kGuideGroupPod},
      {Log(63), kGuideGroupPod},
      {Log(64), kGuideGroupPod},
      {Log(66), kGuideGroupPod},
      {Log(67), kGuideGroupPod},
      {Log(70), kGuideGroupPod},
      {Log(71), kGuideGroupPod},
      {Log(72), kGuideGroupPod},
      {Log(73), kGuideGroupPod},
      {Log(74), kGuideGroupPod},
      // Command lists (485).
      {Log(46), kGuideGroupCommandList},
      // The USB HID bootloader.
      {Log(84), kGuideGroupHid},
      {Log(85), kGuideGroupHid},
      {Log(86), kGuideGroupHid},
      {Log(87), kGuideGroupHid},
      {Log(88), kGuideGroupHid},
      {Log(93), kGuideGroupHid},
      {Log(94), kGuideGroupHid},
      {Log(96), kGuideGroupHid},
      {Log(97), kGuideGroupHid},
      {Box(1), kGuideGroupHid},
      {Box(6), kGuideGroupHid},
      // The network.
      {Log(45), kGuideGroupNetwork},
      {Log(76), kGuideGroupNetwork},
      {Log(77), kGuideGroupNetwork},
      {Log(78), kGuideGroupNetwork},
      {Log(79), kGuideGroupNetwork},
      {Log(80), kGuideGroupNetwork},
      {Log(81), kGuideGroupNetwork},
      {Log(82), kGuideGroupNetwork},
      {Box(0), kGuideGroupNetwork},
      {Box(5), kGuideGroupNetwork},
      {Box(10), kGuideGroupNetwork},
      {Box(11), kGuideGroupNetwork},
  });
}();

// The group that explains `message`; nothing for a message that reports no trouble.
constexpr std::optional<std::string_view> GuideGroupOf(CatalogueMessage message) {
  for (const GuideGroupEntry& entry : kTroubleMessages) {
    if (entry.message == message) return entry.group;
  }
  return std::nullopt;
}

// An update that did not complete: the group of the last message that said what went wrong
// (a failure is followed by the steps that end the update, which report none). Without one
// (stopped, a selection cancelled, a refusal the catalogue has no code for) the group that
// says how an update ends or stops.
inline std::string_view UpdateGuideGroup(const std::vector<CatalogueMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (const std::optional<std::string_view> group = GuideGroupOf(*it)) return *group;
  }
  return kGuideGroupEnd;
}

// The chapter's own entry for `message`: "msg-N" for log text N, "box-N" for box N.
inline std::string GuideEntryOf(CatalogueMessage message) {
  return (message.box ? "box-" : "msg-") + std::to_string(message.code);
}

// Where an update that did not complete is explained. One message said what went wrong (as
// often as it was shown): that message's own entry. Several did (a failure and the one that
// follows it, or an earlier trouble the run got past): the group of the last of them, which
// explains them together. None did (stopped, a selection cancelled): the group that says how
// an update ends or stops.
inline std::string UpdateGuideAnchor(const std::vector<CatalogueMessage>& messages) {
  std::optional<CatalogueMessage> trouble;
  for (const CatalogueMessage& message : messages) {
    if (!GuideGroupOf(message)) continue;
    if (trouble && !(*trouble == message)) return std::string(UpdateGuideGroup(messages));
    trouble = message;
  }
  return trouble ? GuideEntryOf(*trouble) : std::string(kGuideGroupEnd);
}

// A setup run that did not complete: its opening checks refused it, or something else ended
// it before "Process Completed".
inline std::string_view SetupGuideGroup(bool refusedByOpeningChecks) {
  return refusedByOpeningChecks ? kGuideGroupSetupChecks : kGuideGroupSetup;
}

// Every anchor the programs may point at, once each.
inline std::vector<std::string_view> GuideGroupsPointedAt() {
  std::vector<std::string_view> groups = {kGuideGroupEnd, kGuideGroupSetupChecks, kGuideGroupSetup};
  for (const GuideGroupEntry& entry : kTroubleMessages) {
    if (std::find(groups.begin(), groups.end(), entry.group) == groups.end()) {
      groups.push_back(entry.group);
    }
  }
  return groups;
}

}  // namespace tervane::report
