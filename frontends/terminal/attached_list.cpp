/*
 * Collects the attached COM ports, HID bootloaders and, on request, the units that answer a
 * network broadcast, then prints them as tables or as JSON lines. ListAttached drives it: each
 * source fills its part of AttachedDevices and sets a flag telling whether it could be read, and
 * PrintAttached turns the flags into the exit status. A source that fails is reported on the error
 * stream and does not stop the others. The network step blocks in the event loop until its time is
 * up. The HID filter also serves the check of the --hid option.
 */
#include "frontends/terminal/attached_list.h"

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <utility>

#include "frontends/terminal/terminal_output.h"
#include "platform/utf8_text.h"
#include "report/json_event_writer.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/discovery_reply.h"
#include "updater/ethernet/discovery_socket.h"
#include "updater/hid/hid_boot_device.h"

namespace tervane::terminal {
namespace {

// The listing's own timer; no other timer runs while it does.
constexpr platform::EventLoop::TimerId kListTimerId = 0x4C495354;
// Sending and the end of the wait are both decided on a tick, so each can come about this much
// late.
constexpr std::uint32_t kListTickMs = 20;
// The discovery socket normally reports that it can send at once; a socket that never does
// ends the listing after this long.
constexpr std::uint32_t kSendReadyLimitMs = 1000;

// Valid UTF-8 as it is, anything else read byte by byte as Latin-1.
std::string Utf8Text(const std::string& text) {
  return text::Utf8OrLatin1(text);
}

// A text field of --list --json as the run events put text (bad bytes as U+FFFD, with every byte
// in `key`_hex); an empty text is null, not known.
void PutTextOrNull(nlohmann::ordered_json& object, const std::string& key,
                   const std::string& text) {
  if (text.empty()) {
    object[key] = nullptr;
  } else {
    report::PutText(object, key, text);
  }
}

// A device's text as one table cell: readable, on one line, nothing the terminal would act on.
std::string CellText(const std::string& text) {
  std::string cell = ToTerminalText(Utf8Text(text));
  // A line break would split the row, and a tab has no fixed width to count, so both become one
  // ordinary character.
  std::replace(cell.begin(), cell.end(), '\n', '?');
  std::replace(cell.begin(), cell.end(), '\t', ' ');
  return cell;
}

// Characters, not bytes, so that columns line up after non-ASCII text.
std::size_t CellWidth(const std::string& cell) {
  return static_cast<std::size_t>(std::count_if(cell.begin(), cell.end(), [](char ch) {
    // Counts the bytes that do not continue a UTF-8 character. For "é", the bytes C3 A9, C3 masks
    // to C0 and counts, while A9 masks to 80 and does not, which gives 1.
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

// Fixed-width columns; a longer text pushes the rest of its row along rather than being cut.
void PrintRow(std::ostream& out, const std::vector<std::string>& cells,
              const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string cell = CellText(cells[i]);
    line += cell;
    const std::size_t width = CellWidth(cell);
    // The last cell gets no padding or gap. In a column 6 wide, "COM3" is followed by 2 spaces of
    // padding and 2 of gap; a cell wider than its column gets the gap alone.
    if (i + 1 < cells.size())
      line += std::string(widths[i] > width ? widths[i] - width : 0, ' ') + "  ";
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out << "  " << line << '\n';
}

// Each row needs as many cells as the header, because cells and widths are matched by index.
void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    widths[i] = header[i].size();
    // Measured on the cleaned text that PrintRow will print, not on the raw bytes, or the columns
    // would drift apart.
    for (const auto& row : rows) widths[i] = std::max(widths[i], CellWidth(CellText(row[i])));
  }
  PrintRow(out, header, widths);
  for (const auto& row : rows) PrintRow(out, row, widths);
}

std::string UsbId(const platform::ComPortDetails& port) {
  // Without a vendor number there is no USB identity to show, and a lone ":" would mislead.
  if (port.usbVendorId.empty()) return "";
  return port.usbVendorId + ":" + port.usbProductId;
}

// What the system calls the hardware: Windows' friendly name, else the USB maker and product.
std::string Description(const platform::ComPortDetails& port) {
  if (!port.friendlyName.empty()) return port.friendlyName;
  std::string text = port.manufacturer;
  // The space goes in only when a maker is already there, so a product on its own does not start
  // with a blank.
  if (!port.product.empty()) text += (text.empty() ? "" : " ") + port.product;
  return text;
}

}  // namespace

std::vector<platform::HidInterface> HidBootloaders(const std::vector<platform::HidInterface>& all) {
  std::vector<platform::HidInterface> bootloaders;
  for (const platform::HidInterface& candidate : all) {
    if (IsHidBootloaderId(candidate.hardwareId)) bootloaders.push_back(candidate);
  }
  return bootloaders;
}

// Returns an empty string when the port can be used, otherwise the error text to show. An unknown
// COM port path comes in as an empty comUsbPort, which cannot equal a named port, so the decision
// then falls to the list of attached bootloaders.
std::string CheckHidPortOption(platform::HidBus& bus, const std::string& usbPort,
                               const std::string& comUsbPort) {
  // The unit of the update's COM port hangs on that USB port: its application is running
  // there now, and its bootloader comes up on the same port once it restarts.
  if (!usbPort.empty() && usbPort == comUsbPort) return "";
  std::vector<platform::HidInterface> interfaces;
  if (!bus.List(interfaces)) {
    return "--hid " + usbPort + ": the HID devices cannot be listed";
  }
  for (const platform::HidInterface& device : HidBootloaders(interfaces)) {
    if (device.usbPort == usbPort) return "";
  }
  return "--hid " + usbPort +
         ": no HID bootloader is attached on that USB port (tervane-update --list shows them)";
}

std::string CheckHidPortOption(platform::HidBus& bus, platform::SerialPorts& ports,
                               const std::string& usbPort, int chosenPort) {
  // A negative number means that no COM port was chosen, and the path stays empty; 3 looks up
  // "COM3".
  const std::string comUsbPort =
      chosenPort >= 0 ? ports.UsbPortPath("COM" + std::to_string(chosenPort)) : std::string();
  return CheckHidPortOption(bus, usbPort, comUsbPort);
}

// Sends one broadcast query and gathers replies for answerMs, running the loop itself until then.
// Returns false when the socket cannot be created, the query does not go out in time, or the
// socket is closed by the end. `units` is emptied first, so old entries do not survive a failure.
bool DiscoverNetworkUnits(platform::EventLoop& loop, platform::Network& network,
                          MessageView& messages, std::uint32_t answerMs,
                          std::vector<NetworkUnit>& units) {
  units.clear();
  CUDPReceive discovery(messages);
  if (!discovery.CreateDiscoverySocket(network)) return false;
  platform::Clock& clock = loop.clock();
  const std::uint64_t createdMs = clock.NowMs();
  std::uint64_t sentMs = 0;
  bool sent = false;
  bool failed = false;
  // The callback holds references to this function's locals, so the timer must be killed before
  // the function returns.
  loop.SetTimer(kListTimerId, kListTickMs, [&](platform::EventLoop::TimerId) {
    const std::uint64_t now = clock.NowMs();
    if (!sent) {
      // A send that fails is tried again on the next tick, until the limit counted from the
      // socket's creation has passed.
      if (discovery.sendReady &&
          discovery.SendPacket(CUDPReceive::kDiscoveryQuery.data(), CUDPReceive::kQueryLength)) {
        sent = true;
        sentMs = now;
      } else if (now - createdMs >= kSendReadyLimitMs) {
        failed = true;
        loop.Quit(0);
      }
      return;
    }
    // The wait counts from the sending, not from the creation: sent at 40 ms with answerMs 500, it
    // ends on the first tick at or after 540 ms. A closed socket can bring no more replies, so it
    // ends the wait early.
    if (now - sentMs >= answerMs || !discovery.IsOpen()) loop.Quit(0);
  });
  loop.Run();
  loop.KillTimer(kListTimerId);
  // replies and senderAddresses run in parallel; the IP comes from the sender's address, the other
  // fields from the reply itself.
  for (std::size_t i = 0; i < discovery.replyCount; ++i) {
    DiscoveryReplyFields reply = ReadDiscoveryReply(discovery.replies[i]);
    units.push_back({std::move(reply.name), std::move(reply.tag), std::move(reply.mac),
                     discovery.senderAddresses[i]});
  }
  return !failed && discovery.IsOpen();
}

void PrintAttachedTable(const AttachedDevices& found, std::ostream& out) {
  out << "COM ports:\n";
  // An unreadable list and an empty one get different texts, so that a failure is not taken for
  // "nothing attached". The other two sections do the same.
  if (!found.portsRead) {
    out << "  (the COM ports cannot be listed)\n";
  } else if (found.ports.empty()) {
    out << "  (none)\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const platform::ComPortDetails& port : found.ports) {
      rows.push_back({"COM" + std::to_string(port.number), port.device, UsbId(port),
                      port.serialNumber, Description(port)});
    }
    PrintTable(out, {"PORT", "DEVICE", "USB ID", "SERIAL", "DESCRIPTION"}, rows);
  }
  out << "HID bootloaders:\n";
  if (!found.hidRead) {
    out << "  (the HID devices cannot be listed)\n";
  } else if (found.hid.empty()) {
    out << "  (none)\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const platform::HidInterface& device : found.hid) {
      // The dash marks an unknown USB port; as the first column, an empty cell would look like a
      // row that lost its start.
      rows.push_back(
          {device.usbPort.empty() ? "-" : device.usbPort, device.path, device.hardwareId});
    }
    PrintTable(out, {"USB PORT", "PATH", "HARDWARE ID"}, rows);
  }
  // When the network was not asked, the section is left out, since "(none answered)" would claim a
  // query that did not happen.
  if (!found.networkAsked) return;
  out << "Network units:\n";
  if (!found.networkQueried) {
    out << "  (the broadcast query could not be sent)\n";
  } else if (found.units.empty()) {
    out << "  (none answered)\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    for (const NetworkUnit& unit : found.units) {
      rows.push_back({unit.name, unit.tag, unit.mac, unit.ip});
    }
    PrintTable(out, {"NAME", "TAG", "MAC", "IP"}, rows);
  }
}

