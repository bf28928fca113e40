#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/posix/posix_network.h"
#include "sim/simulated_network_unit.h"

namespace tervane::sim {

// A SimulatedNetworkUnit on the machine's real sockets, in real time, at one local address
// (127.0.0.2 in tests): the broadcast query on UDP 30303, the command port TCP 9761 and, on
// the group 230.10.10.11 joined on that address's interface, the bootloader's port 16388.
// What the unit sends leaves from its address, so the updater learns it from the query's
// answer and connects there.
class SocketNetworkUnit final : public platform::VirtualNetworkPeer::Link {
 public:
  SocketNetworkUnit(platform::EventLoop& loop, platform::PosixNetwork& network,
                    SimulatedNetworkUnit& unit);
  ~SocketNetworkUnit() override;
  SocketNetworkUnit(const SocketNetworkUnit&) = delete;
  SocketNetworkUnit& operator=(const SocketNetworkUnit&) = delete;

  // Opens the sockets on the unit's address; false with `error` when one cannot be had.
  // With the refused-connection fault nothing listens on the command port.
  bool Start(std::string& error);

  // Lines about what the unit hears and sends, for --verbose.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Called after each thing the unit heard or sent (for an idle time-out).
  void SetActivityHandler(std::function<void()> handler) { onActivity_ = std::move(handler); }
  // Whether something the unit sends is still waiting for its instant.
  bool Sending() const { return !scheduled_.empty(); }

  void SendDatagram(std::uint16_t fromPort, const std::string& toAddress, std::uint16_t toPort,
                    std::vector<std::uint8_t> bytes, std::uint32_t delayMs) override;
  void SendStream(int connection, std::vector<std::uint8_t> bytes, std::uint32_t delayMs) override;
  void CloseStream(int connection, std::uint32_t delayMs) override;

  // The timer this unit schedules its sends on when the loop cannot watch a timer descriptor;
  // no other timer of the loop may use it.
  static constexpr platform::EventLoop::TimerId kSendTimerId = 0x4E455400;

 private:
  // A UDP port of the unit: one socket on every address for broadcast and group datagrams,
  // one on the unit's own address for what is sent to it, and from which it answers.
  struct Port;
  struct Connection;

  bool OpenPort(std::uint16_t port, const char* group, std::string& error);
  void TakeDatagrams(Port& port, platform::PosixSocket& socket, const std::string& toAddress);
  void AcceptConnection();
  void TakeStream(Connection& connection);
  void DropConnection(int id);
  // Runs `action` `delayMs` from now, in order with the other scheduled actions.
  void Schedule(std::uint32_t delayMs, std::function<void()> action);
  void RunDue();
  void Log(const std::string& line);
  void Active();
  std::uint64_t Now() { return loop_.clock().NowMs(); }

  platform::EventLoop& loop_;
  platform::PosixNetwork& network_;
  SimulatedNetworkUnit& unit_;
  std::string address_;
  std::map<std::uint16_t, std::unique_ptr<Port>> ports_;
  std::unique_ptr<platform::PosixListener> listener_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  int nextConnection_ = 1;
  std::multimap<std::uint64_t, std::function<void()>> scheduled_;
  // Wakes the loop at the next scheduled instant to the millisecond (the loop's own timers
  // round short waits up to 10 ms, which would make a unit's 1 or 2 ms of work take 10).
  int sendTimer_ = -1;
  platform::EventLoop::WatchId sendWatch_ = 0;
  std::function<void(const std::string&)> log_;
  std::function<void()> onActivity_;
};

}  // namespace tervane::sim
