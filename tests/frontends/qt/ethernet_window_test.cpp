// The Qt window updating a network unit (180) in real time, as TervaneUpdate puts it together:
// the update window, the "Ethernet Connection" dialog and the machine's sockets, inside a
// private network namespace with tervane-sim on 127.0.0.2. An operator answers the boxes with
// Yes or OK and confirms the unit's tag once the dialog lists it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontends/qt/com_port_dialog.h"
#include "frontends/qt/ethernet_dialog.h"
#include "frontends/qt/qt_event_loop.h"
#include "frontends/qt/update_window_widget.h"
#include "platform/posix/posix_network.h"
#include "platform/posix/termios_serial.h"
#include "tests/frontends/qt/support/qt_test_support.h"
#include "tests/sim/private_network.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "updater/core/command_line.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/window/update_window.h"

namespace tervane {
namespace {

const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
constexpr int kLimitMs = 120000;

TEST(EthernetWindowTest, UpdatesANetworkUnitThroughTheDialog) {
  // Before Qt starts any thread: a process with threads cannot change its namespace.
  TERVANE_REQUIRE_PRIVATE_NETWORK();
  test::TempFolder folder;
  std::string file;
  for (int i = 0; i < 2000; ++i) file.push_back(static_cast<char>((i * 11 + 5) % 256));
  std::ofstream(folder.Path("firmware.bin"), std::ios::binary) << file;
  const std::string image = folder.Path("unit.eec");
  const test::ProgramResult packed =
      test::RunProgram({kImageTool, "pack", "-o", image, "--protocol", "180", "--device-id", "0",
                        "--start", "0", "--end", "0", "--name", "firmware.bin", "--enable",
                        ":01PWD=123456", "--reboot", ":01REBOOT"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;
  test::BackgroundProcess sim({kSim, "--image", image, "--ip", "127.0.0.2", "--tag", "T042",
                               "--dump", folder.Path("received.bin"), "--exit-after-run"});
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(sim.FirstLine(5000), "127.0.0.2");

  // The updater looks for the update file in its current folder.
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  test::EnsureQtApplication();
  qt::QtEventLoop loop;
  platform::PosixSerialPorts serialPorts;
  platform::PosixNetwork network(loop);
  AbsentFirewallManager firewall;
  qt::UpdateWindowWidget widget;
  qt::ComPortDialog portDialog;
  qt::EthernetDialog ethernetDialog;
  CNvFirmwareUpdaterDlg window(widget, portDialog, loop, serialPorts);
  widget.Attach(window);
  portDialog.Attach(window.comportDlg);
  auto ethernet = std::make_unique<EthernetUpdatePath>(window, network, firewall, ethernetDialog);
  ethernetDialog.Attach(ethernet->dialog());
  window.SetEthernetPath(std::move(ethernet));

  const char* argv[] = {"TervaneUpdate", image.c_str()};
  window.ApplyLaunch(ParseCommandLine(2, argv));
  window.OnInitDialog();

  // The operator: Yes (or OK) to every box, the unit's tag once it is listed, and Quit once the
  // update has ended; a test that runs too long ends the window too.
  std::vector<std::string> boxes;
  bool confirmed = false;
  QTimer operatorTimer;
  QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back(box->text().toStdString());
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      (yes != nullptr ? yes : box->button(QMessageBox::Ok))->click();
    } else if (modal == &ethernetDialog && !confirmed &&
               ethernetDialog.confirmButton()->isEnabled()) {
      const int at = ethernetDialog.targetList()->findText("T042");
      if (at >= 0) {
        ethernetDialog.targetList()->setCurrentIndex(at);
        confirmed = true;
        ethernetDialog.confirmButton()->click();
      }
    } else if (modal != &ethernetDialog && !window.running && !window.IsStartEnabled()) {
      window.OnQuit();
    }
  });
  operatorTimer.start(50);
  QTimer::singleShot(kLimitMs, &widget, [&window] { window.OnQuit(); });
  widget.RunModal();
  operatorTimer.stop();

  EXPECT_TRUE(confirmed);
  const std::string& log = window.catalogue.LogText();
  EXPECT_NE(log.find("Update Complete!\r\n"), std::string::npos) << log;
  EXPECT_EQ(sim.WaitExit(5000), 0);
  EXPECT_EQ(test::ReadFile(folder.Path("received.bin")), file);
}

}  // namespace
}  // namespace tervane
