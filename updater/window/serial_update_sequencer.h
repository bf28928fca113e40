#pragma once

#include <cstdint>
#include <optional>

#include "updater/core/message_codes.h"
#include "updater/core/message_view.h"
#include "updater/serial/raw_byte_bootloader.h"

namespace tervane {

class CNvFirmwareUpdaterDlg;

// The serial update path: its Start branch, its step machine (one step per 50 ms tick) and its
// close-down at Quit. It works on the window's members; the two values below are its own and
// live as long as the program, as one update runs per program start.
class SerialUpdateSequencer {
 public:
  // Step numbers of the serial path.
  enum Step : std::uint16_t {
    kImageCheck = 0,
    kReachApplication = 1,
    kEnable = 2,
    kReboot = 3,
    kReconfigure = 4,
    kBootloaderVersion = 5,
    kDeviceId = 6,
    kErase = 7,
    kProgram = 8,
    kVerify = 9,
    kRunApplication = 10,
    kFinish = 11,
    kEnd = 12,
    kNvmLoaderFirst = 13,  // controller NVM loader, 13 to 20
    kNvmLoaderLast = 20,
    kTextUpload = 21,
    kUploadDone = 22,
    kPortSelection = 23,
    kProbe = 24,
    kRawRowsFirst = 25,  // raw-byte row protocol, 25 to 32
    kRawRowsLast = 32,
    kRestartOldApplication = 35,
    kEndAfterRestart = 36,
  };

  static constexpr std::uint8_t kInitialConnectionRetries = 5;
  static constexpr std::uint32_t kEndSleepMs = 30;
  static constexpr int kVersionAttempts = 10;
  static constexpr std::uint16_t kEraseFailuresAllowed = 3;

  explicit SerialUpdateSequencer(CNvFirmwareUpdaterDlg& window) : window_(window) {}

  // Start's branch for every protocol but the HID and Ethernet ones, after the header is read.
  void SerialStart();

  // Runs the current step once. Returns 1.
  int SerialUpdateTick();

  // Steps whose ticks only pace exchanges with the unit: the framed bootloaders' erase,
  // programming and verification, the 485 upload lines, the pod's sector erase and chunks, the
  // raw-byte rows. At the fast pace one of them that follows another runs without waiting for
  // the step timer.
  bool PacesExchanges(std::uint16_t step) const;

  // Quit: closes the COM port when it is in use.
  void CloseDown();

  // Shows box `code` only while the guard allows one, with the step timer stopped around it;
  // restarts the timer when `restartTimer` accepts the answer. Returns the answer, or 0 when
  // no box was shown.
  int AskWithBoxRule(unsigned style, BoxCode code, bool (*restartTimer)(int answer));
  // The usual rule for an OK box: the timer runs again once the operator has pressed OK.
  static bool RestartOnOk(int answer) { return answer == kIdOk; }

  // Logs `code` and goes to the end step.
  void EndWith(LogCode code);

  bool boxGuard = true;
  std::uint8_t connectionRetries = kInitialConnectionRetries;

 private:
  void PortSelectionStep();
  void ProbeStep();
  void ImageCheckStep();
  void ReachApplicationStep();
  void EnableStep();
  void RebootStep();
  void ReconfigureStep();
  void BootloaderVersionStep();
  void DeviceIdStep();
  void EraseStep();
  void ProgramStep();
  void VerifyStep();
  void RunApplicationStep();
  void FinishStep();
  void TextUploadStep();
  // Reopens the image for a 485 upload and reads its line count: nothing when the upload can
  // go on, else the code to end with.
  std::optional<LogCode> OpenUpload(int& count);
  void UploadDoneStep();
  void EndStep();

  // Controller NVM loader (protocols 100 and 150), steps 13 to 20: serial_nvm_steps.cpp.
  void NvmLoaderStep();
  // -- NVM loader declarations --
  static bool NvmPacesExchanges(std::uint16_t step);

  // Raw-byte row protocol (1094), steps 25 to 29, 31 and 32: serial_raw_steps.cpp.
  void RawRowsStep();
  // -- raw-byte protocol declarations --
  static constexpr std::uint16_t kRawDeviceIdStep = 25;
  static constexpr std::uint16_t kRawLoadImageStep = 26;
  static constexpr std::uint16_t kRawFirstRowStep = 27;
  static constexpr std::uint16_t kRawProgramStep = 28;
  static constexpr std::uint16_t kRawConfigStep = 29;
  static constexpr std::uint16_t kRawResetStep = 31;
  static constexpr std::uint16_t kRawWrongDeviceResetStep = 32;
  void RawDeviceIdStep();
  void RawLoadImageStep();
  void RawFirstRowStep();
  void RawProgramStep();
  void RawConfigStep();
  void RawResetStep();
  // A failed request of steps 25 and 27 is repeated on the next tick while the connection
  // retry counter lasts; false when it has run out.
  bool RetryRawRequest();
  RawRowCursor rawRows_;
  // --bootloader: the unit's receive state has been brought back into step before the first
  // device-ID request.
  bool rawResynced_ = false;
  std::uint8_t configEntriesAcked_ = 0;
  // The first tick of a multi-tick phase only sets it up: marks it started, asks the phase to
  // set up its cursor, allows `failuresAllowed` failures and logs `code` (unless negative).
  // True on that tick.
  bool FirstPhaseTick(bool& started, std::uint16_t failuresAllowed,
                      std::optional<LogCode> code = std::nullopt);
  // Counts a wait of the step down by one tick; true while it lasts.
  bool CountingDown();
  // Steps 5, 6 and 10 know requests of the framed bootloaders only.
  bool SpeaksFramedProtocol() const;

  // Lines of a 485 upload: the count the image announces and how many are left to send.
  bool endReached_ = false;  // the end step has closed everything once
  int uploadTotal_ = 0;
  int uploadRemaining_ = 0;

  CNvFirmwareUpdaterDlg& window_;
};

}  // namespace tervane
