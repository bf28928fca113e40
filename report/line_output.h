#pragma once

#include <cstdio>
#include <string_view>

namespace tervane::report {

// Where a writer's lines go. Each line is handed over whole, without its line end.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void WriteLine(std::string_view line) = 0;
  // A line could not be written (a full disk, a closed pipe).
  virtual bool failed() const { return false; }
};

// Lines into a C stream, each flushed as soon as it is written, so that whatever ends the
// process later (a crash, a kill) finds every line written until then in the file.
class FileLineOutput final : public LineOutput {
 public:
  // `owned`: the stream is closed with the object.
  FileLineOutput(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  ~FileLineOutput() override;
  FileLineOutput(const FileLineOutput&) = delete;
  FileLineOutput& operator=(const FileLineOutput&) = delete;

  void WriteLine(std::string_view line) override;
  bool failed() const override { return failed_; }

 private:
  std::FILE* file_;
  bool owned_;
  bool failed_ = false;
};

}  // namespace tervane::report
