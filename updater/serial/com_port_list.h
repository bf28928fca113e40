#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/serial_device.h"
#include "updater/serial/comport_dlg.h"

namespace tervane {

constexpr int kMaxListedPorts = 20;

// The update window's port list: COM port numbers in the map's order (one signed byte each, so
// COM1 to COM127), their count, and the port the next probe uses.
struct PortList {
  std::array<std::int8_t, kMaxListedPorts> numbers{};
  std::int8_t count = 0;
  std::int32_t chosenPort = -1;
  // Shown beside each entry of the selection dialog.
  std::array<std::string, kMaxListedPorts> devicePaths{};
};

// At most 20 ports present, COM1 to COM127. Returns 1 when the COM map could be read (count
// possibly 0), else 0 with count 0.
int EnumerateComPorts(platform::SerialPorts& ports,
                      std::array<std::int8_t, kMaxListedPorts>& numbers, std::int8_t& count,
                      std::array<std::string, kMaxListedPorts>* devicePaths = nullptr);

// Empties the list, then fills it when at least one port is present. Returns the count.
int CachePortList(platform::SerialPorts& ports, PortList& list);

// Replaces the list with the ports present; leaves it as it is when the map cannot be read.
void RefreshPortCache(platform::SerialPorts& ports, PortList& list);

// RefreshPortCache, and rebuilds the dialog's combo box when the list changed or the box is
// empty, so that a selection survives while the set of ports stays the same.
void RefreshPortList(platform::SerialPorts& ports, PortList& list, CComportDlg& dialog);

// What the operator did in the COM port selection dialog, as a sequencer's tick reads it.
enum class PortChoice {
  kPending,          // nothing yet
  kChosen,           // Connect with a port selected: chosenPort is set, the dialog closed
  kGivenUp,          // Try-Later or cancelled: the dialog closed
  kNothingSelected,  // Connect with no port selected: the dialog stays open
};

// One tick of a sequencer's port-selection step: RefreshPortList, then the dialog's outcome
// acted on. A selected index beyond the list reads as port 0, whose probe then fails.
PortChoice TakePortChoice(platform::SerialPorts& ports, PortList& list, CComportDlg& dialog);

// "COM<n>", as the combo box and OpenPort spell it.
std::string ComPortName(int number);

}  // namespace tervane
