/*
 * Turns the result of a parse into a short verdict kept inside the answer's own JSON: an outcome
 * name, a reason where there is one, and the plug-in involved. DescribeParse derives it from the
 * stage the plug-in step reached, DescribeFailure from the error text of a parse that did not
 * complete. Both look their case up in a table and write through State. OutcomeOf and
 * OutcomeMessage later read those members back, so the names written and the names recognised come
 * from one array. OutcomeCounts adds up and prints its tallies in that array's order.
 */
#include "outcome.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "zoltce/common.h"

namespace zoltce {

namespace CE = ZOLT::CONTENT_EXTRACT;

const char kOutcomeKey[] = "outcome";
const char kReasonKey[] = "reason";
const char kPluginKey[] = "plugin";

namespace {

// Indexed by the numeric value of Outcome, so the order here must match the enumerators.
// OutcomeByName searches the same array to read a stored name back.
const char* const kOutcomeNames[kOutcomeCount] = {"read", "partly read", "failed", "skipped"};

// The reasons, as the members say them.
const char kDamaged[] = "damaged";
const char kEncrypted[] = "encrypted";
const char kUnreadable[] = "unreadable";
const char kOverMemory[] = "over the memory limit";
const char kTimedOut[] = "timed out";
const char kCrashed[] = "crashed";
const char kTooLarge[] = "result too large";

// How each stage of the plug-in step ends for the user; kFailed's reason is
// worked out from the plug-in's report.
struct StageOutcome {
  CE::PluginStep::Stage stage;
  Outcome outcome;
  const char* reason;  // null: none, or worked out
};

// DescribeParse takes the row whose stage matches. A kDone step that carries a reason does not use
// its row's outcome but becomes partly read.
const StageOutcome kStages[] = {
    {CE::PluginStep::kNotReached, Outcome::kRead, nullptr},  // a directory: its fields are all there is
    {CE::PluginStep::kNoFormat, Outcome::kSkipped, "no plug-in"},
    {CE::PluginStep::kNotNeeded, Outcome::kSkipped, "left out by the options"},
    {CE::PluginStep::kDetailNotWanted, Outcome::kSkipped, "left out by the options"},
    {CE::PluginStep::kNoPlugin, Outcome::kFailed, "plug-in unavailable"},
    {CE::PluginStep::kUnavailable, Outcome::kFailed, "plug-in unavailable"},
    {CE::PluginStep::kFailed, Outcome::kFailed, nullptr},
    {CE::PluginStep::kDone, Outcome::kRead, nullptr},
};

// The isolation's and the walk's errors, by how they begin.
struct ErrorReason {
  const char* prefix;
  const char* reason;
};

// Matched from the start of the error and in this order, so a prefix that begins another one must
// come after it. What follows the prefix is ignored: "worker killed by signal 11" gives "crashed".
const ErrorReason kErrorReasons[] = {
    {"timed out", kTimedOut},
    {"out of memory", kOverMemory},
    {"worker killed by signal", kCrashed},
    {"worker exited with status", kCrashed},
    {"parse failed", kCrashed},
    {"result too large", kTooLarge},
    {"the file changed", "changed while read"},
    {"not the file the walk saw", "changed while read"},
    {"cancelled", "cancelled"},
    {"skipped: an earlier scan stopped", "stopped while read before"},
    {"not parsed: its path does not fit", "path too long"},
};

bool Encrypted(const Json::Value& out) {
  const Json::Value& method = out[CE::MD_SECURITY_METHOD];
  return method.isString() && method.asString() != "None";
}

// AT_EACCESS tests the effective ids, the ones an open would use, where the default would test the
// real ids.
bool Readable(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

// The first cause that applies wins: an unreadable file comes before the plug-in's own reason,
// then encryption, then the memory code. "damaged" is what remains when nothing else explains the
// failure.
std::string PluginFailureReason(const Json::Value& out, const CE::PluginStep& step, const std::string& pluginPath) {
  if (!Readable(pluginPath)) return kUnreadable;
  if (!step.reason.empty()) return step.reason;
  if (Encrypted(out)) return kEncrypted;
  if (step.code == CE::ZOLT_CE_ERROR_NO_MEMORY) return kOverMemory;
  return kDamaged;
}

// "pdf.so" -> "pdf"
std::string PluginName(const std::string& lib) {
  const std::size_t dot = lib.rfind(".so");
  // Only a trailing ".so" is cut: "pdf.so.1" has its last ".so" at 3, and 3 + 3 is not its length
  // 8, so it stays whole.
  return dot != std::string::npos && dot + 3 == lib.size() ? lib.substr(0, dot) : lib;
}

void State(Json::Value& out, Outcome outcome, const std::string& reason) {
  out[kOutcomeKey] = OutcomeName(outcome);
  if (reason.empty()) {
    // Drops a reason left by an earlier verdict, which would otherwise stand beside the new
    // outcome.
    out.removeMember(kReasonKey);
  } else {
    out[kReasonKey] = reason;
  }
}

}  // namespace

const char* OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<std::size_t>(outcome)]; }

