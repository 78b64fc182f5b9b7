// zoltce extract: the JSON of each file named, through the in-process engine
// or through the daemon.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "content_type.h"
#include "layout.h"
#include "log.h"
#include "outcome.h"
#include "settings_check.h"
#include "verbs.h"
#include "zoltce/zoltce.h"

namespace zoltce_tool {

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

std::string Usage() {
  return "usage: zoltce extract [OPTIONS] FILE...\n"
         "  --pretty           indented JSON (default: one line per file)\n"
         "  --daemon           ask the extraction daemon instead of parsing in-process\n"
         "  --socket PATH      the daemon's socket, with --daemon (default: " + CE::CE_SOCK_FILE + ")\n" +
         EngineUsage();
}

// A default ExtractOptions is what a run without options uses; cfg stays a null value until --cfg
// fills it. socketGiven is kept apart from socket so that naming the default path explicitly still
// counts as giving --socket.
struct ExtractOptions {
  bool pretty = false;
  bool daemon = false;
  bool verbose = false;
  std::string socket = CE::CE_SOCK_FILE;
  bool socketGiven = false;
  Json::Value cfg;
  CE::Layout layout = DefaultLayout();
  std::vector<std::string> files;
};

// Options that take a value move i onto that value, and the loop's ++i then steps past it: in
// "--socket S a.txt", i goes 0 to 1 to 2, and a.txt is the file. TakeOperand comes last because it
// throws on an option it does not know, so the engine options must have had their turn.
ExtractOptions ParseArgs(const Args& args) {
  ExtractOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--pretty") {
      options.pretty = true;
    } else if (arg == "--daemon") {
      options.daemon = true;
    } else if (arg == "--socket") {
      options.socket = NeedValue(args, &i);
      options.socketGiven = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (!TakeEngineOption(args, &i, &options.layout, &options.cfg)) {
      TakeOperand(args, &i, &options.files);
    }
  }
  // Checked after the loop because options may come in any order: "--socket S a.txt --daemon" is
  // valid.
  if (options.files.empty()) throw std::invalid_argument("no file named");
  if (options.socketGiven && !options.daemon) throw ConflictingOptions("--socket is only for --daemon");
  return options;
}

// Answers for one file at a time. A null parser_ is what marks daemon mode, and Extract chooses
// its path by it.
class Extractor {
 public:
  explicit Extractor(const ExtractOptions& options) : options_(options) {
    if (options.daemon) return;
    parser_.reset(new CE::Parser(options.layout));
    typed_.reset(new zoltce::TypedParser(*parser_));
  }

  // Why the settings cannot work, or nothing.
  std::string Check() {
    // In daemon mode there is no parser to consult, so the options are checked without one.
    if (options_.daemon) return CheckOptions(options_.cfg, nullptr, false);
    std::string problem = CheckEngine(*parser_, options_.layout);
    // Reached when the engine itself raised no problem, so an engine problem is the one reported.
    // The last argument tells whether the plug-in directory differs from this run's default.
    if (problem.empty()) problem = CheckOptions(options_.cfg, parser_.get(), options_.layout.pluginDir != DefaultLayout().pluginDir);
    return problem;
  }

  // The file's JSON in `out`, with what became of it; false when there is
  // no line to give, with the reason in `error`. A file not read fully
  // has its line and a message in `error`.
  bool Extract(const std::string& path, Json::Value& out, std::string& error) {
    return parser_ ? ExtractHere(path, out, error) : ExtractByDaemon(path, out, error);
  }

 private:
  // A false Parse with a reason in error is passed on; one without is explained by asking whether
  // type_need excluded the file. An exception becomes this file's error, so the caller's loop goes
  // on to the next file.
  bool ExtractHere(const std::string& path, Json::Value& out, std::string& error) {
    try {
      if (typed_->Parse(out, path, options_.cfg, error)) return error = zoltce::OutcomeMessage(out), true;
      if (!error.empty()) return false;
      error = LeftOutByOptions(*parser_, path, options_.cfg) ? "left out by the options (\"type_need\")"
                                                               : WhyNotParsed(path);
    } catch (const std::exception& e) {
      error = std::string("a plug-in failed: ") + e.what();
    }
    return false;
  }

