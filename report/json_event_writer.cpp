/*
 * Turns each run event into one JSON object and hands it to the line output as a single line. Each
 * handler starts from Event, which sets the two shared keys, adds its own fields and ends in
 * Write. Optional fields are left out when they have no value, so a reader must test for a key
 * before using it. No state is kept between events beyond the reference to the output, which must
 * outlive the writer.
 */
#include "report/json_event_writer.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"

namespace tervane::report {

namespace {

using nlohmann::json;

// Seconds to the millisecond, so that "t" reads 1.234 and not 1.2340000000000002.
double Milliseconds(double seconds) {
  // 1.23449 becomes 1234.49, rounds to 1234 and comes out as 1.234.
  return std::round(seconds * 1000.0) / 1000.0;
}

json Event(const char* name, double t) {
  json object;
  object["event"] = name;
  object["t"] = Milliseconds(t);
  return object;
}

// A negative exit status marks a program that never started, so 0 still counts as started. The
// object holds either "exit_status" or "failure", never both.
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
  // Set before the loop so that a run without registry keys prints [] and not a missing key.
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
  // The model decides for both keys: with an empty model the port is dropped too, even if it is
  // set.
  if (!steps.model.empty()) {
    PutText(version, "model", steps.model);
    PutText(version, "port", steps.port);
  }
  version["read"] = steps.version.has_value();
  if (steps.version) version["version"] = *steps.version;
  version["update_needed"] = steps.updateNeeded;
  // This stores a copy, so every field of the version object has to be set before it.
  object["version"] = version;
  // Unlike the optional fields, a child program that was not run keeps its key, with null as the
  // value.
  object["updater"] = steps.updater ? ChildRunObject(*steps.updater) : json(nullptr);
  object["driver_script"] =
      steps.driverScript ? ChildRunObject(*steps.driverScript) : json(nullptr);
  return object;
}

}  // namespace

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
  // Tests for presence, not value, so a code of 0 is still written.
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
  // dump() without an indent escapes line breaks inside texts, which keeps the object on one line.
  // It throws on invalid UTF-8, which is why foreign text goes through PutText first.
  out_.WriteLine(object.dump());
}

}  // namespace tervane::report
