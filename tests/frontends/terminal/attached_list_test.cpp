// tervane-update --list: the broadcast query in virtual time, the table and the JSON Lines, and
// the options that go with --list.
#include "frontends/terminal/attached_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frontends/terminal/terminal_run.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_hid.h"
#include "platform/virtual/virtual_network.h"
#include "sim/simulated_network_unit.h"

namespace tervane::terminal {
namespace {

// Gives both printing tests one port without USB data, one USB port with awkward bytes, one HID
// device and one network unit. portsRead and hidRead keep their defaults, which count as read:
// both tests expect status 0 from this data.
AttachedDevices Sample() {
  AttachedDevices found;
  // Only the number and the device are set. The fields left unset must come out as null in the
  // JSON and as blank columns in the table.
  platform::ComPortDetails plain;
  plain.number = 1;
  plain.device = "/dev/ttyS0";
  platform::ComPortDetails usb;
  usb.number = 33;
  usb.device = "/dev/ttyUSB0";
  usb.usbVendorId = "0403";
  usb.usbProductId = "6001";
  // A serial number with an escape sequence and a byte that is not UTF-8.
  usb.serialNumber = "A1\x1b[2J\xe9";
  usb.manufacturer = "FTDI";
  usb.product = "FT232R";
  found.ports = {plain, usb};
  found.hid = {{"HID\\VID_04D8&PID_003C", "/dev/hidraw3", "1-1.2"}};
  // Asking makes the network section appear, and queried says that the broadcast went out. Asked
  // without queried would turn the status into 1.
  found.networkAsked = true;
  found.networkQueried = true;
  // The quote and the backslash in the name must be escaped in the JSON, while the table prints
  // them as they are.
  found.units = {{"QV\"L\\", "T042", "00-04-A3-10-20-30", "10.0.0.2"}};
  return found;
}

TEST(AttachedListJson, EveryLineParsesAndKeepsEveryByte) {
  std::ostringstream out;
  // The second argument selects the format: true gives JSON Lines, false the table. The return
  // value is the listing's exit status.
  EXPECT_EQ(PrintAttached(Sample(), true, out), 0);
  std::vector<nlohmann::json> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    // Checked before parsing, so that a malformed line fails the test with its text instead of an
    // exception from parse.
    ASSERT_TRUE(nlohmann::json::accept(line)) << line;
    lines.push_back(nlohmann::json::parse(line));
  }
  // Two ports, one HID device and one unit, a line each. It is an ASSERT because the checks below
  // index up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  // The whole object is compared, so a missing or an added key fails as well. A reader can count
  // on the same keys for a port without USB data, because unknown values are null and not left
  // out.
  EXPECT_EQ(lines[0], (nlohmann::json{{"type", "port"},
                                      {"event", "port"},
                                      {"name", "COM1"},
                                      {"number", 1},
                                      {"device", "/dev/ttyS0"},
                                      {"vendor_id", nullptr},
                                      {"product_id", nullptr},
                                      {"serial", nullptr},
                                      {"manufacturer", nullptr},
                                      {"product", nullptr},
                                      {"friendly_name", nullptr},
                                      {"usb_port", nullptr}}));
  EXPECT_EQ(lines[1]["vendor_id"], "0403");
  // The stray byte as the run events put it: U+FFFD, and every byte kept in serial_hex, which
  // follows its field.
  EXPECT_EQ(lines[1]["serial"], "A1\x1b[2J\xef\xbf\xbd");
  // Two digits a byte: 41 31 is "A1", 1b the escape, 5b 32 4a is "[2J", and e9 the stray byte that
  // the serial field could not keep.
  EXPECT_EQ(lines[1]["serial_hex"], "41311b5b324ae9");
  // Key order is checked in the printed text, because the parsed object sorts its keys and loses
  // it. The text after the first newline begins with the USB port's line.
  const std::string portLine = out.str().substr(out.str().find('\n') + 1);
  // The closing quote is part of the search, so "serial" cannot match at "serial_hex".
  EXPECT_LT(portLine.find("\"serial\""), portLine.find("\"serial_hex\""));
  EXPECT_LT(portLine.find("\"serial_hex\""), portLine.find("\"manufacturer\""));
  // The device path is valid UTF-8, so it gets no hex companion.
  EXPECT_FALSE(lines[1].contains("device_hex"));
  EXPECT_EQ(lines[2]["type"], "hid");
  EXPECT_EQ(lines[2]["path"], "/dev/hidraw3");
  EXPECT_EQ(lines[2]["usb_port"], "1-1.2");
  EXPECT_EQ(lines[3], (nlohmann::json{{"type", "unit"},
                                      {"event", "unit"},
                                      {"name", "QV\"L\\"},
                                      {"tag", "T042"},
                                      {"mac", "00-04-A3-10-20-30"},
                                      {"ip", "10.0.0.2"}}));
}

TEST(AttachedListTable, ShowsSectionsAndTheirState) {
  std::ostringstream full;
  EXPECT_EQ(PrintAttached(Sample(), false, full), 0);
  // Columns are as wide as their widest cell plus two spaces, and a row ends at its last filled
  // cell. The escape byte shows as "?" so that it cannot control the terminal, and 0xE9 shows as
  // U+00E9. That serial number counts as 7 characters, although it takes 8 bytes in UTF-8, or the
  // description would not line up with its heading.
  EXPECT_EQ(full.str(),
            "COM ports:\n"
            "  PORT   DEVICE        USB ID     SERIAL   DESCRIPTION\n"
            "  COM1   /dev/ttyS0\n"
            "  COM33  /dev/ttyUSB0  0403:6001  A1?[2J\u00e9  FTDI FT232R\n"
            "HID bootloaders:\n"
            "  USB PORT  PATH          HARDWARE ID\n"
            "  1-1.2     /dev/hidraw3  HID\\VID_04D8&PID_003C\n"
            "Network units:\n"
            "  NAME   TAG   MAC                IP\n"
            "  QV\"L\\  T042  00-04-A3-10-20-30  10.0.0.2\n");

  // Nothing found, a source that cannot be read, a query that did not go out: each said, and
  // the last two fail the listing.
  const struct {
    bool portsRead, hidRead, networkAsked, networkQueried;
    int status;
    // Pieces of the output to look for. One piece can span several lines, as the first case does
    // to tie "(none)" to the section it stands in.
    std::vector<std::string> lines;
  } cases[] = {
      {true, true, false, false, 0, {"  (none)\nHID bootloaders:\n  (none)\n"}},
      {true, true, true, true, 0, {"Network units:\n  (none answered)\n"}},
      {false, true, false, false, 1, {"  (the COM ports cannot be listed)\n"}},
      {true, false, false, false, 1, {"  (the HID devices cannot be listed)\n"}},
      {true, true, true, false, 1, {"  (the broadcast query could not be sent)\n"}},
  };
  for (const auto& c : cases) {
    // No devices are added, so each section shows its state text in place of rows.
    AttachedDevices found;
    found.portsRead = c.portsRead;
    found.hidRead = c.hidRead;
    found.networkAsked = c.networkAsked;
    found.networkQueried = c.networkQueried;
    std::ostringstream out;
    EXPECT_EQ(PrintAttached(found, false, out), c.status) << out.str();
    for (const std::string& line : c.lines) {
      EXPECT_NE(out.str().find(line), std::string::npos) << out.str();
    }
    // When the network was not asked for, its heading is absent, so a reader does not take silence
    // for an empty network.
    EXPECT_EQ(out.str().find("Network units"),
              c.networkAsked ? out.str().find("Network units") : std::string::npos);
  }
}

TEST(AttachedListHid, OnlyBootloadersAreListed) {
  // The vendor and product must both match, in either letter case: the second entry passes in
  // lower case, and the third fails on its product 003D alone. The accepted entry keeps its own
  // spelling.
  const std::vector<platform::HidInterface> all = {{"HID\\VID_046D&PID_C52B", "/dev/hidraw0"},
                                                   {"HID\\vid_04d8&pid_003c", "/dev/hidraw1"},
                                                   {"HID\\VID_04D8&PID_003D", "/dev/hidraw2"}};
  EXPECT_EQ(HidBootloaders(all),
            (std::vector<platform::HidInterface>{{"HID\\vid_04d8&pid_003c", "/dev/hidraw1"}}));
}

// The listing over a system's back-ends: each source that cannot be read is said on the error
// stream and fails the listing without hiding the others, and no socket is made unless the
// network is asked for.
TEST(AttachedListSources, UnreadableSourcesAreSaidAndNoSocketWithoutNetwork) {
  const struct {
    bool portsRead;
    bool hidFails;
    int status;
    const char* messages;
  } cases[] = {
      {true, false, 0, ""},
      {false, false, 1, "tervane-update: the COM ports cannot be listed\n"},
      {true, true, 1, "tervane-update: the HID devices cannot be listed\n"},
  };
  for (const auto& c : cases) {
    platform::VirtualClock clock;
    platform::VirtualEventLoop loop(clock);
    int socketsMade = 0;
    // The back-ends are given as functions, so the listing makes just what it needs, and
    // socketsMade can show that the network function was not called. The functions capture the
    // loop, the case and the counter by reference, so they are for use within this pass only.
    const ListingBackEnds backEnds{loop,
                                   [&] {
                                     auto bus = std::make_unique<platform::VirtualHidBus>(loop);
                                     bus->SetListFails(c.hidFails);
                                     return bus;
                                   },
                                   [&]() -> std::unique_ptr<platform::Network> {
                                     ++socketsMade;
                                     return nullptr;
                                   }};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ListAttached({{}}, c.portsRead, backEnds, false, true, out, err), c.status);
    // The whole error stream is compared, so a listing that works must leave it empty and a
    // failing source is reported once.
    EXPECT_EQ(err.str(), c.messages);
    EXPECT_EQ(socketsMade, 0);
  }
}

