#pragma once

class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace tervane::qt {

// Offers a window's own menu (the entries a system menu would hold: About, ...) where a Qt
// window can: after the log box's Copy and Select All in its context menu, and behind a small
// menu button.
void OfferWindowMenu(QPlainTextEdit* logBox, QToolButton* menuButton, QMenu* windowMenu);

}  // namespace tervane::qt
