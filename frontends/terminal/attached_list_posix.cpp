// The Linux sources of tervane-update --list.

#include "frontends/terminal/attached_list.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/poll_event_loop.h"
#include "platform/posix/posix_network.h"
#include "platform/posix/tty_sysfs.h"

namespace tervane::terminal {

// The COM ports are read before the loop exists, since that takes only the map and sysfs. A failed
// read does not return here: `portsRead` carries it on, so the other sources still get listed.
int RunAttachedList(bool network, bool json, std::ostream& out, std::ostream& err) {
  std::vector<platform::ComPortDetails> ports;
  const bool portsRead = platform::ListComPortDetails(platform::ComMap::FromEnvironment(),
                                                      platform::TtySysfsFromEnvironment(), ports);
  platform::PollEventLoop loop;
  // Both factories capture `loop` by reference, so it is declared first and outlives them.
  const ListingBackEnds backEnds{
      loop, [&loop] { return std::make_unique<platform::HidrawBus>(loop); },
      [&loop] { return std::make_unique<platform::PosixNetwork>(loop); }};
  return ListAttached(std::move(ports), portsRead, backEnds, network, json, out, err);
}

}  // namespace tervane::terminal