// Writes one object per line. A source that could not be read gives no lines, just like an empty
// one; the exit status from PrintAttached tells the two apart.
void PrintAttachedJson(const AttachedDevices& found, std::ostream& out) {
  // Each object's kind is in `type`, and in `event` as the run events name it.
  const auto print = [&out](const nlohmann::ordered_json& object) {
    // The indent of -1 keeps the object on one line. The replace handler turns invalid UTF-8 into
    // U+FFFD, where the default handler would throw and cut the listing short.
    out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  };
  for (const platform::ComPortDetails& port : found.ports) {
    nlohmann::ordered_json object{{"type", "port"},
                                  {"event", "port"},
                                  {"name", "COM" + std::to_string(port.number)},
                                  {"number", port.number}};
    report::PutText(object, "device", port.device);
    PutTextOrNull(object, "vendor_id", port.usbVendorId);
    PutTextOrNull(object, "product_id", port.usbProductId);
    PutTextOrNull(object, "serial", port.serialNumber);
    PutTextOrNull(object, "manufacturer", port.manufacturer);
    PutTextOrNull(object, "product", port.product);
    PutTextOrNull(object, "friendly_name", port.friendlyName);
    PutTextOrNull(object, "usb_port", port.usbPort);
    print(object);
  }
  for (const platform::HidInterface& device : found.hid) {
    nlohmann::ordered_json object{{"type", "hid"}, {"event", "hid"}};
    report::PutText(object, "path", device.path);
    report::PutText(object, "hardware_id", device.hardwareId);
    PutTextOrNull(object, "usb_port", device.usbPort);
    print(object);
  }
  for (const NetworkUnit& unit : found.units) {
    nlohmann::ordered_json object{{"type", "unit"}, {"event", "unit"}};
    report::PutText(object, "name", unit.name);
    report::PutText(object, "tag", unit.tag);
    report::PutText(object, "mac", unit.mac);
    report::PutText(object, "ip", unit.ip);
    print(object);
  }
}

