#include "support/fields.h"

#include <cctype>

#include "support/utf8.h"

namespace zoltce_plugin {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads exactly `width` digits at `text[*pos]`.
bool ReadDigits(std::string_view text, std::size_t* pos, int width, int* value) {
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

bool Expect(std::string_view text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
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
  if (*pos < text.size()) {
    Expect(text, pos, ':');
    if (!ReadDigits(text, pos, 2, &minutes)) return false;
  }
  if (hours > 23 || minutes > 59 || *pos != text.size()) return false;
  *offset = (sign == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
  return true;
}

}  // namespace

void SetString(Json::Value& out, const std::string& key, std::string_view value) {
  value = Trim(value);
  if (value.empty()) return;
  std::string clean;
  AppendSanitizedUTF8(clean, value);
  out[key] = clean;
}

void SetInteger(Json::Value& out, const std::string& key, std::int64_t value) {
  out[key] = Json::Int64(value);
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    const std::string_view trimmed = Trim(item);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined.append(trimmed.data(), trimmed.size());
  }
  return joined;
}

bool ParseW3CDateTime(std::string_view text, std::int64_t* seconds) {
  text = Trim(text);
  std::size_t pos = 0;
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, offset = 0;
  if (!ReadDigits(text, &pos, 4, &year)) return false;
  if (Expect(text, &pos, '-')) {
    if (!ReadDigits(text, &pos, 2, &month)) return false;
    if (Expect(text, &pos, '-') && !ReadDigits(text, &pos, 2, &day)) return false;
  }
  if (Expect(text, &pos, 'T') || Expect(text, &pos, ' ')) {
    if (!ReadDigits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') || !ReadDigits(text, &pos, 2, &minute)) {
      return false;
    }
    if (Expect(text, &pos, ':') && !ReadDigits(text, &pos, 2, &second)) return false;
    if (Expect(text, &pos, '.') || Expect(text, &pos, ',')) {
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
  }
  if (!ReadZone(text, &pos, &offset)) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) return false;
  *seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
             hour * 3600 + minute * 60 + second - offset;
  return true;
}

}  // namespace zoltce_plugin
