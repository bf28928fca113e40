/*
 * Runs the assistant's start-up checks and the setup sequence behind Start: registry keys, the
 * search of the fixed drives, the version check of the connected light source, the firmware update
 * and the driver script. Start-up binds the device library into device_, whose function pointers
 * may be called only while m_hDeviceLib is set. The drive search leaves its findings in members,
 * while the version check hands the port name and the need for an update to the updater step
 * through OnStart's locals. A step that fails is logged or shown in a box and the sequence goes on
 * with the next one.
 */
#include "setup/korvel_imvera_quelar_update_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "setup/file_stream.h"

namespace tervane::setup {

namespace {

constexpr const char* kErrorTitle = "Error";

constexpr const char* kInterfaceClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{40994dfa-45a8-4da7-8b58-acc2d7cea825}";
constexpr const char* kSetupClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}";

// The two supported models, with their device kind and the first compatible version.
struct Model {
  const char* name;
  int kind;
  // The lowest version that needs no update: with 13, a unit reporting 13 is compatible and one
  // reporting 12 is updated.
  int threshold;
  // A bare file name; RunUpdater puts the start folder in front of it.
  const char* imageFile;
};
constexpr Model kQ7B{"Q7B", 1, 13, "kvra-Q7B.eec"};
constexpr Model kQ7A{"Q7A", 2, 11, "kvra-Q7A.eec"};

constexpr int kVersionAttempts = 10;
// Longest port name passed to the updater; "COM12" takes five of the nine characters.
constexpr std::size_t kMaxPortChars = 9;
constexpr std::size_t kPortBufferSize = 200;

}  // namespace

// The view and the platform objects inside services are held by reference, so they must outlive
// this window; only the two strings in services are owned here.
CKorvelImveraQuelarUpdateDlg::CKorvelImveraQuelarUpdateDlg(SetupWindowView& view,
                                                           SetupServices services)
    : view_(view), services_(std::move(services)) {}

// The stream members are raw pointers that no member destructor would release, so a window
// destroyed while a reader or writer is still open has to let go of them here.
CKorvelImveraQuelarUpdateDlg::~CKorvelImveraQuelarUpdateDlg() { ReleaseXmlObjects(); }

void CKorvelImveraQuelarUpdateDlg::AppendLog(const std::string& text) {
  m_strLog += text;
  view_.ShowLog(m_strLog);
}

int CKorvelImveraQuelarUpdateDlg::ErrorBox(const std::string& text) {
  return view_.ShowMessageBox(text, kErrorTitle, kMbOk | kMbIconError);
}


// --- Start-up ---------------------------------------------------------------------------------

bool CKorvelImveraQuelarUpdateDlg::OnInitDialog() {
  // The checks don't stop at the first failure, so the user may see several boxes in one start.
  // RequestClose doesn't leave this method either; the remaining checks still run after it.
  const bool libraryLoaded = LoadDeviceLibrary();
  if (!libraryLoaded) {
    ErrorBox("Unable to locate QvLEDUtil.dll, place file in the directory with this application "
             "and restart!");
    view_.RequestClose();
  }
  if (!IsUserAdministrator()) {
    // What the administrator is on this system and who to run as: the box alone cannot say.
    const std::string reason = services_.rights.RefusalReason();
    if (!reason.empty()) AppendLog(reason + "\r\n");
    ErrorBox("You must run this application with Administrator Privileges!");
    view_.RequestClose();
  }
  // libraryLoaded has to be tested first: without the library, FindDevice is a null pointer. The
  // box appears only when neither kind is found.
  if (libraryLoaded && device_.FindDevice(kQ7B.kind) == 0 &&
      device_.FindDevice(kQ7A.kind) == 0) {
    ErrorBox("An Quelar Q7B or Q7A must be connected for this process!");
    view_.RequestClose();
  }
  return true;
}

void CKorvelImveraQuelarUpdateDlg::OnSysCommand(unsigned command) {
  // Windows uses the low four bits of a system command for itself, so they are masked off before
  // the comparison: 0x0012 still matches 0x0010.
  if ((command & 0xFFF0u) == kAboutCommand) view_.RunAboutBox();
}

