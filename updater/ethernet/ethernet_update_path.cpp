/*
 * Runs an update over Ethernet as a state machine: Start opens the modal dialog, and each timer
 * tick runs the one step that UpdateStep names. The way leads from the broadcast query over a TCP
 * connection, which enables and reboots a unit, to power-on discovery, capture, erase, data and
 * finish on the datagram socket. When no unit can be reached by broadcast or TCP, the steps go
 * straight to power-on discovery. Waits are tick counts in tickCounter_ or clock times, and the
 * unit's acknowledgements are bits in ackFlags that the steps test.
 */
#include "updater/ethernet/ethernet_update_path.h"

#include <algorithm>
#include <cstdio>

#include "updater/ethernet/discovery_reply.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using Socket = BR770UDPConnect;

// Progress of the data phase, 25 to 100: whole bytes per point, as the bar has always moved; a
// file smaller than the span divides exactly instead of by zero.
int DataPosition(std::int32_t total, std::int32_t sent) {
  // With 750000 bytes a point is 10000 bytes, so 300000 sent gives 25 + 30 = 55. With 50 bytes
  // perPoint is 0, and 20 sent gives 25 + 20 * 75 / 50 = 55.
  if (total <= 0) return 25;
  const std::int32_t perPoint = total / 75;
  if (perPoint == 0) return 25 + static_cast<int>(std::int64_t{sent} * 75 / total);
  return 25 + sent / perPoint;
}

}  // namespace

EthernetUpdatePath::EthernetUpdatePath(CNvFirmwareUpdaterDlg& window, platform::Network& network,
                                       FirewallManager& firewall, EthernetDialogView& dialogView)
    : window_(window),
      network_(network),
      firewall_(firewall),
      dialog_(dialogView),
      unitSocket_(window.clock(), window.catalogue.view()),
      discoverySocket_(window.catalogue.view()),
      tcp_(window.catalogue.view()) {
  // The callback holds `this`, so the object must stay at its address while the socket can call
  // it.
  unitSocket_.onAcknowledgement = [this] { OnAcknowledgement(); };
}

EthernetUpdatePath::~EthernetUpdatePath() {
  // The file is still open here when the object goes away in the middle of the data phase.
  if (updateFile_) std::fclose(updateFile_);
}

bool EthernetUpdatePath::Initialise() {
  return unitSocket_.Create(network_);
}

void EthernetUpdatePath::Start() {
  CNvFirmwareUpdaterDlg& w = window_;
  firewallState_ = QueryFirewall(firewall_);
  constexpr std::uint8_t kMayPass = kFirewallOff | kFirewallGoAhead;
  if (!(firewallState_ & kMayPass)) {
    if (w.catalogue.AskUser(kMbYesNo | kMbIconQuestion, BoxCode::kFirewallException) == kIdYes) {
      firewallState_ |= kFirewallGoAhead;
    } else {
      // A refusal goes on into the block below, which closes the image, shows the firewall warning
      // and returns to the serial path.
      w.RecordEnd(UpdateEnd::kCancelled);
    }
  }
  if (!(firewallState_ & kMayPass) || !unitSocket_.networkReady) {
    w.image.Close();
    w.EnableStart(false);
    // The network error is shown only when the firewall lets the update pass; otherwise the
    // firewall warning comes first.
    w.catalogue.AskUser(kMbIconWarning, (firewallState_ & kMayPass) ? BoxCode::kNetworkConnectError
                                                                    : BoxCode::kFirewallWarning);
    w.activePath = ActivePath::kSerial;
    w.ShowWindow(true);
    return;
  }

  // All of this must be set before DoModal, which returns only when the dialog ends: the ticks
  // during its run already act on the step and the path.
  unitSocket_.discoveryState = Socket::kIdle;
  w.UpdateStep = kOpenDiscovery;
  w.activePath = ActivePath::kEthernet;
  w.running = true;
  w.ShowWindow(false);
  // The step timer keeps ticking in the dialog's modal run: the steps fill and read it.
  if (dialog_.DoModal() == kIdOk) {
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kStopText);
    w.EnableStart(false);
  } else {
    w.image.Close();
    w.EnableStart(false);
    w.activePath = ActivePath::kSerial;
    w.running = false;
    w.catalogue.LogMessage(LogCode::kUpdateAborted);
    w.RecordEndWith(LogCode::kUpdateAborted);
  }
  w.ShowWindow(true);
}

