#pragma once

#include <QString>
#include <string>

namespace tervane::qt {

inline QString ToQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string ToUtf8(const QString& text) {
  return text.toStdString();
}

// The updater's texts break lines the Windows way ("\r\n"), and a few of its texts the other way
// round ("\n\r"). Qt would draw a lone carriage return as a glyph, so each of these pairs, and a
// lone "\r" or "\n", becomes one "\n".
QString DisplayText(const std::string& utf8);

}  // namespace tervane::qt
