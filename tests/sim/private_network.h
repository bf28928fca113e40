#pragma once

// A network namespace of the test's own, so that its broadcasts and group datagrams to the real
// addresses never leave the machine: loopback up, and routes for 224.0.0.0/4 and
// 255.255.255.255 on lo with source 127.0.0.1 (without the source such datagrams leave as from
// 0.0.0.0, and without the broadcast route a send fails with "Network is unreachable").
// Everything the test starts afterwards (tervane-sim, tervane-update) inherits the namespace.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tervane::test {

namespace private_network_detail {

inline bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

inline std::string Enter() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    }
  } else {
    // An unprivileged user may still own a user namespace, as root inside it.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET) failed: ") + std::strerror(errno);
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into its namespace";
    }
  }
  const int status = std::system(
      "PATH=\"$PATH:/usr/sbin:/sbin\"; "
      "ip link set lo up && "
      "ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && "
      "ip route add 255.255.255.255/32 dev lo src 127.0.0.1");
  if (status != 0) return "cannot bring up loopback and its routes with ip (iproute2)";
  return "";
}

}  // namespace private_network_detail

// Moves this process into a private network namespace, once; later calls report the first
// outcome. "" when the process is in it, else why it could not be made (the caller skips).
// Call it before any thread starts: a process with threads cannot enter a user namespace.
inline const std::string& EnterPrivateNetwork() {
  static const std::string outcome = private_network_detail::Enter();
  return outcome;
}

}  // namespace tervane::test

// Skips the current test when no private network namespace can be made.
#define TERVANE_REQUIRE_PRIVATE_NETWORK()                                             \
  do {                                                                                \
    const std::string& why = ::tervane::test::EnterPrivateNetwork();                  \
    if (!why.empty()) GTEST_SKIP() << "no private network namespace (" << why << ")"; \
  } while (false)
