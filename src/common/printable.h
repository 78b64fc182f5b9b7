#ifndef ZOLTCE_SRC_COMMON_PRINTABLE_H_
#define ZOLTCE_SRC_COMMON_PRINTABLE_H_

// Text from outside (a path asked for, a name on the command line) as it may
// stand on a terminal or in a log line. Internal: shared by the library's
// logging, the daemon and the command, never installed.

#include <string>
#include <string_view>

namespace zoltce_internal {

// The length of the valid UTF-8 sequence at the start of `text` (shortest
// form, no surrogates, at most U+10FFFF) and its code point; 0 when none.
inline std::size_t Utf8Sequence(std::string_view text, char32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return code = lead, 1;
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || length > text.size() || lead > 0xf4) return 0;
  code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// `text` with every byte a terminal would act on or that is not UTF-8 shown
// as \xNN: C0 controls (line ends and ESC among them), DEL, the C1 controls
// U+0080 to U+009F (each of their two bytes), and bytes of no valid UTF-8
// sequence. A backslash becomes "\\", so that an escape is never ambiguous.
// Other text, accents and CJK included, stays as it is.
inline std::string PrintableText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](std::string_view bytes) {
    for (const char c : bytes) {
      const unsigned char byte = static_cast<unsigned char>(c);
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t length = Utf8Sequence(text.substr(i), c);
    if (length == 0) {
      escape(text.substr(i, 1));
      ++i;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      escape(text.substr(i, length));
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace zoltce_internal

#endif  // ZOLTCE_SRC_COMMON_PRINTABLE_H_
