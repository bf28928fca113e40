#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/core/message_codes.h"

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
constexpr CatalogueMessage Log(LogCode code) {
  return {false, Number(code)};
}
constexpr CatalogueMessage Box(BoxCode code) {
  return {true, Number(code)};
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
      {Log(LogCode::kFileReadError), kGuideGroupImage},
      {Log(LogCode::kFileCannotOpen), kGuideGroupImage},
      {Log(LogCode::kFileCannotReadHeader), kGuideGroupImage},
      {Log(LogCode::kFileInvalidAddress), kGuideGroupImage},
      {Log(LogCode::kFileInvalidDataType), kGuideGroupImage},
      {Log(LogCode::kFileFormatInvalid), kGuideGroupImage},
      {Log(LogCode::kCannotOpenDataFile), kGuideGroupImage},
      {Box(BoxCode::kWrongProduct), kGuideGroupImage},
      // The port, the unit's application, the way into the bootloader.
      {Log(LogCode::kCannotOpenPort), kGuideGroupNoAnswer},
      {Log(LogCode::kCheckConnectionRs232), kGuideGroupNoAnswer},
      {Log(LogCode::kSerialPortInactive), kGuideGroupNoAnswer},
      {Log(LogCode::kCannotConnectToApplication), kGuideGroupNoAnswer},
      {Log(LogCode::kRetryingConnection), kGuideGroupNoAnswer},
      {Log(LogCode::kCannotEnableUpdate), kGuideGroupNoAnswer},
      {Log(LogCode::kCannotResetBaudRate), kGuideGroupNoAnswer},
      {Log(LogCode::kCannotSendToApplication), kGuideGroupNoAnswer},
      {Log(LogCode::kEnableErrorReturned), kGuideGroupNoAnswer},
      {Log(LogCode::kEnableNoReply), kGuideGroupNoAnswer},
      {Box(BoxCode::kSelectComPort), kGuideGroupNoAnswer},
      {Box(BoxCode::kNoUnit), kGuideGroupNoAnswer},
      // The bootloader.
      {Log(LogCode::kNoBootloaderVersionReply), kGuideGroupBootloader},
      {Log(LogCode::kCheckConnectionRs485), kGuideGroupBootloader},
      {Log(LogCode::kWrongProduct), kGuideGroupBootloader},
      {Log(LogCode::kNoProcessorIdReply), kGuideGroupBootloader},
      {Log(LogCode::kRestartOldApplication), kGuideGroupBootloader},
      // Erasing and programming.
      {Log(LogCode::kNoAckFromUnit), kGuideGroupProgramming},
      {Log(LogCode::kSendWritePmDataFailed), kGuideGroupProgramming},
      {Log(LogCode::kSendWritePmCommandFailed), kGuideGroupProgramming},
      {Log(LogCode::kSendReadPmDataFailed), kGuideGroupProgramming},
      {Log(LogCode::kSendCmCommandError), kGuideGroupProgramming},
      {Log(LogCode::kErasingError), kGuideGroupProgramming},
      {Log(LogCode::kProgrammingError), kGuideGroupProgramming},
      // Verification.
      {Log(LogCode::kVerificationError), kGuideGroupVerify},
      // The control pod and its data file.
      {Log(LogCode::kNoReplyFromPod), kGuideGroupPod},
      {Log(LogCode::kPodSubModelUnknown), kGuideGroupPod},
      {Log(LogCode::kSubModelUnknownAborting), kGuideGroupPod},
      {Log(LogCode::kCannotGetImageSize), kGuideGroupPod},
      {Log(LogCode::kPodDataFormatIncorrect), kGuideGroupPod},
      {Log(LogCode::kCannotOpenImageFile), kGuideGroupPod},
      {Log(LogCode::kPodSpaceInsufficient), kGuideGroupPod},
      {Log(LogCode::kPodFlashSizeUnknown), kGuideGroupPod},
      {Log(LogCode::kPodValidCodeFailed), kGuideGroupPod},
      {Log(LogCode::kPodCrcMismatch), kGuideGroupPod},
      {Log(LogCode::kPodCrcReadError), kGuideGroupPod},
      // Command lists (485).
      {Log(LogCode::kUpdateNvmError), kGuideGroupCommandList},
      // The USB HID bootloader.
      {Log(LogCode::kHidDeviceRemoved), kGuideGroupHid},
      {Log(LogCode::kHidSendingDataError), kGuideGroupHid},
      {Log(LogCode::kHidReadingDataError), kGuideGroupHid},
      {Log(LogCode::kCommunicationReadError), kGuideGroupHid},
      {Log(LogCode::kHidVerifyRequestError), kGuideGroupHid},
      {Log(LogCode::kDeviceFamilyOutOfRange), kGuideGroupHid},
      {Log(LogCode::kCannotCreateHidHandles), kGuideGroupHid},
      {Log(LogCode::kCycleDevicePower), kGuideGroupHid},
      {Log(LogCode::kErasingTimeout), kGuideGroupHid},
      {Box(BoxCode::kSetupApiLoadFailed), kGuideGroupHid},
      {Box(BoxCode::kCycleDevicePower), kGuideGroupHid},
      // The network.
      {Log(LogCode::kProgrammingTimeout), kGuideGroupNetwork},
      {Log(LogCode::kSeveralUnitsDiscovered), kGuideGroupNetwork},
      {Log(LogCode::kCannotCaptureUnit), kGuideGroupNetwork},
      {Log(LogCode::kSendingDataError), kGuideGroupNetwork},
      {Log(LogCode::kRecordFrameLengthError), kGuideGroupNetwork},
      {Log(LogCode::kRecordFrameError), kGuideGroupNetwork},
      {Log(LogCode::kRecordChecksumError), kGuideGroupNetwork},
      {Log(LogCode::kMissingType4Record), kGuideGroupNetwork},
      {Box(BoxCode::kNetworkInitFailed), kGuideGroupNetwork},
      {Box(BoxCode::kSelectTargetUnit), kGuideGroupNetwork},
      {Box(BoxCode::kNetworkConnectError), kGuideGroupNetwork},
      {Box(BoxCode::kFirewallWarning), kGuideGroupNetwork},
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
