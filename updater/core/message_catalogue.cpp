/*
 * Turns numeric message codes into log lines and message boxes, and keeps the running log that the
 * view displays. Log texts and box texts sit in two tables indexed directly by code, so an entry's
 * position is its meaning to callers. A log call formats the text for its code and passes it to
 * Append, which tells the listener, remembers the code, extends the accumulated log and hands the
 * whole of it to the view. Box calls skip the log and go straight to the view. Codes past the end
 * of a table yield fixed fallback texts instead of reading out of bounds.
 */
#include "updater/core/message_catalogue.h"

#include <array>
#include <cstdio>

#include "platform/utf8_text.h"

namespace tervane {
namespace {

// Log texts by code. The wording, spacing and spelling are what operators and service notes
// already know, so they stay exactly as shipped; placeholders are filled by FormatLogText.
constexpr std::array<const char*, 98> kLogTexts = {
    "File Read Error!\r\n",
    "File Read Error! ----cannot open.\r\n",
    "File Read Error! ----cannot read header.\r\n",
    "File Read Error!---invalid address.\r\n",
    "File Read Error!---invalid data type.\r\n",
    "Read Data File Header!\r\n",
    "File Format Invalid!\r\n",
    "Reading File Done!\r\n Reading target......\r\n",
    "Cannot open the data file! Ensure this program is in the same directory as the kvra.eec file. "
    "Then close and re-open this program.\r\n",
    "Fail to get ACK from unit\r\n",
    "Fail to Send Write-PM-data.\r\n",
    "Fail to Send Write-PM-Command.\r\n",
    "Failed to get the data from the unit\r\n",
    "Fail to Send Read-PM-data.\r\n",
    "Boot Loader Firmware did not respond to Version request!\r\n",
    "Send CM Command Error!\r\nUpdate Aborted.\r\n",
    "Cannot open or configure selected COM port.\r\n",
    "Check connection! Some products cannot use RS485 for updating firmware.\r\nConfigure device "
    "to use external mode. Then repeat update.\r\n",
    "Check connection! Product may not use an RS485/232 connection for firmware updates. Try "
    "again.\r\n",
    "Verifying......invalid match!\r\n",
    "Serial Port Inactive.\r\n",
    "Connecting to System!\r\n",
    "Cannot Connect to Application\r\n",
    "Connected with the units Application.\r\n",
    "Retrying Connection to Application. \r\n",
    "Goto boot loader mode.\r\n",
    "Starting!\r\n",
    "Error, Cannot enable update program!\r\n",
    "Rebooting System!\r\n",
    "Waiting for HID Driver, Wait up to 10 Minutes!\r\n",
    "Cannot reset baudRate!\r\n",
    "Reading Target Device ID...\r\n",
    "Boot Loader Firmware Version %d.%d\r\n",
    "Boot Loader Firmware Version %d.%d\r\n",
    "Processor Found: %S Revision: %d\r\n",
    "Processor Found: %S Revision: %d\r\n",
    "Erasing, Please Wait...\r\n",
    "Attached upgrade file is not for this product! Contact service.\r\n",
    "Boot Loader Firmware did not respond to Processor ID Request!\r\n",
    "Erasing Complete!\r\n",
    "Erasing Error!\r\n",
    "Found ID: 0x%04x\r\n",
    "Programming, Please Wait...\r\n",
    "Programming Complete!\r\n",
    "Programming Error!\r\n",
    "Timeout error during programming!\r\n",
    "Update NVM Error. Abort!\r\n",
    "Validating......\r\n",
    "Verifying, Please Wait...\r\n",
    "Verification Complete!\r\n",
    "Verification Error!\r\n",
    "Restart old application. Check microcontroller and try again.\r\n",
    "Restarting Device!\r\n",
    "Need Restart Device after Update.\r\n",
    "Update Complete!\r\n",
    "Update Aborted.\r\n",
    "Operator will need to Restart the Device after this Update.\r\n",
    "Connected to VexoCP!\r\n",
    "no response from VexoCP!\r\n",
    "VexoCP Sub Model: DSPA5-PLUS\r\n",
    "VexoCP Sub Model: DSPA5\r\n",
    "VexoCP Sub Model: DSPAx\r\n",
    "VexoCP Sub Model: UNKNOWN\r\n",
    "Vexo Sub Model: UNKNOWN. Aborting Update\r\n",
    "Error: Can't get size of image file-- %s \r\n",
    "File data format match for VexoCP Sub Model\r\n",
    "Error: File data format incorrect for VexoCP Sub Model-- %s \r\n",
    "Error: Can't open image file-- %s \r\n",
    "VexoCP NVM Storage Available Space Verified.\r\n",
    "Erasing, Please Wait...\r\n",
    "Error: Insufficient VexoCP NVM Storage Space; requires %ld bytes, has %ld bytes\r\n",
    "Error: Unable to obtain the size of the external flash\r\n",
    "CRC OK but write 2 valid code failed or cannot load DSPA5/+ RAM from Flash. \r\n",
    "CRC from VexoCP does not match the calculated CRC!\r\n",
    "Reading the CRC from VexoCP Error!\r\n",
    "Updating NVM, Please Wait...\r\n",
    "More than 1 unit has been discovereed during the power on discovery sequence. \r\nPlase make "
    "sure no other units are power cycling on when attempting this update. \r\nClose this "
    "application and try again.",
    "Cannot Capture the target unit, check the connections and try again \r\n",
    "An error has occured sending data during programming!\r\n",
    " --- record frame length error.\r\n",
    " --- record frame error.\r\n",
    " --- record checksum error.\r\n",
    " --- missing type4 record.\r\n",
    "HID-USB device (bootloader) detected\r\n",
    " one HID-USB device removed.\r\n",
    "Sending data Error during programming!\r\n",
    " Reading data Error during Verification!\r\n",
    "communication(read) error.\r\n",
    " Sending data Error during programming!\r\n",
    "Cannot send out commands to the unit app.\r\n",
    "Error Returned, Cannot enable!\r\n",
    "No response from the unit, Cannot enable!\r\n",
    "Device family Code is Correct.\r\n",
    "Device family Code is correct, data is out of range error.\r\n",
    "Cannot create R/W handles to the USB device.\r\n.",
    "Detecting boot loader......\r\n",
    "Please close this program, cycle the device power then start this program again!\r\n",
    "Erasing timeout.\r\n",
};

struct BoxEntry {
  const char* text;
  const char* title;
};

// The index is the box code, so inserting or reordering entries changes what existing callers
// show; code 2, for example, is the "not for this product" box. Fewer than 14 entries would still
// compile and leave null pointers at the end. Some texts, such as codes 3 and 9, tell the user to
// press YES or NO, so the caller has to pass a style that offers those buttons.
constexpr std::array<BoxEntry, 14> kBoxes = {{
    {"Failed to Initialize Network Connection!", "Error"},
    {"Failed to Load setupapi.dll!", "Error"},
    {"The image file is not for this product, please contact service.", "Error"},
    {"If the unit is in the bootloader mode already, click the YES button.\n\rOtherwise click "
     "NO.\r\n",
     "User Action Required"},
    {"Please select COM port from the list, first, then click the Connect button\r\n", "Warning"},
    {"1. Please select Target Unit From target list \r\n2. Click Confirm Selected TAG button\r\n",
     "User Action"},
    {"Please close this program, cycle the device power then start again.\r\n", "User Action"},
    {"Update Complete!\r\n\nTurn off and on the device to complete the update. \r\n",
     "User Action Required"},
    {"Update abort, please check device power and connections and try again.\r\n",
     "User Action Required"},
    {"If this program is on the Firewall exception list ---press YES\r\n Otherwise (unknow or not) "
     "---press NO\r\n",
     "Confirming"},
    {"Error Connecting to Network", "Warning"},
    {"Make sure this program is on the Firewall exceptions list.\r\nOr disable the firewall when "
     "using this program.\r\nThen restart this program.\r\n",
     "Warning"},
    {"Make sure only one Tervane product is connected and powered on to this computer.", "Warning"},
    {"No Unit is connected, Please check power and connections and try again.", "Warning"},
}};

// Stands in for log codes of 98 and above. The code given is still passed to the listener and
// remembered as the last one logged.
constexpr const char* kLogNotDefined = "Message Not Defined, bug!\r\n";
constexpr const char* kBoxNotFoundText = "Message Not Found";
constexpr const char* kBoxNotFoundTitle = "Title Not Found";

// Text from an image file is 8-bit; each byte is shown as the Latin-1 character of that value.
// It is a C string there, so it ends at the first NUL.
std::string ImageText(std::string_view text) {
  // The parameter hides the namespace of the same name, but a name before :: is looked up only
  // among namespaces, types and templates, so this compiles. Without a NUL, find gives npos and
  // substr keeps the whole text.
  return text::Latin1ToUtf8(text.substr(0, text.find('\0')));
}

// One filled-in placeholder value, in the order the text names them.
struct Arg {
  // Read by %d, %ld and %04x, while %s and %S read the other field. Nothing checks that an
  // argument suits its placeholder: a %d that meets a text argument prints 0.
  long number = 0;
  std::string_view text;
};

// Walks the format once, copying plain characters and using up one argument per recognised
// placeholder. Inserted text is not scanned again, so a percent sign in a file name comes out as
// it is.
std::string FillPlaceholders(std::string_view format, const Arg* args, std::size_t argCount) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    // Placeholders beyond the supplied arguments get a default one, which prints as 0 or as empty
    // text.
    const Arg arg = next < argCount ? args[next] : Arg{};
    ++next;
    char buffer[32];
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("%ld")) {
      std::snprintf(buffer, sizeof buffer, "%ld", arg.number);
      out += buffer;
      // One less than the placeholder's length, because the loop adds the last step; the other
      // branches do the same.
      i += 2;
    } else if (rest.starts_with("%04x")) {
      // Keeps the low 16 bits so that a negative or wider value still gives four digits: 674
      // prints as 02a2 and -1 as ffff.
      std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(arg.number & 0xFFFF));
      out += buffer;
      i += 3;
    } else if (rest.starts_with("%d")) {
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(arg.number));
      out += buffer;
      i += 1;
    } else if (rest.starts_with("%s") || rest.starts_with("%S")) {
      out += ImageText(arg.text);
      i += 1;
    } else {
      out.push_back('%');
      // An unrecognised sequence is literal text, so the argument taken above is given back for
      // the next real placeholder.
      --next;
    }
  }
  return out;
}

