#include "text/decode.h"

#include <errno.h>
#include <iconv.h>

#include <array>
#include <unordered_set>

#include "support/utf8.h"
#include "zoltce/helpers.h"

namespace zoltce_plugin_text {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Tried in this order; on equal scores the earlier wins. The legacy sets
// that indexed shares hold most, then UTF-16 without a mark.
const char* const kCandidates[] = {"GB18030", "BIG5", "CP932", "EUC-JP", "EUC-KR", "CP1251",
                                   "KOI8-R",  "CP1252", "UTF-16LE", "UTF-16BE"};

// The most frequent characters of Chinese (simplified and traditional),
// Japanese and Korean writing. A right reading of a CJK text is full of them;
// a wrong one turns the same bytes into rare characters.
const char kCommonCJK[] =
    "的一是不了在人有我他这個个们們中来來上大为為和国國地到以说說时時要就出会會可也你对對生能而子那得于於着著下自之年过過"
    "发發后後作里裡用道行所然家种種事成方多经經么麼去法学學如都同现現当當没沒动動面起看定天分还還进進好小部其些主样樣理心"
    "她本前开開但因只从從想实實日军軍者意无無力它与與长長把机機十民第公此已工使情明性知全三又关關点點正业業外将將两兩高间間"
    "由问問很最重并物手应應战戰向头頭文体體政美相见見被利什二等产產或新己制身果加西月话話合回特代内信表化老给給世位次度门門"
    "本私今気思言社員見聞書語東京週駅様方達"
    "이다의는에가을하고지기로서한를사도자니리일대어수인시나적정아해국그스보구부여전내게있것만우제주상과들원소요오면라학생"
    "동장위성연경발조문화업세방계마실신습니까했할";

enum Script { kNoScript = 0, kLatin, kCyrillic, kGreek, kArabic, kHebrew, kCJK };
enum Case { kNoCase = 0, kUpper, kLower };

struct Range {
  char32_t first, last;
  int points;
  int script;  // letters of different scripts do not share a word
  int letterCase;
};

// Points per character by block; what is not listed scores 0. A wrong
// single-byte reading of CJK text is full of pseudo-graphics and symbols; a
// wrong CJK reading of a single-byte text of unassigned and rare characters.
const Range kRanges[] = {
    {0x0000, 0x0008, -10, kNoScript, kNoCase}, {0x000B, 0x000B, -10, kNoScript, kNoCase},
    {0x000E, 0x001F, -10, kNoScript, kNoCase}, {0x0041, 0x005A, 0, kLatin, kUpper},
    {0x0061, 0x007A, 0, kLatin, kLower},       {0x007F, 0x009F, -10, kNoScript, kNoCase},
    {0x00A1, 0x00BF, -1, kNoScript, kNoCase},  {0x00C0, 0x00D6, 1, kLatin, kUpper},
    {0x00D7, 0x00D7, -1, kNoScript, kNoCase},  {0x00D8, 0x00DE, 1, kLatin, kUpper},
    {0x00DF, 0x00F6, 1, kLatin, kLower},       {0x00F7, 0x00F7, -1, kNoScript, kNoCase},
    {0x00F8, 0x024F, 1, kLatin, kLower},       {0x0391, 0x03A9, 1, kGreek, kUpper},
    {0x03AC, 0x03CE, 2, kGreek, kLower},       {0x0400, 0x042F, 1, kCyrillic, kUpper},
    {0x0430, 0x045F, 2, kCyrillic, kLower},    {0x0460, 0x04FF, 0, kCyrillic, kNoCase},
    {0x0590, 0x05FF, 1, kHebrew, kNoCase},     {0x0600, 0x06FF, 2, kArabic, kNoCase},
    {0x2190, 0x23FF, -3, kNoScript, kNoCase},  {0x2500, 0x25FF, -3, kNoScript, kNoCase},
    {0x3000, 0x303F, 2, kNoScript, kNoCase},   {0x3041, 0x309F, 4, kCJK, kNoCase},
    {0x30A0, 0x30FF, 3, kCJK, kNoCase},        {0x4E00, 0x9FFF, 2, kCJK, kNoCase},
    {0xAC00, 0xD7A3, 2, kCJK, kNoCase},        {0xE000, 0xF8FF, -10, kNoScript, kNoCase},
    {0xFF01, 0xFF60, 2, kNoScript, kNoCase},   {0xFF61, 0xFF9F, -1, kCJK, kNoCase},
    {0xFFFD, 0xFFFF, -10, kNoScript, kNoCase},
};

const int kCommonPoints = 4;
const int kMixedScriptPoints = -4;
const int kCaseFlipPoints = -3;

// Decodes the UTF-8 sequence at `s[*pos]` (known to be valid).
char32_t NextCodePoint(std::string_view s, std::size_t* pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(*pos);
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length && *pos + i < s.size(); ++i) c = (c << 6) | (byte(*pos + i) & 0x3F);
  *pos += length;
  return c;
}

