#pragma once

#include <string>
#include <vector>

#include "platform/com_port_details.h"

namespace tervane::platform {

// The ports of the SERIALCOMM map (as Win32SerialPorts lists them), each with what the
// device-installation library knows of the Ports-class device whose PortName is its COM name:
// the friendly name Device Manager shows, and for a USB device the vendor and product IDs of its
// first hardware ID ("USB\VID_0403&PID_6001...", "FTDIBUS\COMPORT&VID_0403&PID_6001"). The
// library (`library`, normally setupapi.dll) is bound at run time as the HID bus binds it;
// without it, or for a port no device claims, those fields stay empty. False when the map
// cannot be read.
bool ListComPortDetails(std::vector<ComPortDetails>& ports,
                        const std::string& library = "setupapi.dll");

// The four hex digits after "VID_" (or "PID_" for `key` "PID_") in a hardware ID, upper case;
// "" when there are none.
std::string HardwareIdField(const std::string& hardwareId, const std::string& key);

}  // namespace tervane::platform
