// libQvLEDUtil.so / QvLEDUtil.dll: finds a light source on the machine's COM ports and carries its short text
// exchange. A unit answers "id\r" with its model ("Q7B", "Q7A" or "Q6T") and "vv\r" with its
// software version in decimal, each reply ended by CR, at 19,200 baud 8N1.
#include "qvledutil/qvledutil.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32_serial.h"
#else
#include "platform/posix/termios_serial.h"
#endif

namespace {

using tervane::platform::ComPortEntry;
using tervane::platform::SerialDevice;
using tervane::platform::SerialLineSettings;
using tervane::platform::SerialPorts;
using tervane::platform::SerialTimeouts;
using SteadyClock = std::chrono::steady_clock;

// A port that has not answered "id\r" by then is not a light source.
constexpr int kProbeMs = 200;
// DataReceivedFromDevice's caller pauses only 1 ms between its tries: the unit needs longer
// than that to think and send, so each try waits this long for the first byte.
constexpr int kFirstByteMs = 20;
// How long a read waits for the rest of a reply line; a few bytes take ~2 ms at 19,200 baud.
constexpr int kRestOfLineMs = 100;
// A unit that never ends its line cannot make the library hold any amount of it.
constexpr std::size_t kLongestPending = 4096;
constexpr std::size_t kLongestModelLine = 16;

// The machine's COM ports as they are now: the COM map (or the registry's list) is read again
// for every search and connection, so a port added since is seen.
std::unique_ptr<SerialPorts> CurrentPorts() {
#ifdef _WIN32
  return std::make_unique<tervane::platform::Win32SerialPorts>();
#else
  return std::make_unique<tervane::platform::PosixSerialPorts>();
#endif
}

std::string ComName(int number) {
  return "COM" + std::to_string(number);
}

enum class Model { kNone, kQ7B, kQ7A, kQ6T };

int KindOf(Model model) {
  switch (model) {
    case Model::kQ7B:
      return 1;
    case Model::kQ7A:
    case Model::kQ6T:
      return 2;
    default:
      return 0;
  }
}

Model ModelNamed(const std::string& text) {
  if (text == "Q7B") return Model::kQ7B;
  if (text == "Q7A") return Model::kQ7A;
  if (text == "Q6T") return Model::kQ6T;
  return Model::kNone;
}

// The unit of a kind that was found: its port number (0: none found) and model.
struct Finding {
  int port = 0;
  Model model = Model::kNone;
};

struct Connection {
  std::unique_ptr<SerialDevice> device;
  std::string pending;  // bytes read from the unit that no read has handed back yet
};

// Everything the library knows, indexed by device kind (1 and 2; slot 0 unused).
struct State {
  std::mutex mutex;
  Finding found[3];
  Connection connections[3];
};

State& TheState() {
  static State state;
  return state;
}

bool ValidKind(int kind) {
  return kind == 1 || kind == 2;
}

int MsLeft(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// 19,200 baud 8N1, raw, no flow control; writes bounded so that a stuck line cannot hold the
// caller.
bool Configure(SerialDevice& device) {
  SerialLineSettings settings;
  settings.baudRate = 19200;
  settings.byteSize = 8;
  settings.parity = SerialLineSettings::kNoParity;
  settings.stopBits = SerialLineSettings::kOneStopBit;
  SerialTimeouts timeouts;
  timeouts.writeTotalMultiplier = 1;
  timeouts.writeTotalConstant = 500;
  return device.SetLineSettings(settings) && device.SetTimeouts(timeouts);
}

bool WriteAll(SerialDevice& device, const char* text, std::size_t size) {
  std::size_t written = 0;
  return device.Write(reinterpret_cast<const std::uint8_t*>(text), size, written) &&
         written == size;
}

// Reads whatever has arrived onto `pending`, waiting up to `waitMs` for the first byte. False
// when nothing came (or the port failed).
bool ReadArrived(Connection& connection, int waitMs) {
  if (!connection.device->WaitReadable(static_cast<std::uint32_t>(waitMs))) return false;
  std::uint8_t buffer[256];
  const long n = connection.device->Read(buffer, sizeof buffer);
  if (n <= 0) return false;
  if (connection.pending.size() < kLongestPending) {
    connection.pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return true;
}

// What answers "id\r" on a port; kNone for a port that is busy, not a terminal, or silent.
Model Probe(SerialPorts& serialPorts, int number) {
  std::unique_ptr<SerialDevice> device = serialPorts.Open(ComName(number));
  if (!device || !Configure(*device)) return Model::kNone;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kProbeMs);
  device->Purge(tervane::platform::kPurgeAll);
  if (!WriteAll(*device, "id\r", 3)) return Model::kNone;
  std::string line;
  for (int left = MsLeft(deadline); left > 0; left = MsLeft(deadline)) {
    if (!device->WaitReadable(static_cast<std::uint32_t>(left))) break;
    std::uint8_t buffer[64];
    const long n = device->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    for (long i = 0; i < n; ++i) {
      const char c = static_cast<char>(buffer[i]);
      if (c == '\r') {
        // An echo or line noise before the answer is passed over.
        if (Model model = ModelNamed(line); model != Model::kNone) return model;
        line.clear();
      } else if (c != '\n' && line.size() < kLongestModelLine) {
        line.push_back(c);
      }
    }
  }
  return Model::kNone;
}

// Probes the ports in COM number order until a unit of `kind` answers. Every unit met on the
// way is remembered for its own kind too, so that asking for the other kind next does not
// probe the same ports again.
void Scan(State& state, int kind) {
  const std::unique_ptr<SerialPorts> serialPorts = CurrentPorts();
  std::vector<ComPortEntry> ports;
  if (!serialPorts->List(ports)) return;
  for (const ComPortEntry& port : ports) {
    if (state.found[1].port == port.number || state.found[2].port == port.number) continue;
    const Model model = Probe(*serialPorts, port.number);
    const int foundKind = KindOf(model);
    if (foundKind != 0 && state.found[foundKind].port == 0) {
      state.found[foundKind] = {port.number, model};
    }
    if (state.found[kind].port != 0) return;
  }
}

// Found units are kept for the process's life (until ResetDeviceCOMPort); a kind not found is
// looked for again at each call, so a unit plugged in later is seen.
bool Ensure(State& state, int kind) {
  if (state.found[kind].port == 0) Scan(state, kind);
  return state.found[kind].port != 0;
}

Connection* Connected(State& state, int kind) {
  if (!ValidKind(kind) || !state.connections[kind].device) return nullptr;
  return &state.connections[kind];
}

}  // namespace

extern "C" {

int FindDevice(int kind) {
  if (!ValidKind(kind)) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return Ensure(state, kind) ? 1 : 0;
}

unsigned char FindQ6TDeviceType(void) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (!Ensure(state, 2)) return 0;
  return state.found[2].model == Model::kQ7A ? 1 : 2;
}

int GetDeviceCOMPort(int kind, char* buffer, int size) {
  if (!ValidKind(kind) || buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (!Ensure(state, kind)) return 0;
  const std::string name = ComName(state.found[kind].port);
  if (name.size() + 1 > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 1;
}

int ConnectToDevice(int kind) {
  if (!ValidKind(kind)) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (state.connections[kind].device) return 1;
  if (!Ensure(state, kind)) return 0;
  std::unique_ptr<SerialDevice> device = CurrentPorts()->Open(ComName(state.found[kind].port));
  if (!device || !Configure(*device)) return 0;
  // A reply that was meant for someone else before us is not this caller's.
  device->Purge(tervane::platform::kPurgeAll);
  state.connections[kind] = {std::move(device), {}};
  return 1;
}

int DeviceConnected(int kind) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return Connected(state, kind) != nullptr ? 1 : 0;
}

int WriteToDevice(int kind, const char* text, int length) {
  if (text == nullptr || length < 0) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  Connection* connection = Connected(state, kind);
  if (connection == nullptr) return 0;
  return WriteAll(*connection->device, text, static_cast<std::size_t>(length)) ? 1 : 0;
}

int DataReceivedFromDevice(int kind) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  Connection* connection = Connected(state, kind);
  if (connection == nullptr) return 0;
  if (!connection->pending.empty()) return 1;
  return ReadArrived(*connection, kFirstByteMs) ? 1 : 0;
}

int ReadFromDevice(int kind, char* buffer, int count) {
  if (buffer == nullptr || count <= 0) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  Connection* connection = Connected(state, kind);
  if (connection == nullptr) return 0;
  std::string& pending = connection->pending;
  // The reply is one line: the rest of it is waited for briefly, so that a caller that reads
  // only its first bytes does not find the tail of it in front of the next reply.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kRestOfLineMs);
  while (pending.find('\r') == std::string::npos) {
    const int left = MsLeft(deadline);
    if (left == 0 || !ReadArrived(*connection, left)) break;
  }
  // The LF of a unit that ends its lines CR LF belongs to the line before.
  if (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
  if (pending.empty()) return 0;
  const std::size_t end = pending.find('\r');
  const std::size_t lineSize = end == std::string::npos ? pending.size() : end + 1;
  const std::size_t handed =
      lineSize < static_cast<std::size_t>(count) ? lineSize : static_cast<std::size_t>(count);
  std::memcpy(buffer, pending.data(), handed);
  // Zeros after a short reply, so that a caller that takes the buffer for a C string stops.
  std::memset(buffer + handed, 0, static_cast<std::size_t>(count) - handed);
  pending.erase(0, lineSize);
  return 1;
}

int DisConnectFromDevice(int kind) {
  if (!ValidKind(kind)) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  const bool wasOpen = state.connections[kind].device != nullptr;
  state.connections[kind] = {};
  return wasOpen ? 1 : 0;
}

int ResetDeviceCOMPort(int kind) {
  if (!ValidKind(kind)) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.connections[kind] = {};
  state.found[kind] = {};
  return 1;
}

}  // extern "C"
