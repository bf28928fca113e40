/*
 * Turns what happens in one run into timed events and hands each to the registered sinks in the
 * order they were added. Log text comes in arbitrary pieces, is joined in pendingLine_ and leaves
 * through EmitLine one line at a time. Progress lets through the first value and then only rises.
 * Codes given with log texts and boxes also gather in messages_, in call order.
 */
#include "report/run_events.h"

#include <algorithm>

#include "updater/core/message_view.h"

namespace tervane::report {

const char* ResultName(RunResult result) {
  switch (result) {
    case RunResult::kComplete:
      return "complete";
    case RunResult::kRefused:
      return "refused";
    case RunResult::kCancelled:
      return "cancelled";
    case RunResult::kStopped:
      return "stopped";
    case RunResult::kFailed:
      break;
  }
  return "failed";
}

const char* AnswerName(int answer) {
  switch (answer) {
    case kIdYes:
      return "Yes";
    case kIdNo:
      return "No";
    case kIdCancel:
      return "Cancel";
    default:
      return "OK";
  }
}

double RunEvents::Now() const {
  return static_cast<double>(clock_.NowMs() - startMs_) / 1000.0;
}

void RunEvents::Start(const RunStart& start) {
  const double t = Now();
  for (RunEventSink* sink : sinks_) sink->OnStart(t, start);
}

// A line carries the code of the piece that began it: "ab" with code 5, then "c\r\nd" with code 7,
// give the line "abc" with code 5, while "d" waits with code 7. The carriage return is looked for
// after joining, so one that ended the previous piece is removed too.
void RunEvents::LogText(std::string_view appended, std::optional<int> code) {
  if (code) messages_.push_back({false, *code});
  while (!appended.empty()) {
    if (pendingLine_.empty()) pendingCode_ = code;
    const std::size_t end = appended.find('\n');
    if (end == std::string_view::npos) {
      pendingLine_ += appended;
      return;
    }
    pendingLine_ += appended.substr(0, end);
    appended.remove_prefix(end + 1);
    if (pendingLine_.ends_with('\r')) pendingLine_.pop_back();
    const std::string line = std::move(pendingLine_);
    pendingLine_.clear();
    EmitLine(line, pendingCode_);
  }
}

void RunEvents::EmitLine(std::string_view line, std::optional<int> code) {
  const double t = Now();
  for (RunEventSink* sink : sinks_) sink->OnLog(t, line, code);
}

// The first call is reported even at 0. After it, 40, 10, 41 reports 40 and 41, and once 100 is
// reached nothing more goes out.
void RunEvents::Progress(int percent) {
  const int clamped = std::clamp(percent, 0, 100);
  // A new run of the bar (a second phase that starts again at 0) is not reported as a step
  // back: the bar of the whole run only moves on.
  if (clamped <= percent_ && progressShown_) return;
  percent_ = std::max(percent_, clamped);
  EmitProgress();
}

void RunEvents::Address(std::string_view text) {
  address_ = text;
}

void RunEvents::EmitProgress() {
  progressShown_ = true;
  const double t = Now();
  for (RunEventSink* sink : sinks_) sink->OnProgress(t, percent_, address_);
}

void RunEvents::Box(std::string_view title, std::string_view text, std::string_view answer,
                    std::optional<int> code) {
  if (code) messages_.push_back({true, *code});
  const double t = Now();
  for (RunEventSink* sink : sinks_) sink->OnBox(t, title, text, answer);
}

void RunEvents::End(RunEnd end) {
  if (ended_) return;
  if (!pendingLine_.empty()) {
    const std::string line = std::move(pendingLine_);
    pendingLine_.clear();
    EmitLine(line, pendingCode_);
  }
  ended_ = true;
  const double t = Now();
  // Replaces whatever the caller filled in, so the event's time and its elapsed time agree.
  end.elapsedSeconds = t;
  for (RunEventSink* sink : sinks_) sink->OnEnd(t, end);
}

}  // namespace tervane::report
