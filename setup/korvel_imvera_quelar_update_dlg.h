#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/machine_registry.h"
#include "platform/process_runner.h"
#include "platform/user_rights.h"
#include "platform/xml_nodes.h"
#include "setup/device_library.h"
#include "setup/setup_step_observer.h"
#include "setup/setup_window_view.h"

namespace tervane::setup {

class FileStream;

// The machine services the setup assistant works through.
struct SetupServices {
  platform::FileSystem& files;
  platform::MachineRegistry& registry;
  platform::ProcessRunner& processes;
  platform::DynamicLibraries& libraries;
  platform::UserRights& rights;
  platform::XmlFactory& xml;
  platform::Clock& clock;
  // The assistant's own folder (absolute, without a trailing separator): the device library and
  // the updater are taken from there only.
  std::string programFolder;
  // The updater's file name in that folder ("TervaneUpdate", "tervane-update").
  std::string updaterName;
};

// The setup assistant's one window: its log, its start-up checks and the whole setup sequence
// behind Start, with the configuration search and the XML merge it runs.
class CKorvelImveraQuelarUpdateDlg {
 public:
  static constexpr const char* kCaption = "Quelar Update for Korvel Imvera";
  static constexpr const char* kAboutMenuText = "&About Korvel-Imvera-Quelar-Update...";
  static constexpr const char* kAboutCaption = "About Korvel-Imvera-Quelar-Update";
  static constexpr const char* kAboutText = "Korvel-Imvera-Quelar-Update, Version 1.0";
  // The title of the box that ends a whole setup run.
  static constexpr const char* kCompletedTitle = "Process Completed";
  static constexpr const char* kAboutNotice = "Copyright (C) Tervane. All rights reserved.";
  static constexpr unsigned kAboutCommand = 0x0010;
  static constexpr const char* kDeviceLibraryName = "QvLEDUtil";

  CKorvelImveraQuelarUpdateDlg(SetupWindowView& view, SetupServices services);
  ~CKorvelImveraQuelarUpdateDlg();
  CKorvelImveraQuelarUpdateDlg(const CKorvelImveraQuelarUpdateDlg&) = delete;
  CKorvelImveraQuelarUpdateDlg& operator=(const CKorvelImveraQuelarUpdateDlg&) = delete;

  // Window handlers.
  bool OnInitDialog();
  void OnSysCommand(unsigned command);
  void OnStart();

  // Start-up checks.
  bool LoadDeviceLibrary();
  bool IsUserAdministrator();

  // The log: appends and shows the whole log at once.
  void AppendLog(const std::string& text);
  const std::string& Log() const { return m_strLog; }

  // The configuration search below a folder (no trailing backslash; a drive is "C:").
  void SearchFolder(const std::string& folder);

  // XML streaming over the reader and writer members.
  platform::ResultCode OpenXmlReader(const std::string& path);
  platform::ResultCode OpenXmlWriter(const std::string& path);
  bool IsAlreadyMerged(const std::string& path);
  void CopyWithInserts();
  platform::ResultCode CopyInsertFile(const std::string& name);
  void ReleaseXmlObjects();

  // Told how each step ends (none: nobody is told); it must outlive the window.
  void SetStepObserver(SetupStepObserver* observer) {
    observer_ = observer != nullptr ? observer : &noObserver_;
  }

  bool Configured() const { return m_bConfigured; }
  // The result of the last file, reader or writer call (after a copy: what ended it).
  platform::ResultCode LastXmlResult() const { return m_hr; }
  const std::string& DriverFile() const { return m_strDriverFile; }
  bool DeviceLibraryLoaded() const { return m_hDeviceLib != nullptr; }

 private:
  // One configuration file found by the walk.
  void ProcessConfigurationFile(const std::string& path);
  // The light source's COM port: the text before the first comma, "" when the call fails.
  std::string GetDevicePort(int kind);
  // The version check of the model found (kind 1 or 2), step 10 of the sequence.
  void CheckVersion(int kind, const char* model, int threshold, bool& updateNeeded,
                    std::string& portName);
  void RunUpdater(const std::string& startFolder, const std::string& portName);
  // Says in the log why the registry refused a write, when it knows.
  void LogRegistryFailure();
  // An error box titled "Error" with the step's message and the result code in place of %08.8lx.
  void ShowXmlError(const char* format, platform::ResultCode code);
  // Writes the reader's current node into the writer; false (and the box) when it fails.
  bool WriteCurrentNode(platform::XmlNodeReader& reader);
  int ErrorBox(const std::string& text);

  SetupWindowView& view_;
  SetupServices services_;

  std::unique_ptr<platform::DynamicLibrary> m_hDeviceLib;
  DeviceLibraryExports device_;

  platform::ResultCode m_hr = platform::kResultOk;
  FileStream* m_pInStream = nullptr;
  FileStream* m_pOutStream = nullptr;
  std::unique_ptr<platform::XmlNodeReader> m_pReader;
  std::unique_ptr<platform::XmlNodeWriter> m_pWriter;
  platform::ByteStream* m_pReaderInput = nullptr;
  platform::ByteStream* m_pWriterOutput = nullptr;
  platform::XmlNodeType m_nodeType = platform::kXmlNone;
  std::string m_prefix, m_localName, m_qualifiedName, m_value;
  bool m_bAnchorFound = false;
  bool m_bInNode = false;
  // Set when the last insert file's copy stopped before its end (not when it could not be
  // opened): what it wrote of its sections is incomplete.
  bool m_bInsertStopped = false;
  // Set when a write into the output stream failed while the writer flushed (a full disk).
  bool m_bOutputFailed = false;

  SetupStepObserver noObserver_;
  SetupStepObserver* observer_ = &noObserver_;

  bool m_bConfigured = false;
  std::string m_strLog;
  std::string m_strDriverFile;
};

}  // namespace tervane::setup
