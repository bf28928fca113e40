#pragma once

#include <string>

class QWidget;

namespace tervane::test {

// The one QApplication of a Qt test program, on the offscreen platform so that no display is
// needed. Created on first use and kept for the life of the program.
void EnsureQtApplication();

// Writes an image file with a header for `protocol` (no records: the Start handler reads only
// the header). Fails the test when the image cannot be written.
void WriteHeaderOnlyImage(const std::string& path, int protocol);

}  // namespace tervane::test
