// The Win32 HID bus without HID devices (as under Wine): the device-installation library's
// binding and listing, opens of paths that are not there, overlapped transfers keeping their
// time-outs (on a named pipe standing in for the device), and device-change messages reaching the
// handler through the notification window.
#include "platform/win32/win32_hid_bus.h"

// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tervane::platform {
namespace {

constexpr int kTimedOut = 99;
constexpr EventLoop::TimerId kGuardTimer = 1;
// Far beyond what a posted message needs: reaching it fails the test, it never decides a pass.
constexpr std::uint32_t kGuardMs = 10000;

TEST(Win32HidBusTest, BindsTheLibraryAndListsWellFormedInterfaces) {
  Win32EventLoop loop;
  Win32HidBus bus(loop);
  ASSERT_TRUE(bus.bound());
  std::vector<HidInterface> first{{"stale", "stale"}};
  ASSERT_TRUE(bus.List(first));
  for (const HidInterface& device : first) {
    EXPECT_FALSE(device.hardwareId.empty());
    EXPECT_FALSE(device.path.empty());
  }
  std::vector<HidInterface> second;
  ASSERT_TRUE(bus.List(second));
  EXPECT_EQ(second, first);
}

TEST(Win32HidBusTest, WithoutTheLibraryOrOneOfItsEntryPointsNothingIsListed) {
  Win32EventLoop loop;
  // Missing altogether; present, but without the SetupDi entry points.
  for (const char* library : {"tervane-no-such-library.dll", "kernel32.dll"}) {
    Win32HidBus bus(loop, library);
    EXPECT_FALSE(bus.bound()) << library;
    std::vector<HidInterface> listed{{"stale", "stale"}};
    EXPECT_FALSE(bus.List(listed)) << library;
    EXPECT_TRUE(listed.empty()) << library;
  }
}

TEST(Win32HidBusTest, OpeningAPathThatIsNotThereGivesFileNotFound) {
  Win32EventLoop loop;
  Win32HidBus bus(loop);
  const char* const paths[] = {
      "\\\\?\\hid#vid_04d8&pid_003c#7&0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", ""};
  for (const std::string path : paths) {
    std::uint32_t error = 0;
    EXPECT_EQ(bus.OpenWrite(path, error), nullptr) << path;
    EXPECT_EQ(error, kHidErrorFileNotFound) << path;
    error = 0;
    EXPECT_EQ(bus.OpenRead(path, error), nullptr) << path;
    EXPECT_EQ(error, kHidErrorFileNotFound) << path;
  }
}

// The server end of a message pipe whose client end the bus opens as if it were the device.
class PipeDevice {
 public:
  PipeDevice()
      : path_("\\\\.\\pipe\\tervane-hid-" + std::to_string(GetCurrentProcessId())),
        pipe_(CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096,
                               0, nullptr)) {}
  ~PipeDevice() { Close(); }
  PipeDevice(const PipeDevice&) = delete;
  PipeDevice& operator=(const PipeDevice&) = delete;

  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const { return path_; }

