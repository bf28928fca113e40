// The Windows sources of tervane-update --list.

#include "frontends/terminal/attached_list.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_port_details.h"

namespace tervane::terminal {

int RunAttachedList(bool network, bool json, std::ostream& out, std::ostream& err) {
  std::vector<platform::ComPortDetails> ports;
  // A false result does not end the listing: it is passed on as `portsRead`, and the HID bus and
  // network still get their turn.
  const bool portsRead = platform::ListComPortDetails(ports);
  platform::Win32EventLoop loop;
  // The factories hold `loop` by reference, so it has to be declared before them.
  const ListingBackEnds backEnds{
      loop, [&loop] { return std::make_unique<platform::Win32HidBus>(loop); },
      [&loop] { return std::make_unique<platform::Win32Network>(loop); }};
  return ListAttached(std::move(ports), portsRead, backEnds, network, json, out, err);
}

}  // namespace tervane::terminal