bool CKorvelImveraQuelarUpdateDlg::LoadDeviceLibrary() {
  static constexpr const char* kLoadFailureTitle = "QvLEDUtil.DLL Module load failure";
  const std::string path = services_.programFolder + services_.files.Separator() +
                           services_.libraries.LibraryFileName(kDeviceLibraryName);
  // This start value matters when programFolder is empty: Load is then not called, and the code
  // below reports the module as not found.
  std::uint32_t error = platform::kErrorModuleNotFound;
  std::string detail;
  // Only ever from the program's own folder: without it, there is no library to load.
  std::unique_ptr<platform::DynamicLibrary> library =
      services_.programFolder.empty() ? nullptr : services_.libraries.Load(path, error, detail);
  DeviceLibraryExports exports;
  if (library) {
    exports = BindDeviceLibrary(*library);
    // A library without the exports the sequence calls would be called through null pointers:
    // it counts as not loaded, with the platform's "procedure not found".
    if (!exports.Complete()) {
      // The incomplete set of exports stays in the local variable, so device_ never receives
      // pointers into the library dropped here.
      library.reset();
      error = 127;
    }
  }
  if (!library) {
    if (error == platform::kErrorModuleNotFound) {
      view_.ShowMessageBox("QvLEDUtil.dll Module not Found!", kLoadFailureTitle,
                           kMbOk | kMbIconError);
      view_.RequestClose();
    } else {
      view_.ShowMessageBox("DLL Module not Loaded! Error Code: " + std::to_string(error),
                           kLoadFailureTitle, kMbOk | kMbIconError);
    }
    return false;
  }
  // Both members are set only once everything has succeeded. The pointers in device_ lead into the
  // library, so the two must stay together: replacing or dropping m_hDeviceLib alone would leave
  // them dangling.
  m_hDeviceLib = std::move(library);
  device_ = exports;
  return true;
}

bool CKorvelImveraQuelarUpdateDlg::IsUserAdministrator() {
  return services_.rights.IsUserAdministrator();
}

// --- The setup sequence -----------------------------------------------------------------------

void CKorvelImveraQuelarUpdateDlg::OnStart() {
  // The log and the configured flag start afresh, so pressing Start again reports on that run
  // alone.
  m_strLog.clear();
  m_bConfigured = false;
  bool updateNeeded = false;
  std::string portName;

  AppendLog("Checking for Necessary Korvel Device Class in Registry\r\n");
  platform::MachineRegistry& registry = services_.registry;
  // The registry calls return zero for success. The key is created only when it can't be opened.
  if (registry.OpenKey(kInterfaceClassKey) == 0) {
    AppendLog("Korvel Device Class in Registry Exists\r\n");
    observer_->RegistryKey(kInterfaceClassKey, SetupStepObserver::RegistryOutcome::kExists);
  } else if (registry.CreateKey(kInterfaceClassKey) == 0) {
    AppendLog("Korvel Device Class in Registry Created\r\n");
    observer_->RegistryKey(kInterfaceClassKey, SetupStepObserver::RegistryOutcome::kCreated);
  } else {
    AppendLog("Korvel Device Class Could not be Created in Registry\r\n");
    LogRegistryFailure();
    observer_->RegistryKey(kInterfaceClassKey, SetupStepObserver::RegistryOutcome::kFailed);
  }

  if (registry.OpenKey(kSetupClassKey) == 0) {
    AppendLog("Korvel Control Class in Registry Exists\r\n");
    observer_->RegistryKey(kSetupClassKey, SetupStepObserver::RegistryOutcome::kExists);
  } else if (registry.CreateKey(kSetupClassKey) == 0) {
    // These values are written only into a key that has just been created; a key that already
    // existed keeps the values it has.
    registry.SetStringValue(kSetupClassKey, "Class", "KorvelCanNode");
    registry.SetStringValue(kSetupClassKey, "ClassDesc",
                            "@oem114.inf,%S_ClassName%;Korvel USB Enabled Device");
    registry.SetStringValue(kSetupClassKey, "Icon", "-5");
    registry.SetMultiStringValue(kSetupClassKey, "IconPath",
                                 {"C:\\Windows\\system32\\SETUPAPI.dll,-5"});
    AppendLog("Korvel Control Class in Registry Created\r\n");
    observer_->RegistryKey(kSetupClassKey, SetupStepObserver::RegistryOutcome::kCreated);
  } else {
    AppendLog("Korvel Control Class Could not be Created in Registry\r\n");
    LogRegistryFailure();
    observer_->RegistryKey(kSetupClassKey, SetupStepObserver::RegistryOutcome::kFailed);
  }

  const std::string startFolder =
      services_.files.CurrentDirectory() + services_.files.Separator();

  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string drive{letter, ':'};
    const std::string root = drive + "\\";
    // The drive type is asked for with the root "C:\", but SearchFolder gets "C:" because it adds
    // the backslash itself. Drives of other types are skipped.
    if (services_.files.GetDriveType(root) == platform::kDriveFixed) {
      AppendLog("Searching for Imvera Installations on " + root + " Drive\r\n");
      SearchFolder(drive);
    }
  }
  // SearchFolder sets the flag for a file merged now as well as for one that already held the
  // sections, so a repeated run on a configured computer still reports success.
  AppendLog(m_bConfigured ? "Quelar LED Devices are Configured in Korvel Qrk\r\n"
                          : "Quelar LED Devices could not be Configured on this computer\r\n");
  AppendLog("Completed Search\r\n");

  AppendLog("Checking for Quelar Compatible Software Version\r\n");
  // The library is tested again because a failed start-up only asks for the window to close. A Q7B
  // is looked for first and wins when both models are connected.
  if (m_hDeviceLib && device_.FindDevice(kQ7B.kind) != 0) {
    CheckVersion(kQ7B.kind, kQ7B.name, kQ7B.threshold, updateNeeded, portName);
  } else if (m_hDeviceLib && device_.FindDevice(kQ7A.kind) != 0) {
    // Kind 2 alone isn't enough: the device must also report type 1. Otherwise no version is read,
    // updateNeeded stays false and the port name stays empty.
    if (device_.FindQ6TDeviceType() == 1) {
      CheckVersion(kQ7A.kind, kQ7A.name, kQ7A.threshold, updateNeeded, portName);
    } else {
      AppendLog("Quelar Unit Found, not Compatible with Korvel Imvera\r\n");
    }
  } else {
    AppendLog("Quelar unit not Connected to this system\r\n");
  }
  AppendLog("Completed Checking Quelar software Version\r\n");

  // Only a version that was read and lies below the threshold leads here; a unit that couldn't be
  // connected or didn't answer is not updated.
  if (updateNeeded) {
    AppendLog("Upgrading Firmware in Quelar Device\r\n");
    RunUpdater(startFolder, portName);
    AppendLog("Completed Upgrading Quelar Firmware\r\n");
  }

  AppendLog("Installing CAN Enabled CDC Drivers for Quelar Devices\r\n");
  if (!m_strDriverFile.empty()) {
    // Keeps everything up to and including the last backslash: "C:\Imvera Quelar\cdcQ7B_x64.inf"
    // gives "C:\Imvera Quelar\". The path always has a backslash, since SearchFolder joins it with
    // one.
    const std::string driverFolder = m_strDriverFile.substr(0, m_strDriverFile.rfind('\\') + 1);
    if (services_.files.SetCurrentDirectory(driverFolder) != 0) {
      AppendLog("Could not change to the driver folder " + driverFolder + "\r\n");
    }
  }
  std::string failure;
  const int scriptStatus = services_.processes.RunScriptAndWait("install.cmd", failure);
  // A negative status means that the script could not be run. Other values aren't judged or logged
  // here; the observer gets them as they are.
  if (scriptStatus < 0) {
    AppendLog("Could not run install.cmd: " + failure + "\r\n");
  }
  observer_->DriverScriptRun("install.cmd", scriptStatus, failure);
  AppendLog("Finished Installing Drivers\r\n");
  AppendLog("Quelar Support for Korvel Imvera Process Complete\r\n");

  view_.ShowMessageBox(
      "Quelar Q7x Support for Korvel Imvera Varn Upgrade Completed. Turn Off and On the Q7x "
      "Device. Add the Q7x Device using the Qrk Configuration program and select the " +
          portName + " Port.",
      kCompletedTitle, kMbOk);
}

