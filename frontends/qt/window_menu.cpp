/*
 * Makes one window menu reachable from the log box's context menu and from a small button. The log
 * box's menu is built afresh at each right click, so entries added to the window menu later still
 * appear.
 */
#include "frontends/qt/window_menu.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <memory>

namespace tervane::qt {

void OfferWindowMenu(QPlainTextEdit* logBox, QToolButton* menuButton, QMenu* windowMenu) {
  logBox->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(logBox, &QWidget::customContextMenuRequested, logBox,
                   [logBox, windowMenu](const QPoint& position) {
                     // The caller owns this menu. Deleting it leaves the window's actions alone,
                     // because addActions does not take ownership.
                     std::unique_ptr<QMenu> menu(logBox->createStandardContextMenu());
                     menu->addSeparator();
                     menu->addActions(windowMenu->actions());
                     menu->exec(logBox->viewport()->mapToGlobal(position));
                   });
  menuButton->setObjectName(QStringLiteral("menu_button"));
  menuButton->setArrowType(Qt::DownArrow);
  menuButton->setToolTip(QStringLiteral("Menu"));
  menuButton->setMenu(windowMenu);
  menuButton->setPopupMode(QToolButton::InstantPopup);
  menuButton->setFocusPolicy(Qt::NoFocus);
}

}  // namespace tervane::qt