bool OutcomeByName(const std::string& name, Outcome& outcome) {
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    // The comma expression assigns first and then returns true; without a match, `outcome` keeps
    // the caller's value.
    if (name == kOutcomeNames[i]) return outcome = static_cast<Outcome>(i), true;
  }
  return false;
}

Outcome OutcomeOf(const Json::Value& out) {
  // A missing or unknown outcome counts as failed, since OutcomeByName leaves this default in
  // place.
  Outcome outcome = Outcome::kFailed;
  if (out.isObject() && out[kOutcomeKey].isString()) OutcomeByName(out[kOutcomeKey].asString(), outcome);
  return outcome;
}

// Leaves `out` alone unless it is an object. A stage without a row in kStages sets no outcome.
void DescribeParse(Json::Value& out, const CE::PluginStep& step, const std::string& pluginPath) {
  if (!out.isObject()) return;
  if (!step.plugin.empty()) out[kPluginKey] = PluginName(step.plugin);
  for (const StageOutcome& row : kStages) {
    if (row.stage != step.stage) continue;
    if (step.stage == CE::PluginStep::kFailed) {
      State(out, row.outcome, PluginFailureReason(out, step, pluginPath));
    } else if (step.stage == CE::PluginStep::kDone && !step.reason.empty()) {
      State(out, Outcome::kPartlyRead, step.reason);  // the plug-in's own word: a bound, a password
    } else {
      State(out, row.outcome, row.reason != nullptr ? row.reason : "");
    }
    return;
  }
}

std::string FailureReason(const std::string& error) {
  for (const ErrorReason& row : kErrorReasons) {
    // An error shorter than the prefix compares unequal, so an empty one falls through to "not
    // parsed".
    if (error.compare(0, std::strlen(row.prefix), row.prefix) == 0) return row.reason;
  }
  return "not parsed";
}

// Compares the mapped reason rather than the error, so "parse failed: ..." counts too, through
// "crashed", while "cancelled" does not.
bool WorkerFailedOn(const std::string& error) {
  const std::string reason = FailureReason(error);
  for (const char* failure : {kTimedOut, kOverMemory, kCrashed, kTooLarge}) {
    if (reason == failure) return true;
  }
  return false;
}

void DescribeFailure(Json::Value& out, const std::string& error) {
  // An object keeps the fields it already has; anything else is replaced, as State needs an object
  // to write members into.
  if (!out.isObject()) out = Json::Value(Json::objectValue);
  State(out, Outcome::kFailed, FailureReason(error));
}

// Works on a copy, so the caller's `cfg` keeps its own type selection; the other options carry
// over.
Json::Value CommonFieldsOnly(const Json::Value& cfg) {
  Json::Value options = cfg.isObject() ? cfg : Json::Value(Json::objectValue);
  options[CE::OPT_KEY_TYPE] = Json::Value(Json::objectValue);  // no type wanted in detail
  return options;
}

std::string OutcomeMessage(const Json::Value& out, const std::string& error) {
  const Outcome outcome = OutcomeOf(out);
  if (outcome == Outcome::kRead || outcome == Outcome::kSkipped) return "";
  // The stored reason comes first; the error is mapped only when none was stored.
  const std::string reason = out[kReasonKey].isString() ? out[kReasonKey].asString() : FailureReason(error);
  const std::string plugin = out[kPluginKey].isString() ? "the " + out[kPluginKey].asString() + " plug-in" : "";
  std::string message = outcome == Outcome::kPartlyRead ? "partly read" + (plugin.empty() ? "" : " by " + plugin)
                        : plugin.empty()                ? std::string("not read")
                                                        : plugin + " failed";
  message += ": " + reason;
  // The raw error is added only where it says more than the reason: "not read: crashed (worker
  // killed by signal 11)", but plain "not read: timed out".
  if (!error.empty() && error != reason) message += " (" + error + ")";
  return message;
}

std::uint64_t OutcomeCounts::Total() const {
  std::uint64_t total = 0;
  // Each counter is loaded on its own, so counts that change meanwhile may be only partly in the
  // sum.
  for (const auto& count : counts_) total += count.load();
  return total;
}

std::string OutcomeCounts::Summary() const {
  std::string summary;
  for (std::size_t i = 0; i < kOutcomeCount; ++i) {
    if (i > 0) summary += ", ";
    summary += std::to_string(counts_[i].load()) + " " + kOutcomeNames[i];
  }
  return summary;
}

}  // namespace zoltce
