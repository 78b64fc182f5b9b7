/*
 * Rewrites the base64 encoded words of mail headers as Q encoded words. RepairEncodedWords passes
 * each raw value through QuotedWords, which scans it left to right; at each "=?" ReadBase64Word
 * accepts a whole word or refuses, and AppendQuoted writes an accepted one anew. The text between
 * is copied as it stands, so a value without such words comes out equal and its header is not set.
 */
#include "mail/mail_words.h"

#include <string>

namespace zoltce_mail {

namespace {

constexpr std::string_view kWordStart = "=?";
constexpr std::string_view kWordEnd = "?=";
// A charset name, with an RFC 2231 language, is no longer than this.
constexpr std::size_t kMaxCharsetBytes = 64;

// Both views point into the scanned value and must not outlive it.
struct Base64Word {
  std::string_view charset;
  std::string_view text;
  std::size_t end;  // just past its "?="
};

bool IsBase64(char c) {
  return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
}

bool AllOf(std::string_view text, bool (*test)(char)) {
  for (const char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

// Bytes from 0x80 up fail whether char is signed (negative) or not (above 0x7F).
bool IsCharsetByte(char c) { return c > ' ' && c < 0x7F && c != '?'; }

// The base64 encoded word that begins at `at` (at its "=?"), if one does.
bool ReadBase64Word(std::string_view value, std::size_t at, Base64Word* word) {
  const std::size_t charsetStart = at + kWordStart.size();
  const std::size_t charsetEnd = value.find('?', charsetStart);
  // The last test keeps the two index reads below within the value.
  if (charsetEnd == std::string_view::npos || charsetEnd == charsetStart ||
      charsetEnd - charsetStart > kMaxCharsetBytes || charsetEnd + 2 >= value.size()) {
    return false;
  }
  if ((value[charsetEnd + 1] != 'B' && value[charsetEnd + 1] != 'b') || value[charsetEnd + 2] != '?') return false;
  const std::size_t textStart = charsetEnd + 3;
  const std::size_t textEnd = value.find(kWordEnd, textStart);
  if (textEnd == std::string_view::npos || textEnd == textStart) return false;
  word->charset = value.substr(charsetStart, charsetEnd - charsetStart);
  word->text = value.substr(textStart, textEnd - textStart);
  word->end = textEnd + kWordEnd.size();
  // The word is filled in before this check, so its fields count only when the result is true.
  return AllOf(word->charset, IsCharsetByte) && AllOf(word->text, IsBase64);
}

void AppendQuoted(std::string& out, const Base64Word& word) {
  static const char kHex[] = "0123456789ABCDEF";
  // The view has no terminating NUL, which g_base64_decode needs, hence the copy.
  const std::string text(word.text);
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  out.append(kWordStart);
  out.append(word.charset);
  out.append("?Q?");
  // Escaping every byte leaves no blank, '?' or '_' to treat apart: "SGk=" gives "=48=69".
  for (gsize i = 0; i < length; ++i) {
    out.push_back('=');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  out.append(kWordEnd);
  g_free(bytes);
}

}  // namespace

std::string QuotedWords(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = value.find(kWordStart); at != std::string_view::npos; at = value.find(kWordStart, pos)) {
    Base64Word word;
    if (ReadBase64Word(value, at, &word)) {
      out.append(value.substr(pos, at - pos));
      AppendQuoted(out, word);
      pos = word.end;
    } else {
      // Only the "=?" is passed over, so a word that starts right behind it is still found:
      // "=?=?UTF-8?B?QQ==?=" gives "=?=?UTF-8?Q?=41?=".
      out.append(value.substr(pos, at + kWordStart.size() - pos));
      pos = at + kWordStart.size();
    }
  }
  out.append(value.substr(pos));
  return out;
}

void RepairEncodedWords(GMimeHeaderList* headers) {
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr) continue;
    const std::string quoted = QuotedWords(raw);
    if (quoted != raw) g_mime_header_set_raw_value(header, quoted.c_str());
  }
}

}  // namespace zoltce_mail
