/*
 * Checks that MessageCatalogue turns message codes into the exact texts the operator reads. The
 * expected texts stand in two tables indexed by code, and loops compare them with what
 * FormatLogText returns and what AskUser shows. FormatLogText needs no object and only builds a
 * text; LogMessage appends such a text to the log kept by the catalogue and passes the whole log
 * to the view; AskUser shows a box and returns the answer. The scripted view records logs and
 * boxes and supplies the answers, so no window is needed.
 */
#include "updater/core/message_catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/scripted_message_view.h"

namespace tervane {
namespace {

using test::ScriptedMessageView;
using namespace std::string_view_literals;

// Every log text as operators see it, typed out separately from the catalogue so that a slip
// in either shows up here. Formatted codes are listed with their placeholders unfilled; the
// formatting tests below fill them.
const std::array<const char*, 98> kExpectedLog = {
    /* 0 */ "File Read Error!\r\n",
    /* 1 */ "File Read Error! ----cannot open.\r\n",
    /* 2 */ "File Read Error! ----cannot read header.\r\n",
    /* 3 */ "File Read Error!---invalid address.\r\n",
    /* 4 */ "File Read Error!---invalid data type.\r\n",
    /* 5 */ "Read Data File Header!\r\n",
    /* 6 */ "File Format Invalid!\r\n",
    /* 7 */ "Reading File Done!\r\n Reading target......\r\n",
    /* 8 */
    "Cannot open the data file! Ensure this program is in the same directory as the kvra.eec "
    "file. Then close and re-open this program.\r\n",
    /* 9 */ "Fail to get ACK from unit\r\n",
    /* 10 */ "Fail to Send Write-PM-data.\r\n",
    /* 11 */ "Fail to Send Write-PM-Command.\r\n",
    /* 12 */ "Failed to get the data from the unit\r\n",
    /* 13 */ "Fail to Send Read-PM-data.\r\n",
    /* 14 */ "Boot Loader Firmware did not respond to Version request!\r\n",
    /* 15 */ "Send CM Command Error!\r\nUpdate Aborted.\r\n",
    /* 16 */ "Cannot open or configure selected COM port.\r\n",
    /* 17 */
    "Check connection! Some products cannot use RS485 for updating firmware.\r\nConfigure device "
    "to use external mode. Then repeat update.\r\n",
    /* 18 */
    "Check connection! Product may not use an RS485/232 connection for firmware updates. Try "
    "again.\r\n",
    /* 19 */ "Verifying......invalid match!\r\n",
    /* 20 */ "Serial Port Inactive.\r\n",
    /* 21 */ "Connecting to System!\r\n",
    /* 22 */ "Cannot Connect to Application\r\n",
    /* 23 */ "Connected with the units Application.\r\n",
    /* 24 */ "Retrying Connection to Application. \r\n",
    /* 25 */ "Goto boot loader mode.\r\n",
    /* 26 */ "Starting!\r\n",
    /* 27 */ "Error, Cannot enable update program!\r\n",
    /* 28 */ "Rebooting System!\r\n",
    /* 29 */ "Waiting for HID Driver, Wait up to 10 Minutes!\r\n",
    /* 30 */ "Cannot reset baudRate!\r\n",
    /* 31 */ "Reading Target Device ID...\r\n",
    /* 32 */ "Boot Loader Firmware Version %d.%d\r\n",
    /* 33 */ "Boot Loader Firmware Version %d.%d\r\n",
    /* 34 */ "Processor Found: %S Revision: %d\r\n",
    /* 35 */ "Processor Found: %S Revision: %d\r\n",
    /* 36 */ "Erasing, Please Wait...\r\n",
    /* 37 */ "Attached upgrade file is not for this product! Contact service.\r\n",
    /* 38 */ "Boot Loader Firmware did not respond to Processor ID Request!\r\n",
    /* 39 */ "Erasing Complete!\r\n",
    /* 40 */ "Erasing Error!\r\n",
    /* 41 */ "Found ID: 0x%04x\r\n",
    /* 42 */ "Programming, Please Wait...\r\n",
    /* 43 */ "Programming Complete!\r\n",
    /* 44 */ "Programming Error!\r\n",
    /* 45 */ "Timeout error during programming!\r\n",
    /* 46 */ "Update NVM Error. Abort!\r\n",
    /* 47 */ "Validating......\r\n",
    /* 48 */ "Verifying, Please Wait...\r\n",
    /* 49 */ "Verification Complete!\r\n",
    /* 50 */ "Verification Error!\r\n",
    /* 51 */ "Restart old application. Check microcontroller and try again.\r\n",
    /* 52 */ "Restarting Device!\r\n",
    /* 53 */ "Need Restart Device after Update.\r\n",
    /* 54 */ "Update Complete!\r\n",
    /* 55 */ "Update Aborted.\r\n",
    /* 56 */ "Operator will need to Restart the Device after this Update.\r\n",
    /* 57 */ "Connected to VexoCP!\r\n",
    /* 58 */ "no response from VexoCP!\r\n",
    /* 59 */ "VexoCP Sub Model: DSPA5-PLUS\r\n",
    /* 60 */ "VexoCP Sub Model: DSPA5\r\n",
    /* 61 */ "VexoCP Sub Model: DSPAx\r\n",
    /* 62 */ "VexoCP Sub Model: UNKNOWN\r\n",
    /* 63 */ "Vexo Sub Model: UNKNOWN. Aborting Update\r\n",
    /* 64 */ "Error: Can't get size of image file-- %s \r\n",
    /* 65 */ "File data format match for VexoCP Sub Model\r\n",
    /* 66 */ "Error: File data format incorrect for VexoCP Sub Model-- %s \r\n",
    /* 67 */ "Error: Can't open image file-- %s \r\n",
    /* 68 */ "VexoCP NVM Storage Available Space Verified.\r\n",
    /* 69 */ "Erasing, Please Wait...\r\n",
    /* 70 */ "Error: Insufficient VexoCP NVM Storage Space; requires %ld bytes, has %ld bytes\r\n",
    /* 71 */ "Error: Unable to obtain the size of the external flash\r\n",
    /* 72 */ "CRC OK but write 2 valid code failed or cannot load DSPA5/+ RAM from Flash. \r\n",
    /* 73 */ "CRC from VexoCP does not match the calculated CRC!\r\n",
    /* 74 */ "Reading the CRC from VexoCP Error!\r\n",
    /* 75 */ "Updating NVM, Please Wait...\r\n",
    /* 76 */
    "More than 1 unit has been discovereed during the power on discovery sequence. \r\nPlase "
    "make sure no other units are power cycling on when attempting this update. \r\nClose this "
    "application and try again.",
    /* 77 */ "Cannot Capture the target unit, check the connections and try again \r\n",
    /* 78 */ "An error has occured sending data during programming!\r\n",
    /* 79 */ " --- record frame length error.\r\n",
    /* 80 */ " --- record frame error.\r\n",
    /* 81 */ " --- record checksum error.\r\n",
    /* 82 */ " --- missing type4 record.\r\n",
    /* 83 */ "HID-USB device (bootloader) detected\r\n",
    /* 84 */ " one HID-USB device removed.\r\n",
    /* 85 */ "Sending data Error during programming!\r\n",
    /* 86 */ " Reading data Error during Verification!\r\n",
    /* 87 */ "communication(read) error.\r\n",
    /* 88 */ " Sending data Error during programming!\r\n",
    /* 89 */ "Cannot send out commands to the unit app.\r\n",
    /* 90 */ "Error Returned, Cannot enable!\r\n",
    /* 91 */ "No response from the unit, Cannot enable!\r\n",
    /* 92 */ "Device family Code is Correct.\r\n",
    /* 93 */ "Device family Code is correct, data is out of range error.\r\n",
    /* 94 */ "Cannot create R/W handles to the USB device.\r\n.",
    /* 95 */ "Detecting boot loader......\r\n",
    /* 96 */
    "Please close this program, cycle the device power then start this program again!\r\n",
    /* 97 */ "Erasing timeout.\r\n",
};

// Text and title of one box. The position in the table below is the box code, so entries have to
// stay in code order.
struct ExpectedBox {
  const char* text;
  const char* title;
};

// The comparison is exact, down to spacing, spelling and the order of \n and \r, so a wording
// change in the catalogue needs the same change here. A fifteenth box would also need a new limit
// in the loop over the boxes and a new first code in the test of unknown codes.
const std::array<ExpectedBox, 14> kExpectedBoxes = {{
    /* 0 */ {"Failed to Initialize Network Connection!", "Error"},
    /* 1 */ {"Failed to Load setupapi.dll!", "Error"},
    /* 2 */ {"The image file is not for this product, please contact service.", "Error"},
    /* 3 */
    {"If the unit is in the bootloader mode already, click the YES button.\n\rOtherwise click "
     "NO.\r\n",
     "User Action Required"},
    /* 4 */
    {"Please select COM port from the list, first, then click the Connect button\r\n", "Warning"},
    /* 5 */
    {"1. Please select Target Unit From target list \r\n2. Click Confirm Selected TAG button\r\n",
     "User Action"},
    /* 6 */
    {"Please close this program, cycle the device power then start again.\r\n", "User Action"},
    /* 7 */
    {"Update Complete!\r\n\nTurn off and on the device to complete the update. \r\n",
     "User Action Required"},
    /* 8 */
    {"Update abort, please check device power and connections and try again.\r\n",
     "User Action Required"},
    /* 9 */
    {"If this program is on the Firewall exception list ---press YES\r\n Otherwise (unknow or "
     "not) ---press NO\r\n",
     "Confirming"},
    /* 10 */ {"Error Connecting to Network", "Warning"},
    /* 11 */
    {"Make sure this program is on the Firewall exceptions list.\r\nOr disable the firewall when "
     "using this program.\r\nThen restart this program.\r\n",
     "Warning"},
    /* 12 */
    {"Make sure only one Tervane product is connected and powered on to this computer.", "Warning"},
    /* 13 */
    {"No Unit is connected, Please check power and connections and try again.", "Warning"},
}};

// Tells which log codes contain placeholders. The table holds those texts unfilled, so comparing
// them with a filled text would fail. A new text with a placeholder has to be listed here and
// given a row in the FormattedLogTexts cases.
bool IsFormatted(int code) {
  switch (code) {
    case 32:
    case 33:
    case 34:
    case 35:
    case 41:
    case 64:
    case 66:
    case 67:
    case 70:
      return true;
    default:
      return false;
  }
}

TEST(MessageCatalogueTest, EveryPlainLogTextIsExact) {
  // The table has 98 entries, so the loop covers codes 0 to 97 and stays within it.
  for (int code = 0; code < 98; ++code) {
    if (IsFormatted(code)) continue;
    EXPECT_EQ(MessageCatalogue::FormatLogText(static_cast<std::uint16_t>(code)), kExpectedLog[code])
        << "code " << code;
  }
}

TEST(MessageCatalogueTest, EveryLogTextEndsWithALineBreakExceptTheTwoThatDoNot) {
  for (int code = 0; code < 98; ++code) {
    // The values 1, 2 and PIC fill placeholders where a text has them; they do not change how a
    // text ends.
    const std::string text =
        MessageCatalogue::FormatLogText(static_cast<std::uint16_t>(code), 1, 2, "PIC");
    const bool endsWithLineBreak = text.ends_with("\r\n");
    // Code 76 ends in a plain full stop, and code 94 has a full stop after its line break. The
    // comparison works both ways: a text that loses its line break fails, and so does one of these
    // two if it gains one.
    EXPECT_EQ(endsWithLineBreak, code != 76 && code != 94) << "code " << code;
  }
  // The loop only shows that 94 does not end in a line break; this pins down the full stop that
  // follows it.
  EXPECT_TRUE(MessageCatalogue::FormatLogText(94).ends_with("device.\r\n."));
}

// Fills the expected texts' placeholders the way printf would, as an independent reference.
struct FormatCase {
  std::uint16_t code;
  // First number in the text: the version part before the dot, the revision, the ID or the bytes
  // required, depending on the code. Rows whose text takes no number leave it at 0.
  long value1;
  // Second number: the version part after the dot, or the bytes available for code 70; 0 in the
  // other rows.
  long value2;
  // A view and not a C string, so that a row can hold a NUL in the middle of a name.
  std::string_view text;
  // Written in UTF-8 bytes. In these literals a hex digit right after a \x escape would be read as
  // part of it, so mind the letter that follows when adding a name.
  const char* expected;
};

TEST(MessageCatalogueTest, FormattedLogTexts) {
  // Version parts keep their low byte, taken as signed: 0x81 is 129 - 256 = -127, and 0x103 leaves
  // 3. The ID keeps its low 16 bits, so 0x12345 shows as 2345, and short values are padded to four
  // digits. Latin-1 bytes come out as UTF-8, so 0xB5 becomes 0xC2 0xB5. A %d inside a file name is
  // copied as it stands, which would break if the filled text were formatted a second time.
  const FormatCase cases[] = {
      {32, 2, 5, "", "Boot Loader Firmware Version 2.5\r\n"},
      {33, 2, 5, "", "Boot Loader Firmware Version 2.5\r\n"},
      // Versions are raw bytes shown as signed numbers.
      {32, 0x81, 0xFF, "", "Boot Loader Firmware Version -127.-1\r\n"},
      {33, 0x7F, 0x80, "", "Boot Loader Firmware Version 127.-128\r\n"},
      {32, 0x103, 0, "", "Boot Loader Firmware Version 3.0\r\n"},
      {34, 7, 0, "PIC24FJ256", "Processor Found: PIC24FJ256 Revision: 7\r\n"},
      {35, 31, 0, "dsPIC33", "Processor Found: dsPIC33 Revision: 31\r\n"},
      {34, 0, 0, "", "Processor Found:  Revision: 0\r\n"},
      // Name bytes from the image file are Latin-1; the name ends at a NUL as a C string does.
      {34, 1, 0, "M\xB5x\xE9", "Processor Found: M\xC2\xB5x\xC3\xA9 Revision: 1\r\n"},
      {35, 2, 0, "AB\0CD"sv, "Processor Found: AB Revision: 2\r\n"},
      {41, 0x0A6C, 0, "", "Found ID: 0x0a6c\r\n"},
      {41, 0xBEEF, 0, "", "Found ID: 0xbeef\r\n"},
      {41, 0x7, 0, "", "Found ID: 0x0007\r\n"},
      {41, 0x12345, 0, "", "Found ID: 0x2345\r\n"},
      {64, 0, 0, "dspa5.bin", "Error: Can't get size of image file-- dspa5.bin \r\n"},
      {66, 0, 0, "dspa5p.bin",
       "Error: File data format incorrect for VexoCP Sub Model-- dspa5p.bin \r\n"},
      {67, 0, 0, "na\xEFve.bin", "Error: Can't open image file-- na\xC3\xAFve.bin \r\n"},
      {67, 0, 0, "100%d.bin", "Error: Can't open image file-- 100%d.bin \r\n"},
      {70, 524288, 131072, "",
       "Error: Insufficient VexoCP NVM Storage Space; requires 524288 bytes, has 131072 bytes\r\n"},
      {70, 2147483647L, -1, "",
       "Error: Insufficient VexoCP NVM Storage Space; requires 2147483647 bytes, has -1 "
       "bytes\r\n"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(MessageCatalogue::FormatLogText(c.code, c.value1, c.value2, c.text), c.expected)
        << "code " << c.code;
  }
}

TEST(MessageCatalogueTest, TextOverloadFillsNameAndRevision) {
  ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  // This form takes the text before the number, the other way round from FormatLogText, where the
  // numbers come first.
  catalogue.LogMessage(LogCode::kProcessorFound, "PIC18", 3);
  // The number can be left out; the text of this code has no place for one.
  catalogue.LogMessage(LogCode::kCannotOpenImageFile, "cp.bin");
  // Both messages are in the log in call order, with nothing between them but their own line
  // breaks.
  EXPECT_EQ(catalogue.LogText(),
            "Processor Found: PIC18 Revision: 3\r\nError: Can't open image file-- cp.bin \r\n");
}

TEST(MessageCatalogueTest, CodesAbove97AreReportedAsUndefined) {
  // 98 is the first code after the table and 0xFFFF the largest that 16 bits can hold. The values
  // passed along do not show up in the fallback text.
  for (std::uint16_t code : {98, 99, 1000, 0xFFFF}) {
    EXPECT_EQ(MessageCatalogue::FormatLogText(code, 1, 2, "x"), "Message Not Defined, bug!\r\n");
  }
}

TEST(MessageCatalogueTest, LogGrowsAndEveryAppendShowsTheWholeLog) {
  ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  // The same code is logged twice, so a repeated message is seen to be added and not dropped.
  catalogue.LogMessage(LogCode::kFileFormatInvalid);
  catalogue.LogMessage(LogCode::kFileFormatInvalid);
  // Each append causes one show. This is an ASSERT because the next lines index both entries.
  ASSERT_EQ(view.logShows.size(), 2u);
  EXPECT_EQ(view.logShows[0], "File Format Invalid!\r\n");
  // The view is handed the full log each time and not just the new text, so it can simply replace
  // what it displays.
  EXPECT_EQ(view.logShows[1], "File Format Invalid!\r\nFile Format Invalid!\r\n");
  EXPECT_EQ(catalogue.LogText(), view.LastLog());
}

TEST(MessageCatalogueTest, Code76LeavesTheNextTextOnTheSameLine) {
  ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  catalogue.LogMessage(LogCode::kSeveralUnitsDiscovered);
  catalogue.LogMessage(LogCode::kUpdateAborted);
  // The log adds no separator of its own, so a text without a line break runs straight into the
  // next one. Giving code 76 a line break, or putting one between messages, fails here.
  EXPECT_TRUE(view.LastLog().ends_with("Close this application and try again.Update Aborted.\r\n"));
}

TEST(MessageCatalogueTest, ClearLogEmptiesAndShowsTheEmptyLog) {
  ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  catalogue.LogMessage(LogCode::kStarting);
  // The view last showed the starting message, so the empty LastLog below can only come from the
  // show that ClearLog makes.
  catalogue.ClearLog();
  EXPECT_EQ(catalogue.LogText(), "");
  EXPECT_EQ(view.LastLog(), "");
  // A code outside the table is still logged, with the fallback text. That text then stands alone,
  // which proves that the clear emptied the stored log and not only the display.
  catalogue.LogMessage(static_cast<LogCode>(98));
  EXPECT_EQ(view.LastLog(), "Message Not Defined, bug!\r\n");
}

TEST(MessageCatalogueTest, EveryBoxShowsItsTextAndTitleWithTheCallersStyle) {
  ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  for (int code = 0; code < 14; ++code) {
    // The style changes from one code to the next, so a style fixed in the catalogue for all boxes
    // would fail for half of them.
    const unsigned style = (code % 2 == 0) ? (kMbYesNo | kMbIconQuestion) : kMbIconWarning;
    // No answer is queued and the result is not used; only what the view was shown counts here.
    catalogue.AskUser(style, static_cast<BoxCode>(code));
    // Each call shows exactly one box. The ASSERT also guards back() below, which needs a box to
    // be there.
    ASSERT_EQ(view.boxes.size(), static_cast<std::size_t>(code + 1));
    EXPECT_EQ(view.boxes.back().text, kExpectedBoxes[code].text) << "box " << code;
    EXPECT_EQ(view.boxes.back().title, kExpectedBoxes[code].title) << "box " << code;
    EXPECT_EQ(view.boxes.back().style, style) << "box " << code;
  }
  // Boxes are separate from the log: asking the user shows no log text.
  EXPECT_TRUE(view.logShows.empty());
}

TEST(MessageCatalogueTest, AskUserReturnsTheOperatorsAnswer) {
  ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  // Answers are handed out in the order they are queued, Yes for the first question and No for the
  // second.
  view.Answer(kIdYes);
  view.Answer(kIdNo);
  EXPECT_EQ(catalogue.AskUser(kMbYesNo, BoxCode::kAlreadyInBootloader), kIdYes);
  EXPECT_EQ(catalogue.AskUser(kMbYesNo, BoxCode::kAlreadyInBootloader), kIdNo);
  // Both queued answers are used up by now, so this one is the view's default.
  EXPECT_EQ(catalogue.AskUser(kMbOk, BoxCode::kSelectComPort), kIdOk);
}

TEST(MessageCatalogueTest, UnknownBoxCodeShowsNotFoundWithOkOnly) {
  // 14 is the first code after the box table.
  for (std::uint16_t code : {14, 15, 0xFFFF}) {
    // A new view for each code keeps the expected count at one box.
    ScriptedMessageView view;
    MessageCatalogue catalogue(view);
    view.defaultAnswer = kIdOk;
    // The caller offers Yes and No but gets kIdOk back, so code that tests for kIdYes takes its
    // other path when the box code is unknown.
    EXPECT_EQ(catalogue.AskUser(kMbYesNo | kMbIconQuestion, static_cast<BoxCode>(code)), kIdOk);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Message Not Found");
    EXPECT_EQ(view.boxes[0].title, "Title Not Found");
    // The caller's buttons and question icon are both dropped, so the operator is not asked to
    // choose on a text that poses no question.
    EXPECT_EQ(view.boxes[0].style, static_cast<unsigned>(kMbOk));
  }
}

}  // namespace
}  // namespace tervane
