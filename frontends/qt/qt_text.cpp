#include "frontends/qt/qt_text.h"

namespace tervane::qt {

QString DisplayText(const std::string& utf8) {
  const QString text = ToQString(utf8);
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (ch != u'\r' && ch != u'\n') {
      shown += ch;
      continue;
    }
    shown += u'\n';
    // The other half of a "\r\n" or "\n\r" pair belongs to the same break.
    if (i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n') &&
        text[i + 1] != ch) {
      ++i;
    }
  }
  return shown;
}

}  // namespace tervane::qt
