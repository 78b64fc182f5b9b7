#ifndef ZOLTCE_PLUGINS_TEXT_DECODE_H_
#define ZOLTCE_PLUGINS_TEXT_DECODE_H_

// Decoding plain text of unknown character set. What settles the set, in
// turn: a byte-order mark; the NUL bytes of UTF-16 or UTF-32 (never chosen
// without one of the two); valid UTF-8, or UTF-8 with a few stray bytes;
// else the detectors of the system (detect.h): uchardet's answer when it
// reads the sample strictly as text (convert.h), else the first of ICU's
// that does, the configured codepage breaking ICU's ties. A candidate that
// does not read strictly loses; only when none does, the first that reads
// the head but for a few characters wins.

#include <string>
#include <string_view>
#include <vector>

namespace zoltce_plugin_text {

// The choice is made on this many bytes of the head, from its first byte
// above ASCII when that comes later; the whole head is decoded with the
// winner.
constexpr std::size_t kDetectSampleBytes = 64 * 1024;

struct Decoded {
  std::string charset;  // as iconv (or ICU) names it
  std::string text;     // UTF-8
};

// `head` (the first bytes of a file, maybe cut inside a character) as UTF-8.
// `codepageCharsets` are the sets of the system codepage (CodepageCharsets).
// False for binary data (NUL bytes outside UTF-16/32, many control
// characters, readings that are no text) and for text that no candidate
// reads but for a few characters.
bool DecodeText(std::string_view head, const std::vector<std::string>& codepageCharsets, Decoded* out);

}  // namespace zoltce_plugin_text

#endif  // ZOLTCE_PLUGINS_TEXT_DECODE_H_
