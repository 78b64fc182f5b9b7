// The converters from a library's text to catalogue values. Numbers are read
// with std::from_chars, which knows no locale: a plug-in's decimal point is
// the same whatever the process's locale says.

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/fields.h"

namespace zoltce_plugin {

namespace {

// The whole of `text` as a decimal: from_chars takes no "+", and reads "inf"
// and "nan", which no field holds.
bool ReadDecimal(std::string_view text, double* value) {
  // The '+' stays when a '-' follows it, so "+5" reads as 5 while "+-5" is refused by from_chars.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  // Asking for a digit or '.' at the end lets "5." and "1e3" through but turns away "inf" and
  // "nan", which from_chars would accept.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.back())) || text.back() == '.')) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  // Stopping short of the end refuses "12abc". By then `*value` may already be written, so it
  // means something only when the result is true.
  return error == std::errc() && stop == end && std::isfinite(*value);
}

// Reads exactly `width` digits at `text[*pos]`.
bool ReadDigits(std::string_view text, std::size_t* pos, int width, int* value) {
  // On failure neither `*pos` nor `*value` changes.
  if (text.size() < *pos + width) return false;
  int v = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += width;
  *value = v;
  return true;
}

// Consumes `c` if it comes next and otherwise leaves `*pos` alone, which lets ParseDateTime try
// optional separators one after another.
bool Expect(std::string_view text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so a leap day is the last day of its year, and January and February
  // count to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // January 1 gives (153 * 10 + 2) / 5 = 306, the days since March 1.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 has era 4, yoe 369 and doy 306, so doe is 135080 and 4 * 146097 + 135080 - 719468
  // is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "Z", "+hh:mm", "+hhmm", "+hh" or nothing; the offset east of UTC in seconds.
bool ReadZone(std::string_view text, std::size_t* pos, int* offset) {
  *offset = 0;
  if (*pos == text.size()) return true;
  if (text[*pos] == 'Z' || text[*pos] == 'z') return ++*pos == text.size();
  const char sign = text[*pos];
  if (sign != '+' && sign != '-') return false;
  ++*pos;
  int hours = 0, minutes = 0;
  if (!ReadDigits(text, pos, 2, &hours)) return false;
  // The colon is optional, but minutes must follow it: "+05:30" and "+0530" both give 19800
  // seconds, while "+05:" fails.
  if (*pos < text.size()) {
    Expect(text, pos, ':');
    if (!ReadDigits(text, pos, 2, &minutes)) return false;
  }
  if (hours > 23 || minutes > 59 || *pos != text.size()) return false;
  *offset = (sign == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  return true;
}

// The date's separator: '-' in ISO 8601, ':' in EXIF ("2023:07:01").
char DateSeparator(std::string_view text) { return text.size() > 4 && text[4] == ':' ? ':' : '-'; }

}  // namespace

// The result points into the caller's characters and must not outlive them.
std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Empty text, trailing characters and numbers beyond 64 bits all give false.
bool ParseInteger(std::string_view text, std::int64_t* value) {
  text = TrimBlanks(text);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && stop == end;
}

bool ParseOrdinal(std::string_view text, std::int64_t* value) {
  text = TrimBlanks(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ParseInteger(text, value) && *value >= 0;
  std::int64_t total = 0;
  // The total is checked but not returned: "3/12" and "3/" both give 3, and "3/x" is false.
  return ParseInteger(text.substr(0, slash), value) && *value >= 0 &&
         (slash + 1 == text.size() || (ParseInteger(text.substr(slash + 1), &total) && total >= 0));
}

bool ParseNumber(std::string_view text, double* value) {
  text = TrimBlanks(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ReadDecimal(text, value);
  double numerator = 0, denominator = 0;
  if (!ReadDecimal(text.substr(0, slash), &numerator) || !ReadDecimal(text.substr(slash + 1), &denominator) ||
      denominator == 0) {
    return false;
  }
  *value = numerator / denominator;
  // Two finite numbers can still have an infinite quotient, as 1e308/1e-10 does.
  return std::isfinite(*value);
}

bool ParseDateTime(std::string_view text, std::int64_t* seconds) {
  text = TrimBlanks(text);
  const char separator = DateSeparator(text);
  std::size_t pos = 0;
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, offset = 0;
  if (!ReadDigits(text, &pos, 4, &year)) return false;
  // The text may end after the year or the month, and the defaults fill the rest: "2023" is
  // January 1, "2023-07" is July 1. A separator with no digits after it fails.
  if (Expect(text, &pos, separator)) {
    if (!ReadDigits(text, &pos, 2, &month)) return false;
    if (Expect(text, &pos, separator) && !ReadDigits(text, &pos, 2, &day)) return false;
  }
  // A zone belongs to a time: "2023-07-01" is a day, "2023:07-01" nothing.
  if (Expect(text, &pos, 'T') || Expect(text, &pos, ' ')) {
    if (!ReadDigits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') || !ReadDigits(text, &pos, 2, &minute)) {
      return false;
    }
    if (Expect(text, &pos, ':') && !ReadDigits(text, &pos, 2, &second)) return false;
    // A fraction is skipped, not rounded, since the result counts whole seconds.
    if (Expect(text, &pos, '.') || Expect(text, &pos, ',')) {
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    // Some writers put a blank before the zone: "2022-06-14 13:53:15 +0000".
    if (pos + 1 < text.size() && text[pos] == ' ' && (text[pos + 1] == '+' || text[pos + 1] == '-')) ++pos;
    // The offset is subtracted below because a zone east of UTC is ahead of it: 12:30 at +02:00 is
    // 10:30 UTC.
    if (!ReadZone(text, &pos, &offset)) return false;
  } else if (pos != text.size()) {
    return false;
  }
  // ReadDigits takes any digits, so ranges are checked here, before the date is converted. Month 0
  // is refused; hour 24 stands for the midnight that ends the day, and second 60 for a leap
  // second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) return false;
  *seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
             hour * 3600 + minute * 60 + second - offset;
  return true;
}

// Up to three fields split by ':' (hours, minutes, seconds), the last one
// with a fraction; or one number of seconds, decimal or rational.
bool ParseDuration(std::string_view text, double* seconds) {
  text = TrimBlanks(text);
  if (text.find(':') == std::string_view::npos) return ParseNumber(text, seconds) && *seconds >= 0;
  double total = 0;
  int fields = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    double value = 0;
    const bool last = colon == std::string_view::npos;
    // ReadDecimal would take a sign, so the first character must be a digit; this also refuses an
    // empty field, as in "1:".
    if (field.empty() || !std::isdigit(static_cast<unsigned char>(field.front())) || !ReadDecimal(field, &value)) {
      return false;
    }
    // Only the last field may have a fraction, and only the first may reach 60: "90:00" is 5400
    // seconds, "1:75" is refused.
    if (++fields > 3 || (!last && value != std::floor(value)) || (fields > 1 && value >= 60)) return false;
    // "01:02:03.5" goes from 1 to 62 to 3723.5.
    total = total * 60 + value;
    if (last) break;
    text.remove_prefix(colon + 1);
  }
  *seconds = total;
  return true;
}

bool ParseBoolean(std::string_view text, bool* value) {
  struct Word {
    const char* text;
    bool value;
  };
  static const Word kWords[] = {{"yes", true}, {"true", true}, {"on", true},
                                {"no", false}, {"false", false}, {"off", false}};
  text = TrimBlanks(text);
  for (const Word& word : kWords) {
    // The lengths are compared first because a string_view has no terminating zero, and so that a
    // mere beginning such as "tr" does not match.
    if (text.size() == std::strlen(word.text) && strncasecmp(text.data(), word.text, text.size()) == 0) {
      *value = word.value;
      return true;
    }
  }
  // Any other text must be a non-negative integer, of which only bit 0 counts: 25 is true, 24 is
  // false.
  std::int64_t number = 0;
  if (!ParseInteger(text, &number) || number < 0) return false;
  *value = (number & 1) != 0;
  return true;
}

}  // namespace zoltce_plugin
