/*
 * Plain functions stand in for the device library's exports: they append a line to the calls of
 * one FakeLightSource, then answer from its fields. Exports take no context argument, so a
 * file-wide pointer leads them to that source. Constructing FakeDeviceLibraries sets the pointer
 * and destroying it clears it, so one must be alive whenever an export is called. Load hands out a
 * FakeLibrary, whose Symbol turns export names into the addresses of these functions.
 */
#include "tests/setup/support/setup_fakes.h"

#include <cstring>

#include "qvledutil/qvledutil.h"

namespace tervane::test {

namespace {

// Null while no FakeDeviceLibraries lives, and the fakes dereference it unchecked. A second
// FakeDeviceLibraries would redirect it, and the end of either would clear it for both.
FakeLightSource* unit = nullptr;

void Record(const std::string& call) { unit->calls.push_back(call); }

int FakeFindDevice(int kind) {
  Record("FindDevice(" + std::to_string(kind) + ")");
  return kind == 1 ? unit->q7b : kind == 2 ? unit->kind2 : 0;
}
unsigned char FakeFindQ6TDeviceType() {
  Record("FindQ6TDeviceType()");
  return unit->q6tType;
}
int FakeGetDeviceCOMPort(int kind, char* buffer, int size) {
  Record("GetDeviceCOMPort(" + std::to_string(kind) + "," + std::to_string(size) + ")");
  // A portResult of 0 leaves the caller's buffer untouched.
  if (!unit->portResult) return 0;
  // Cuts the name to size - 1 characters and terminates it: "COM3" into 4 bytes arrives as "COM".
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", unit->port.c_str());
  return unit->portResult;
}
int FakeConnectToDevice(int kind) {
  Record("ConnectToDevice(" + std::to_string(kind) + ")");
  return unit->connectResult;
}
int FakeDeviceConnected(int kind) {
  Record("DeviceConnected(" + std::to_string(kind) + ")");
  return unit->connectedResult;
}
int FakeWriteToDevice(int kind, const char* text, int length) {
  // Takes exactly length bytes, so the text needs no terminator.
  Record("WriteToDevice(" + std::to_string(kind) + "," + std::string(text, length) + "," +
         std::to_string(length) + ")");
  return unit->writeResult;
}
int FakeDataReceivedFromDevice(int kind) {
  Record("DataReceivedFromDevice(" + std::to_string(kind) + ")");
  // Counts tries over the whole life of the source. With replyFromTry at 3, the first two calls
  // answer 0 and the third and later ones 1.
  ++unit->dataTries;
  return unit->replyFromTry != 0 && unit->dataTries >= unit->replyFromTry;
}
int FakeReadFromDevice(int kind, char* buffer, int count) {
  Record("ReadFromDevice(" + std::to_string(kind) + "," + std::to_string(count) + ")");
  if (!unit->readResult) return 0;
  // Copies no terminator and at most count bytes: "13\r" read with a count of 2 gives "13". The
  // result is 1 however many bytes were copied.
  std::memcpy(buffer, unit->reply.data(),
              std::min<std::size_t>(unit->reply.size(), static_cast<std::size_t>(count)));
  return 1;
}
int FakeDisConnectFromDevice(int kind) {
  Record("DisConnectFromDevice(" + std::to_string(kind) + ")");
  return 1;
}
int FakeResetDeviceCOMPort(int kind) {
  Record("ResetDeviceCOMPort(" + std::to_string(kind) + ")");
  return 1;
}

class FakeLibrary : public platform::DynamicLibrary {
 public:
  // Keeps its own copy of the set, so a change to missingExports affects later loads, not a
  // library already handed out.
  explicit FakeLibrary(const std::set<std::string>& missing) : missing_(missing) {}
  void* Symbol(const char* name) override {
    if (missing_.count(name)) return nullptr;
    const std::string n = name;
    // The cast drops the signature; a caller has to cast the address back to the same function
    // type before calling it.
    if (n == "FindDevice") return reinterpret_cast<void*>(&FakeFindDevice);
    if (n == "FindQ6TDeviceType") return reinterpret_cast<void*>(&FakeFindQ6TDeviceType);
    if (n == "GetDeviceCOMPort") return reinterpret_cast<void*>(&FakeGetDeviceCOMPort);
    if (n == "ConnectToDevice") return reinterpret_cast<void*>(&FakeConnectToDevice);
    if (n == "DeviceConnected") return reinterpret_cast<void*>(&FakeDeviceConnected);
    if (n == "WriteToDevice") return reinterpret_cast<void*>(&FakeWriteToDevice);
    if (n == "DataReceivedFromDevice") return reinterpret_cast<void*>(&FakeDataReceivedFromDevice);
    if (n == "ReadFromDevice") return reinterpret_cast<void*>(&FakeReadFromDevice);
    if (n == "DisConnectFromDevice") return reinterpret_cast<void*>(&FakeDisConnectFromDevice);
    if (n == "ResetDeviceCOMPort") return reinterpret_cast<void*>(&FakeResetDeviceCOMPort);
    return nullptr;
  }

 private:
  std::set<std::string> missing_;
};

}  // namespace

std::vector<std::string> ScriptedSetupView::BoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& box : messages.boxes) texts.push_back(box.text);
  return texts;
}

FakeDeviceLibraries::FakeDeviceLibraries(FakeLightSource& source) { unit = &source; }
FakeDeviceLibraries::~FakeDeviceLibraries() { unit = nullptr; }

std::unique_ptr<platform::DynamicLibrary> FakeDeviceLibraries::Load(const std::string& path,
                                                                    std::uint32_t& error,
                                                                    std::string& detail) {
  // Noted before the error check, so refused loads are listed too.
  loadedPaths.push_back(path);
  if (loadError != 0) {
    error = loadError;
    detail = "refused by the test";
    return nullptr;
  }
  return std::make_unique<FakeLibrary>(missingExports);
}

}  // namespace tervane::test