// Bootloader versions arrive as raw bytes and are shown as signed numbers (0x81 is -127).
long SignedByte(long value) {
  // The first cast drops everything above the low byte, so 0x181 gives -127 just as 0x81 does.
  return static_cast<signed char>(static_cast<unsigned char>(value));
}

}  // namespace

// The case numbers below are positions in kLogTexts and must move with the entries. Each case
// lists its arguments in the order its text names them, whatever order the parameters have.
std::string MessageCatalogue::FormatLogText(std::uint16_t code, long value1, long value2,
                                            std::string_view text) {
  if (code >= kLogTexts.size()) return kLogNotDefined;
  const char* format = kLogTexts[code];
  switch (code) {
    case 32:
    case 33: {
      // With 2 and 0x81 the line ends in "Version 2.-127".
      const Arg args[] = {{SignedByte(value1), {}}, {SignedByte(value2), {}}};
      return FillPlaceholders(format, args, 2);
    }
    case 34:
    case 35: {
      // The text comes first here although value1 precedes it in the parameters: "ABC" with 5
      // gives "Processor Found: ABC Revision: 5".
      const Arg args[] = {{0, text}, {value1, {}}};
      return FillPlaceholders(format, args, 2);
    }
    case 41: {
      const Arg args[] = {{value1, {}}};
      return FillPlaceholders(format, args, 1);
    }
    case 64:
    case 66:
    case 67: {
      const Arg args[] = {{0, text}};
      return FillPlaceholders(format, args, 1);
    }
    case 70: {
      // The required size comes first, then the available one: 4096 and 1024 read "requires 4096
      // bytes, has 1024 bytes".
      const Arg args[] = {{value1, {}}, {value2, {}}};
      return FillPlaceholders(format, args, 2);
    }
    default:
      // Returned without any filling, so a new entry with placeholders needs its own case or the
      // raw % sequence reaches the log.
      return format;
  }
}

