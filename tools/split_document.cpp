#include "split_document.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include "common/log.h"
#include "support/page_range.h"
#include "support/text_sink.h"
#include "zoltce/common.h"

namespace zoltce_tool {

namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce::ParseOutcome;
using zoltce_plugin::PageRange;

constexpr char kLogUnit[] = "split_document";

// The head: few enough pages that a long document is shared early, and a
// short one (most) is read in one go.
constexpr int kHeadPages = 8;
// No range is shorter, unless it ends the document: each is a request of
// its own (the common fields again, an answer to decode), and a worker's
// first range of a document loads it and walks its page tree up to the
// range, tens of milliseconds far into a manual of thousands of pages.
constexpr int kLeastRange = 16;
// Nor longer than this much work, as the pages so far took, even when no
// other worker is free to take one: a worker that falls free later soon
// finds pages to take.
constexpr double kRangeSeconds = 0.25;
// Pages are handed out as far as the text so far says the limit needs,
// and this much further.
constexpr double kPlanMargin = 1.25;
// What a parse takes at least, so that a time per page is never zero.
constexpr double kLeastSeconds = 1e-3;
// How often a waiting worker looks at the stop flag.
constexpr auto kPoll = std::chrono::milliseconds(100);

// Reading the file moves its access time on between the head and a range;
// nothing else may differ.
const std::string* const kFieldsReadingChanges[] = {&CE::MD_LAST_USED_DATE, &CE::MD_FINDER_OPEN_DATE};

// An answer's fields, less its text and those that reading changes.
Json::Value Comparable(Json::Value fields) {
  fields.removeMember(CE::MD_TEXT_CONTENT);
  for (const std::string* key : kFieldsReadingChanges) fields.removeMember(*key);
  return fields;
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string TextOf(const Json::Value& fields) {
  const std::string& key = CE::MD_TEXT_CONTENT;
  const Json::Value* text = fields.find(key.data(), key.data() + key.size());
  return text != nullptr && text->isString() ? text->asString() : std::string();
}

}  // namespace

// One document being shared. Its members past the constants are guarded by
// the splitter's mutex.
struct DocumentSplitter::Document {
  struct Piece {
    int last;
    bool done = false;
    std::string text;
  };

  Document(const std::string& path, const zoltce::FileId* seen, int pages, std::size_t limit, const Json::Value& head,
           double headSeconds)
      : path(path), hasSeen(seen != nullptr), seen(seen != nullptr ? *seen : zoltce::FileId{0, 0}), pages(pages),
        fields(Comparable(head)), joined(limit), limit(limit) {
    const std::string text = TextOf(head);
    joined.Append(text);
    joined.Separate('\n');
    knownBytes = text.size();
    knownSeconds = std::max(headSeconds, kLeastSeconds);
    Plan();
  }

  const zoltce::FileId* Seen() const { return hasSeen ? &seen : nullptr; }

  bool Finished() const { return failed || joined.Full() || joinedThrough == pages; }

  // The next range for a worker, when the document has one to give: an
  // even share of the planned pages among the `sharers`, the workers that
  // could take one now (the asker included), within the bounds above.
  bool TakeRange(unsigned sharers, int& first, int& last) {
    if (Finished() || next > planned) return false;
    const double share = std::ceil(static_cast<double>(planned - next + 1) / sharers);
    const double inTime = std::floor(kRangeSeconds * knownPages / knownSeconds);
    const double wanted = std::min(share, inTime);
    // A range may end past the plan, which grows by little steps.
    const int left = pages - next + 1;
    int size = wanted >= left ? left : std::max(static_cast<int>(wanted), kLeastRange);
    if (left - size < kLeastRange) size = left;
    first = next;
    last = next + size - 1;
    next = last + 1;
    pieces.emplace(first, Piece{last, false, std::string()});
    ++working;
    ++ranges;
    return true;
  }

  // Why a range's answer cannot be joined; "" when it can, with its text in
  // `text`. Reads only the constant members.
  std::string Mismatch(ParseOutcome& outcome, std::string& text) const {
    if (!outcome.error.empty()) return outcome.error;
    int total = 0;
    if (!outcome.success || !zoltce_plugin::TakePagesTotal(outcome.data, &total)) return "not read by pages";
    if (total != pages) return "another number of pages than the head's";
    text = TextOf(outcome.data);
    if (Comparable(std::move(outcome.data)) != fields) return "other fields than the head's";
    return std::string();
  }

  void HandIn(int first, const std::string& mismatch, std::string text, double seconds) {
    --working;
    if (Finished()) return;
    if (!mismatch.empty()) {
      failed = true;
      failure = mismatch;
      return;
    }
    Piece& piece = pieces.at(first);
    piece.done = true;
    knownPages += piece.last - first + 1;
    knownBytes += text.size();
    knownSeconds += seconds;
    piece.text = std::move(text);
    JoinReady();
    Plan();
  }

  void Fail(const std::string& why) {
    if (Finished()) return;
    failed = true;
    failure = why;
  }

  const std::string path;
  const bool hasSeen;
  const zoltce::FileId seen;
  const int pages;
  // The head's answer as Comparable makes it: what every range's must be.
  const Json::Value fields;

  // The text of the pages up to joinedThrough, the head's first.
  zoltce_plugin::TextSink joined;
  int joinedThrough = kHeadPages;
  std::map<int, Piece> pieces;  // handed out and not joined yet, by first page
  int next = kHeadPages + 1;    // the first page not handed out
  int planned = kHeadPages;     // the last page the text limit is likely to need
  unsigned working = 0;         // ranges in workers' hands
  unsigned ranges = 0;          // handed out in all
  bool failed = false;
  std::string failure;