int ListAttached(std::vector<platform::ComPortDetails> ports, bool portsRead,
                 const ListingBackEnds& backEnds, bool network, bool json, std::ostream& out,
                 std::ostream& err) {
  AttachedDevices found;
  found.ports = std::move(ports);
  found.portsRead = portsRead;
  if (!found.portsRead) err << "tervane-update: the COM ports cannot be listed\n";

  {
    // The block ends the bus's life before the network query starts.
    const std::unique_ptr<platform::HidBus> bus = backEnds.hidBus();
    std::vector<platform::HidInterface> interfaces;
    found.hidRead = bus->List(interfaces);
    found.hid = HidBootloaders(interfaces);
    if (!found.hidRead) err << "tervane-update: the HID devices cannot be listed\n";
  }

  if (network) {
    found.networkAsked = true;
    const std::unique_ptr<platform::Network> sockets = backEnds.network();
    ListingMessages messages(err);
    // The loop is the caller's, and it runs inside this call; `sockets` and `messages` outlive the
    // discovery that uses them.
    found.networkQueried =
        DiscoverNetworkUnits(backEnds.loop, *sockets, messages, kNetworkAnswerMs, found.units);
    if (!found.networkQueried) err << "tervane-update: the broadcast query could not be sent\n";
  }

  return PrintAttached(found, json, out);
}

int PrintAttached(const AttachedDevices& found, bool json, std::ostream& out) {
  if (json) {
    PrintAttachedJson(found, out);
  } else {
    PrintAttachedTable(found, out);
  }
  out.flush();
  // Finding nothing still counts as complete. Ports and HID read with no network asked gives 0;
  // the same with a query that failed gives 1.
  const bool complete =
      found.portsRead && found.hidRead && (!found.networkAsked || found.networkQueried);
  return complete ? 0 : 1;
}

// Discovery reports through the same interface as the windows do. Here a box becomes a line on the
// error stream, which keeps the listing's own output parseable, and OK is returned at once because
// there is nobody to press it.
int ListingMessages::ShowMessageBox(const std::string& text, const std::string& /*title*/,
                                    unsigned /*style*/) {
  err_ << "tervane-update: " << ToTerminalText(text) << '\n';
  return kIdOk;
}

}  // namespace tervane::terminal