// Asks for the registry's most recent failure, so it has to be called straight after the call that
// failed, before another registry call.
void CKorvelImveraQuelarUpdateDlg::LogRegistryFailure() {
  const std::string why = services_.registry.LastFailure();
  if (!why.empty()) AppendLog("Registry not written: " + why + "\r\n");
}

std::string CKorvelImveraQuelarUpdateDlg::GetDevicePort(int kind) {
  char buffer[kPortBufferSize] = {};
  if (device_.GetDeviceCOMPort(kind, buffer, static_cast<int>(sizeof buffer)) == 0) return "";
  // Forces an end into the buffer, so building the string can't run past it even if the library
  // fills all 200 bytes.
  buffer[sizeof buffer - 1] = '\0';
  const std::string text(buffer);
  // "COM5,1" gives "COM5". Without a comma, find returns npos and substr keeps the whole text.
  return text.substr(0, text.find(','));
}

namespace {

// The decimal number at the start of a reply: leading blanks and a sign allowed, no digits 0.
int LeadingNumber(const char* text, std::size_t length) {
  // The length is checked before each character because the reply may fill its buffer and leave no
  // terminating zero, which rules out atoi.
  std::size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                        text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  // The increment steps over the sign in either case; only a minus makes the number negative.
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  // Stops at the first character that is no digit: "13\r" gives 13. The caller passes four bytes,
  // so the value can't exceed 9999 and can't overflow.
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

// Asks the unit for its version over its port and compares the answer with the threshold.
// updateNeeded changes only when a version was read and is too low; each early return leaves it as
// it was.
void CKorvelImveraQuelarUpdateDlg::CheckVersion(int kind, const char* model, int threshold,
                                                bool& updateNeeded, std::string& portName) {
  const std::string name = std::string("Quelar ") + model;
  AppendLog(name + " Found\r\n");
  // The port name is set before the connection is tried, so OnStart can name the port in its
  // closing message even when the check fails later.
  portName = GetDevicePort(kind);
  AppendLog(name + " on " + portName + "\r\n");
  observer_->UnitFound(model, portName);

  if (device_.ConnectToDevice(kind) == 0) {
    ErrorBox("Error, Cannot connect to device!");
    return;
  }
  if (device_.DeviceConnected(kind) == 0) {
    ErrorBox("Error, Device Connect Failed!");
    return;
  }
  // The length 3 covers the two letters and the carriage return, without the string's terminating
  // zero.
  if (device_.WriteToDevice(kind, "vv\r", 3) == 0) {
    ErrorBox("Error, COM Port Write Failed!");
    device_.DisConnectFromDevice(kind);
    return;
  }
  // Zero-filled, so that a reply shorter than four bytes is followed by zeros, at which
  // LeadingNumber stops.
  char reply[4] = {};
  bool answered = false;
  for (int attempt = 0; attempt < kVersionAttempts && !answered; ++attempt) {
    services_.clock.Sleep(1);
    // No data yet uses up one of the ten attempts. A failed read does too, after its box, and the
    // loop then goes on polling.
    if (device_.DataReceivedFromDevice(kind) == 0) continue;
    if (device_.ReadFromDevice(kind, reply, static_cast<int>(sizeof reply)) != 0) {
      answered = true;
    } else {
      ErrorBox("Error, COM Port Read Failed!");
    }
  }
  if (!answered) {
    ErrorBox("Error, No Response From Unit!");
    device_.DisConnectFromDevice(kind);
    return;
  }
  const int version = LeadingNumber(reply, sizeof reply);
  AppendLog("Software Version is: " + std::to_string(version) + "\r\n");
  // The same version can differ in outcome by model: 12 is too old for a Q7B (threshold 13) but
  // compatible for a Q7A (threshold 11).
  observer_->VersionRead(version, version < threshold);
  if (version >= threshold) {
    AppendLog(name + " Software Korvel Imvera Compatible\r\n");
  } else {
    updateNeeded = true;
    AppendLog(name + " Software Requires Updating\r\n");
  }
  // The device is let go before this method returns, because OnStart may next start the updater, a
  // separate process that is given the same port.
  device_.DisConnectFromDevice(kind);
}

void CKorvelImveraQuelarUpdateDlg::RunUpdater(const std::string& startFolder,
                                              const std::string& portName) {
  // The model isn't passed in but looked up again, with the Q7B preferred as in OnStart, so that
  // the image matches the unit whose version was checked.
  const bool q7b = device_.FindDevice(kQ7B.kind) != 0;
  const std::string image = startFolder + (q7b ? kQ7B.imageFile : kQ7A.imageFile);
  // The image argument is limited as a quoted path (how Windows passes it); a longer one is
  // refused rather than cut, since a cut path names another file.
  if (image.size() + 2 > platform::FileSystem::kMaxPath) {
    AppendLog("Firmware update not started: the image file path is longer than 259 characters: " +
              image + "\r\n");
    // Status -1 tells the observer that no updater ran. These early refusals name only the
    // updater's file, as its full path is built further down.
    observer_->UpdaterRun(services_.updaterName, -1, "the image file path is too long");
    return;
  }
  if (portName.size() > kMaxPortChars) {
    AppendLog("Firmware update not started: the port name is longer than 9 characters: " +
              portName + "\r\n");
    observer_->UpdaterRun(services_.updaterName, -1, "the port name is too long");
    return;
  }
  // With an empty folder the path below would begin with the separator and so point at the root of
  // the drive.
  if (services_.programFolder.empty()) {
    AppendLog("Firmware update not started: the program's own folder is not known\r\n");
    observer_->UpdaterRun(services_.updaterName, -1, "the program's own folder is not known");
    return;
  }
  const std::string program =
      services_.programFolder + services_.files.Separator() + services_.updaterName;
  // The first entry is the program's own name, as is usual for argument lists; the image comes
  // second and the port, if known, third.
  std::vector<std::string> arguments{services_.updaterName, image};
  // Without a port the updater asks for one; an empty argument would read as an image name.
  if (!portName.empty()) arguments.push_back(portName);
  std::string failure;
  // Waits until the updater has ended, so the driver installation in OnStart doesn't begin while
  // the firmware is being written. Only a negative status is logged as a failed start.
  const int status = services_.processes.RunAndWait(program, arguments, failure);
  if (status < 0) {
    AppendLog("Could not start " + program + ": " + failure + "\r\n");
  }
  observer_->UpdaterRun(program, status, failure);
}

}  // namespace tervane::setup
