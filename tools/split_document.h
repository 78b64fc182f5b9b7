#ifndef ZOLTCE_TOOLS_SPLIT_DOCUMENT_H_
#define ZOLTCE_TOOLS_SPLIT_DOCUMENT_H_

// Long documents shared among the workers of a scan, so that one of them
// does not hold the scan while the others have nothing left to do.
//
// A worker reads a file's first pages, its head, with the internal option
// "pages" (plugins/support/page_range.h). A plug-in that honours the option
// answers with the document's page count; when pages are left, they are cut
// into ranges, which the file's own worker and every worker without files
// left (Help) parse, each range in an isolated worker of its own. The
// pieces of text are joined in page order under the text limit, as one
// worker's text sink joins the pages, so that the answer is the one a
// single worker gives, byte for byte. Ranges go out in page order, in
// shrinking sizes (a share of what is left for each worker that could take
// one), and only as far as the text read so far says the limit needs.
//
// A range that fails (a worker killed, timed out, over its memory) or whose
// answer differs from the head's in anything but the text and the access
// time (the file changed meanwhile) ends the sharing: the file's own worker
// parses the whole file again, and its answer is the file's. A head that
// fails is the file's answer as it is: a single worker would have failed
// on the same pages first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "isolation.h"

namespace zoltce_tool {

// What the sharing did, for the verbose log and the tests.
struct SplitCounts {
  std::uint64_t shared = 0;      // documents whose ranges were parsed apart
  std::uint64_t ranges = 0;      // ranges parsed after the heads
  std::uint64_t readWhole = 0;   // shared documents parsed whole again
};

class DocumentSplitter {
 public:
  // `cfg`: the options of every file. `workers`: how many threads call
  // Parse and then, once they have no more files, Help. `stop`: set when
  // the scan stops; the slots are cancelled then, and nothing waits for
  // more ranges. Without `share`, with a single worker, no text wanted, or
  // options that ask for pages themselves, every file is parsed whole.
  DocumentSplitter(const Json::Value& cfg, unsigned workers, bool share, const std::atomic<bool>& stop);
  ~DocumentSplitter();
  DocumentSplitter(const DocumentSplitter&) = delete;
  DocumentSplitter& operator=(const DocumentSplitter&) = delete;

  // What slot.Parse(path, cfg, nullptr, seen) gives; the ranges of a long
  // document are parsed in `slot` and in the slots of the helpers.
  zoltce::ParseOutcome Parse(zoltce::IsolatedParser& slot, const std::string& path, const zoltce::FileId* seen);

  // For a worker that takes no more files: parses ranges of the documents
  // being shared, and returns once every worker has come here and none is
  // shared any more, or the scan stops. Each worker calls it once.
  void Help(zoltce::IsolatedParser& slot);

  SplitCounts Counts() const;

 private:
  struct Document;

  zoltce::ParseOutcome Share(zoltce::IsolatedParser& slot, const std::shared_ptr<Document>& document,
                             zoltce::ParseOutcome head);
  // Parses `range` of `document` and hands the piece in; with `lock` held
  // before and after.
  void ParseRange(std::unique_lock<std::mutex>& lock, zoltce::IsolatedParser& slot, Document& document,
                  int first, int last);
  // A range of the oldest document that has one to give.
  bool TakeAnyRange(std::shared_ptr<Document>& document, int& first, int& last);
  void Close(const std::shared_ptr<Document>& document);

  const Json::Value cfg_;
  const unsigned workers_;
  const std::atomic<bool>& stop_;
  const bool enabled_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a range to take, a piece handed in, a worker retired
  std::deque<std::shared_ptr<Document>> open_;
  unsigned retired_ = 0;  // workers in Help, or past it
  unsigned idle_ = 0;     // helpers waiting for a range
  SplitCounts counts_;
};

}  // namespace zoltce_tool

#endif  // ZOLTCE_TOOLS_SPLIT_DOCUMENT_H_