// The updater's own discovery socket and query: units that answer within the 2 s are listed in
// the order they answered, a later answer is not.
TEST(AttachedListNetwork, UnitsThatAnswerTheQueryInTime) {
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop(clock);
  platform::VirtualNetwork network(loop);
  platform::VirtualNetworkHost& host = network.AddHost("10.0.0.1");
  // Neither the addresses nor the delays are in order here. T002 answers after 2 ms and T007 after
  // 300 ms, so they are listed in that order; T009 needs 2600 ms and misses the 2000 ms limit.
  const struct {
    const char* address;
    const char* tag;
    std::uint32_t delayMs;
  } units[] = {{"10.0.0.7", "T007", 300}, {"10.0.0.2", "T002", 2}, {"10.0.0.9", "T009", 2600}};
  std::vector<std::unique_ptr<sim::SimulatedNetworkUnit>> peers;
  for (const auto& unit : units) {
    sim::SimulatedNetworkUnitConfig config;
    config.address = unit.address;
    config.tag = unit.tag;
    config.replyDelayMs = unit.delayMs;
    // peers owns the units and the network is handed plain pointers. Holding each unit by
    // unique_ptr keeps its address the same while the vector grows.
    peers.push_back(std::make_unique<sim::SimulatedNetworkUnit>(config));
    network.AddPeer(unit.address, peers.back().get());
  }
  std::ostringstream err;
  ListingMessages messages(err);
  std::vector<NetworkUnit> found;
  // The wait runs on the virtual clock, so the test does not spend the two seconds.
  EXPECT_TRUE(DiscoverNetworkUnits(loop, host, messages, kNetworkAnswerMs, found));
  EXPECT_EQ(found, (std::vector<NetworkUnit>{{"QVLED", "T002", "00-04-A3-10-20-30", "10.0.0.2"},
                                             {"QVLED", "T007", "00-04-A3-10-20-30", "10.0.0.7"}}));
  EXPECT_EQ(err.str(), "");
  // peers is declared after network and so destroyed before it; the pointers are withdrawn while
  // the units still exist.
  for (const auto& peer : peers) network.RemovePeer(peer.get());

  // A socket that cannot be made: its box on the error stream, and the listing fails.
  host.SetCreateError(10055);
  EXPECT_FALSE(DiscoverNetworkUnits(loop, host, messages, kNetworkAnswerMs, found));
  // The stream was empty until the failing call, so this text comes from that call and carries the
  // error number set above.
  EXPECT_NE(err.str().find("Send Socket Create() failed: 10055"), std::string::npos) << err.str();
}