  bool Send(const HidReport& report) const {
    DWORD written = 0;
    return WriteFile(pipe_, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
           written == report.size();
  }

  std::vector<std::uint8_t> Take() const {
    std::vector<std::uint8_t> bytes(256);
    DWORD read = 0;
    if (!ReadFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
      read = 0;
    }
    bytes.resize(read);
    return bytes;
  }

  void Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::string path_;
  HANDLE pipe_;
};

HidReport Numbered(std::uint8_t first) {
  HidReport report{};
  for (std::size_t i = 1; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(first + i);
  return report;
}

TEST(Win32HidBusTest, ReadKeepsItsTimeOutAndTheHandleServesOnAfterIt) {
  Win32EventLoop loop;
  Win32HidBus bus(loop);
  PipeDevice device;
  ASSERT_TRUE(device.ok());
  std::uint32_t error = 99;
  std::unique_ptr<HidReadHandle> reader = bus.OpenRead(device.path(), error);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(error, kHidOpenOk);

  HidReport report{};
  report[5] = 0xAA;
  EXPECT_EQ(reader->Read(report, 20), HidTransfer::kTimedOut);
  EXPECT_EQ(report[5], 0xAA);  // untouched by the cancelled read

  ASSERT_TRUE(device.Send(Numbered(0x10)));
  ASSERT_EQ(reader->Read(report, 5000), HidTransfer::kDone);
  EXPECT_EQ(report, Numbered(0x10));

  // The device gone: the read fails instead of waiting.
  device.Close();
  EXPECT_EQ(reader->Read(report, 5000), HidTransfer::kFailed);
}

TEST(Win32HidBusTest, WriteSendsTheWholeReportAtOnce) {
  Win32EventLoop loop;
  Win32HidBus bus(loop);
  PipeDevice device;
  ASSERT_TRUE(device.ok());
  std::uint32_t error = 99;
  std::unique_ptr<HidWriteHandle> writer = bus.OpenWrite(device.path(), error);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(error, kHidOpenOk);

  const HidReport report = Numbered(0x40);
  ASSERT_EQ(writer->Write(report, 5000), HidTransfer::kDone);
  EXPECT_EQ(device.Take(), std::vector<std::uint8_t>(report.begin(), report.end()));

  device.Close();
  EXPECT_EQ(writer->Write(report, 5000), HidTransfer::kFailed);
}

class NotificationTest : public ::testing::Test {
 protected:
  // Runs the loop until `count` events were heard; false when the guard time passes first.
  bool RunUntilHeard(std::size_t count) {
    bool timedOut = false;
    loop.SetTimer(kGuardTimer, kGuardMs, [&](EventLoop::TimerId) {
      timedOut = true;
      loop.Quit(kTimedOut);
    });
    while (heard.size() < count && !timedOut) loop.Run();
    loop.KillTimer(kGuardTimer);
    return heard.size() >= count;
  }

  static HWND Window() {
    return FindWindowExW(HWND_MESSAGE, nullptr, Win32HidBus::kNotificationWindowClass, nullptr);
  }

  Win32HidBus::ChangeHandler Recorder(const std::string& name) {
    return [this, name](HidDeviceEvent event) {
      heard.push_back(name + (event == HidDeviceEvent::kArrival ? " arrival" : " removal"));
      loop.Quit(0);
    };
  }

  Win32EventLoop loop;
  std::vector<std::string> heard;
};

TEST_F(NotificationTest, ArrivalAndRemovalReachTheHandlerOtherChangesDoNot) {
  {
    Win32HidBus bus(loop);
    // Whether Windows accepted the registration is only recorded; the window is there anyway.
    bus.RegisterForChanges(Recorder("first"));
    const HWND window = Window();
    ASSERT_NE(window, nullptr);

    // Sent from another thread, as the system sends them: the loop's dispatch runs the window
    // procedure, which answers TRUE to every one.
    std::vector<LRESULT> answers;
    std::thread system([&] {
      for (const WPARAM event : {DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL, DBT_DEVICEQUERYREMOVE,
                                 DBT_DEVICEREMOVECOMPLETE}) {
        answers.push_back(SendMessageW(window, WM_DEVICECHANGE, event, 0));
      }
    });
    const bool heardBoth = RunUntilHeard(2);
    system.join();
    ASSERT_TRUE(heardBoth);
    EXPECT_EQ(heard, (std::vector<std::string>{"first arrival", "first removal"}));
    EXPECT_EQ(answers, std::vector<LRESULT>(4, TRUE));

    // A later registration takes the handler's place.
    heard.clear();
    bus.RegisterForChanges(Recorder("second"));
    EXPECT_EQ(Window(), window);
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), TRUE);
    EXPECT_EQ(heard, std::vector<std::string>{"second arrival"});
  }
  // The window goes with the bus.
  EXPECT_EQ(Window(), nullptr);
}

}  // namespace
}  // namespace tervane::platform