  // The answer is tested from the outside in: a reply at all, an object, success or a stated
  // failure, then common fields in the data. The object test must come before the member lookups,
  // which JsonCpp refuses on values such as arrays or strings.
  bool ExtractByDaemon(const std::string& path, Json::Value& out, std::string& error) {
    Json::Value answer;
    if (!CE::ParseFile(path, options_.cfg, answer, options_.socket, CE::kFirstRetryDelaySeconds)) {
      error = "no answer from the daemon at " + options_.socket;
      return false;
    }
    if (!answer.isObject()) {
      error = "the daemon's answer is not an object";
      return false;
    }
    // Null when the answer has no data; the test for the path member below turns that into a false
    // return.
    out = answer[CE::RESP_KEY_DATA];
    // A missing or non-string error reads as empty, which below means that the daemon gave no
    // reason.
    const std::string failure = answer["error"].isString() ? answer["error"].asString() : "";
    if (!answer[CE::RESP_KEY_SUCCESS].asBool() && failure.empty()) {
      // No parser here to ask about the options.
      error = WhyNotParsed(path);
      if (options_.cfg.isObject() && options_.cfg.isMember(CE::OPT_KEY_TYPE_NEED)) error += ", or left out by the options";
      return false;
    }
    // A file its worker failed on still has its common fields.
    if (!out.isObject() || !out.isMember(CE::MD_PATH)) return error = failure, false;
    error = zoltce::OutcomeMessage(out, failure);
    return true;
  }

  // Held by reference, so the options must outlive the extractor.
  const ExtractOptions& options_;
  std::unique_ptr<CE::Parser> parser_;
  // Declared after parser_, on which it is built, so that it is destroyed first.
  std::unique_ptr<zoltce::TypedParser> typed_;
};

}  // namespace

// Returns 2 for bad arguments or settings, before any file is parsed; 1 when some file gave no
// line or has the failed outcome, or when the output cannot be flushed; otherwise 0.
int RunExtract(const Args& args) {
  if (AsksForHelp(args)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  ExtractOptions options;
  // ConflictingOptions derives from std::invalid_argument, so its handler must stand first, or the
  // usage would be printed for conflicts too.
  try {
    options = ParseArgs(args);
  } catch (const ConflictingOptions& e) {
    std::fprintf(stderr, "zoltce extract: %s\n", e.what());
    return 2;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zoltce extract: %s\n%s", e.what(), Usage().c_str());
    return 2;
  }
  OpenLog(options.verbose);
  // The daemon path does not use the layout, so it is checked just for in-process runs, and before
  // the Extractor builds a parser from it.
  const std::string badLayout = options.daemon ? std::string() : CheckLayout(options.layout);
  if (!badLayout.empty()) {
    std::fprintf(stderr, "zoltce extract: %s\n", badLayout.c_str());
    return 2;
  }
  Extractor extractor(options);
  const std::string badSetting = extractor.Check();
  if (!badSetting.empty()) {
    std::fprintf(stderr, "zoltce extract: %s\n", badSetting.c_str());
    return 2;
  }
  int status = 0;
  for (const std::string& file : options.files) {
    const std::string path = OperandPath(file);
    Json::Value out;
    std::string error;
    const bool lined = extractor.Extract(path, out, error);
    // A message does not mean that the line is missing: a file read in part gets both, and the
    // message alone leaves the status as it is.
    if (!error.empty()) {
      std::fprintf(stderr, "zoltce extract: %s: %s\n", Printable(file).c_str(), Printable(error).c_str());
    }
    // The outcome is read from out just when there is a line. One bad file sets the status for the
    // whole run, but the files after it are still handled.
    if (!lined || zoltce::OutcomeOf(out) == zoltce::Outcome::kFailed) status = 1;
    if (!lined) continue;
    KeepPathBytes(out);
    RepairUtf8(out);
    // Escaping works on the finished JSON text, so it comes after either writer.
    const std::string text = TerminalSafeJson(options.pretty ? JsonPretty(out) : CE::toString(out));
    std::fprintf(stdout, "%s\n", text.c_str());
  }
  // Lines may still sit in the stdio buffer, so a full disk can first show here; the run then ends
  // with 1 even if every file parsed.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "zoltce extract: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace zoltce_tool
