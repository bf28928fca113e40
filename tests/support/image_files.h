#pragma once

#include <string>
#include <vector>

#include "updater/core/message_view.h"

namespace tervane::test {

// Records the boxes asked and answers OK.
class BoxRecorder : public MessageView {
 public:
  struct Box {
    std::string text;
    std::string title;
    unsigned style = 0;
  };
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string& text, const std::string& title, unsigned style) override {
    boxes.push_back({text, title, style});
    return kIdOk;
  }
  std::vector<Box> boxes;
};

// A temporary folder for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes plain lines as an image file stores them: scrambled, an extra character, `lineEnd`.
void WriteScrambledFile(const std::string& path, const std::vector<std::string>& plainLines,
                        const std::string& lineEnd = "\r\n");

// A header as the image tool writes it, with the given protocol and device ID.
std::vector<std::string> HeaderLines(int protocol, int deviceId, const std::string& start = "0000",
                                     const std::string& end = "7FFF");

// ":" + count, address, type, data, checksum (or the given checksum when >= 0).
std::string Record(int type, unsigned address, const std::vector<int>& data, int checksum = -1);

}  // namespace tervane::test
