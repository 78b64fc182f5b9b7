#include "text/decode.h"

#include <algorithm>
#include <array>

#include "support/utf8.h"
#include "text/convert.h"
#include "text/detect.h"

namespace zoltce_plugin_text {

namespace {

// UTF-16 without a mark: NUL bytes on one side in at least one unit of this
// many, and at least this many.
constexpr std::size_t kNulShareOfUnits = 64;
constexpr std::size_t kMinUtf16Nuls = 2;
// A reading with more than one replaced byte in this many is no reading.
constexpr std::size_t kMaxReplacedShare = 100;
// UTF-8 with stray bytes: at least this many valid sequences for each.
constexpr std::size_t kMultibytePerStray = 10;

const char kReplacement[] = "\xEF\xBF\xBD";

// The head of a file and the part of it that the set is chosen on.
struct Input {
  std::string_view head;
  std::string_view sample;  // within `head`

  // The bytes of the head up to the end of the sample.
  std::string_view checked() const {
    return head.substr(0, static_cast<std::size_t>(sample.data() + sample.size() - head.data()));
  }
};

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

std::size_t Replacements(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(kReplacement); pos != std::string_view::npos; pos = text.find(kReplacement, pos + 3)) {
    ++count;
  }
  return count;
}

// `bytes` in `charset`, the bytes that do not convert as U+FFFD, when those
// are few.
bool ConvertMostly(std::string_view bytes, const std::string& charset, std::string* text) {
  return ConvertLenient(bytes, charset, text) && Replacements(*text) * kMaxReplacedShare <= bytes.size();
}

// The same, when also the characters that no text holds are few: for a set
// whose reading of the sample did not pass.
bool ReadsMostly(std::string_view bytes, const std::string& charset, std::string* text) {
  return ConvertLenient(bytes, charset, text) && CountForeign(*text) * kMaxReplacedShare <= bytes.size();
}

bool Store(const std::string& charset, std::string* text, Decoded* out) {
  out->charset = charset;
  out->text.swap(*text);
  return true;
}

// The head in `charset`, which reads the sample: strictly when the whole
// head reads so, else as ConvertMostly, else only up to the sample's end
// (what follows is no text in that set).
bool ConvertHead(const Input& input, const std::string& charset, Decoded* out) {
  std::string text;
  if (ConvertStrict(input.head, charset, &text) || ConvertMostly(input.head, charset, &text) ||
      ConvertLenient(input.checked(), charset, &text)) {
    return Store(charset, &text, out);
  }
  return false;
}

// NUL bytes at each position modulo 4 of `sample`, over whole groups of 4.
struct NulCounts {
  std::array<std::size_t, 4> at{};
  std::size_t groups = 0;
};

NulCounts CountNuls(std::string_view sample) {
  NulCounts counts;
  counts.groups = sample.size() / 4;
  for (std::size_t i = 0; i < counts.groups * 4; ++i) counts.at[i % 4] += sample[i] == '\0';
  return counts;
}

// UTF-32: the top byte of every unit is NUL, the next one nearly always
// (outside the rare planes beyond the first), the lowest one rarely.
const char* Utf32ByNuls(const NulCounts& nuls) {
  const auto all = [&](std::size_t count) { return count == nuls.groups; };
  const auto mostly = [&](std::size_t count) { return count * 10 >= nuls.groups * 9; };
  const auto rarely = [&](std::size_t count) { return count * 10 <= nuls.groups; };
  if (all(nuls.at[3]) && mostly(nuls.at[2]) && rarely(nuls.at[0])) return "UTF-32LE";
  if (all(nuls.at[0]) && mostly(nuls.at[1]) && rarely(nuls.at[3])) return "UTF-32BE";
  return nullptr;
}

// UTF-16: the NUL high bytes of ASCII characters (all of a Latin text, the
// spaces, digits and line ends of a CJK one) on one side; on the other only
// the low bytes of characters like U+4E00, of which a short CJK text may
// have as many. So both orders, the likelier first.
std::vector<const char*> Utf16ByNuls(const NulCounts& nuls) {
  const std::size_t even = nuls.at[0] + nuls.at[2];
  const std::size_t odd = nuls.at[1] + nuls.at[3];
  const std::size_t most = std::max(even, odd);
  if (most * kNulShareOfUnits < nuls.groups * 2 || most < kMinUtf16Nuls) return {};
  if (odd >= even) return {"UTF-16LE", "UTF-16BE"};
  return {"UTF-16BE", "UTF-16LE"};
}

// UTF-16 or UTF-32 without a mark, told by where the NUL bytes of its
// characters fall: the sets to try, none when they show no such pattern.
std::vector<const char*> CharsetsByNulPattern(std::string_view start) {
  const NulCounts nuls = CountNuls(start);
  if (nuls.groups == 0) return {};
  if (const char* charset = Utf32ByNuls(nuls)) return {charset};
  return Utf16ByNuls(nuls);
}

// The first of `charsets` that reads the sample strictly: a wrong reading
// of NUL bytes is no text, and neither is binary data.
bool DecodeByNulPattern(const Input& input, const std::vector<const char*>& charsets, Decoded* out) {
  std::string reading;
  for (const char* charset : charsets) {
    if (ConvertStrict(input.sample, charset, &reading)) return ConvertHead(input, charset, out);
  }
  return false;
}

// NUL bytes or many control characters: a binary file under a text name.
bool LooksBinary(std::string_view start) {
  std::size_t controls = 0;
  for (const char c : start) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0) return true;
    // Tabs, line and page ends and the escape of coloured logs are text.
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != '\x1b') ++controls;
  }
  return controls * 50 > start.size();
}

bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A set shows in the bytes above ASCII: a head whose first one comes after
// the first sample's worth is judged from there on.
std::string_view SampleOf(std::string_view head) {
  const std::size_t first = static_cast<std::size_t>(std::find_if(head.begin(), head.end(), IsHigh) - head.begin());
  return head.substr(first < kDetectSampleBytes ? 0 : first, kDetectSampleBytes);
}

// The sequences of more than one byte in a sample and the bytes that are in
// no valid UTF-8 sequence, but for a character cut off at its end.
struct Utf8Census {
  std::size_t multibyte = 0;
  std::size_t stray = 0;
};

Utf8Census CountUtf8(std::string_view sample) {
  Utf8Census census;
  while (!sample.empty()) {
    const std::size_t valid = zoltce_plugin::ValidUTF8Prefix(sample);
    census.multibyte += static_cast<std::size_t>(std::count_if(
        sample.begin(), sample.begin() + valid, [](char c) { return static_cast<unsigned char>(c) >= 0xC0; }));
    sample.remove_prefix(valid);
    if (sample.empty() || IsCutUtf8Character(sample)) break;
    ++census.stray;
    sample.remove_prefix(1);
  }
  return census;
}

// UTF-8, or UTF-8 with a few stray bytes, as a log with one line in a legacy
// set has: a legacy reading would garble its other non-ASCII characters.
// Legacy text has valid UTF-8 sequences only by chance, fewer than strays.
bool IsUtf8(const Utf8Census& census, std::size_t sampleBytes) {
  return census.stray == 0 ||
         (census.stray * kMaxReplacedShare <= sampleBytes && census.multibyte >= census.stray * kMultibytePerStray);
}

void AddCandidate(const std::string& charset, std::vector<std::string>* candidates) {
  if (!charset.empty() && std::find(candidates->begin(), candidates->end(), charset) == candidates->end()) {
    candidates->push_back(charset);
  }
}

// ICU's sets for a sample that uchardet's answer does not read, the
// codepage's first among those that ICU is surest of: it breaks their tie.
// (Set before surer matches, or tried when ICU names none that reads, it
// cost more texts than it saved.)
std::vector<std::string> SecondOpinions(std::string_view sample, const std::vector<std::string>& codepageCharsets) {
  std::vector<IcuMatch> matches = IcuMatches(sample);
  const int best = matches.empty() ? 0 : matches.front().confidence;
  const auto favoured = [&](const IcuMatch& match) {
    return match.confidence == best &&
           std::find(codepageCharsets.begin(), codepageCharsets.end(), match.charset) != codepageCharsets.end();
  };
  std::stable_partition(matches.begin(), matches.end(), favoured);
  std::vector<std::string> candidates;
  for (const IcuMatch& match : matches) AddCandidate(match.charset, &candidates);
  return candidates;
}

// ASCII is UTF-8 unless it holds the escapes of ISO-2022 or HZ, which
// uchardet knows.
bool DecodeAscii(const Input& input, Decoded* out) {
  const std::string charset = UchardetCharset(input.sample);
  std::string reading;
  if (!charset.empty() && ConvertStrict(input.sample, charset, &reading)) return ConvertHead(input, charset, out);
  return ConvertHead(input, "UTF-8", out);
}

// uchardet's set when it reads the sample strictly; else the first of the
// second opinions that does; else the first of all that reads the head but
// for a few characters.
bool DecodeLegacy(const Input& input, const std::vector<std::string>& codepageCharsets, Decoded* out) {
  std::vector<std::string> candidates;
  AddCandidate(UchardetCharset(input.sample), &candidates);
  std::string reading;
  if (!candidates.empty() && ConvertStrict(input.sample, candidates.front(), &reading)) {
    return ConvertHead(input, candidates.front(), out);
  }
  for (const std::string& charset : SecondOpinions(input.sample, codepageCharsets)) {
    if (ConvertStrict(input.sample, charset, &reading)) return ConvertHead(input, charset, out);
    AddCandidate(charset, &candidates);
  }
  for (const std::string& charset : candidates) {
    if (ReadsMostly(input.head, charset, &reading)) return Store(charset, &reading, out);
  }
  return false;
}

}  // namespace

bool DecodeText(std::string_view head, const std::vector<std::string>& codepageCharsets, Decoded* out) {
  if (const Mark* mark = FindMark(head)) {
    out->charset = mark->charset;
    return ConvertLenient(head.substr(mark->bytes.size()), mark->charset, &out->text);
  }
  const std::string_view start = head.substr(0, kDetectSampleBytes);
  const std::vector<const char*> unicode = CharsetsByNulPattern(start);
  if (!unicode.empty()) return DecodeByNulPattern({head, start}, unicode, out);
  if (LooksBinary(start)) return false;
  const Input input{head, SampleOf(head)};
  if (std::none_of(input.sample.begin(), input.sample.end(), IsHigh)) return DecodeAscii(input, out);
  if (IsUtf8(CountUtf8(input.sample), input.sample.size())) return ConvertHead(input, "UTF-8", out);
  return DecodeLegacy(input, codepageCharsets, out);
}

}  // namespace zoltce_plugin_text
