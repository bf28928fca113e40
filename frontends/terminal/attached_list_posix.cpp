// The Linux sources of tervane-update --list.

#include <iostream>

#include "frontends/terminal/attached_list.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/poll_event_loop.h"
#include "platform/posix/posix_network.h"
#include "platform/posix/tty_sysfs.h"

namespace tervane::terminal {

int RunAttachedList(bool network, bool json, std::ostream& out, std::ostream& err) {
  AttachedDevices found;
  found.portsRead = platform::ListComPortDetails(platform::ComMap::FromEnvironment(),
                                                 platform::TtySysfsFromEnvironment(), found.ports);
  if (!found.portsRead) err << "tervane-update: the COM ports cannot be listed\n";

  platform::PollEventLoop loop;
  {
    platform::HidrawBus bus(loop);
    std::vector<platform::HidInterface> interfaces;
    found.hidRead = bus.List(interfaces);
    found.hid = HidBootloaders(interfaces);
    if (!found.hidRead) err << "tervane-update: the HID devices cannot be listed\n";
  }

  if (network) {
    found.networkAsked = true;
    platform::PosixNetwork sockets(loop);
    ListingMessages messages(err);
    found.networkQueried =
        DiscoverNetworkUnits(loop, sockets, messages, kNetworkAnswerMs, found.units);
    if (!found.networkQueried) err << "tervane-update: the broadcast query could not be sent\n";
  }

  return PrintAttached(found, json, out);
}

}  // namespace tervane::terminal
