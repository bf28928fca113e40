// libQvLEDUtil.so as the setup assistant uses it: loaded by absolute path, finding tervane-sim
// light sources on ptys through a COM folder and asking their software version.
#include "qvledutil/qvledutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_dynamic_library.h"
#include "setup/device_library.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

// The exports, loaded and bound as the setup assistant loads and binds them.
struct DeviceLibrary : setup::DeviceLibraryExports {
  std::unique_ptr<platform::DynamicLibrary> loaded;
  std::string failure;
  bool complete() const { return Complete() && ResetDeviceCOMPort != nullptr; }
};

const DeviceLibrary& Library() {
  static const DeviceLibrary library = [] {
    DeviceLibrary lib;
    platform::PosixDynamicLibraries libraries;
    std::uint32_t error = 0;
    lib.loaded =
        libraries.Load(TERVANE_BINARY_DIR "/qvledutil/libQvLEDUtil.so", error, lib.failure);
    if (lib.loaded)
      static_cast<setup::DeviceLibraryExports&>(lib) = setup::BindDeviceLibrary(*lib.loaded);
    return lib;
  }();
  return library;
}

// The port name as the setup assistant asks for it; "" when the call fails.
std::string PortOf(int kind) {
  char buffer[200];
  std::memset(buffer, 'x', sizeof buffer);
  if (Library().GetDeviceCOMPort(kind, buffer, sizeof buffer) == 0) return "";
  return buffer;
}

// What may sit behind a COM<n> link.
enum class Port {
  kQ7B,
  kQ7A,
  kQ6T,
  kSilentQ7B,  // a light source with --fault silent
  kMutePty,    // a pty with nothing on its other end
  kBusyPty,    // a pty that someone else holds locked
  kNotTty,     // a character device that is not a terminal
};

struct PortAt {
  int com;
  Port port;
};

class QvLedUtilTest : public ::testing::Test {
 protected:
  const DeviceLibrary& lib = Library();

  void SetUp() override {
    ASSERT_NE(lib.loaded, nullptr) << lib.failure;
    ASSERT_TRUE(lib.complete());
    StartOver();
  }

  void TearDown() override { Clear(); }

  // An empty COM folder and no findings, as in a process of its own.
  void StartOver() {
    Clear();
    comDir_ = std::make_unique<test::TempFolder>();
    setenv("TERVANE_COM_DIR", comDir_->path().c_str(), 1);
  }

  // A light source on COM<com>; its process ends with the test.
  void StartLight(int com, const std::string& model, const std::string& version = "13",
                  const std::string& fault = "") {
    std::vector<std::string> args = {TERVANE_BINARY_DIR "/sim/tervane-sim",
                                     "--light",
                                     model,
                                     "--version",
                                     version,
                                     "--com-dir",
                                     comDir_->path(),
                                     "--com",
                                     std::to_string(com)};
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    sims_.push_back(std::make_unique<test::BackgroundProcess>(args));
    ASSERT_TRUE(sims_.back()->started());
    ASSERT_FALSE(sims_.back()->FirstLine(5000).empty());
  }

  void Attach(const PortAt& at) {
    switch (at.port) {
      case Port::kQ7B:
        return StartLight(at.com, "Q7B");
      case Port::kQ7A:
        return StartLight(at.com, "Q7A");
      case Port::kQ6T:
        return StartLight(at.com, "Q6T");
      case Port::kSilentQ7B:
        return StartLight(at.com, "Q7B", "13", "silent");
      case Port::kMutePty:
      case Port::kBusyPty: {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        fds_.insert(fds_.end(), {master, slave});
        if (at.port == Port::kBusyPty) {
          ASSERT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
        }
        return Link(at.com, name);
      }
      case Port::kNotTty:
        return Link(at.com, "/dev/null");
    }
  }

  void Link(int com, const std::string& target) {
    std::filesystem::create_symlink(target, comDir_->Path("COM" + std::to_string(com)));
  }

  // Stops every light source; each takes its COM link with it, as an unplugged adapter's
  // device goes (a link left behind could lead to a later unit's pty of the same number).
  void UnplugAll() {
    for (auto& sim : sims_) sim->Signal(SIGTERM);
    for (auto& sim : sims_) EXPECT_EQ(sim->WaitExit(3000), 0);
    sims_.clear();
  }

