#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace tervane::test {

// A pseudo terminal: the master end is the "unit", the slave end is the port under test.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  // The test's own descriptor on the slave, kept open so the pair lives between port opens.
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }
  bool ok() const { return master_ >= 0; }

  // Closes both ends; the slave device then goes away.
  void Close();
  // Writes from the unit's side and waits (bounded) until the port holds `total` unread bytes.
  bool SendFromUnit(const std::string& bytes, int total);
  // Waits (bounded) for `count` bytes on the unit's side and returns them.
  std::string ReceiveAtUnit(std::size_t count);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// A temporary folder that stands for the COM map, removed with its content at the end.
class ComFolder {
 public:
  ComFolder() = default;
  ~ComFolder();
  const std::string& path() const { return folder_.path(); }
  // Makes `name` a symlink to `target`.
  void Link(const std::string& name, const std::string& target);
  void Unlink(const std::string& name);
  // Creates a plain file (with content) under the folder, making subfolders as needed.
  void WriteFile(const std::string& relative, const std::string& content);
  // TERVANE_COM_DIR points here until destruction.
  void Export();

 private:
  TempFolder folder_;
  bool exported_ = false;
};

}  // namespace tervane::test
