#include "ps/ps_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "support/utf8.h"

namespace zoltce_ps {

namespace {

constexpr char kDosEpsMagic[] = "\xC5\xD0\xD3\xC6";
constexpr std::size_t kDosEpsHeaderBytes = 30;

// The comments read, and whether a date is to be normalised.
struct CommentName {
  std::string_view name;
  bool date;
};
const CommentName kComments[] = {
    {"Title", false},   {"Creator", false}, {"CreationDate", true},
    {"Pages", false},   {"For", false},     {"BoundingBox", false},
};

const std::string_view kShowOperators[] = {"show",  "ashow", "widthshow", "awidthshow",
                                           "kshow", "xshow", "yshow",     "xyshow"};

bool IsShowOperator(std::string_view name) {
  for (const std::string_view show : kShowOperators) {
    if (name == show) return true;
  }
  return false;
}

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Bytes of a string as UTF-8: as they stand when they are UTF-8, else as
// Latin-1, what ISOLatin1Encoding and most DSC writers mean.
std::string ToUtf8(std::string_view bytes) {
  if (zoltce_plugin::IsValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// A string literal from just after its "(" at `*at`, escapes decoded, up to
// kMaxStringBytes kept; `*at` ends after its ")" (or at the end).
std::string ReadStringLiteral(std::string_view text, std::size_t* at) {
  static const std::string_view kEscapes = "n\nr\rt\tb\bf\f";
  std::string value;
  int depth = 1;
  std::size_t i = *at;
  auto keep = [&](char c) {
    if (value.size() < kMaxStringBytes) value += c;
  };
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '\\' && i < text.size()) {
      const char e = text[i++];
      const std::size_t escape = kEscapes.find(e);
      if (escape != std::string_view::npos && escape % 2 == 0) {
        keep(kEscapes[escape + 1]);
      } else if (e >= '0' && e <= '7') {
        int code = e - '0';
        for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits) {
          code = code * 8 + (text[i++] - '0');
        }
        keep(static_cast<char>(code & 0xFF));
      } else if (e == '\r') {
        if (i < text.size() && text[i] == '\n') ++i;
      } else if (e != '\n') {
        keep(e);
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
    keep(c);
  }
  *at = i;
  return value;
}

// A comment's value: parenthesised strings decoded, else the text as it
// stands. Several strings are a list (%%For: (name) (company)).
std::vector<std::string> CommentValues(std::string_view value) {
  std::vector<std::string> values;
  std::size_t at = value.find_first_not_of(" \t");
  if (at == std::string_view::npos) return values;
  if (value[at] != '(') return {ToUtf8(zoltce_plugin::TrimBlanks(value))};
  while (at < value.size() && value[at] == '(') {
    ++at;
    values.push_back(ToUtf8(ReadStringLiteral(value, &at)));
    at = value.find_first_not_of(" \t", at);
  }
  return values;
}

std::string JoinWords(const std::vector<std::string>& values) {
  std::string joined;
  for (const std::string& value : values) joined += (joined.empty() ? "" : " ") + value;
  return joined;
}

// Each line of `text`, cut at kMaxCommentLine, until `visit` says stop.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(text.substr(begin, std::min(end - begin, kMaxCommentLine)))) return;
    begin = end + 1;
  }
}

// Stores a "%%Name: value" line's value; "(atend)" is no value.
void StoreComment(std::string_view line, zoltce_plugin::FieldMap* comments) {
  for (const CommentName& comment : kComments) {
    if (!StartsWith(line.substr(2), comment.name) || line.substr(2 + comment.name.size(), 1) != ":") continue;
    const std::string_view value = line.substr(3 + comment.name.size());
    if (zoltce_plugin::TrimBlanks(value) == "(atend)") return;
    std::vector<std::string> values = CommentValues(value);
    if (comment.date) values = {NormalizeDate(JoinWords(values))};
    (*comments)[std::string(comment.name)] = values;
    return;
  }
}

// The header: comment lines up to %%EndComments or the first line that is
// not a comment.
void ReadHeader(std::string_view body, zoltce_plugin::FieldMap* comments) {
  ForEachLine(body, [&](std::string_view line) {
    if (StartsWith(line, "%%EndComments") || (!line.empty() && line[0] != '%')) return false;
    if (StartsWith(line, "%%")) StoreComment(line, comments);
    return true;
  });
}

int MonthOf(std::string_view word) {
  if (word.size() < 3) return 0;
  for (int month = 0; month < 12; ++month) {
    if (std::tolower(static_cast<unsigned char>(word[0])) == kMonths[month][0] &&
        std::tolower(static_cast<unsigned char>(word[1])) == kMonths[month][1] &&
        std::tolower(static_cast<unsigned char>(word[2])) == kMonths[month][2]) {
      return month + 1;
    }
  }
  return 0;
}

int FullYear(int year) { return year >= 100 ? year : year < 70 ? 2000 + year : 1900 + year; }

std::string IsoDate(int year, int month, int day, int hour, int minute, int second) {
  if (year <= 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return "";
  }
  char iso[80];
  std::snprintf(iso, sizeof(iso), "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return iso;
}

// "D:YYYYMMDDHHmmSS", as PDF writes it, the zone left out.
std::string PdfStyleDate(std::string_view digits) {
  int parts[6] = {0, 1, 1, 0, 0, 0};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6 && at + widths[i] <= digits.size(); ++i) {
    const std::string_view field = digits.substr(at, widths[i]);
    if (field.find_first_not_of("0123456789") != std::string_view::npos) break;
    parts[i] = std::stoi(std::string(field));
    at += widths[i];
  }
  return at < 4 ? "" : IsoDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

}  // namespace

std::string NormalizeDate(std::string_view text) {
  text = zoltce_plugin::TrimBlanks(text);
  if (StartsWith(text, "D:")) return PdfStyleDate(text.substr(2));
  std::int64_t seconds;
  if (zoltce_plugin::ParseDateTime(text, &seconds)) return std::string(text);
  // Words in any order: a month name, "M/D/Y", "H:M[:S]", AM/PM, a year.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool pm = false, am = false;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find_first_of(" \t,", begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string word(text.substr(begin, end - begin));
    begin = end + 1;
    int a, b, c;
    char extra;
    if (std::sscanf(word.c_str(), "%d/%d/%d%c", &a, &b, &c, &extra) == 3) {
      month = a, day = b, year = FullYear(c);
    } else if (std::sscanf(word.c_str(), "%d:%d:%d%c", &a, &b, &c, &extra) == 3) {
      hour = a, minute = b, second = c;
    } else if (std::sscanf(word.c_str(), "%d:%d%c", &a, &b, &extra) == 2) {
      hour = a, minute = b;
    } else if (word == "PM" || word == "pm") {
      pm = true;
    } else if (word == "AM" || word == "am") {
      am = true;
    } else if (std::sscanf(word.c_str(), "%d%c", &a, &extra) == 1) {
      (a > 31 || word.size() == 4 ? year : day) = a > 31 || word.size() == 4 ? FullYear(a) : a;
    } else if (MonthOf(word) != 0 && month == 0) {
      month = MonthOf(word);
    }
  }
  if (hour > 12 || hour < 0) pm = am = false;
  if (pm && hour < 12) hour += 12;
  if (am && hour == 12) hour = 0;
  return IsoDate(year, month, day, hour, minute, second);
}

