#include "tests/support/scripted_window_view.h"

namespace tervane::test {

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
