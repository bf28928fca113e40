/*
 * Keeps a port list and its selection in step as a combo box does, and plays the modal dialog as a
 * nested run of the event loop. Also cuts a log text into lines for comparison.
 */
#include "tests/support/scripted_window_view.h"

namespace tervane::test {

std::vector<std::string> SplitLogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < log.size()) {
    const std::size_t end = log.find("\r\n", from);
    if (end == std::string::npos) {
      lines.push_back(log.substr(from));
      break;
    }
    lines.push_back(log.substr(from, end - from));
    // Steps over both CR and LF, so a log that ends with them gives no empty last line.
    from = end + 2;
  }
  return lines;
}

void ScriptedPortDialogView::InsertItem(int index, const std::string& text,
                                        const std::string& devicePath) {
  if (index == 0) ++rebuilds;
  items.insert(items.begin() + index, Item{text, devicePath});
  // A combo box keeps its selection on the item, which moves with insertions before it.
  if (selection >= index) ++selection;
}

void ScriptedPortDialogView::DeleteItem(int index) {
  items.erase(items.begin() + index);
  if (selection == index) {
    selection = -1;
  } else if (selection > index) {
    // With item 2 selected, deleting item 0 makes it item 1.
    --selection;
  }
}

int ScriptedPortDialogView::RunModal() {
  ++modalRuns;
  open = true;
  return loop_.Run();
}

void ScriptedPortDialogView::EndModal(int result) {
  open = false;
  loop_.Quit(result);
}

}  // namespace tervane::test
