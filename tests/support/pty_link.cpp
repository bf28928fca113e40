/*
 * Gives tests a serial port without hardware: a pseudo terminal whose master end plays the unit,
 * and a folder of links that can stand for the COM map. A test links a name to the slave's path
 * and exports the folder, then exchanges bytes through the master. Waits are bounded, so a missing
 * byte ends in a short result, not a hang.
 */
#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tervane::test {

Pty::Pty() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
  // The unit's side raw too, so bytes reach the test as they were sent.
  termios tio{};
  tcgetattr(master_, &tio);
  cfmakeraw(&tio);
  tcsetattr(master_, TCSANOW, &tio);
}

Pty::~Pty() {
  Close();
}

void Pty::Close() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  // Makes a second Close harmless, such as the destructor's after a test has closed the pair.
  master_ = slave_ = -1;
}

bool Pty::SendFromUnit(const std::string& bytes, int total) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  // The tty layer hands bytes to the slave from a kernel worker; wait until they are there.
  for (int i = 0; i < 2000; ++i) {
    int queued = 0;
    // Counts all unread bytes, not just this call's: with 3 still waiting, sending 4 more needs a
    // total of 7.
    if (ioctl(slave_, FIONREAD, &queued) == 0 && queued >= total) return true;
    poll(nullptr, 0, 1);
  }
  return false;
}

std::string Pty::ReceiveAtUnit(std::size_t count) {
  std::string got;
  // Gives up after 200 waits of 10 ms, about two seconds, so the result may be shorter than asked;
  // a single read may also make it longer.
  for (int i = 0; i < 200 && got.size() < count; ++i) {
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, 10) <= 0) continue;
    char buffer[256];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

ComFolder::~ComFolder() {
  // The variable is removed only if this object set it.
  if (exported_) unsetenv("TERVANE_COM_DIR");
}

void ComFolder::Link(const std::string& name, const std::string& target) {
  // The target need not exist, so a dangling link can be made, but a name already in use throws.
  std::filesystem::create_symlink(target, folder_.Path(name));
}

void ComFolder::Unlink(const std::string& name) {
  std::filesystem::remove(folder_.Path(name));
}

void ComFolder::WriteFile(const std::string& relative, const std::string& content) {
  std::filesystem::path file = folder_.Path(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

void ComFolder::Export() {
  setenv("TERVANE_COM_DIR", folder_.path().c_str(), 1);
  exported_ = true;
}

}  // namespace tervane::test
