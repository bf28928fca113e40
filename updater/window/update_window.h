#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "platform/serial_device.h"
#include "updater/core/command_line.h"
#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/core/phase_state.h"
#include "updater/core/row_image.h"
#include "updater/core/update_outcome.h"
#include "updater/core/update_window_view.h"
#include "updater/serial/com_port_list.h"
#include "updater/serial/comport_dlg.h"
#include "updater/serial/nvm_loader.h"
#include "updater/serial/serial_link.h"
#include "updater/serial/serial_port.h"

namespace tervane {

class SerialUpdateSequencer;

// The path the window's step timer drives while an update runs. The idle window points at the
// serial path: it is set again whenever a path refuses to start, is cancelled or ends.
enum class ActivePath { kSerial, kHid, kEthernet };

// An update path other than the serial one (USB HID, Ethernet): what it does at the window's
// initialisation, its branch of Start and its tick routine.
class UpdatePath {
 public:
  virtual ~UpdatePath() = default;
  // False when the path cannot work on this machine; the window then shows the path's box.
  virtual bool Initialise() { return true; }
  virtual void Start() = 0;
  virtual void Tick() = 0;
};

// The updater's one window. It owns all update state for the life of the program: the image
// file and its header, the COM port and its selection dialog, the path the 50 ms step timer
// drives, and the phase counters. The sequencers work on its members; the
// serial protocol families see only its SerialLink.
class CNvFirmwareUpdaterDlg final : public SerialLink {
 public:
  static constexpr platform::EventLoop::TimerId kStepTimerId = 1;
  static constexpr std::uint32_t kStepPeriodMs = 50;
  static constexpr std::uint32_t kQuitDelayMs = 300;
  static constexpr const char* kDefaultImageFile = "kvra.eec";

  static constexpr const char* kCaption = "Tervane Firmware Updater";
  static constexpr const char* kStartText = "Start";
  static constexpr const char* kQuitText = "Quit";
  static constexpr const char* kStopText = "Stop";
  static constexpr const char* kFinishText = "Finish";
  static constexpr const char* kInitialAddressText = "Processing Address: 0000";
  static constexpr const char* kAboutMenuText = "&About Tervane Firmware Updater...";
  static constexpr const char* kSelectFileMenuText = "&Select Update Image File...";
  static constexpr const char* kAboutCaption = "About Tervane Firmware Updater";
  static constexpr const char* kAboutText = "Tervane Firmware Updater Version 1.0";
  static constexpr const char* kAboutNotice = "Copyright (C) Tervane. All rights reserved.";
  static constexpr unsigned kAboutCommand = 16;  // system menu commands
  static constexpr unsigned kSelectFileCommand = 32;

  CNvFirmwareUpdaterDlg(UpdateWindowView& view, ComPortDialogView& portDialogView,
                        platform::EventLoop& loop, platform::SerialPorts& serialPorts);
  ~CNvFirmwareUpdaterDlg();
  CNvFirmwareUpdaterDlg(const CNvFirmwareUpdaterDlg&) = delete;
  CNvFirmwareUpdaterDlg& operator=(const CNvFirmwareUpdaterDlg&) = delete;

  // What start-up hands over from the command line before the window runs.
  void ApplyLaunch(const UpdaterLaunch& launch);

  // Optional paths, installed before OnInitDialog. Without one, Start refuses its protocol.
  void SetHidPath(std::unique_ptr<UpdatePath> path);
  void SetEthernetPath(std::unique_ptr<UpdatePath> path);

  int OnInitDialog();
  void OnTimer(platform::EventLoop::TimerId id);
  void OnStart();
  // The Quit button, Escape and the close box.
  void OnQuit();
  void OnSysCommand(unsigned command);

  // --bootloader: the operator says the unit runs its bootloader already.
  bool BootloaderMode() const { return bootloaderMode_; }
  // --hid PORTPATH: the USB port of the HID bootloader to update; "" for the search's choice.
  const std::string& HidPortPath() const { return hidPortPath_; }
  // Start refused the image because an option given cannot be used with it (--bootloader with
  // an image whose unit has no bootloader): the command line, not the unit, was wrong.
  bool OptionRefused() const { return optionRefused_; }

  // The fast pace (--fast): true when the data phases run their exchanges back to back.
  bool FastPace() const override { return fastPace_; }
  // A path calls this when an exchange of a data phase has finished and the next one would only
  // wait for the step timer. At the fast pace the step timer's next tick comes at once, as soon
  // as the loop has handled what is waiting (paint, input, a Stop, a device's arrival or
  // removal): the exchanges follow each other from the loop, never as a loop inside one tick.
  // At the tick pace nothing happens.
  void NextExchangeNow();

