/*
 * Checks against the real registry how COM ports are listed from the SERIALCOMM map, and that Open
 * turns away names that are no port. The two list tests put values into the map through a guard
 * object, run List, and search or count what comes back; the guard deletes its values when the
 * test ends. The map is shared state, so these tests must not run side by side, and ports already
 * in it can show up in the results.
 */
#include "platform/win32/win32_serial.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tervane::platform {
namespace {

TEST(ComNumberOfMapValueTest, ReadsTheDataAsComPercentDReadsIt) {
  struct Case {
    const wchar_t* data;
    int number;
  };
  // The number after COM is read as scanf reads %d, so blanks, a plus sign, leading zeros and
  // trailing text pass, while the letters COM must match exactly. Numbers outside 1 to 127 give 0,
  // which stands for no port.
  const Case cases[] = {
      {L"COM1", 1},    {L"COM127", 127}, {L"COM007", 7},
      {L"COM 12", 12}, {L"COM+3", 3},    {L"COM4x", 4},
      {L"COM0", 0},    {L"COM128", 0},   {L"COM-2", 0},
      {L"COM", 0},     {L"com5", 0},     {L"LPT1", 0},
      {L" COM5", 0},   {L"", 0},         {L"COM99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComNumberOfMapValue(c.data), c.number)
        << std::string(c.data, c.data + wcslen(c.data));
  }
}

// Values of the prefix's SERIALCOMM map that the test adds and takes away again.
class SerialCommValues {
 public:
  SerialCommValues() {
    // Opens the map, or creates it if there is none. Its parent key is volatile, and Windows
    // refuses a lasting key below a volatile one. On failure key_ stays null, which ok() reports.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                    REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  ~SerialCommValues() {
    for (const std::wstring& name : names_) RegDeleteValueW(key_, name.c_str());
    RegCloseKey(key_);
  }
  bool ok() const { return key_ != nullptr; }
  void AddText(const std::wstring& name, const std::wstring& data) {
    names_.push_back(name);
    // The size is in bytes and counts the closing NUL: COM12 takes 12.
    RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  void AddNumber(const std::wstring& name, DWORD value) {
    names_.push_back(name);
    RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
  }
  // How many values the map holds now.
  DWORD Count() const {
    DWORD count = 0;
    RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                     nullptr, nullptr, nullptr);
    return count;
  }

 private:
  HKEY key_ = nullptr;
  std::vector<std::wstring> names_;
};

bool Listed(const std::vector<ComPortEntry>& ports, int number, const std::string& device) {
  return std::find(ports.begin(), ports.end(), ComPortEntry{number, device}) != ports.end();
}

TEST(Win32SerialPortsTest, ListTakesThePortsOfTheMapAndSkipsOtherData) {
  SerialCommValues values;
  ASSERT_TRUE(values.ok());
  values.AddText(L"\\Device\\TervaneTest0", L"COM12");
  values.AddText(L"\\Device\\TervaneTest1", L"COM007");
  values.AddText(L"\\Device\\TervaneTest2", L"LPT1");
  values.AddText(L"\\Device\\TervaneTest3", L"COM0");
  values.AddNumber(L"\\Device\\TervaneTest4", 5);
  // List stops after kMaxValues values, so in a fuller map the added ones could be missed.
  ASSERT_LE(values.Count(), Win32SerialPorts::kMaxValues);

  Win32SerialPorts serialPorts;
  std::vector<ComPortEntry> ports;
  ASSERT_TRUE(serialPorts.List(ports));
  EXPECT_TRUE(Listed(ports, 12, "\\Device\\TervaneTest0"));
  EXPECT_TRUE(Listed(ports, 7, "\\Device\\TervaneTest1"));
  for (const ComPortEntry& port : ports) {
    EXPECT_NE(port.devicePath, "\\Device\\TervaneTest2");
    EXPECT_NE(port.devicePath, "\\Device\\TervaneTest3");
    EXPECT_NE(port.devicePath, "\\Device\\TervaneTest4");
  }
}

TEST(Win32SerialPortsTest, ListLooksAtTwentyValuesAtMost) {
  SerialCommValues values;
  ASSERT_TRUE(values.ok());
  for (int i = 0; i < 25; ++i) {
    // COM30 to COM54 are all valid numbers, so only the limit can keep one of them out.
    values.AddText(L"\\Device\\TervaneMany" + std::to_wstring(i), L"COM" + std::to_wstring(i + 30));
  }
  Win32SerialPorts serialPorts;
  std::vector<ComPortEntry> ports;
  ASSERT_TRUE(serialPorts.List(ports));
  EXPECT_EQ(ports.size(), Win32SerialPorts::kMaxValues);
}

TEST(Win32SerialPortsTest, OpenRefusesNamesThatAreNoPortAndPortsThatAreMissing) {
  Win32SerialPorts serialPorts;
  // Open is stricter than the map's reader: COM007 in the map counts as port 7, yet COM01 is
  // refused here.
  for (const char* name : {"COM0", "COM128", "COM01", "com3", "COM3 ", "..\\COM3", "NUL", ""}) {
    EXPECT_EQ(serialPorts.Open(name), nullptr) << name;
  }
  // No dosdevices link of the test prefix leads to COM126.
  EXPECT_EQ(serialPorts.Open("COM126"), nullptr);
}

}  // namespace
}  // namespace tervane::platform
