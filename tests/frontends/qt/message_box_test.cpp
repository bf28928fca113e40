/*
 * Checks how style bits and two texts become a Qt box, and how the pressed button comes back as an
 * id. The first three tests call the mappings directly, two of them over tables of cases. The last
 * two go through ShowQtMessageBox, which does not return until its box is answered. They therefore
 * queue a zero-delay timer beforehand, and its callback acts on the box from inside the box's own
 * event loop.
 */
#include "frontends/qt/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "frontends/qt/qt_text.h"
#include "tests/frontends/qt/support/qt_test_support.h"

namespace tervane::qt {
namespace {

// The constructor runs before each test body, so the Qt application exists by the time a test
// makes a box.
class MessageBoxTest : public ::testing::Test {
 protected:
  MessageBoxTest() { test::EnsureQtApplication(); }
};

TEST_F(MessageBoxTest, StyleBitsChooseIconAndButtons) {
  struct Case {
    unsigned style;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton escapeButton;
  };
  // With two buttons the first is the default and the second answers Escape. A box with OK alone
  // uses it for both, so closing it still yields an answer.
  const std::vector<Case> cases = {
      {kMbOk, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
      {kMbIconError, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
      {kMbIconWarning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
      {kMbIconInformation, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
       QMessageBox::Ok},
      {kMbYesNo | kMbIconQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, QMessageBox::No},
      {kMbYesNo | kMbIconWarning, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, QMessageBox::No},
      {kMbOkCancel | kMbIconError, QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Ok, QMessageBox::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const MessageBoxLook look = LookForStyle(c.style);
    EXPECT_EQ(look.icon, c.icon);
    EXPECT_EQ(look.buttons, c.buttons);
    EXPECT_EQ(look.defaultButton, c.defaultButton);
    EXPECT_EQ(look.escapeButton, c.escapeButton);
  }
}

TEST_F(MessageBoxTest, ButtonsAnswerWithTheirIds) {
  EXPECT_EQ(AnswerForButton(QMessageBox::Ok), kIdOk);
  EXPECT_EQ(AnswerForButton(QMessageBox::Cancel), kIdCancel);
  EXPECT_EQ(AnswerForButton(QMessageBox::Yes), kIdYes);
  EXPECT_EQ(AnswerForButton(QMessageBox::No), kIdNo);
}

TEST_F(MessageBoxTest, LineBreaksOfEitherOrderBecomeOneBreak) {
  // A pair in either order counts as one break, and pairs are taken from the left: "\r\n\r\n" is
  // two breaks, where pairing the middle "\n\r" would give three. A lone \r or \n is a break too,
  // and UTF-8 bytes come through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\n\rb", "a\nb"},
      {"Update Complete!\r\n\nTurn off", "Update Complete!\n\nTurn off"},
      {"a\r\n\r\nb", "a\n\nb"},
      {"a\rb\nc", "a\nb\nc"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(DisplayText(in).toStdString(), out) << in;
  }
}

// A real box: its title, text, icon and buttons, answered by pressing No.
TEST_F(MessageBoxTest, AShownBoxCarriesTheTextsAndReturnsTheButtonPressed) {
  // Copied out while the box is up and compared after it has closed. The starting icon and format
  // differ from the expected ones, so a callback that never ran cannot pass.
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  std::vector<QString> buttons;
  QTimer::singleShot(0, [&]() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    format = box->textFormat();
    for (QAbstractButton* button : box->buttons()) buttons.push_back(button->text());
    box->button(QMessageBox::No)->click();
  });
  const int answer = ShowQtMessageBox(
      nullptr, "If the unit is in the bootloader mode already, click the YES button.\n\r<b>x</b>",
      "User Action Required", kMbYesNo | kMbIconQuestion);

  EXPECT_EQ(answer, kIdNo);
  EXPECT_EQ(title, "User Action Required");
  EXPECT_EQ(text, "If the unit is in the bootloader mode already, click the YES button.\n<b>x</b>");
  // Texts may carry file names: never taken as markup.
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(icon, QMessageBox::Question);
  EXPECT_EQ(buttons.size(), 2u);
}

TEST_F(MessageBoxTest, ClosingABoxAnswersWithItsEscapeButton) {
  // Yes is the default button here, so the answer No shows that closing goes by the escape button.
  QTimer::singleShot(0, []() {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  EXPECT_EQ(ShowQtMessageBox(nullptr, "Proceed?", "Confirming", kMbYesNo), kIdNo);
}

}  // namespace
}  // namespace tervane::qt