TEST(AttachedListOptions, ListTakesNothingToUpdate) {
  const struct {
    std::vector<const char*> argv;
    const char* error;  // "" when the options can be used
  } cases[] = {
      {{"tervane-update", "--list"}, ""},
      {{"tervane-update", "--json", "--network", "--list"}, ""},
      {{"tervane-update", "--list", "COM5"}, "--list takes no image file or port"},
      {{"tervane-update", "fw", "--list"}, "--list takes no image file or port"},
      {{"tervane-update", "--list", "--", "--list"}, "--list takes no image file or port"},
      {{"tervane-update", "--network", "COM5", "fw"}, "--network goes with --list"},
      {{"tervane-update", "--list", "--hid", "1-1.2"}, "--list takes no --hid"},
  };
  for (const auto& c : cases) {
    // The fifth case has "--list" twice: after "--" the second is an operand like a file name, and
    // is refused as one.
    const TerminalOptions options =
        ParseTerminalOptions(static_cast<int>(c.argv.size()), c.argv.data());
    // Only the beginning of the message is compared, up to the length given in the case, so the
    // wording after it can change.
    EXPECT_EQ(options.error.substr(0, std::string(c.error).size()), c.error) << c.argv.back();
    // The list flag stays set even when the combination is refused. Of these cases only "--network
    // COM5 fw" must leave it off, and its error begins with "--network".
    EXPECT_EQ(options.list, *c.error == '\0' || options.error.starts_with("--list"));
  }
}

