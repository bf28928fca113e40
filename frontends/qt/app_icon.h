#pragma once

#include <QIcon>

namespace tervane::qt {

// The updater's icon, drawn at each size rather than scaled, so that it stays sharp in a title
// bar and in a task switcher: an LED light source with an arrow that loads new firmware into it.
QIcon AppIcon();

}  // namespace tervane::qt
