#pragma once

#include <cstdint>

namespace tervane {

// The message catalogue's codes by name. The numbers are the catalogue's own: they are what the
// JSON events, the service log and the operator's guide know a message by, so they never change.
enum class LogCode : std::uint16_t {
  kFileReadError = 0,                // File Read Error!
  kFileCannotOpen = 1,               // File Read Error! ----cannot open.
  kFileCannotReadHeader = 2,         // File Read Error! ----cannot read header.
  kFileInvalidAddress = 3,           // File Read Error!---invalid address.
  kFileInvalidDataType = 4,          // File Read Error!---invalid data type.
  kReadDataFileHeader = 5,           // Read Data File Header!
  kFileFormatInvalid = 6,            // File Format Invalid!
  kReadingFileDone = 7,              // Reading File Done! Reading target......
  kCannotOpenDataFile = 8,           // Cannot open the data file! Ensure this program is in the ...
  kNoAckFromUnit = 9,                // Fail to get ACK from unit
  kSendWritePmDataFailed = 10,       // Fail to Send Write-PM-data.
  kSendWritePmCommandFailed = 11,    // Fail to Send Write-PM-Command.
  kNoDataFromUnit = 12,              // Failed to get the data from the unit
  kSendReadPmDataFailed = 13,        // Fail to Send Read-PM-data.
  kNoBootloaderVersionReply = 14,    // Boot Loader Firmware did not respond to Version request!
  kSendCmCommandError = 15,          // Send CM Command Error! Update Aborted.
  kCannotOpenPort = 16,              // Cannot open or configure selected COM port.
  kCheckConnectionRs485 = 17,        // Check connection! Some products cannot use RS485 for upda...
  kCheckConnectionRs232 = 18,        // Check connection! Product may not use an RS485/232 connec...
  kVerifyMismatch = 19,              // Verifying......invalid match!
  kSerialPortInactive = 20,          // Serial Port Inactive.
  kConnectingToSystem = 21,          // Connecting to System!
  kCannotConnectToApplication = 22,  // Cannot Connect to Application
  kConnectedToApplication = 23,      // Connected with the units Application.
  kRetryingConnection = 24,          // Retrying Connection to Application.
  kGotoBootloaderMode = 25,          // Goto boot loader mode.
  kStarting = 26,                    // Starting!
  kCannotEnableUpdate = 27,          // Error, Cannot enable update program!
  kRebootingSystem = 28,             // Rebooting System!
  kWaitingForHidDriver = 29,         // Waiting for HID Driver, Wait up to 10 Minutes!
  kCannotResetBaudRate = 30,         // Cannot reset baudRate!
  kReadingDeviceId = 31,             // Reading Target Device ID...
  kBootloaderVersion = 32,           // Boot Loader Firmware Version %d.%d
  kBootloaderVersion1310 = 33,       // Boot Loader Firmware Version %d.%d
  kProcessorFound = 34,              // Processor Found: %S Revision: %d
  kProcessorFound1310 = 35,          // Processor Found: %S Revision: %d
  kErasing = 36,                     // Erasing, Please Wait...
  kWrongProduct = 37,                // Attached upgrade file is not for this product! Contact se...
  kNoProcessorIdReply = 38,          // Boot Loader Firmware did not respond to Processor ID Requ...
  kErasingComplete = 39,             // Erasing Complete!
  kErasingError = 40,                // Erasing Error!
  kFoundId = 41,                     // Found ID: 0x%04x
  kProgramming = 42,                 // Programming, Please Wait...
  kProgrammingComplete = 43,         // Programming Complete!
  kProgrammingError = 44,            // Programming Error!
  kProgrammingTimeout = 45,          // Timeout error during programming!
  kUpdateNvmError = 46,              // Update NVM Error. Abort!
  kValidating = 47,                  // Validating......
  kVerifying = 48,                   // Verifying, Please Wait...
  kVerificationComplete = 49,        // Verification Complete!
  kVerificationError = 50,           // Verification Error!
  kRestartOldApplication = 51,       // Restart old application. Check microcontroller and try ag...
  kRestartingDevice = 52,            // Restarting Device!
  kNeedRestartDevice = 53,           // Need Restart Device after Update.
  kUpdateComplete = 54,              // Update Complete!
  kUpdateAborted = 55,               // Update Aborted.
  kOperatorMustRestart = 56,         // Operator will need to Restart the Device after this Update.
  kConnectedToPod = 57,              // Connected to VexoCP!
  kNoReplyFromPod = 58,              // no response from VexoCP!
  kPodSubModelDspa5Plus = 59,        // VexoCP Sub Model: DSPA5-PLUS
  kPodSubModelDspa5 = 60,            // VexoCP Sub Model: DSPA5
  kPodSubModelDspax = 61,            // VexoCP Sub Model: DSPAx
  kPodSubModelUnknown = 62,          // VexoCP Sub Model: UNKNOWN
  kSubModelUnknownAborting = 63,     // Vexo Sub Model: UNKNOWN. Aborting Update
  kCannotGetImageSize = 64,          // Error: Can't get size of image file-- %s
  kPodDataFormatMatch = 65,          // File data format match for VexoCP Sub Model
  kPodDataFormatIncorrect = 66,      // Error: File data format incorrect for VexoCP Sub Model-- %s
  kCannotOpenImageFile = 67,         // Error: Can't open image file-- %s
  kPodSpaceVerified = 68,            // VexoCP NVM Storage Available Space Verified.
  kPodErasing = 69,                  // Erasing, Please Wait...
  kPodSpaceInsufficient = 70,        // Error: Insufficient VexoCP NVM Storage Space; requires %l...
  kPodFlashSizeUnknown = 71,         // Error: Unable to obtain the size of the external flash
  kPodValidCodeFailed = 72,          // CRC OK but write 2 valid code failed or cannot load DSPA5...
  kPodCrcMismatch = 73,              // CRC from VexoCP does not match the calculated CRC!
  kPodCrcReadError = 74,             // Reading the CRC from VexoCP Error!
  kUpdatingNvm = 75,                 // Updating NVM, Please Wait...
  kSeveralUnitsDiscovered = 76,      // More than 1 unit has been discovereed during the power on...
  kCannotCaptureUnit = 77,           // Cannot Capture the target unit, check the connections and...
  kSendingDataError = 78,            // An error has occured sending data during programming!
  kRecordFrameLengthError = 79,      // --- record frame length error.
  kRecordFrameError = 80,            // --- record frame error.
  kRecordChecksumError = 81,         // --- record checksum error.
  kMissingType4Record = 82,          // --- missing type4 record.
  kHidDeviceDetected = 83,           // HID-USB device (bootloader) detected
  kHidDeviceRemoved = 84,            // one HID-USB device removed.
  kHidSendingDataError = 85,         // Sending data Error during programming!
  kHidReadingDataError = 86,         // Reading data Error during Verification!
  kCommunicationReadError = 87,      // communication(read) error.
  kHidVerifyRequestError = 88,       // Sending data Error during programming!
  kCannotSendToApplication = 89,     // Cannot send out commands to the unit app.
  kEnableErrorReturned = 90,         // Error Returned, Cannot enable!
  kEnableNoReply = 91,               // No response from the unit, Cannot enable!
  kDeviceFamilyCorrect = 92,         // Device family Code is Correct.
  kDeviceFamilyOutOfRange = 93,      // Device family Code is correct, data is out of range error.
  kCannotCreateHidHandles = 94,      // Cannot create R/W handles to the USB device. .
  kDetectingBootloader = 95,         // Detecting boot loader......
  kCycleDevicePower = 96,            // Please close this program, cycle the device power then st...
  kErasingTimeout = 97,              // Erasing timeout.
};

enum class BoxCode : std::uint16_t {
  kNetworkInitFailed = 0,     // Failed to Initialize Network Connection!
  kSetupApiLoadFailed = 1,    // Failed to Load setupapi.dll!
  kWrongProduct = 2,          // The image file is not for this product, please contact se...
  kAlreadyInBootloader = 3,   // If the unit is in the bootloader mode already, click the ...
  kSelectComPort = 4,         // Please select COM port from the list, first, then click t...
  kSelectTargetUnit = 5,      // 1. Please select Target Unit From target list 2. Click Co...
  kCycleDevicePower = 6,      // Please close this program, cycle the device power then st...
  kUpdateComplete = 7,        // Update Complete! Turn off and on the device to complete t...
  kUpdateAbort = 8,           // Update abort, please check device power and connections a...
  kFirewallException = 9,     // If this program is on the Firewall exception list ---pres...
  kNetworkConnectError = 10,  // Error Connecting to Network
  kFirewallWarning = 11,      // Make sure this program is on the Firewall exceptions list...
  kOneProductOnly = 12,       // Make sure only one Tervane product is connected and power...
  kNoUnit = 13,               // No Unit is connected, Please check power and connections ...
};

constexpr std::uint16_t Number(LogCode code) {
  return static_cast<std::uint16_t>(code);
}
constexpr std::uint16_t Number(BoxCode code) {
  return static_cast<std::uint16_t>(code);
}

}  // namespace tervane