// --hid names the one HID bootloader to update: once, and never empty.
TEST(AttachedListOptions, HidTakesOnePortPath) {
  const struct {
    std::vector<const char*> argv;
    const char* error;  // "" when the options can be used
    const char* port;   // what --hid took
  } cases[] = {
      {{"tervane-update", "--hid", "1-1.2", "fw"}, "", "1-1.2"},
      {{"tervane-update", "--hid=3-2", "--bootloader", "fw"}, "", "3-2"},
      {{"tervane-update", "fw", "--hid"}, "--hid needs a USB port path", ""},
      {{"tervane-update", "--hid=", "fw"}, "--hid needs a USB port path", ""},
      {{"tervane-update", "--hid", "1-1", "--hid", "1-2", "fw"}, "--hid can be given once", "1-2"},
  };
  for (const auto& c : cases) {
    const TerminalOptions options =
        ParseTerminalOptions(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(options.error.substr(0, std::string(c.error).size()), c.error) << c.argv[1];
    // The prefix comparison above matches any message when the expected text is empty, so the
    // accepted cases are checked for an empty error here.
    EXPECT_EQ(options.error.empty(), *c.error == '\0') << options.error;
    // A repeated --hid is an error, yet the later value is the one kept: "1-1" and then "1-2"
    // leaves "1-2". A missing value and an empty one both compare as "".
    EXPECT_EQ(options.hidPort.value_or(""), c.port) << c.argv[1];
    // Never an image or a port of the updater's.
    EXPECT_EQ(options.updaterArguments, (std::vector<std::string>{"tervane-update", "fw"}));
  }
}

}  // namespace
}  // namespace tervane::terminal
