#include "report/json_event_writer.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tervane::report {

namespace {

using nlohmann::json;

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  const std::size_t length = byte < 0x80                   ? 1
                             : byte >= 0xC2 && byte < 0xE0 ? 2
                             : byte >= 0xE0 && byte < 0xF0 ? 3
                             : byte >= 0xF0 && byte < 0xF5 ? 4
                                                           : 0;
  if (length <= 1 || length > text.size()) return length > text.size() ? 0 : length;
  std::uint32_t code = byte & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return length;
}

// Seconds to the millisecond, so that "t" reads 1.234 and not 1.2340000000000002.
double Milliseconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0;
}

json Event(const char* name, double t) {
  json object;
  object["event"] = name;
  object["t"] = Milliseconds(t);
  return object;
}

json ChildRunObject(const SetupSteps::ChildRun& run) {
  json object;
  PutText(object, "program", run.program);
  object["started"] = run.exitStatus >= 0;
  if (run.exitStatus >= 0) {
    object["exit_status"] = run.exitStatus;
  } else {
    PutText(object, "failure", run.failure);
  }
  return object;
}

json SetupObject(const SetupSteps& steps) {
  json object;
  object["registry"] = json::array();
  for (const SetupSteps::RegistryKey& key : steps.registry) {
    json entry;
    PutText(entry, "key", key.key);
    entry["outcome"] = key.outcome;
    object["registry"].push_back(entry);
  }
  object["configurations"] = json::array();
  for (const SetupSteps::Configuration& configuration : steps.configurations) {
    json entry;
    PutText(entry, "path", configuration.path);
    if (!configuration.backup.empty()) PutText(entry, "backup", configuration.backup);
    entry["outcome"] = configuration.outcome;
    object["configurations"].push_back(entry);
  }
  object["configured"] = steps.configured;
  json version;
  if (!steps.model.empty()) {
    PutText(version, "model", steps.model);
    PutText(version, "port", steps.port);
  }
  version["read"] = steps.version.has_value();
  if (steps.version) version["version"] = *steps.version;
  version["update_needed"] = steps.updateNeeded;
  object["version"] = version;
  object["updater"] = steps.updater ? ChildRunObject(*steps.updater) : json(nullptr);
  object["driver_script"] =
      steps.driverScript ? ChildRunObject(*steps.driverScript) : json(nullptr);
  return object;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void PutText(nlohmann::json& object, const std::string& key, std::string_view text) {
  if (IsValidUtf8(text)) {
    object[key] = std::string(text);
    return;
  }
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text.substr(i));
    if (length == 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      shown += text.substr(i, length);
      i += length;
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  object[key] = shown;
  object[key + "_hex"] = hex;
}

void JsonEventWriter::OnStart(double t, const RunStart& start) {
  json object = Event("start", t);
  PutText(object, "program", start.program);
  PutText(object, "version", start.version);
  PutText(object, "host", start.hostName);
  if (!start.imageFile.empty()) PutText(object, "image_file", start.imageFile);
  if (start.image) {
    object["protocol"] = start.image->protocol;
    object["device_id"] = start.image->deviceId;
    object["start_address"] = start.image->startAddress;
    object["end_address"] = start.image->endAddress;
  }
  if (!start.port.empty()) PutText(object, "port", start.port);
  if (!start.target.empty()) PutText(object, "target", start.target);
  Write(object);
}

void JsonEventWriter::OnLog(double t, std::string_view text, std::optional<int> code) {
  json object = Event("log", t);
  PutText(object, "text", text);
  if (code) object["code"] = *code;
  Write(object);
}

void JsonEventWriter::OnProgress(double t, int percent, std::string_view address) {
  json object = Event("progress", t);
  object["percent"] = percent;
  PutText(object, "address", address);
  Write(object);
}

void JsonEventWriter::OnBox(double t, std::string_view title, std::string_view text,
                            std::string_view answer) {
  json object = Event("box", t);
  PutText(object, "title", title);
  PutText(object, "text", text);
  object["answer"] = std::string(answer);
  Write(object);
}

void JsonEventWriter::OnEnd(double t, const RunEnd& end) {
  json object = Event("end", t);
  object["result"] = ResultName(end.result);
  object["exit_status"] = end.exitStatus;
  object["elapsed_s"] = Milliseconds(end.elapsedSeconds);
  if (end.setup) object["steps"] = SetupObject(*end.setup);
  if (!end.guide.empty()) PutText(object, "guide", end.guide);
  Write(object);
}

void JsonEventWriter::Write(const nlohmann::json& object) {
  out_.WriteLine(object.dump());
}

}  // namespace tervane::report
