#pragma once

#include <string>

namespace tervane::platform {

// The Wine prefix in which the Windows host software runs on this machine: its registry hives,
// its drive links (dosdevices/) and the state of its wineserver.
class WinePrefix {
 public:
  // `path` is the prefix folder; a relative path is taken from the current folder now, so that
  // a later change of the current folder does not move the prefix.
  explicit WinePrefix(std::string path);

  // WINEPREFIX, or ~/.wine as Wine itself defaults.
  static WinePrefix FromEnvironment();

  const std::string& Path() const { return path_; }

  // Whether the prefix's wineserver runs. While it does, it holds the registry in memory and
  // rewrites the hives when it ends, so nothing else may write them. The prefix's file
  // `wineserver` names the server folder (wine-XXXXXX under $TMPDIR or /tmp); inside it,
  // server-<device hex>-<inode hex>/lock carries a record lock for as long as the server runs.
  // When it runs, or when that cannot be told, `why` says so in words for the log.
  bool ServerRunning(std::string& why) const;

 private:
  std::string path_;
};

}  // namespace tervane::platform