  // The version exchange as the setup assistant makes it: "vv\r", then up to ten tries of a
  // 1 ms pause, DataReceivedFromDevice and ReadFromDevice of four bytes. "" when none came.
  std::string AskAsTheAssistant(int kind, const std::string& line) {
    EXPECT_NE(lib.WriteToDevice(kind, line.data(), static_cast<int>(line.size())), 0);
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (lib.DataReceivedFromDevice(kind) == 0) continue;
      char reply[4];
      if (lib.ReadFromDevice(kind, reply, sizeof reply) != 0) return std::string(reply, 4);
    }
    return "";
  }

 private:
  void Clear() {
    // Findings are kept per process: each case starts from none.
    lib.ResetDeviceCOMPort(1);
    lib.ResetDeviceCOMPort(2);
    UnplugAll();
    for (int fd : fds_) close(fd);
    fds_.clear();
    unsetenv("TERVANE_COM_DIR");
    comDir_.reset();
  }

  std::unique_ptr<test::TempFolder> comDir_;
  std::vector<std::unique_ptr<test::BackgroundProcess>> sims_;
  std::vector<int> fds_;
};

struct DiscoveryCase {
  const char* name;
  std::vector<PortAt> ports;
  std::string kind1Port;  // "" when no unit of kind 1 is to be found
  std::string kind2Port;
  unsigned char q6tType;
};

TEST_F(QvLedUtilTest, FindsEachModelAsItsKindOnItsPortAndSkipsPortsThatAreNoLightSource) {
  const DiscoveryCase cases[] = {
      {"Q7B alone", {{3, Port::kQ7B}}, "COM3", "", 0},
      {"Q7A alone", {{4, Port::kQ7A}}, "", "COM4", 1},
      {"Q6T alone", {{5, Port::kQ6T}}, "", "COM5", 2},
      {"silent unit and mute pty before a Q7A",
       {{1, Port::kSilentQ7B}, {2, Port::kMutePty}, {6, Port::kQ7A}},
       "",
       "COM6",
       1},
      {"busy and non-terminal ports before a Q7B",
       {{1, Port::kNotTty}, {2, Port::kBusyPty}, {9, Port::kQ7B}},
       "COM9",
       "",
       0},
      // Ports are probed in COM number order, not name order (COM12 before COM2).
      {"one of each, first kind 2 in number order wins",
       {{12, Port::kQ7A}, {2, Port::kQ6T}, {20, Port::kQ7B}},
       "COM20",
       "COM2",
       2},
      {"nothing attached", {}, "", "", 0},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    for (const PortAt& at : c.ports) Attach(at);
    // In the setup assistant's order: kind 1 first, kind 2 only if it is not there.
    EXPECT_EQ(lib.FindDevice(1) != 0, !c.kind1Port.empty());
    EXPECT_EQ(lib.FindDevice(2) != 0, !c.kind2Port.empty());
    EXPECT_EQ(PortOf(1), c.kind1Port);
    EXPECT_EQ(PortOf(2), c.kind2Port);
    EXPECT_EQ(lib.FindQ6TDeviceType(), c.q6tType);
  }
}

struct ExchangeCase {
  const char* model;
  int kind;
  const char* version;
  const char* fault;
  std::string reply;  // the four bytes the caller gets
};