void EthernetUpdatePath::EthernetUpdateTick() {
  switch (window_.UpdateStep) {
    case kPowerOnDiscovery:
      PowerOnDiscoveryStep();
      break;
    case kOpenDiscovery:
      OpenDiscoveryStep();
      break;
    case kSendQuery:
      SendQueryStep();
      break;
    case kCollectAnswers:
      CollectAnswersStep();
      break;
    case kWaitForConfirmation:
      WaitForConfirmationStep();
      break;
    case kWaitForConnection:
      WaitForConnectionStep();
      break;
    case kSendEnable:
      SendEnableStep();
      break;
    case kJudgeAnswer:
      JudgeAnswerStep();
      break;
    case kWaitForCapture:
      WaitForCaptureStep();
      break;
    case kWaitForErase:
      WaitForEraseStep();
      break;
    case kSendData:
      SendDataStep();
      break;
    case kFinish:
      FinishStep();
      break;
    case kAborted:
      AbortedStep();
      break;
    case kEraseFailed:
      EraseFailedStep();
      break;
    case kWaitForFinish:
      WaitForFinishStep();
      break;
    default:  // step 1 and anything unknown: nothing to do
      break;
  }
  // The next data request (or the first, or the finish request) needs no reply to wait for.
  const bool sendsNext = window_.UpdateStep == kSendData && sendSubState_ != kAwaitReply;
  // Tested on the step as the tick has left it. While a data reply is awaited, OnAcknowledgement
  // asks for the next exchange instead.
  if (sendsNext || window_.UpdateStep == kFinish) window_.NextExchangeNow();
}

// Asks for the next exchange at once when the bit that the current step waits for has come in; the
// step itself still judges the answer. A capture acknowledgement is not among them and is seen at
// the next regular tick.
void EthernetUpdatePath::OnAcknowledgement() {
  const std::uint16_t flags = unitSocket_.ackFlags;
  bool awaited = false;
  switch (window_.UpdateStep) {
    case kWaitForErase:
      awaited = flags & Socket::EraseAcknowledged;
      break;
    case kSendData:
      awaited = sendSubState_ == kAwaitReply && (flags & Socket::DataAcknowledged);
      break;
    case kWaitForFinish:
      awaited = flags & Socket::FinishAcknowledged;
      break;
    default:
      break;
  }
  if (awaited) window_.NextExchangeNow();
}

// Uses up one tick of the current wait. A counter of 3 returns true on three ticks and false from
// the fourth on, as it stays at 0 until a step sets it again.
bool EthernetUpdatePath::CountingDown() {
  if (tickCounter_ == 0) return false;
  --tickCounter_;
  return true;
}

// Begins the search for a unit in its bootloader. The steps come here when no unit answered the
// query, when none from the list was confirmed, when the TCP connection did not come about, and
// after the reboot command.
void EthernetUpdatePath::StartPowerOnDiscovery() {
  unitSocket_.StartPowerOnDiscovery();
  window_.UpdateStep = kPowerOnDiscovery;
}

void EthernetUpdatePath::OpenDiscoveryStep() {
  // The result is not looked at here: SendQueryStep judges by sendReady, after the wait has given
  // the socket time to report it.
  discoverySocket_.CreateDiscoverySocket(network_);
  tickCounter_ = kShortWaitTicks;
  window_.UpdateStep = kSendQuery;
}

void EthernetUpdatePath::SendQueryStep() {
  if (CountingDown()) return;
  if (!discoverySocket_.sendReady) {
    window_.UpdateStep = kAborted;
    return;
  }
  // A failed send needs no branch of its own: no answers come, and CollectAnswersStep turns to
  // power-on discovery when its wait is over.
  discoverySocket_.SendPacket(CUDPReceive::kDiscoveryQuery.data(), CUDPReceive::kQueryLength);
  tickCounter_ = kShortWaitTicks;
  window_.UpdateStep = kCollectAnswers;
  window_.serialSequencer().boxGuard = true;
}

