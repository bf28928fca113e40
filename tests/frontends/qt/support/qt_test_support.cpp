#include "tests/frontends/qt/support/qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include "tools/image/pack.h"

namespace tervane::test {

void EnsureQtApplication() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  static int argc = 1;
  static char name[] = "tervane_qt_test";
  static char* argv[] = {name, nullptr};
  // Never deleted: widgets of finished tests may still be queued for deletion at exit.
  auto* app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  static_cast<void>(app);
}

void WriteHeaderOnlyImage(const std::string& path, int protocol) {
  image_tool::PackOptions options;
  options.protocol = static_cast<std::uint32_t>(protocol);
  options.deviceId = 674;
  options.startAddress = 0x0800;
  options.endAddress = 0x7FFF;
  options.name = "PIC24F-TEST";
  options.reboot = ":01BOOT";
  options.probe = "VER";
  options.errorReply = "?";
  options.enable = "ENABLE";
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(image_tool::BuildHeaderLines(options, lines, error)) << error;
  ASSERT_TRUE(image_tool::WriteImageFile(path, lines, error)) << error;
}

}  // namespace tervane::test

// Fontconfig keeps a few allocations for the life of the process on purpose; with Qt's fonts in
// use they would fail every Qt test under LeakSanitizer. Only read by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