std::size_t MessageCatalogue::LogCount() {
  return kLogTexts.size();
}

std::string_view MessageCatalogue::LogFormat(std::uint16_t code) {
  // Gives the raw text with its placeholders unfilled. The view refers to a string literal, so it
  // stays valid for the whole run.
  return code < kLogTexts.size() ? kLogTexts[code] : kLogNotDefined;
}

std::size_t MessageCatalogue::BoxCount() {
  return kBoxes.size();
}

MessageCatalogue::BoxText MessageCatalogue::Box(std::uint16_t code) {
  if (code >= kBoxes.size()) return {kBoxNotFoundText, kBoxNotFoundTitle};
  return {kBoxes[code].text, kBoxes[code].title};
}

int MessageCatalogue::LogMessage(LogCode code, long value1, long value2) {
  Append(FormatLogText(Number(code), value1, value2), Number(code));
  return 0;
}

// The number travels as value1, which codes 34 and 35 print as the revision. value2 is fixed at 0,
// so code 70, which needs two numbers, belongs to the other overload.
int MessageCatalogue::LogMessage(LogCode code, std::string_view text, long value) {
  Append(FormatLogText(Number(code), value, 0, text), Number(code));
  return 0;
}

int MessageCatalogue::LogNote(std::string_view text) {
  // Logs free text with no placeholder handling. The code -1 cannot collide with a catalogue code,
  // since those are unsigned 16-bit values.
  Append(std::string(text), -1);
  return 0;
}

int MessageCatalogue::AskUser(unsigned style, BoxCode box) {
  const std::uint16_t code = Number(box);
  if (code >= kBoxes.size()) {
    // An unknown code ignores the requested style and uses kMbOk, and the box listener is not
    // called. The caller still gets the view's answer, so one expecting yes or no must cope with
    // the result of this box.
    return view_.ShowMessageBox(kBoxNotFoundText, kBoxNotFoundTitle, kMbOk);
  }
  // Called before the box is shown, so the listener learns the code before the user has answered.
  if (boxListener_) boxListener_(code);
  return view_.ShowMessageBox(kBoxes[code].text, kBoxes[code].title, style);
}

// Forgets the last code along with the text, then redraws the view with the empty log. The log
// listener is not told.
void MessageCatalogue::ClearLog() {
  logText_.clear();
  lastLogged_ = kNothingLogged;
  view_.ShowLog(logText_);
}

void MessageCatalogue::Append(const std::string& text, int code) {
  // While the listener runs, lastLogged_ and the log still hold the state before this message. If
  // it logs something itself, that text lands ahead of this one, and this code ends up as the last
  // logged.
  if (listener_) listener_(text, code);
  lastLogged_ = code;
  logText_ += text;
  // The view receives the entire log each time, not just the added text.
  view_.ShowLog(logText_);
}

}  // namespace tervane
