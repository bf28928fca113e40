#include "updater/serial/com_port_list.h"

#include <vector>

namespace tervane {

std::string ComPortName(int number) {
  return "COM" + std::to_string(number);
}

int EnumerateComPorts(platform::SerialPorts& ports,
                      std::array<std::int8_t, kMaxListedPorts>& numbers, std::int8_t& count,
                      std::array<std::string, kMaxListedPorts>* devicePaths) {
  count = 0;
  std::vector<platform::ComPortEntry> present;
  if (!ports.List(present)) return 0;
  for (const platform::ComPortEntry& port : present) {
    if (count == kMaxListedPorts) break;
    // Larger numbers would not survive the signed byte they are kept in.
    if (port.number < 1 || port.number > 127) continue;
    numbers[count] = static_cast<std::int8_t>(port.number);
    if (devicePaths != nullptr) (*devicePaths)[count] = port.devicePath;
    ++count;
  }
  return 1;
}

int CachePortList(platform::SerialPorts& ports, PortList& list) {
  list.count = 0;
  std::array<std::int8_t, kMaxListedPorts> numbers{};
  std::array<std::string, kMaxListedPorts> paths{};
  std::int8_t count = 0;
  if (EnumerateComPorts(ports, numbers, count, &paths) && count > 0) {
    list.numbers = numbers;
    list.devicePaths = paths;
    list.count = count;
  }
  return list.count;
}

void RefreshPortCache(platform::SerialPorts& ports, PortList& list) {
  std::array<std::int8_t, kMaxListedPorts> numbers{};
  std::array<std::string, kMaxListedPorts> paths{};
  std::int8_t count = 0;
  if (!EnumerateComPorts(ports, numbers, count, &paths)) return;
  list.numbers = numbers;
  list.devicePaths = paths;
  list.count = count;
}

void RefreshPortList(platform::SerialPorts& ports, PortList& list, CComportDlg& dialog) {
  std::array<std::int8_t, kMaxListedPorts> numbers{};
  std::array<std::string, kMaxListedPorts> paths{};
  std::int8_t count = 0;
  if (!EnumerateComPorts(ports, numbers, count, &paths)) return;

  bool changed = false;
  for (int i = 0; i < kMaxListedPorts; ++i) {
    // A port moved to another device counts as a change too, so the paths shown stay true.
    if (list.numbers[i] != numbers[i] || list.devicePaths[i] != paths[i]) changed = true;
    list.numbers[i] = numbers[i];
    list.devicePaths[i] = paths[i];
  }

  ComPortDialogView& combo = dialog.view();
  int items = combo.ItemCount();
  if (count == list.count && !changed && items != 0) return;

  // Insert the fresh list in front of the old items, then drop the old ones from the end, so
  // the box holds exactly the fresh list in the map's order.
  for (int i = 0; i < count; ++i) combo.InsertItem(i, ComPortName(numbers[i]), paths[i]);
  for (int i = combo.ItemCount() - 1; i >= count; --i) combo.DeleteItem(i);
  list.count = count;
}

PortChoice TakePortChoice(platform::SerialPorts& ports, PortList& list, CComportDlg& dialog) {
  RefreshPortList(ports, list, dialog);
  switch (dialog.outcome()) {
    case CComportDlg::kPortChosen: {
      const int index = dialog.selectedIndex();
      list.chosenPort =
          index >= 0 && index < kMaxListedPorts ? list.numbers[static_cast<std::size_t>(index)] : 0;
      dialog.CloseWithOutcome();
      return PortChoice::kChosen;
    }
    case CComportDlg::kTryLater:
    case CComportDlg::kCancelled:
      dialog.CloseWithOutcome();
      return PortChoice::kGivenUp;
    case CComportDlg::kNothingSelected:
      return PortChoice::kNothingSelected;
    default:
      return PortChoice::kPending;
  }
}

}  // namespace tervane
