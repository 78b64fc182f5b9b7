/*
 * Wraps a byte source so that one plain document type declaration disappears from its first
 * kMaxPrologBytes bytes. The constructor gathers that head, lets FindDoctype walk it with a Prolog
 * cursor and erases the range found. Read then serves the edited head before it passes calls on to
 * the input. A prolog that does not fit the expected form leaves the bytes unchanged.
 */
#include "support/known_doctype.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zoltce_plugin {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A position in the prolog; every step fails past its end.
class Prolog {
 public:
  explicit Prolog(std::string_view text) : text_(text) {}
  std::size_t at() const { return at_; }

  void SkipBlanks() {
    while (at_ < text_.size() && IsXmlBlank(text_[at_])) ++at_;
  }
  // A remainder shorter than `literal` compares unequal, so a token cut by the end of the head
  // fails and the position stays put.
  bool Skip(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }
  bool SkipPast(std::string_view end) {
    const std::size_t found = text_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }
  // A quoted literal, blanks before it.
  bool SkipLiteral() {
    SkipBlanks();
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
    // The opening quote is consumed here, so the search below finds the closing one; the other
    // kind of quote may occur inside.
    const char quote[] = {text_[at_++], '\0'};
    return SkipPast(quote);
  }
  // Stops at '[' too, so `abiword[` still gives "abiword". A NUL also ends the name, because
  // strchr matches its terminator.
  std::string_view Name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsXmlBlank(text_[at_]) && std::strchr(">[", text_[at_]) == nullptr) ++at_;
    return text_.substr(start, at_ - start);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Past the byte order mark, the XML declaration, processing instructions,
// comments and blanks before the document type declaration.
bool SkipMisc(Prolog& prolog) {
  prolog.Skip(kByteOrderMark);
  for (;;) {
    prolog.SkipBlanks();
    if (prolog.Skip("<?")) {
      if (!prolog.SkipPast("?>")) return false;
    } else if (prolog.Skip("<!--")) {
      if (!prolog.SkipPast("-->")) return false;
    } else {
      return true;
    }
  }
}

// Where the declaration to leave out is in `head`: [begin, end).
bool FindDoctype(std::string_view head, std::string_view root, std::size_t* begin, std::size_t* end) {
  Prolog prolog(head);
  if (!SkipMisc(prolog)) return false;
  *begin = prolog.at();
  if (!prolog.Skip("<!DOCTYPE")) return false;
  const std::size_t name = prolog.at();
  prolog.SkipBlanks();
  // An unmoved position means no blank followed the keyword, as in `<!DOCTYPEabiword>`. The root
  // is compared with its case.
  if (prolog.at() == name || prolog.Name() != root) return false;
  prolog.SkipBlanks();
  if (prolog.Skip("PUBLIC")) {
    if (!prolog.SkipLiteral() || !prolog.SkipLiteral()) return false;
  } else if (prolog.Skip("SYSTEM")) {
    if (!prolog.SkipLiteral()) return false;
  }
  prolog.SkipBlanks();
  // An internal subset would have its '[' here, so such a declaration fails and stays in the
  // bytes.
  if (!prolog.Skip(">")) return false;
  *end = prolog.at();
  return true;
}

class WithoutDoctype : public ByteSource {
 public:
  WithoutDoctype(std::unique_ptr<ByteSource> input, std::string_view root) : input_(std::move(input)) {
    ReadHead();
    std::size_t begin, end;
    // `begin` and `end` are both set only when FindDoctype returns true. `root` is not kept after
    // this call.
    if (FindDoctype(head_, root, &begin, &end)) head_.erase(begin, end - begin);
  }

  int Read(char* buffer, int size) override {
    if (size <= 0) return 0;
    if (served_ < head_.size()) {
      // With 50 of 4096 bytes erased, reads of 3000 return 3000 and then 1046.
      const std::size_t count = std::min(head_.size() - served_, static_cast<std::size_t>(size));
      std::memcpy(buffer, head_.data() + served_, count);
      served_ += count;
      return static_cast<int>(count);
    }
    // A failure met while filling the head is reported only now, after the bytes that came before
    // it.
    if (failed_) return -1;
    if (ended_) return 0;
    return input_->Read(buffer, size);
  }

 private:
  void ReadHead() {
    head_.resize(kMaxPrologBytes);
    std::size_t have = 0;
    // A source may return fewer bytes than asked, so one call could cut the declaration in two.
    while (have < head_.size()) {
      const int got = input_->Read(head_.data() + have, static_cast<int>(head_.size() - have));
      if (got <= 0) {
        failed_ = got < 0;
        ended_ = got == 0;
        break;
      }
      have += static_cast<std::size_t>(got);
    }
    head_.resize(have);
  }

  std::unique_ptr<ByteSource> input_;
  std::string head_;  // the first bytes, without the declaration
  std::size_t served_ = 0;
  bool failed_ = false;  // the input failed within the head
  bool ended_ = false;   // the input ended within the head
};

}  // namespace

std::unique_ptr<ByteSource> SkipKnownDoctype(std::unique_ptr<ByteSource> input, std::string_view root) {
  // The wrapper's constructor reads from the input at once, so null must be turned away first.
  if (!input) return nullptr;
  return std::make_unique<WithoutDoctype>(std::move(input), root);
}

}  // namespace zoltce_plugin