void EthernetUpdatePath::CollectAnswersStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  EthernetDialogView& view = dialog_.view();
  if (!CountingDown()) {
    if (discoverySocket_.replyCount > 0) {
      // "NotInList" goes in behind the units, because FollowSelection and WaitForConfirmationStep
      // take the last item to be no unit.
      view.InsertTarget(view.TargetCount(), CEthernetDlg::kNotInList);
      view.EnableConfirm(true);
      if (w.serialSequencer().AskWithBoxRule(kMbOk, BoxCode::kSelectTargetUnit,
                                             SerialUpdateSequencer::RestartOnOk) == kIdOk) {
        w.UpdateStep = kWaitForConfirmation;
      }
    } else {
      dialog_.ResetTargetSelection();
      StartPowerOnDiscovery();
    }
  }
  // Runs on the waiting ticks too, so units appear as they answer. The list's count is the index
  // of the first reply not yet shown: with 2 items and 4 replies, replies 2 and 3 are added.
  for (int index = view.TargetCount(); index < discoverySocket_.replyCount; ++index) {
    view.InsertTarget(
        index, ReadDiscoveryReply(discoverySocket_.replies[static_cast<std::size_t>(index)]).tag);
    dialog_.ShowBroadcastReply(discoverySocket_, static_cast<std::size_t>(index));
  }
}

void EthernetUpdatePath::FollowSelection() {
  EthernetDialogView& view = dialog_.view();
  const int selection = view.TargetSelection();
  if (selection < 0) return;
  // With two units and "NotInList" the count is 3: items 0 and 1 show their addresses, and item 2
  // empties the box.
  if (selection < view.TargetCount() - 1 && selection < discoverySocket_.replyCount) {
    view.SetIpAddressText(discoverySocket_.senderAddresses[static_cast<std::size_t>(selection)]);
  } else {
    view.SetIpAddressText("");
  }
}

// Keeps the address box in step with the selection on each tick until the operator confirms, then
// acts on the item selected at that moment.
void EthernetUpdatePath::WaitForConfirmationStep() {
  EthernetDialogView& view = dialog_.view();
  if (!dialog_.confirmed()) {
    FollowSelection();
    return;
  }
  const int selection = view.TargetSelection();
  if (selection >= 0 && selection < view.TargetCount() - 1 &&
      selection < discoverySocket_.replyCount) {
    const std::string& address =
        discoverySocket_.senderAddresses[static_cast<std::size_t>(selection)];
    view.SetIpAddressText(address);
    tcp_.peerAddress = address;
    tcp_.peerPort = CR770TCPConnect::kCommandPort;
    const bool connected = tcp_.ConnectToUnit(network_);
    // `address` refers into the discovery table, which Close leaves alone.
    discoverySocket_.Close();
    if (connected) {
      tickCounter_ = kShortWaitTicks;
      window_.UpdateStep = kSendEnable;
    } else {
      tickCounter_ = kConnectWaitTicks;
      // The connection may still come: WaitForConnectionStep watches for it until the longer count
      // runs out.
      window_.UpdateStep = kWaitForConnection;
    }
    return;
  }
  // "NotInList", or nothing selected: the unit may be in its bootloader already.
  dialog_.ResetTargetSelection();
  dialog_.AppendInfoText("");
  StartPowerOnDiscovery();
}

void EthernetUpdatePath::WaitForConnectionStep() {
  if (tcp_.connected) {
    tickCounter_ = kShortWaitTicks;
    window_.UpdateStep = kSendEnable;
    return;
  }
  // A refused connection waits here too: it goes on as one that never came.
  if (CountingDown()) return;
  // Gives the TCP attempt up. A unit that takes no connection may still answer power-on discovery.
  tcp_.Close();
  dialog_.ResetTargetSelection();
  StartPowerOnDiscovery();
}

void EthernetUpdatePath::SendEnableStep() {
  if (CountingDown()) return;
  const std::string& enable = window_.image.header().enableCommand;
  // Set before the command goes out, so that it cannot overwrite an answer.
  tcp_.enableAnswerState = CR770TCPConnect::kAnswerAwaited;
  // The second call runs only when the first one fails, so one failed send is forgiven and two
  // abort the update.
  if (!tcp_.SendTcpCommand(enable) && !tcp_.SendTcpCommand(enable)) {
    window_.UpdateStep = kAborted;
    return;
  }
  tickCounter_ = kShortWaitTicks;
  window_.UpdateStep = kJudgeAnswer;
}

// Acts on the answer state once the wait is over: it reboots the unit, asks once more and waits
// again, or gives up.
void EthernetUpdatePath::JudgeAnswerStep() {
  if (CountingDown()) return;
  const ImageHeader& header = window_.image.header();
  switch (tcp_.enableAnswerState) {
    case 0xC0:
    case 0xC2:
      // The connection stays open: the unit drops it as it restarts.
      tcp_.SendTcpCommand(header.rebootCommand);
      dialog_.ResetTargetSelection();
      StartPowerOnDiscovery();
      break;
    case 0x80:
      // Again set before sending. The step stays the same, so the new state is judged here when
      // the count has run out again.
      tcp_.enableAnswerState = CR770TCPConnect::kAnswerAwaited | CR770TCPConnect::kSentTwice;
      tcp_.SendTcpCommand(header.enableCommand);
      tickCounter_ = kShortWaitTicks;
      break;
    default:
      tcp_.Close();
      window_.UpdateStep = kAborted;
      break;
  }
}

