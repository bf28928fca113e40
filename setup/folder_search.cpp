// The search for the host software's toolbox configurations and the driver information file,
// and the merge of the light-source sections into each configuration found.

#include <string>
#include <vector>

#include "setup/file_stream.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace tervane::setup {

namespace {

constexpr const char* kConfigurationName = "QrkComponents_FluoLamp.xml";
constexpr const char* kToolboxFolder = "Qrk2011";
constexpr const char* kBackupEnding = "-orig.xml";
constexpr const char* kDriverFileName = "cdcQ7B_x64.inf";
constexpr const char* kDriverFolder = "Imvera Quelar";
// How many further backups are tried when older ones are in the way.
constexpr int kMaxBackups = 99;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// A failure of the file itself (opening or reading it), as FileStream reports the platform's
// error numbers; not a document that is no XML.
bool IsFileFailure(platform::ResultCode code) {
  return (static_cast<std::uint32_t>(code) & 0xFFFF0000u) == 0x80070000u;
}

}  // namespace

void CKorvelImveraQuelarUpdateDlg::SearchFolder(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!services_.files.ListFolder(folder, entries)) return;
  std::string path;
  for (const platform::FolderEntry& entry : entries) {
    path.assign(folder).append(1, '\\').append(entry.name);
    if (entry.isDirectory) {
      // A link to a folder is never followed, however the platform lists it: one that leads
      // back into its own tree would be walked again and again.
      if (!entry.isLink) SearchFolder(path);
    } else if (Contains(entry.name, kConfigurationName) && Contains(path, kToolboxFolder)) {
      // Only files are configurations: a folder of that name cannot be read or backed up, and
      // a link could lead this administrator's copy to any file of the machine.
      if (entry.isLink) {
        AppendLog("Found a link, not a file: " + path + ", left unchanged\r\n");
      } else {
        ProcessConfigurationFile(path);
      }
    }
    if (Contains(entry.name, kDriverFileName) && Contains(path, kDriverFolder)) {
      m_strDriverFile = path;
    }
  }
}

void CKorvelImveraQuelarUpdateDlg::ProcessConfigurationFile(const std::string& path) {
  platform::FileSystem& files = services_.files;
  AppendLog("Found a File: " + path + "\r\n");
  if (path.size() > platform::FileSystem::kMaxPath) {
    AppendLog("The file's path is longer than 259 characters, file left unchanged\r\n");
    observer_->Configuration(path, "", SetupStepObserver::ConfigurationOutcome::kLeftUnchanged);
    return;
  }
  if (IsAlreadyMerged(path)) {
    AppendLog("File already modified, continuing search\r\n");
    m_bConfigured = true;
    observer_->Configuration(path, "", SetupStepObserver::ConfigurationOutcome::kAlreadyMerged);
    return;
  }
  // A scan that could not open or read the file to its end has not seen the whole file: it may
  // hold the sections already, and a merge would add them a second time.
  if (IsFileFailure(m_hr)) {
    AppendLog("The file could not be read, file left unchanged\r\n");
    observer_->Configuration(path, "", SetupStepObserver::ConfigurationOutcome::kLeftUnchanged);
    return;
  }
  AppendLog("Found File has not been modified!\r\n");

  // An older backup is never taken for this file's content: the file gets a further backup.
  const std::string stem = path.substr(0, path.size() - 4);
  std::string backup = stem + kBackupEnding;
  for (int n = 2; files.FileExists(backup) && n <= kMaxBackups; ++n) {
    backup = stem + "-orig-" + std::to_string(n) + ".xml";
  }
  if (files.FileExists(backup)) {
    AppendLog("Too many earlier backups beside this file, file left unchanged\r\n");
    observer_->Configuration(path, "", SetupStepObserver::ConfigurationOutcome::kLeftUnchanged);
    return;
  }
  if (backup.size() > platform::FileSystem::kMaxPath) {
    AppendLog("The backup's path would be longer than 259 characters, file left unchanged\r\n");
    observer_->Configuration(path, "", SetupStepObserver::ConfigurationOutcome::kLeftUnchanged);
    return;
  }
  if (backup != stem + kBackupEnding) {
    AppendLog("An earlier backup exists, this file's backup is " + backup + "\r\n");
  }

  AppendLog("Backing up original file with -orig in name\r\n");
  if (const std::uint32_t error = files.MoveFile(path, backup); error != 0) {
    AppendLog("The file could not be backed up (error " + std::to_string(error) +
              "), file left unchanged\r\n");
    observer_->Configuration(path, "", SetupStepObserver::ConfigurationOutcome::kLeftUnchanged);
    return;
  }

  AppendLog("Copying to Original Filename, adding new sections\r\n");
  bool merged = false;
  FileStream* output = nullptr;
  if (OpenXmlReader(backup) == platform::kResultOk &&
      OpenXmlWriter(path) == platform::kResultOk) {
    CopyWithInserts();
    // The copy ends at the end of the document; anything else stopped it early.
    merged = m_hr == platform::kResultFalse;
    output = m_pOutStream;
    output->AddRef();
  }
  ReleaseXmlObjects();
  if (output) {
    // The writer's last bytes reach the file while it is released; only then is the file
    // flushed to the disk and closed, and a failure of either counts as a failed write (the
    // host software must not find a short or empty configuration after a power cut either).
    if (output->WriteFailed()) merged = false;
    if (merged && output->FlushAndClose() != platform::kResultOk) merged = false;
    output->Release();
  }

  auto outcome = SetupStepObserver::ConfigurationOutcome::kMerged;
  if (!merged) {
    // The host software must never find a truncated configuration.
    outcome = SetupStepObserver::ConfigurationOutcome::kOriginalKeptAsBackup;
    if (files.ReplaceFile(backup, path) == 0) {
      outcome = SetupStepObserver::ConfigurationOutcome::kOriginalPutBack;
      AppendLog("The new sections could not be added, the original file was put back\r\n");
    } else {
      AppendLog("The new sections could not be added, the original file is kept as " + backup +
                "\r\n");
    }
  }
  AppendLog("Completed Processing this file\r\n");
  if (merged) m_bConfigured = true;
  observer_->Configuration(path, backup, outcome);
}

}  // namespace tervane::setup