const std::unordered_set<char32_t>& CommonCJK() {
  static const std::unordered_set<char32_t> common = [] {
    std::unordered_set<char32_t> set;
    const std::string_view list(kCommonCJK);
    for (std::size_t pos = 0; pos < list.size();) set.insert(NextCodePoint(list, &pos));
    return set;
  }();
  return common;
}

const Range* FindRange(char32_t c) {
  for (const Range& range : kRanges) {
    if (c >= range.first && c <= range.last) return &range;
  }
  return nullptr;
}

class Converter {
 public:
  explicit Converter(const char* charset) : cd_(iconv_open("UTF-8", charset)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Strict: fails at the first invalid sequence. Otherwise each invalid byte
  // becomes U+FFFD. Either way a sequence cut off at the end is dropped.
  bool Convert(std::string_view bytes, bool strict, std::string* out) {
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::string result;
    result.reserve(bytes.size() * 3 / 2);
    std::array<char, 16384> buffer;
    while (inLeft > 0) {
      char* outPtr = buffer.data();
      std::size_t outLeft = buffer.size();
      const std::size_t converted = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      const int err = errno;
      result.append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
      if (converted != static_cast<std::size_t>(-1) || err == E2BIG) continue;
      if (err == EINVAL) break;
      if (err != EILSEQ || strict) return false;
      result += kReplacement;
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out->swap(result);
    return true;
  }

 private:
  iconv_t cd_;
};

bool Convert(std::string_view bytes, const char* charset, bool strict, std::string* out) {
  Converter converter(charset);
  return converter.ok() && converter.Convert(bytes, strict, out);
}

struct Mark {
  std::string_view bytes;
  const char* charset;
};

// UTF-32 first: its little-endian mark begins like UTF-16's.
const Mark kMarks[] = {
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8"},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE"},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE"},
};

const Mark* FindMark(std::string_view head) {
  for (const Mark& mark : kMarks) {
    if (head.substr(0, mark.bytes.size()) == mark.bytes) return &mark;
  }
  return nullptr;
}

// UTF-16 or UTF-32 without a mark, told by where the NUL bytes of its
// Latin characters fall; nullptr when they show no such pattern.
const char* CharsetByNulPattern(std::string_view sample) {
  std::array<std::size_t, 4> zeros{};
  const std::size_t n = sample.size() / 4 * 4;
  for (std::size_t i = 0; i < n; ++i) zeros[i % 4] += sample[i] == '\0';
  const std::size_t quarter = n / 4;
  if (quarter == 0) return nullptr;
  const auto mostly = [&](std::size_t count) { return count * 10 >= quarter * 9; };
  const auto rarely = [&](std::size_t count) { return count * 10 <= quarter; };
  if (mostly(zeros[1]) && mostly(zeros[2]) && mostly(zeros[3]) && rarely(zeros[0])) return "UTF-32LE";
  if (mostly(zeros[0]) && mostly(zeros[1]) && mostly(zeros[2]) && rarely(zeros[3])) return "UTF-32BE";
  if (mostly(zeros[1]) && mostly(zeros[3]) && rarely(zeros[0]) && rarely(zeros[2])) return "UTF-16LE";
  if (mostly(zeros[0]) && mostly(zeros[2]) && rarely(zeros[1]) && rarely(zeros[3])) return "UTF-16BE";
  return nullptr;
}

// NUL bytes or many control characters: a binary file under a text name.
bool LooksBinary(std::string_view sample) {
  std::size_t controls = 0;
  for (const char c : sample) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0) return true;
    // Tabs, line and page ends and the escape of coloured logs are text.
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != '\x1b') ++controls;
  }
  return controls * 50 > sample.size();
}