// Advances the search and, while it is not idle, shows its finds in the dialog. When
// PowerOnDiscoveryTick returns true the number of units decides: exactly one is captured, while
// none or several abort the update.
void EthernetUpdatePath::PowerOnDiscoveryStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (unitSocket_.PowerOnDiscoveryTick()) {
    switch (unitSocket_.targetCount) {
      case 0:
        w.catalogue.LogMessage(LogCode::kCannotCaptureUnit);
        w.UpdateStep = kAborted;
        break;
      case 1:
        unitSocket_.ChooseTarget(0);
        // A failed send is only counted. No acknowledgement follows, and WaitForCaptureStep ends
        // the update when its wait runs out.
        if (!unitSocket_.SendRequest(Socket::kCaptureRequest)) ++unitSocket_.sendFailureCount;
        tickCounter_ = kCaptureWaitTicks;
        w.UpdateStep = kWaitForCapture;
        break;
      default:
        w.catalogue.LogMessage(LogCode::kSeveralUnitsDiscovered);
        w.UpdateStep = kAborted;
        break;
    }
  }
  // AbortedStep and EraseFailedStep leave the idle state behind; the dialog's list is then not
  // touched.
  if (unitSocket_.discoveryState == Socket::kIdle) return;
  EthernetDialogView& view = dialog_.view();
  for (int index = view.TargetCount(); index < unitSocket_.targetCount; ++index) {
    char text[8];
    // The same two bytes that ShowPowerOnReply prints as the LIA ID, here without leading zeros.
    std::snprintf(
        text, sizeof text, "%x",
        Socket::Word(unitSocket_.targetTable[static_cast<std::size_t>(index)].data(), 10));
    view.InsertTarget(index, text);
  }
  if (unitSocket_.targetCount > 0) view.SelectTarget(0);
  if (unitSocket_.newTarget) {
    // Cleared so that the details are added once per find, not on each tick.
    unitSocket_.newTarget = false;
    dialog_.ShowPowerOnReply(unitSocket_);
  }
}

void EthernetUpdatePath::WaitForCaptureStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  // Tested before the count, so an acknowledgement that arrives on the last tick still counts.
  if (unitSocket_.ackFlags & Socket::CaptureAcknowledged) {
    // Lets DoModal return kIdOk, upon which Start shows the main window again.
    dialog_.EndDialog(kIdOk);
    w.catalogue.LogMessage(LogCode::kErasing);
    // The result is not needed: if the request does not go out, WaitForEraseStep runs out of ticks
    // and reports the erase error.
    unitSocket_.SendRequest(Socket::kEraseRequest);
    tickCounter_ = kEraseWaitTicks;
    w.UpdateStep = kWaitForErase;
    return;
  }
  if (CountingDown()) return;
  w.catalogue.LogMessage(LogCode::kCannotCaptureUnit);
  w.UpdateStep = kAborted;
}

void EthernetUpdatePath::WaitForEraseStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (unitSocket_.ackFlags & Socket::EraseAcknowledged) {
    w.catalogue.LogMessage(LogCode::kErasingComplete);
    w.SetProgress(25);
    // Cleared so that SendDataStep begins with its opening call; phaseInit then makes DataCall
    // open the file.
    w.phase.programmingStarted = false;
    w.phase.phaseInit = true;
    w.UpdateStep = kSendData;
    return;
  }
  if (CountingDown()) return;
  w.catalogue.LogMessage(LogCode::kErasingError);
  w.UpdateStep = kEraseFailed;
}

// The first call only marks the phase as started and changes the timer's period; the calls after
// it each run DataCall. phaseOk starts at 1 and DataCall sets it to 0 on failure, so it tells the
// outcome once DataCall returns true.
void EthernetUpdatePath::SendDataStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (!w.phase.programmingStarted) {
    w.phase.programmingStarted = true;
    w.phase.phaseInit = true;
    w.phase.phaseOk = 1;
    w.catalogue.LogMessage(LogCode::kProgramming);
    w.SetStepTimer(kDataTickMs);
    return;
  }
  if (!DataCall()) return;
  if (w.phase.phaseOk != 0) {
    w.catalogue.LogMessage(LogCode::kProgrammingComplete);
    w.UpdateStep = kFinish;
  } else {
    w.catalogue.LogMessage(LogCode::kProgrammingError);
    w.UpdateStep = kAborted;
  }
  w.phase.programmingStarted = false;
}

