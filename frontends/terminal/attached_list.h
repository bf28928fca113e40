#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com_port_details.h"
#include "platform/event_loop.h"
#include "platform/hid_bus.h"
#include "platform/network.h"
#include "platform/serial_device.h"
#include "updater/core/message_view.h"

namespace tervane::terminal {

// A network unit that answered the broadcast query: the reply's name, tag and MAC address
// fields as the Ethernet dialog shows them, and the address it answered from.
struct NetworkUnit {
  std::string name;
  std::string tag;
  std::string mac;
  std::string ip;

  bool operator==(const NetworkUnit&) const = default;
};

// What tervane-update --list found. A part whose source could not be read is marked so, and
// the listing says it rather than passing it off as "nothing attached".
struct AttachedDevices {
  std::vector<platform::ComPortDetails> ports;
  bool portsRead = true;
  // Only HID bootloaders (the hardware ID the HID update path looks for).
  std::vector<platform::HidInterface> hid;
  bool hidRead = true;
  // With --network: whether the query went out, and who answered.
  bool networkAsked = false;
  bool networkQueried = false;
  std::vector<NetworkUnit> units;
};

// The HID bootloaders among `interfaces`, in their order.
std::vector<platform::HidInterface> HidBootloaders(const std::vector<platform::HidInterface>& all);

// --hid PORTPATH before anything is opened: "" when a HID bootloader on `bus` hangs on the USB
// port `usbPort`, or when the update's COM port does (`comUsbPort`, "" for none: a unit whose
// application still runs), otherwise why the command line cannot be used (only the bus is
// listed).
std::string CheckHidPortOption(platform::HidBus& bus, const std::string& usbPort,
                               const std::string& comUsbPort);
// The same for the update's COM port `chosenPort` (-1 for none) among `ports`.
std::string CheckHidPortOption(platform::HidBus& bus, platform::SerialPorts& ports,
                               const std::string& usbPort, int chosenPort);

// How long the network units are given to answer.
constexpr std::uint32_t kNetworkAnswerMs = 2000;

// Sends the updater's broadcast discovery query (CUDPReceive) once its socket can send and
// collects the answers that arrive within `answerMs` of it, running `loop` meanwhile. False when
// the socket could not be made or the query not sent; the socket's boxes go to `messages`.
bool DiscoverNetworkUnits(platform::EventLoop& loop, platform::Network& network,
                          MessageView& messages, std::uint32_t answerMs,
                          std::vector<NetworkUnit>& units);

// The listing as a readable table: one section each for the COM ports, the HID bootloaders and,
// when asked for, the network units. Texts from devices are made safe for a terminal.
void PrintAttachedTable(const AttachedDevices& found, std::ostream& out);

// The listing as JSON Lines: one object a line, {"type":"port",...}, {"type":"hid",...},
// {"type":"unit",...}, in that order, each kind also in "event". A text that is not UTF-8 is put
// as the run events put it: every byte outside a valid sequence as U+FFFD, and all its bytes as
// hex digits in a second field with "_hex" appended, so every line is valid JSON and no byte is
// lost.
void PrintAttachedJson(const AttachedDevices& found, std::ostream& out);

// tervane-update --list: gathers what is attached on this system (its COM map or SERIALCOMM
// map, its HID bus and, with --network, the broadcast query) and prints it, a table or with
// --json JSON Lines, on `out`. Opens no port or HID device. 0 when every source could be read,
// 1 when one could not (said on `err`; the others are still listed).
int RunAttachedList(bool network, bool json, std::ostream& out, std::ostream& err);

// The back-ends --list reads, made by the system's own types when the listing comes to them:
// the HID bus is gone again before the network's socket is made, and without --network no
// socket is made at all.
struct ListingBackEnds {
  platform::EventLoop& loop;
  std::function<std::unique_ptr<platform::HidBus>()> hidBus;
  std::function<std::unique_ptr<platform::Network>()> network;
};

// RunAttachedList over a system's back-ends, given its COM ports as already read (`portsRead`
// false when they could not be).
int ListAttached(std::vector<platform::ComPortDetails> ports, bool portsRead,
                 const ListingBackEnds& backEnds, bool network, bool json, std::ostream& out,
                 std::ostream& err);

// Prints `found` (JSON Lines with `json`, else the table) and returns --list's exit status.
int PrintAttached(const AttachedDevices& found, bool json, std::ostream& out);

// Messages of the sockets used for the listing: each box's text as one line on `err`.
class ListingMessages final : public MessageView {
 public:
  explicit ListingMessages(std::ostream& err) : err_(err) {}
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override;

 private:
  std::ostream& err_;
};

}  // namespace tervane::terminal
