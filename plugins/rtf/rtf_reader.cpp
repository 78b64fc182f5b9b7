/*
 * One forward pass turns RTF bytes into plain text for a sink and named values for an info map,
 * without building a document tree. A stack of groups decides where text goes: a control word
 * retargets the group on top, nested groups start with a copy of that target, and a closing brace
 * brings back the one before. Plain characters and hex escapes gather as raw code page bytes and
 * are converted together, so whatever changes the target must flush them first. Unicode escapes
 * bypass the code page and leave a count of fallback characters for later input to use up.
 */
#include "rtf_reader.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>


namespace zoltce_rtf {

namespace {

using zoltce_plugin::FieldMap;

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

// Destinations that hold no text of the document: tables, pictures,
// objects, field instructions, headers, notes and comments.
const std::initializer_list<std::string_view> kSkippedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator",
    "pict", "object", "objdata", "fldinst", "header", "headerl", "headerr", "headerf", "footer", "footerl",
    "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "xmlnstbl", "themedata",
    "colorschememapping", "datastore", "latentstyles", "filetbl", "pgdsctbl", "bkmkstart", "bkmkend",
};

// The info group's text fields, and its dates.
const std::initializer_list<std::string_view> kInfoTextFields = {"title", "subject", "author", "operator",
                                                                  "keywords", "doccomm", "company"};
const std::initializer_list<std::string_view> kInfoDateFields = {"creatim", "revtim"};

// Plain characters of control words, where one stands for one.
struct Symbol {
  std::string_view word;
  std::string_view text;
};
// Deliver compares with exactly "\n" and "\t" to find separators, so a break added here must be
// one of those two strings.
const Symbol kSymbols[] = {
    {"par", "\n"}, {"line", "\n"}, {"sect", "\n"}, {"page", "\n"}, {"row", "\n"}, {"tab", "\t"},
    {"cell", "\t"}, {"emdash", "\u2014"}, {"endash", "\u2013"}, {"lquote", "\u2018"}, {"rquote", "\u2019"},
    {"ldblquote", "\u201c"}, {"rdblquote", "\u201d"}, {"bullet", "\u2022"}, {"emspace", " "}, {"enspace", " "},
};

// kBody feeds the sink and kInfoField an entry of the info map. Text in the other three is
// dropped; kInfo and kDate act on control words alone.
enum class Destination { kBody, kSkip, kInfo, kInfoField, kDate };

struct Group {
  Destination destination = Destination::kBody;
  std::string field;  // for kInfoField and kDate
  long skipPerUnicode = 1;
};

// Bytes of the document's code page, turned into UTF-8 as a run ends.
class CodePage {
 public:
  CodePage() { Select(1252); }
  ~CodePage() { Close(); }
  // The iconv descriptor is owned; a copy would close it twice.
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // Replaces the converter. A number iconv has no "CPn" name for falls back to CP1252, so text
  // still comes out.
  void Select(long number) {
    Close();
    char name[32];
    std::snprintf(name, sizeof(name), "CP%ld", number);
    cd_ = iconv_open("UTF-8", name);
    if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", "CP1252");
  }