// Does one half of an exchange per call: it sends a chunk, or looks for the reply to the last one.
// A single chunk is under way at a time, and the byte counts move only when it is acknowledged.
// Returns true when the phase is over, whether it went well or not.
bool EthernetUpdatePath::DataCall() {
  CNvFirmwareUpdaterDlg& w = window_;
  PhaseState& phase = w.phase;
  Socket& unit = unitSocket_;

  if (phase.phaseInit) {
    // Positions start at 25, so 0 makes the first ShowDataProgress set the bar.
    phase.lastProgressShown = 0;
    updateFile_ = std::fopen(w.image.header().name.c_str(), "rb");
    if (!updateFile_) {
      phase.phaseOk = 0;
      ShowDataProgress();
      return DataFinished();
    }
    long size = 0;
    // A failed seek, or the -1 that ftell returns on failure, counts as size 0. Like an empty
    // file, it then ends in the read error below.
    if (std::fseek(updateFile_, 0, SEEK_END) == 0) size = std::max(0L, std::ftell(updateFile_));
    std::rewind(updateFile_);
    totalBytes_ = bytesRemaining_ = static_cast<std::int32_t>(size);
    bytesSent_ = 0;
    unit.sendFailureCount = 0;
    // Zero means that no chunk is waiting. A length left from an earlier run would be sent again
    // in place of the file's first bytes.
    unit.dataLength = 0;
    phase.phaseInit = false;
    sendSubState_ = kSendNext;
  }

  bool finished = false;
  if (sendSubState_ == kSendNext) {
    // A chunk whose send failed goes again as it is; only a new one is read from the file.
    if (unit.dataLength == 0) {
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::int32_t>(bytesRemaining_, static_cast<std::int32_t>(Socket::kMaxPayload)));
      const std::size_t read =
          chunk == 0 ? 0 : std::fread(unit.dataPayload.data(), 1, chunk, updateFile_);
      // A short read is sent as it is and the next one carries on from there; only a read of
      // nothing ends the phase.
      if (read == 0) {
        phase.phaseOk = 0;
        w.catalogue.LogMessage(LogCode::kFileReadError);
        finished = true;
      }
      unit.dataLength = static_cast<std::int32_t>(read);
    }
    if (!finished) {
      const std::size_t length = unit.BuildUnitRequest(Socket::kDataRequest);
      // Cleared before sending, or the acknowledgement of the previous chunk would pass for this
      // one's.
      unit.ackFlags &=
          static_cast<std::uint16_t>(~(Socket::DataAcknowledged | Socket::DataRejected));
      if (unit.SendPacket(unit.requestBuffer.data(), length)) {
        unit.lastSendMs = w.clock().NowMs();
        sendSubState_ = kAwaitReply;
      } else if (++unit.sendFailureCount > kDataSendFailuresAllowed) {
        phase.phaseOk = 0;
        w.catalogue.LogMessage(LogCode::kSendingDataError);
        finished = true;
      }
    }
  } else if (sendSubState_ == kAwaitReply) {
    if (!(unit.ackFlags & Socket::DataAcknowledged)) {
      if (w.clock().NowMs() - unit.lastSendMs >= kDataReplyTimeoutMs) {
        phase.phaseOk = 0;
        w.catalogue.LogMessage(LogCode::kProgrammingTimeout);
        finished = true;
      }
    } else if (unit.ackFlags & Socket::DataRejected) {
      phase.phaseOk = 0;
      w.catalogue.LogMessage(LogCode::kProgrammingError);
      const std::uint16_t status = unit.StatusWord();
      // The bits are tested one by one, so a status of 0x0240 logs both the frame error and the
      // checksum error.
      if (status & 0x0800) w.catalogue.LogMessage(LogCode::kRecordFrameLengthError);
      if (status & 0x0200) w.catalogue.LogMessage(LogCode::kRecordFrameError);
      if (status & 0x0040) w.catalogue.LogMessage(LogCode::kRecordChecksumError);
      if (status & 0x0002) w.catalogue.LogMessage(LogCode::kMissingType4Record);
      finished = true;
    } else {
      // dataLength is what was really read, so the counts stay right after a short read. Setting
      // it to 0 lets the next call read a new chunk.
      bytesSent_ += unit.dataLength;
      bytesRemaining_ -= unit.dataLength;
      unit.dataLength = 0;
      if (bytesRemaining_ <= 0) {
        sendSubState_ = kSendIdle;
        finished = true;
      } else {
        sendSubState_ = kSendNext;
      }
    }
  }

  ShowDataProgress();
  return finished ? DataFinished() : false;
}

