#include "support/utf8.h"

namespace zoltce_plugin {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence at the start of `text`, or 0 when none is.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char min2 = 0x80, max2 = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min2 = 0xA0;  // overlong
    if (lead == 0xED) max2 = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min2 = 0x90;  // overlong
    if (lead == 0xF4) max2 = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < min2 || byte(1) > max2) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

}  // namespace

std::size_t ValidUTF8Prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = SequenceLength(text.substr(pos));
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

void AppendSanitizedUTF8(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t valid = ValidUTF8Prefix(text);
    out.append(text.data(), valid);
    text.remove_prefix(valid);
    if (text.empty()) break;
    out.append(kReplacement);
    // Skip the bad lead byte and any continuation bytes that belonged to it.
    std::size_t skip = 1;
    while (skip < text.size() && skip < 4 && IsContinuation(static_cast<unsigned char>(text[skip]))) ++skip;
    text.remove_prefix(skip);
  }
}

std::size_t UTF8Boundary(std::string_view text, std::size_t max) {
  if (max >= text.size()) return text.size();
  std::size_t cut = max;
  while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

}  // namespace zoltce_plugin