  // With no usable converter the run yields nothing.
  void Convert(const std::string& bytes, std::string* out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return;
    char* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    char buffer[256];
    while (left > 0) {
      char* to = buffer;
      std::size_t room = sizeof(buffer);
      const std::size_t done = iconv(cd_, &in, &left, &to, &room);
      out->append(buffer, to - buffer);
      // E2BIG only means the buffer is full and the loop goes round again. Other failures give up
      // one input byte, so the loop cannot stall.
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
        out->append("\ufffd");  // an unmapped byte, or a character cut short
        ++in;
        --left;
      }
    }
    // Resets the shift state, so a stateful encoding does not leak from one run into the next.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  void Close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
  }
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Appends one character as UTF-8: 8212 is 0x2014 and becomes E2 80 94.
void AppendCodePoint(long code, std::string* out) {
  if (code < 0) code += 65536;  // written as a signed 16-bit number
  if (code == 0 || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) code = 0xFFFD;
  const auto c = static_cast<unsigned long>(code);
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

class Reader {
 public:
  Reader(std::string_view rtf, FieldMap* info, zoltce_plugin::TextSink& sink) : rtf_(rtf), info_(info), sink_(sink) {}

  RtfResult Run() {
    if (rtf_.substr(0, 5) != "{\\rtf") return RtfResult::kNotRtf;
    // A full sink alone does not end the walk, because the info group may still follow.
    while (pos_ < rtf_.size() && !(sink_.Full() && infoDone_)) {
      const char c = rtf_[pos_++];
      if (c == '{') {
        if (!Open()) return RtfResult::kDamaged;
      } else if (c == '}') {
        if (!Close()) return RtfResult::kDone;  // the document's own group ended
      } else if (c == '\\') {
        ControlWord();
      } else if (c != '\r' && c != '\n') {
        Byte(c);
      }
    }
    Flush();
    // Input that ends with a group still open is damaged, unless the text limit had already been
    // reached.
    return sink_.Full() || stack_.empty() ? RtfResult::kDone : RtfResult::kDamaged;
  }

 private:
  Group& Top() { return stack_.back(); }

  bool Open() {
    if (stack_.size() >= static_cast<std::size_t>(kMaxGroupDepth)) return false;
    Flush();
    stack_.push_back(stack_.empty() ? Group() : Top());
    return true;
  }

  // False when the outermost group closed.
  bool Close() {
    // Deliver reads the top group, so pending bytes must go out before the pop.
    Flush();
    if (stack_.empty()) return false;
    const Group ended = Top();
    stack_.pop_back();
    // Only the group whose parent is outside the info group ends it; plain groups nested in it
    // carry kInfo too.
    if (ended.destination == Destination::kInfo && (stack_.empty() || Top().destination != Destination::kInfo)) {
      infoDone_ = true;
    }
    // {\creatim\yr2024\mo3\dy5\hr14\min30} is stored here as 2024-03-05T14:30:00, with the absent
    // seconds left at 0.
    if (ended.destination == Destination::kDate && !stack_.empty() && Top().destination != Destination::kDate) {
      char iso[64];
      std::snprintf(iso, sizeof(iso), "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld", date_[0], date_[1], date_[2], date_[3],
                    date_[4], date_[5]);
      (*info_)[ended.field].push_back(iso);
    }
    return !stack_.empty();
  }

  void ControlWord() {
    if (pos_ >= rtf_.size()) return;
    const char first = rtf_[pos_];
    if (!IsLetter(first)) {
      ++pos_;
      ControlSymbol(first);
      return;
    }
    const std::size_t begin = pos_;
    while (pos_ < rtf_.size() && IsLetter(rtf_[pos_]) && pos_ - begin < kMaxControlWordLength) ++pos_;
    const std::string_view word = rtf_.substr(begin, pos_ - begin);
    bool hasParameter = false;
    long parameter = 0;
    // Points past an optional minus sign. Without a digit after it there is no parameter, and the
    // "-" stays in the input as text.
    const std::size_t digits = pos_ + (pos_ < rtf_.size() && rtf_[pos_] == '-' ? 1 : 0);
    std::size_t end = digits;
    while (end < rtf_.size() && end - digits < kMaxParameterDigits && IsDigit(rtf_[end])) ++end;
    if (end > digits) {
      hasParameter = true;
      parameter = std::strtol(std::string(rtf_.substr(pos_, end - pos_)).c_str(), nullptr, 10);
      pos_ = end;
    }
    if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    Word(word, hasParameter, parameter);
  }

  void ControlSymbol(char symbol) {
    switch (symbol) {
      case '\'': Hex(); break;
      case '*': starred_ = true; break;
      case '~': Text("\u00a0"); break;
      case '_': Text("-"); break;
      case '\\': case '{': case '}': Byte(symbol); break;
      case '\n': case '\r': Text("\n"); break;
      default: break;  // \- (optional hyphen) and the others are no text
    }
  }

  // The order of the tests matters: binary data is jumped before anything else, then a pending
  // fallback swallows the whole word, and only then can the word take effect.
  void Word(std::string_view word, bool hasParameter, long parameter) {
    const bool starred = starred_;
    starred_ = false;
    if (stack_.empty()) return;
    if (word == "bin") {
      Flush();
      const std::size_t skip = hasParameter && parameter > 0 ? static_cast<std::size_t>(parameter) : 0;
      // Comparing with what remains, rather than adding first, keeps an oversized count from
      // running past the end.
      pos_ = skip > rtf_.size() - pos_ ? rtf_.size() : pos_ + skip;
      return;
    }
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    if (word == "ansicpg" && hasParameter) return codePage_.Select(parameter);
    if (word == "mac") return codePage_.Select(10000);
    if (word == "pc") return codePage_.Select(437);
    if (word == "pca") return codePage_.Select(850);
    if (word == "uc" && hasParameter) Top().skipPerUnicode = parameter < 0 ? 0 : parameter;
    if (word == "u" && hasParameter) return Unicode(parameter);
    if (Top().destination == Destination::kDate) return DatePart(word, parameter);
    if (word == "info") return Enter(Destination::kInfo, "");
    // Comes before the starred test, so {\*\company ...} inside the info group is still read as a
    // field.
    if (Top().destination == Destination::kInfo) return InfoWord(word, parameter);
    if (starred || IsOneOf(word, kSkippedDestinations)) return Enter(Destination::kSkip, "");
    for (const Symbol& symbol : kSymbols) {
      if (symbol.word == word) return Text(symbol.text);
    }
  }

  void InfoWord(std::string_view word, long parameter) {
    if (IsOneOf(word, kInfoTextFields)) return Enter(Destination::kInfoField, std::string(word));
    if (IsOneOf(word, kInfoDateFields)) {
      // Parts of an earlier date must not show through where this one omits them.
      for (long& part : date_) part = 0;
      return Enter(Destination::kDate, std::string(word));
    }
    if (word == "nofpages") (*info_)["nofpages"].push_back(std::to_string(parameter));
  }

  void DatePart(std::string_view word, long parameter) {
    // The order matches the positions in date_ that Close prints.
    const char* const kParts[] = {"yr", "mo", "dy", "hr", "min", "sec"};
    for (int i = 0; i < 6; ++i) {
      if (word == kParts[i]) date_[i] = parameter;
    }
  }

  void Enter(Destination destination, std::string field) {
    Flush();
    Top().destination = destination;
    Top().field = std::move(field);
  }

  void Unicode(long code) {
    Flush();
    std::string utf8;
    AppendCodePoint(code, &utf8);
    Text(utf8);
    pendingSkip_ = Top().skipPerUnicode;
  }

  void Hex() {
    // A malformed escape consumes nothing more, so the characters after it are read as ordinary
    // input.
    if (rtf_.size() - pos_ < 2 || !std::isxdigit(static_cast<unsigned char>(rtf_[pos_])) ||
        !std::isxdigit(static_cast<unsigned char>(rtf_[pos_ + 1]))) {
      return;
    }
    const char byte = static_cast<char>(std::strtol(std::string(rtf_.substr(pos_, 2)).c_str(), nullptr, 16));
    pos_ += 2;
    Byte(byte);
  }

  // Bytes are held back because one character may span several escapes: in code page 932, \'82\'a0
  // is a single kana and must reach iconv whole.
  void Byte(char c) {
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    if (Wanted()) bytes_.push_back(c);
  }

  // Takes text that is already UTF-8. Earlier code page bytes are flushed first to keep the
  // reading order.
  void Text(std::string_view utf8) {
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    if (!Wanted()) return;
    Flush();
    Deliver(utf8);
  }

  bool Wanted() const {
    if (stack_.empty()) return false;
    switch (stack_.back().destination) {
      case Destination::kBody: return !sink_.Full();
      case Destination::kInfoField: return true;
      default: return false;
    }
  }

  // Bytes are only gathered while a group is open, so Deliver has a top group to look at.
  void Flush() {
    if (bytes_.empty()) return;
    std::string utf8;
    codePage_.Convert(bytes_, &utf8);
    bytes_.clear();
    Deliver(utf8);
  }

  // Line and cell ends in the body are the sink's separators, so that a row
  // ends in one line end rather than a tab and a line end.
  void Deliver(std::string_view utf8) {
    if (Top().destination == Destination::kBody) {
      if (utf8 == "\n" || utf8 == "\t") return sink_.Separate(utf8[0]);
      return sink_.Append(utf8);
    }
    zoltce_plugin::FieldValues& values = (*info_)[Top().field];
    if (values.empty()) values.emplace_back();
    if (values.back().size() < kMaxInfoBytes) values.back().append(utf8.substr(0, kMaxInfoBytes - values.back().size()));
  }
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view rtf_;
  FieldMap* info_;
  zoltce_plugin::TextSink& sink_;
  std::size_t pos_ = 0;
  std::vector<Group> stack_;
  std::string bytes_;  // code page bytes not yet converted
  CodePage codePage_;
  long pendingSkip_ = 0;  // characters still to skip after a \uN
  long date_[6] = {};
  // Set by \* and used up by the next control word, whatever that word is.
  bool starred_ = false;
  bool infoDone_ = false;  // the info group was read: a full sink ends the walk
};

}  // namespace

// On kDamaged, `info` and `sink` keep what was read up to that point.
RtfResult ReadRtf(std::string_view rtf, FieldMap* info, zoltce_plugin::TextSink& sink) {
  return Reader(rtf, info, sink).Run();
}

}  // namespace zoltce_rtf