// Common end of the phase, after success and failure alike. The file may be null here, when it
// could not be opened. Returns true so that DataCall can pass the result on.
bool EthernetUpdatePath::DataFinished() {
  if (updateFile_) {
    std::fclose(updateFile_);
    updateFile_ = nullptr;
  }
  sendSubState_ = kSendIdle;
  return true;
}

void EthernetUpdatePath::ShowDataProgress() {
  CNvFirmwareUpdaterDlg& w = window_;
  const int position = DataPosition(totalBytes_, bytesSent_);
  char text[32];
  // The count is in hex with at least five digits: 40960 bytes show as "0A000".
  std::snprintf(text, sizeof text, "Processing Bytes: %05X", static_cast<unsigned>(bytesSent_));
  w.SetAddressText(text);
  if (position != w.phase.lastProgressShown) {
    w.phase.lastProgressShown = static_cast<std::uint16_t>(position);
    // A point's size is rounded down, so the position can pass 100: 149 bytes give 1 byte per
    // point and 174 at the end. Such values, and 98 and 99, show as 97; WaitForFinishStep sets 100
    // when the unit has acknowledged the finish.
    w.SetProgress(position <= 97 || position == 100 ? position : 97);
  }
}

// Sends the finish request and notes the time. A request that does not go out is not told apart:
// the reply times out in WaitForFinishStep.
void EthernetUpdatePath::FinishStep() {
  unitSocket_.SendRequest(Socket::kFinishRequest);
  finishSentMs_ = window_.clock().NowMs();
  // Puts the regular period back in place of the data phase's kDataTickMs.
  window_.SetStepTimer(CNvFirmwareUpdaterDlg::kStepPeriodMs);
  window_.UpdateStep = kWaitForFinish;
}

void EthernetUpdatePath::WaitForFinishStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  if (unitSocket_.ackFlags & Socket::FinishAcknowledged) {
    w.SetQuitCaption(CNvFirmwareUpdaterDlg::kFinishText);
    w.SetProgress(100);
    w.catalogue.LogMessage(LogCode::kUpdateComplete);
    w.RecordEnd(UpdateEnd::kCompleted);
    // Left set, the bit could pass for the acknowledgement of a later run's finish request.
    unitSocket_.ackFlags &= static_cast<std::uint16_t>(~Socket::FinishAcknowledged);
    w.activePath = ActivePath::kSerial;
    w.running = false;
    return;
  }
  // Measured on the clock, not in ticks, so the wait does not depend on the timer's period.
  if (w.clock().NowMs() - finishSentMs_ < kFinishReplyTimeoutMs) return;
  w.catalogue.LogMessage(LogCode::kProgrammingTimeout);
  w.UpdateStep = kAborted;
}

void EthernetUpdatePath::AbortedStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  w.RecordAbort();
  w.running = false;
  w.SetQuitCaption(CNvFirmwareUpdaterDlg::kQuitText);
  // Leaves kAborted, so that this step does not run again on the next tick.
  w.UpdateStep = kPowerOnDiscovery;
  unitSocket_.discoveryState = Socket::kIdle;
  // Comes last, with the state already put back. If the dialog still runs, DoModal returns
  // kIdCancel and Start closes the image and returns to the serial path; after a capture the
  // dialog has already ended and the call does nothing.
  dialog_.EndDialog(kIdCancel);
}

// Reached only from WaitForEraseStep, when the dialog has already ended with kIdOk. There is no
// modal run left to end, so the return to the serial path happens here and not in Start.
void EthernetUpdatePath::EraseFailedStep() {
  CNvFirmwareUpdaterDlg& w = window_;
  w.RecordAbort();
  w.running = false;
  w.activePath = ActivePath::kSerial;
  unitSocket_.discoveryState = Socket::kIdle;
  w.UpdateStep = kPowerOnDiscovery;
  w.SetQuitCaption(CNvFirmwareUpdaterDlg::kQuitText);
  w.EnableStart(false);
}

}  // namespace tervane