TEST_F(QvLedUtilTest, VersionExchangeHandsBackTheFirstBytesOfTheReplyLine) {
  const ExchangeCase cases[] = {
      {"Q7B", 1, "12", "", std::string("12\r\0", 4)},
      {"Q7A", 2, "11", "", std::string("11\r\0", 4)},
      {"Q6T", 2, "7", "", std::string("7\r\0\0", 4)},
      {"Q7B", 1, "123456", "", "1234"},
      {"Q7B", 1, "13", "version-text", "v1x\r"},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.version + " " + c.fault);
    StartOver();
    StartLight(7, c.model, c.version, c.fault);
    ASSERT_NE(lib.FindDevice(c.kind), 0);
    ASSERT_NE(lib.ConnectToDevice(c.kind), 0);
    EXPECT_NE(lib.DeviceConnected(c.kind), 0);
    EXPECT_EQ(lib.DeviceConnected(3 - c.kind), 0);
    // Lines it does not know go unanswered.
    EXPECT_EQ(AskAsTheAssistant(c.kind, "xx\r"), "");
    EXPECT_EQ(AskAsTheAssistant(c.kind, "vv\r"), c.reply);
    // The rest of a long reply line is not left in front of the next reply.
    EXPECT_EQ(AskAsTheAssistant(c.kind, "id\r"), std::string(c.model) + "\r");

    EXPECT_NE(lib.DisConnectFromDevice(c.kind), 0);
    EXPECT_EQ(lib.DeviceConnected(c.kind), 0);
    char buffer[4];
    EXPECT_EQ(lib.WriteToDevice(c.kind, "vv\r", 3), 0);
    EXPECT_EQ(lib.DataReceivedFromDevice(c.kind), 0);
    EXPECT_EQ(lib.ReadFromDevice(c.kind, buffer, 4), 0);
  }
}

TEST_F(QvLedUtilTest, PortNameNeverOverflowsItsBufferAndBadArgumentsAnswerZero) {
  StartLight(12, "Q7B");
  struct SizeCase {
    int size;
    int result;
  };
  // "COM12" takes six bytes with its NUL.
  for (const SizeCase& c :
       {SizeCase{-1, 0}, SizeCase{0, 0}, SizeCase{5, 0}, SizeCase{6, 1}, SizeCase{200, 1}}) {
    SCOPED_TRACE(c.size);
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(lib.GetDeviceCOMPort(1, buffer, c.size), c.result);
    if (c.result != 0) {
      EXPECT_STREQ(buffer, "COM12");
    }
    const std::size_t firstUntouched = c.size > 0 ? static_cast<std::size_t>(c.size) : 0;
    EXPECT_EQ(std::string(buffer + firstUntouched, 8), "xxxxxxxx");
  }
  EXPECT_EQ(lib.GetDeviceCOMPort(1, nullptr, 200), 0);

  ASSERT_NE(lib.ConnectToDevice(1), 0);
  char buffer[4];
  EXPECT_EQ(lib.WriteToDevice(1, nullptr, 3), 0);
  EXPECT_EQ(lib.WriteToDevice(1, "vv\r", -1), 0);
  EXPECT_EQ(lib.ReadFromDevice(1, nullptr, 4), 0);
  EXPECT_EQ(lib.ReadFromDevice(1, buffer, -4), 0);
  for (int kind : {0, 3, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(lib.FindDevice(kind), 0);
    EXPECT_EQ(lib.GetDeviceCOMPort(kind, buffer, sizeof buffer), 0);
    EXPECT_EQ(lib.ConnectToDevice(kind), 0);
    EXPECT_EQ(lib.DeviceConnected(kind), 0);
    EXPECT_EQ(lib.WriteToDevice(kind, "vv\r", 3), 0);
    EXPECT_EQ(lib.DataReceivedFromDevice(kind), 0);
    EXPECT_EQ(lib.ReadFromDevice(kind, buffer, 4), 0);
    EXPECT_EQ(lib.DisConnectFromDevice(kind), 0);
  }
}

TEST_F(QvLedUtilTest, AFindingIsKeptUntilResetAndAUnitPluggedInLaterIsFound) {
  EXPECT_EQ(lib.FindDevice(1), 0);
  StartLight(3, "Q7B");
  EXPECT_NE(lib.FindDevice(1), 0);

  UnplugAll();
  EXPECT_NE(lib.FindDevice(1), 0);
  EXPECT_EQ(PortOf(1), "COM3");
  EXPECT_EQ(lib.ConnectToDevice(1), 0);

  EXPECT_NE(lib.ResetDeviceCOMPort(1), 0);
  EXPECT_EQ(lib.FindDevice(1), 0);
  StartLight(4, "Q7B");
  EXPECT_NE(lib.FindDevice(1), 0);
  EXPECT_EQ(PortOf(1), "COM4");
}

}  // namespace
}  // namespace tervane
