/*
 * Writes a run's events as a block of text lines: a heading with the image, port and target, then
 * timed log and box lines, then the setup steps and the result. ServiceLogWriter shapes the lines
 * and FileLineOutput puts them into the stream, remembering the first failure; ServiceLogFile owns
 * both. OpenWindowServiceLog ties them to a RunEvents, which keeps a plain pointer to the writer,
 * so the log must live as long as events are sent.
 */
#include "report/service_log.h"

#include <cstdio>

#include "platform/host.h"

namespace tervane::report {

namespace {

// The log's texts keep their bytes; only a carriage return or another control character,
// which would break the block's line structure, is shown as '?'.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& ch : line) {
    // The unsigned byte matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, fall below 0x20 and turn into '?'.
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) ch = '?';
  }
  return line;
}

}  // namespace

FileLineOutput::~FileLineOutput() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

void FileLineOutput::WriteLine(std::string_view line) {
  if (file_ == nullptr || failed_) return;
  // The flush is part of the test because fwrite and fputc may only fill the stream's buffer, so a
  // full disk can first show there. After one failure all later lines are dropped.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    failed_ = true;
  }
}

void ServiceLogWriter::OnStart(double /*t*/, const RunStart& start) {
  std::string head =
      "=== " + timestamp_ + " " + OneLine(start.program) + " " + OneLine(start.version);
  if (!start.hostName.empty()) head += " on " + OneLine(start.hostName);
  out_.WriteLine(head);
  if (!start.imageFile.empty()) {
    std::string line = "image: " + OneLine(start.imageFile);
    if (start.image) {
      char summary[96];
      // At most 68 characters with 32-bit values, so the buffer holds it all. The casts make the
      // arguments match %lx whatever type std::uint32_t is.
      std::snprintf(summary, sizeof summary, " (protocol %u, device ID %04x, 0x%08lx to 0x%08lx)",
                    start.image->protocol, start.image->deviceId,
                    static_cast<unsigned long>(start.image->startAddress),
                    static_cast<unsigned long>(start.image->endAddress));
      line += summary;
    } else {
      line += " (no header read)";
    }
    out_.WriteLine(line);
  }
  if (!start.port.empty()) out_.WriteLine("port: " + OneLine(start.port));
  if (!start.target.empty()) out_.WriteLine("target: " + OneLine(start.target));
}

void ServiceLogWriter::Timed(double t, std::string_view text) {
  char time[32];
  std::snprintf(time, sizeof time, "[%8.3f] ", t);
  out_.WriteLine(time + OneLine(text));
}

void ServiceLogWriter::OnLog(double t, std::string_view text, std::optional<int> /*code*/) {
  Timed(t, text);
}

void ServiceLogWriter::OnBox(double t, std::string_view title, std::string_view text,
                             std::string_view answer) {
  // Timed passes the whole string through OneLine, so a box text of several lines stays one log
  // line, "a\nb" as "a?b".
  Timed(t, "box [" + std::string(title) + "] " + std::string(text) + " -> " + std::string(answer));
}

void ServiceLogWriter::OnEnd(double /*t*/, const RunEnd& end) {
  if (end.setup) {
    const SetupSteps& steps = *end.setup;
    for (const SetupSteps::RegistryKey& key : steps.registry) {
      out_.WriteLine("registry: " + OneLine(key.key) + ": " + key.outcome);
    }
    for (const SetupSteps::Configuration& configuration : steps.configurations) {
      std::string line =
          "configuration: " + OneLine(configuration.path) + ": " + configuration.outcome;
      if (!configuration.backup.empty()) line += ", backup " + OneLine(configuration.backup);
      out_.WriteLine(line);
    }
    out_.WriteLine(steps.version ? "version: " + OneLine(steps.model) + " on " +
                                       OneLine(steps.port) + ": " + std::to_string(*steps.version)
                                 : std::string("version: not read"));
    // The pointers lead to the optionals themselves, so a child that was not run is skipped and
    // comparing addresses picks the label.
    for (const auto* run : {&steps.updater, &steps.driverScript}) {
      if (!*run) continue;
      const std::string what = run == &steps.updater ? "updater: " : "driver script: ";
      out_.WriteLine(what + OneLine((*run)->program) +
                     ((*run)->exitStatus >= 0
                          ? ", exit status " + std::to_string((*run)->exitStatus)
                          : ", not started: " + OneLine((*run)->failure)));
    }
  }
  char line[96];
  std::snprintf(line, sizeof line, "result: %s, exit status %d, %.3f s", ResultName(end.result),
                end.exitStatus, end.elapsedSeconds);
  out_.WriteLine(line);
}

std::unique_ptr<ServiceLogFile> ServiceLogFile::Open(const std::string& path, std::string& error) {
  std::string why;
  std::FILE* file = platform::OpenForAppending(path, why);
  if (file == nullptr) {
    error = "cannot open " + path + " for appending: " + why;
    return nullptr;
  }
  return std::unique_ptr<ServiceLogFile>(new ServiceLogFile(file));
}

// output_ is declared before writer_, which holds a reference to it, so it is built first and
// destroyed last. It owns the stream and closes it.
ServiceLogFile::ServiceLogFile(std::FILE* file)
    : output_(file, true), writer_(output_, platform::LocalTimestamp()) {}

bool OpenWindowServiceLog(const std::string& path, RunEvents& events,
                          const std::function<RunStart()>& start,
                          std::unique_ptr<ServiceLogFile>& log, std::string& error) {
  if (path.empty()) return true;
  log = ServiceLogFile::Open(path, error);
  if (!log) return false;
  events.AddSink(log->writer());
  // Sinks added by now hear this start, while one added later misses it. With an empty path the
  // function has already returned and sends no start.
  events.Start(start());
  if (log->failed()) {
    error = "cannot write to " + path;
    return false;
  }
  return true;
}

}  // namespace tervane::report