namespace {

// Examples and hand-written programs often lack the "%!" line; a probe of
// printable text is read as such a program (it has no comments, only its
// shown strings).
bool IsHeaderlessProgram(std::string_view head) {
  if (head.size() + 1 < kProbeBytes) return false;
  for (const char c : head) {
    const bool printable = (c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (!printable) return false;
  }
  return true;
}

}  // namespace

bool LocatePostScript(std::string_view head, std::uint64_t fileSize, Section* section) {
  if (head.size() >= kDosEpsHeaderBytes && StartsWith(head, kDosEpsMagic)) {
    section->offset = LittleEndian32(head, 4);
    section->length = LittleEndian32(head, 8);
    return section->offset >= kDosEpsHeaderBytes && section->offset <= fileSize &&
           section->length <= fileSize - section->offset;
  }
  // Some spoolers put a ^D before the program.
  const std::size_t start = StartsWith(head, "\x04") ? 1 : 0;
  section->offset = start;
  section->length = fileSize - start;
  return StartsWith(head.substr(start), "%!") || IsHeaderlessProgram(head.substr(start));
}

void ReadComments(std::string_view body, std::string_view trailer, zoltce_plugin::FieldMap* comments) {
  ReadHeader(body, comments);
  if (trailer.empty()) trailer = body;
  const std::size_t at = trailer.rfind("%%Trailer");
  if (at == std::string_view::npos) return;
  zoltce_plugin::FieldMap atEnd;
  ForEachLine(trailer.substr(at), [&](std::string_view line) {
    if (StartsWith(line, "%%")) StoreComment(line, &atEnd);
    return true;
  });
  // A header's value stands; the trailer gives those it deferred.
  for (auto& [name, values] : atEnd) comments->emplace(name, values);
}

void ReadShownText(std::string_view body, zoltce_plugin::TextSink& sink) {
  std::string pending;  // the last string literal, for the operator that follows
  std::size_t i = 0;
  while (i < body.size() && !sink.Full()) {
    const char c = body[i];
    if (c == '%') {
      i = body.find_first_of("\r\n", i);
      if (i == std::string_view::npos) return;
    } else if (c == '(') {
      ++i;
      pending = ReadStringLiteral(body, &i);
    } else if (c == '/') {
      // A literal name (/show) is data, not a call.
      ++i;
      while (i < body.size() && std::isalnum(static_cast<unsigned char>(body[i]))) ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      const std::size_t begin = i;
      while (i < body.size() && std::isalnum(static_cast<unsigned char>(body[i]))) ++i;
      const std::string_view name = body.substr(begin, i - begin);
      if (name == "showpage") {
        sink.Separate('\n');
      } else if (!pending.empty() && IsShowOperator(name)) {
        sink.Append(ToUtf8(pending));
        sink.Separate(' ');
      }
      pending.clear();
    } else {
      ++i;
    }
  }
}

}  // namespace zoltce_ps
