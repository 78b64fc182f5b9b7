#ifndef ZOLTCE_PLUGINS_TEXT_DECODE_H_
#define ZOLTCE_PLUGINS_TEXT_DECODE_H_

// Decoding plain text of unknown character set. The library's decoder
// follows the appliance's configured codepage, and a text in another legacy
// set than that one comes out as the wrong characters. So its reading is
// only one candidate here: every set that the plug-in knows is tried
// strictly on a sample, and the reading that looks most like text wins.

#include <string>
#include <string_view>

namespace zoltce_plugin_text {

// The choice is made on this many bytes of the head; the rest of the head is
// decoded with the winner.
constexpr std::size_t kDetectSampleBytes = 64 * 1024;

// `head` (the first bytes of a file, maybe cut inside a character) as UTF-8
// in `out`: by its byte-order mark, as UTF-16/32 by its pattern of NUL bytes,
// as UTF-8 when it is valid UTF-8, else in the best-scoring character set.
// Bytes that do not convert become U+FFFD. False for binary data (NUL bytes
// or many control characters outside UTF-16/32) and when nothing converts.
bool DecodeText(std::string_view head, std::string* out);

// How much `text` (valid UTF-8) looks like human writing: letters of one
// script per word and common CJK characters count up; controls, private-use
// and replacement characters and words of mixed scripts count down.
long TextScore(std::string_view text);

}  // namespace zoltce_plugin_text

#endif  // ZOLTCE_PLUGINS_TEXT_DECODE_H_
