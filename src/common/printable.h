#ifndef ZOLTCE_SRC_COMMON_PRINTABLE_H_
#define ZOLTCE_SRC_COMMON_PRINTABLE_H_

// Text from outside (a path asked for, a name on the command line) as it may
// stand on a terminal or in a log line. Internal: shared by the library's
// logging, the daemon and the command, never installed.

#include <string>
#include <string_view>

#include <glib.h>

namespace zoltce_internal {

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
    const gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      escape(text.substr(i, 1));
      ++i;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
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
