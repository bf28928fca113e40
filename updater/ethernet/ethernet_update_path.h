#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/network.h"
#include "updater/ethernet/discovery_socket.h"
#include "updater/ethernet/ethernet_dlg.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/ethernet/tcp_session.h"
#include "updater/ethernet/unit_datagram_socket.h"
#include "updater/window/update_window.h"

namespace tervane {

// The Ethernet update path (protocol 180): the window's Ethernet start and `EthernetUpdateTick`,
// one step a tick. Steps 2 to 8 find the units running their application, let the operator
// choose one and restart it into its bootloader over TCP; step 0 finds the bootloader by
// power-on discovery; steps 9 to 15 capture it, erase it, stream the update file in 24-byte
// data requests and finish.
class EthernetUpdatePath final : public UpdatePath {
 public:
  enum Step : std::uint16_t {
    kPowerOnDiscovery = 0,
    kNoAction = 1,
    kOpenDiscovery = 2,
    kSendQuery = 3,
    kCollectAnswers = 4,
    kWaitForConfirmation = 5,
    kWaitForConnection = 6,
    kSendEnable = 7,
    kJudgeAnswer = 8,
    kWaitForCapture = 9,
    kWaitForErase = 10,
    kSendData = 11,
    kFinish = 12,
    kAborted = 13,
    kEraseFailed = 14,
    kWaitForFinish = 15,
  };
  enum SendSubState : std::uint8_t { kSendIdle = 0, kSendNext = 1, kAwaitReply = 2 };

  // Waits in 50 ms ticks.
  static constexpr std::uint16_t kShortWaitTicks = 40;     // 2 s
  static constexpr std::uint16_t kConnectWaitTicks = 100;  // 5 s
  static constexpr std::uint16_t kCaptureWaitTicks = 100;  // 5 s
  static constexpr std::uint16_t kEraseWaitTicks = 400;    // 20 s
  static constexpr std::uint32_t kDataTickMs = 10;
  static constexpr std::uint32_t kDataReplyTimeoutMs = 5000;
  // The finish reply gets the time a data reply gets; without it the update cannot be called
  // complete, and nothing else would ever end the wait.
  static constexpr std::uint32_t kFinishReplyTimeoutMs = 5000;
  static constexpr std::uint8_t kDataSendFailuresAllowed = 3;

  EthernetUpdatePath(CNvFirmwareUpdaterDlg& window, platform::Network& network,
                     FirewallManager& firewall, EthernetDialogView& dialogView);
  ~EthernetUpdatePath() override;

  // The window's initialisation: the socket layer and the unit datagram socket.
  bool Initialise() override;
  void Start() override;
  void Tick() override { EthernetUpdateTick(); }

  // Runs the current step once.
  void EthernetUpdateTick();

  CEthernetDlg& dialog() { return dialog_; }
  BR770UDPConnect& unitSocket() { return unitSocket_; }
  CUDPReceive& discoverySocket() { return discoverySocket_; }
  CR770TCPConnect& tcp() { return tcp_; }
  std::uint8_t firewallState() const { return firewallState_; }

 private:
  void OpenDiscoveryStep();
  void SendQueryStep();
  void CollectAnswersStep();
  void WaitForConfirmationStep();
  void WaitForConnectionStep();
  void SendEnableStep();
  void JudgeAnswerStep();
  void PowerOnDiscoveryStep();
  void WaitForCaptureStep();
  void WaitForEraseStep();
  void SendDataStep();
  void FinishStep();
  void WaitForFinishStep();
  void AbortedStep();
  void EraseFailedStep();

  // One call of the data phase; true when it has finished (phase-OK tells how).
  bool DataCall();
  // Ends a data call that finished: closes the update file.
  bool DataFinished();
  void ShowDataProgress();
  void StartPowerOnDiscovery();
  // The IP address box follows the list's selection while nothing is confirmed.
  void FollowSelection();
  // Counts the step's wait down by one tick; true while it lasts.
  bool CountingDown();
  // A reply of the chosen unit has set an acknowledgement flag: at the fast pace the step that
  // waits for it runs at once.
  void OnAcknowledgement();

  CNvFirmwareUpdaterDlg& window_;
  platform::Network& network_;
  FirewallManager& firewall_;
  CEthernetDlg dialog_;
  BR770UDPConnect unitSocket_;
  CUDPReceive discoverySocket_;
  CR770TCPConnect tcp_;
  std::uint8_t firewallState_ = 0;
  std::uint16_t tickCounter_ = 0;

  std::FILE* updateFile_ = nullptr;
  std::int32_t bytesRemaining_ = 0;
  std::int32_t bytesSent_ = 0;
  std::int32_t totalBytes_ = 0;
  std::uint8_t sendSubState_ = kSendIdle;
  std::uint64_t finishSentMs_ = 0;
};

}  // namespace tervane
