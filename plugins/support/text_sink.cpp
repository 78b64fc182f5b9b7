/*
 * Collects text into one string and holds each separator back until more text follows, so none is
 * written at the start or the end. Text gets in through Append alone; AppendWords cuts its input
 * into words and passes them there. Once the limit is reached, a flag shuts the sink for good.
 */
#include "support/text_sink.h"

#include "support/utf8.h"
#include "zoltce/common.h"

namespace zoltce_plugin {

namespace {

const char kTextLimitOption[] = "text_limit";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int Strength(char separator) {
  switch (separator) {
    case '\n': return 3;
    case '\t': return 2;
    case ' ': return 1;
    default: return 0;
  }
}

}  // namespace

std::size_t TextLimit(const Json::Value& cfg) {
  if (!cfg.isObject() || !cfg.isMember(kTextLimitOption)) return kDefaultTextLimit;
  const Json::Value& limit = cfg[kTextLimitOption];
  if (!limit.isIntegral() || limit.isBool()) return kDefaultTextLimit;
  if (limit.isInt64() && limit.asInt64() < 0) return kDefaultTextLimit;
  if (limit.isUInt64() && limit.asUInt64() < kMaxTextLimit) return static_cast<std::size_t>(limit.asUInt64());
  return kMaxTextLimit;
}

TextSink::TextSink(std::size_t limit) : limit_(limit), full_(limit == 0), pending_(0) {}

void TextSink::FlushSeparator() {
  if (pending_ != 0 && !text_.empty()) text_.push_back(pending_);
  pending_ = 0;
}

void TextSink::Append(std::string_view text) {
  if (full_ || text.empty()) return;
  // Until the sink is full its text is shorter than the limit, so this one character can at most
  // reach it, and `room` cannot wrap.
  FlushSeparator();
  // Sanitising shrinks bad input by a quarter at most, so twice the room
  // left (and a character more) always reaches the limit when cut.
  const std::size_t room = limit_ - text_.size();
  AppendSanitizedUTF8(text_, text.substr(0, 2 * room + 8));
  if (text_.size() >= limit_) {
    // With a limit of 5, "abcd" and a two-byte character make 6 bytes; the cut would split that
    // character, so it falls back to 4. Hence the flag, not the length, marks a full sink.
    text_.resize(UTF8Boundary(text_, limit_));
    full_ = true;
  }
}

void TextSink::AppendWords(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && !full_) {
    if (IsBlank(text[pos])) {
      Separate(' ');
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    // No separator is added around the word itself, so a word split over two calls joins again.
    Append(text.substr(pos, end - pos));
    pos = end;
  }
}

void TextSink::Separate(char separator) {
  if (Strength(separator) > Strength(pending_)) pending_ = separator;
}

void TextSink::Store(Json::Value& out) const {
  if (!text_.empty()) out[ZOLT::CONTENT_EXTRACT::MD_TEXT_CONTENT] = text_;
}

}  // namespace zoltce_plugin