// Valid UTF-8 but for a character cut off at the end of the sample.
bool LooksLikeUTF8(std::string_view sample) {
  const std::size_t valid = zoltce_plugin::ValidUTF8Prefix(sample);
  if (valid == sample.size()) return true;
  const unsigned char next = static_cast<unsigned char>(sample[valid]);
  return sample.size() - valid < 4 && next >= 0xC2 && next <= 0xF4;
}

// The library decoder's reading, when it scores at least as well as every
// candidate; else the best candidate's name. Empty when nothing converts.
struct Choice {
  bool library = false;
  std::string charset;
};

Choice ChooseBySample(std::string_view sample) {
  Choice choice;
  long best = 0;
  bool found = false;
  std::string reading;
  if (ZOLT::CONTENT_EXTRACT::GetUTF8FromBuffer(reading, sample.data(), static_cast<unsigned int>(sample.size()))) {
    choice.library = true;
    best = TextScore(reading);
    found = true;
  }
  for (const char* charset : kCandidates) {
    if (!Convert(sample, charset, true, &reading)) continue;
    const long score = TextScore(reading);
    if (found && score <= best) continue;
    choice.library = false;
    choice.charset = charset;
    best = score;
    found = true;
  }
  return choice;
}

}  // namespace

long TextScore(std::string_view text) {
  long score = 0;
  const Range* previous = nullptr;  // the last letter of the current word
  bool mixed = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = NextCodePoint(text, &pos);
    const Range* range = FindRange(c);
    if (range == nullptr || range->script == kNoScript) {
      if (range != nullptr) score += range->points;
      previous = nullptr;
      mixed = false;
      continue;
    }
    score += range->script == kCJK && CommonCJK().count(c) ? kCommonPoints : range->points;
    if (previous != nullptr) {
      // One penalty per word that mixes alphabets; CJK scripts mix by nature.
      if (range->script != previous->script && range->script != kCJK && previous->script != kCJK && !mixed) {
        score += kMixedScriptPoints;
        mixed = true;
      }
      if (range->letterCase == kUpper && previous->letterCase == kLower) score += kCaseFlipPoints;
    }
    previous = range;
  }
  return score;
}

bool DecodeText(std::string_view head, std::string* out) {
  if (const Mark* mark = FindMark(head)) return Convert(head.substr(mark->bytes.size()), mark->charset, false, out);
  const std::string_view sample = head.substr(0, kDetectSampleBytes);
  if (const char* charset = CharsetByNulPattern(sample)) return Convert(head, charset, false, out);
  if (LooksBinary(sample)) return false;
  if (LooksLikeUTF8(sample)) return Convert(head, "UTF-8", false, out);
  const Choice choice = ChooseBySample(sample);
  if (choice.library) {
    return ZOLT::CONTENT_EXTRACT::GetUTF8FromBuffer(*out, head.data(), static_cast<unsigned int>(head.size()));
  }
  return !choice.charset.empty() && Convert(head, choice.charset.c_str(), false, out);
}

}  // namespace zoltce_plugin_text