 private:
  // The pieces that follow the joined text, in page order.
  void JoinReady() {
    for (auto it = pieces.begin(); it != pieces.end() && it->first == joinedThrough + 1 && it->second.done;
         it = pieces.erase(it)) {
      joined.Append(it->second.text);
      joined.Separate('\n');
      joinedThrough = it->second.last;
    }
  }

  // Pages still to read for the limit, from the text per page so far. When
  // nothing is in hand, the pages read are all that were handed out and
  // their text is short of the limit, so `planned` moves past them.
  void Plan() {
    if (knownBytes == 0) {
      planned = pages;
      return;
    }
    const double pagesForLimit = static_cast<double>(limit) * knownPages / knownBytes * kPlanMargin;
    const double wanted = std::ceil(pagesForLimit) + kLeastRange;
    planned = std::max(planned, wanted >= pages ? pages : static_cast<int>(wanted));
  }

  const std::size_t limit;
  std::uint64_t knownPages = kHeadPages;  // of the head and the pieces handed in
  std::uint64_t knownBytes = 0;           // of their text
  double knownSeconds = 0;                // that their parses took
};

DocumentSplitter::DocumentSplitter(const Json::Value& cfg, unsigned workers, bool share,
                                   const std::atomic<bool>& stop)
    : cfg_(cfg),
      workers_(workers),
      stop_(stop),
      enabled_(share && workers > 1 && (cfg.isNull() || cfg.isObject()) && zoltce_plugin::TextLimit(cfg) > 0 &&
               !zoltce_plugin::NamesPages(cfg)) {}

DocumentSplitter::~DocumentSplitter() = default;

ParseOutcome DocumentSplitter::Parse(zoltce::IsolatedParser& slot, const std::string& path,
                                     const zoltce::FileId* seen) {
  if (!enabled_) return slot.Parse(path, cfg_, nullptr, seen);
  const Clock::time_point start = Clock::now();
  ParseOutcome head = slot.Parse(path, zoltce_plugin::WithPages(cfg_, PageRange{1, kHeadPages}), nullptr, seen);
  int pages = 0;
  // Without the page count the answer is of the whole document.
  const bool byPages = zoltce_plugin::TakePagesTotal(head.data, &pages);
  if (!byPages || !head.error.empty() || !head.success || pages <= kHeadPages) return head;
  const auto document =
      std::make_shared<Document>(path, seen, pages, zoltce_plugin::TextLimit(cfg_), head.data, SecondsSince(start));
  if (document->Finished()) return head;  // its text fills the limit already
  return Share(slot, document, std::move(head));
}

ParseOutcome DocumentSplitter::Share(zoltce::IsolatedParser& slot, const std::shared_ptr<Document>& document,
                                     ParseOutcome head) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++counts_.shared;
    open_.push_back(document);
    changed_.notify_all();
    while (!document->Finished()) {
      if (stop_.load()) {
        document->Fail("the scan stops");
        break;
      }
      int first = 0, last = 0;
      if (document->TakeRange(idle_ + document->working + 1, first, last)) {
        ParseRange(lock, slot, *document, first, last);
      } else {
        changed_.wait_for(lock, kPoll);  // for the pieces in other workers' hands
      }
    }
    Close(document);
    if (document->failed) ++counts_.readWhole;
  }
  // Finished: the pieces still in hand are dropped as they come in, so the
  // document is no longer written to.
  if (document->failed) {
    ZOLT_LOG("Sharing %s given up (%s): parsed whole", document->path.c_str(), document->failure.c_str());
    return slot.Parse(document->path, cfg_, nullptr, document->Seen());
  }
  ZOLT_LOG("Shared %s: %d pages, %u ranges after the head", document->path.c_str(), document->pages,
           document->ranges);
  head.data.removeMember(CE::MD_TEXT_CONTENT);
  document->joined.Store(head.data);
  return head;
}

void DocumentSplitter::ParseRange(std::unique_lock<std::mutex>& lock, zoltce::IsolatedParser& slot,
                                  Document& document, int first, int last) {
  lock.unlock();
  const Clock::time_point start = Clock::now();
  ParseOutcome outcome =
      slot.Parse(document.path, zoltce_plugin::WithPages(cfg_, PageRange{first, last}), nullptr, document.Seen());
  std::string text;
  const std::string mismatch = document.Mismatch(outcome, text);
  lock.lock();
  ++counts_.ranges;
  document.HandIn(first, mismatch, std::move(text), SecondsSince(start));
  changed_.notify_all();
}

bool DocumentSplitter::TakeAnyRange(std::shared_ptr<Document>& document, int& first, int& last) {
  for (const std::shared_ptr<Document>& open : open_) {
    if (open->TakeRange(idle_ + open->working + 1, first, last)) {
      document = open;
      return true;
    }
  }
  return false;
}

void DocumentSplitter::Close(const std::shared_ptr<Document>& document) {
  open_.erase(std::find(open_.begin(), open_.end(), document));
  changed_.notify_all();
}

void DocumentSplitter::Help(zoltce::IsolatedParser& slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++retired_;
  changed_.notify_all();
  while (!stop_.load()) {
    std::shared_ptr<Document> document;
    int first = 0, last = 0;
    if (TakeAnyRange(document, first, last)) {
      ParseRange(lock, slot, *document, first, last);
      continue;
    }
    // No worker left that could open another document.
    if (retired_ >= workers_ && open_.empty()) break;
    ++idle_;
    changed_.wait_for(lock, kPoll);
    --idle_;
  }
}

SplitCounts DocumentSplitter::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace zoltce_tool
