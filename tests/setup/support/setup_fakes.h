#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "setup/setup_window_view.h"
#include "tests/support/scripted_message_view.h"

namespace tervane::test {

// The setup window's view for tests: the log and the boxes as ScriptedMessageView records
// them, plus the close requests and About boxes.
class ScriptedSetupView : public setup::SetupWindowView {
 public:
  void ShowLog(const std::string& logText) override { messages.ShowLog(logText); }
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    return messages.ShowMessageBox(text, title, style);
  }
  void RequestClose() override { ++closeRequests; }
  void RunAboutBox() override { ++aboutBoxes; }

  // The texts of the boxes shown, in order.
  std::vector<std::string> BoxTexts() const;

  ScriptedMessageView messages;
  int closeRequests = 0;
  int aboutBoxes = 0;
};

// A light source behind the device utility library's exports, as the setup logic sees it.
struct FakeLightSource {
  bool q7b = false;       // FindDevice(1)
  bool kind2 = false;     // FindDevice(2)
  unsigned char q6tType = 1;
  std::string port = "COM3";
  int portResult = 1;
  int connectResult = 1;
  int connectedResult = 1;
  int writeResult = 1;
  std::string reply = "13\r";
  int replyFromTry = 1;   // DataReceivedFromDevice answers yes from this try on; 0 never
  int readResult = 1;

  std::vector<std::string> calls;  // "FindDevice(1)", "WriteToDevice(1,vv\r,3)", ...
  int dataTries = 0;
};

// Loads a "library" whose exports are bound to a FakeLightSource. One at a time per process.
class FakeDeviceLibraries : public platform::DynamicLibraries {
 public:
  explicit FakeDeviceLibraries(FakeLightSource& unit);
  ~FakeDeviceLibraries() override;

  std::unique_ptr<platform::DynamicLibrary> Load(const std::string& path, std::uint32_t& error,
                                                 std::string& detail) override;
  std::string LibraryFileName(const std::string& baseName) const override {
    return "lib" + baseName + ".so";
  }

  std::uint32_t loadError = 0;               // non-zero: Load fails with it
  std::set<std::string> missingExports;      // exports the library lacks
  std::vector<std::string> loadedPaths;
};

}  // namespace tervane::test
