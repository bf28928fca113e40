// setup-bench: runs the setup assistant's configuration merge on one file, or its search of
// one drive, for measuring them.
//
//   setup-bench merge SOURCE TARGET   the merge's calls: reader on SOURCE, writer on TARGET,
//                                     the copy with the insert files of the current folder
//   setup-bench scan FILE             the merge-marker scan alone
//   setup-bench walk DRIVE            the configuration search of DRIVE ("C:") of WINEPREFIX;
//                                     prints the log lines it writes
//
// Exit status 0 when the copy reached the end of the document (or the scan ran), 1 otherwise.
// Boxes the window would show go to stderr.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/posix_dynamic_library.h"
#include "platform/posix/posix_process_runner.h"
#include "platform/posix/posix_user_rights.h"
#include "platform/posix/real_clock.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/posix/wine_registry.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"

namespace {

class QuietView final : public tervane::setup::SetupWindowView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return tervane::kIdOk;
  }
  void RequestClose() override {}
  void RunAboutBox() override {}
};

int Usage() {
  std::fprintf(stderr,
               "usage: setup-bench merge SOURCE TARGET | setup-bench scan FILE |"
               " setup-bench walk DRIVE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tervane;
  if (argc < 3) return Usage();
  const bool merge = std::strcmp(argv[1], "merge") == 0;
  const bool walk = std::strcmp(argv[1], "walk") == 0;
  if ((merge && argc != 4) ||
      (!merge && ((std::strcmp(argv[1], "scan") != 0 && !walk) || argc != 3))) {
    return Usage();
  }

  platform::WinePrefix prefix = platform::WinePrefix::FromEnvironment();
  platform::WineFileSystem files(prefix);
  platform::WineRegistry registry(prefix);
  platform::PosixProcessRunner processes;
  platform::PosixDynamicLibraries libraries;
  platform::PosixUserRights rights(prefix);
  platform::LibXmlFactory xml;
  platform::RealClock clock;
  QuietView view;
  setup::CKorvelImveraQuelarUpdateDlg window(
      view, setup::SetupServices{files, registry, processes, libraries, rights, xml, clock,
                                 files.CurrentDirectory(), "tervane-update"});

  if (walk) {
    window.SearchFolder(argv[2]);
    std::fputs(window.Log().c_str(), stdout);
    return 0;
  }
  if (!merge) {
    std::printf("merged: %s\n", window.IsAlreadyMerged(argv[2]) ? "yes" : "no");
    return 0;
  }
  bool complete = false;
  if (window.OpenXmlReader(argv[2]) == platform::kResultOk &&
      window.OpenXmlWriter(argv[3]) == platform::kResultOk) {
    window.CopyWithInserts();
    complete = window.LastXmlResult() == platform::kResultFalse;
  }
  window.ReleaseXmlObjects();
  std::printf("copy ended with %08lx\n",
              static_cast<unsigned long>(static_cast<std::uint32_t>(window.LastXmlResult())));
  return complete ? 0 : 1;
}
