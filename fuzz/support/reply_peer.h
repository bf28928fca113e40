#pragma once

// Fixtures, peers and views for the targets that play the unit's side of a conversation: fixed
// files and images, a serial peer that hands each of the updater's requests to the target to
// answer from the fuzzer's bytes, and the update window's views with nobody at them (the log is
// kept so that a target can check what the updater claimed).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_serial.h"
#include "tools/image/pack.h"
#include "updater/core/update_window_view.h"
#include "updater/serial/comport_dlg.h"

namespace tervane::fuzz {

// A folder of fixed files for one process (images, update files), in memory when /dev/shm is
// there; removed with everything in it at exit. Built once per target, never per input.
class FixtureFolder {
 public:
  FixtureFolder();
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` as the file `name`; returns its path.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes);

 private:
  std::string path_;
};

// Packs an image file as the image tool does: the header of `options` and, for the protocols
// with records, data records of `firmware` (byte address, byte), or the 485 command bodies of
// `commands`. Aborts when the image tool refuses: the fixture is broken, not the input.
void PackFixtureImage(const std::string& path, const image_tool::PackOptions& options,
                      const std::vector<std::pair<std::uint32_t, std::uint8_t>>& firmware,
                      const std::string& commands = {});

// The far end of a virtual serial line that hears whole requests: the bytes the updater writes
// are collected until it next waits (a read, a pause), and then handed to `onRequest` with the
// sender to answer through. A request is so what the updater sends between two waits, however
// many writes it takes (a command line goes out one character a write).
class RequestSerialPeer : public platform::VirtualSerialPeer {
 public:
  using RequestHandler =
      std::function<void(const std::vector<std::uint8_t>& request, const Sender& send)>;

  RequestSerialPeer(platform::VirtualClock& clock, RequestHandler onRequest)
      : clock_(clock), onRequest_(std::move(onRequest)) {}

  void SetSender(Sender sender) override { sender_ = std::move(sender); }
  void OnBytes(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override;

 private:
  platform::VirtualClock& clock_;
  RequestHandler onRequest_;
  Sender sender_;
  std::vector<std::uint8_t> pending_;
  bool scheduled_ = false;
};

// Sends an answer to land `delayMs` from now; with `inTwoParts` (and more than one byte) its
// second half lands 30 ms after its first, as a reply the line delivers in two pieces.
void SendAnswer(const platform::VirtualSerialPeer::Sender& send, std::vector<std::uint8_t> answer,
                std::uint32_t delayMs, bool inTwoParts);

// The update window's view: boxes are answered OK, the log is kept.
class QuietWindowView : public UpdateWindowView {
 public:
  void ShowLog(const std::string& logText) override { log_ = logText; }
  int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return kIdOk; }
  void SetProgress(int) override {}
  void SetAddressText(const std::string&) override {}
  void EnableStart(bool enabled) override { startEnabled_ = enabled; }
  void SetQuitCaption(const std::string&) override {}
  void ShowWindow(bool) override {}
  void EndDialog() override { ended_ = true; }
  void RunAboutBox() override {}
  std::optional<std::string> ChooseImageFile() override { return std::nullopt; }

  const std::string& log() const { return log_; }
  bool startEnabled() const { return startEnabled_; }
  bool ended() const { return ended_; }

 private:
  std::string log_;
  bool startEnabled_ = true;
  bool ended_ = false;
};

// The COM port dialog with nobody at it: it is never expected to open (the port comes from the
// command line); if it does, it is cancelled.
class QuietPortDialogView : public ComPortDialogView {
 public:
  int ItemCount() override { return 0; }
  void InsertItem(int, const std::string&, const std::string&) override {}
  void DeleteItem(int) override {}
  int CurrentSelection() override { return -1; }
  void ClearEditText() override {}
  void AddSystemMenuEntry(const std::string&, unsigned) override {}
  bool IsEscapeKeyDown() override { return true; }
  int RunModal() override { return 2; }
  void EndModal(int) override {}
};

}  // namespace tervane::fuzz
