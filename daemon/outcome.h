#ifndef ZOLTCE_DAEMON_OUTCOME_H_
#define ZOLTCE_DAEMON_OUTCOME_H_

// What became of a file, said beside its catalogue fields in every line of
// the command and every answer of the daemon, so that a user knows which
// files were read fully, partly or not at all, and why, without syslog.
//
//   "outcome"  "read", "partly read", "failed" or "skipped"
//   "reason"   why, when not "read": "damaged", "encrypted", "unreadable",
//              "no plug-in", "timed out", "crashed", ... (kReasons in
//              outcome.cpp)
//   "plugin"   the plug-in that read or tried to read the file

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "engine/plugin_step.h"

namespace zoltce {

extern const char kOutcomeKey[];
extern const char kReasonKey[];
extern const char kPluginKey[];

enum class Outcome { kRead, kPartlyRead, kFailed, kSkipped };
constexpr std::size_t kOutcomeCount = 4;

const char* OutcomeName(Outcome outcome);
// False for a name that is none of the four.
bool OutcomeByName(const std::string& name, Outcome& outcome);

// The outcome a line or answer states; "failed" when it states none.
Outcome OutcomeOf(const Json::Value& out);

// After a parse that ran to its end, from how its plug-in step went.
// `pluginPath` is the path the plug-in was given, to tell a file this user
// cannot read from a damaged one.
void DescribeParse(Json::Value& out, const ZOLT::CONTENT_EXTRACT::PluginStep& step, const std::string& pluginPath);

// A file not parsed to its end, `error` saying why (the isolation's or the
// walk's words); the plug-in named by `out`, if any, is kept.
void DescribeFailure(Json::Value& out, const std::string& error);

// The reason DescribeFailure gives for `error`.
std::string FailureReason(const std::string& error);

// Whether a worker took the file and failed on it (timed out, crashed, over
// its memory, an answer too large), so that a fresh worker may still take
// its common fields.
bool WorkerFailedOn(const std::string& error);

// The options that take only the common fields (and the content type) of
// a file, with the caller's other options.
Json::Value CommonFieldsOnly(const Json::Value& cfg);

// One line for a user on a file that was not read fully, with the
// isolation's `error` where it says more than the reason; "" for a file
// read or skipped.
std::string OutcomeMessage(const Json::Value& out, const std::string& error = "");

// Files by outcome, counted from any thread.
class OutcomeCounts {
 public:
  void Add(Outcome outcome) { counts_[static_cast<std::size_t>(outcome)].fetch_add(1); }
  std::uint64_t Of(Outcome outcome) const { return counts_[static_cast<std::size_t>(outcome)].load(); }
  std::uint64_t Total() const;
  // "3 read, 1 partly read, 2 failed, 0 skipped"
  std::string Summary() const;

 private:
  std::array<std::atomic<std::uint64_t>, kOutcomeCount> counts_{};
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_OUTCOME_H_