  // Records how the update ended (see UpdateEnd for which end counts when several are
  // recorded). Start and the window's initialisation begin a new record.
  void RecordEnd(UpdateEnd end, std::optional<LogCode> code = std::nullopt);
  // A refusal or failure with `code` (EndForCode), logged by the caller.
  void RecordEndWith(LogCode code) { RecordEnd(EndForCode(code), code); }
  // A path's abort step, which comes after the code that ended the update was logged: that code
  // ends it (nothing is recorded when nothing was logged).
  void RecordAbort();
  // How the update ended: the end recorded; when none was, cancelled if nothing was logged (the
  // window closed before anything started) and otherwise failed, with the last code logged.
  UpdateOutcome Outcome() const;

  // Services for the sequencers.
  void KillStepTimer();
  void SetStepTimer(std::uint32_t periodMs);
  void EnableStart(bool enabled);
  bool IsStartEnabled() const { return startEnabled_; }
  void SetQuitCaption(const std::string& caption);
  const std::string& QuitCaption() const { return quitCaption_; }
  void SetProgress(int position) override;
  int Progress() const { return progress_; }
  void SetAddressText(const std::string& text) override;
  void ShowWindow(bool visible);
  // Closes the image file and the NVM file when they are open.
  void CloseFiles();
  // The end of a Start branch that needs the operator's choice first: hides the window and runs
  // the selection dialog modally (the sequence drives it from its ticks). OK: the update runs,
  // Quit reads "Stop". Cancel: the update does not run (code 55). Shows the window again.
  void RunSelectionDialog(const std::function<int()>& runDialog);

  UpdateWindowView& view() { return view_; }
  platform::EventLoop& loop() { return loop_; }
  platform::Clock& clock() override { return loop_.clock(); }
  platform::SerialPorts& serialPorts() { return serialPorts_; }
  SerialUpdateSequencer& serialSequencer() { return *serialSequencer_; }

  MessageCatalogue catalogue;
  FirmwareImage image;
  CSerialPort serialPort;
  PortList portList;
  CComportDlg comportDlg;

  std::string imageFileName;
  std::FILE* nvmFile = nullptr;
  std::unique_ptr<RowImage> rowImage;
  NvmLoaderState nvm;  // the control pod loader (protocols 100 and 150)

  std::uint16_t UpdateStep = 0;
  bool running = false;
  ActivePath activePath = ActivePath::kSerial;
  bool autoStart = false;
  bool commandLinePort = false;
  bool commandLineFile = false;
  FileNameMode fileNameMode = kFileNameDefault;

  PhaseState phase;
  char unitAddress[2] = {'0', '0'};

  // The serial protocol families' view of the update.
  CSerialPort& Port() override { return serialPort; }
  std::int32_t ChosenPort() const override { return portList.chosenPort; }
  FirmwareImage& Image() override { return image; }
  const std::string& ImageFileName() const override { return imageFileName; }
  MessageCatalogue& Catalogue() override { return catalogue; }
  PhaseState& Phase() override { return phase; }
  UnitAddress& Address() override { return unitAddress; }
  NvmLoaderState& Pod() override { return nvm; }
  std::FILE*& PodDataFile() override { return nvmFile; }
  RowImage& Rows() override { return *rowImage; }

 private:
  // Start's refusal: logs `code`, leaves Start disabled and the idle window on the serial path.
  void RefuseStart(LogCode code);
  // Start's refusal of an option that cannot be used with the image: an error box says why.
  void RefuseOption(const std::string& why);
  // What both refusals do first: the image closed, Start disabled, the window on the serial path.
  void StopBeforeStart();
  // Which path and step an exchange belongs to.
  struct ExchangeKey {
    ActivePath path;
    std::uint16_t step;
    bool operator==(const ExchangeKey&) const = default;
  };
  ExchangeKey CurrentExchange() const { return {activePath, UpdateStep}; }

  UpdateWindowView& view_;
  platform::EventLoop& loop_;
  platform::SerialPorts& serialPorts_;
  std::unique_ptr<SerialUpdateSequencer> serialSequencer_;
  std::unique_ptr<UpdatePath> hidUpdatePath_;
  std::unique_ptr<UpdatePath> ethernetUpdatePath_;
  bool timerRunning_ = false;
  bool fastPace_ = false;
  bool bootloaderMode_ = false;
  std::string hidPortPath_;
  bool optionRefused_ = false;
  // The exchange the step timer's next tick was brought forward for.
  std::optional<ExchangeKey> earlyTick_;
  bool startEnabled_ = true;
  std::string quitCaption_ = kQuitText;
  int progress_ = 0;
  UpdateOutcome outcome_;
};

}  // namespace tervane
