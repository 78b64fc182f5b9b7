#include "text/convert.h"

#include <errno.h>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>

#include "support/utf8.h"

namespace zoltce_plugin_text {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

class Iconv {
 public:
  explicit Iconv(const std::string& charset) : cd_(iconv_open("UTF-8", charset.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Strict: fails at the first invalid sequence; otherwise each invalid byte
  // becomes U+FFFD.
  bool Convert(std::string_view bytes, bool strict, std::string* out) {
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::array<char, 16384> buffer;
    while (inLeft > 0) {
      char* outPtr = buffer.data();
      std::size_t outLeft = buffer.size();
      const std::size_t converted = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      const int err = errno;
      out->append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
      if (converted != static_cast<std::size_t>(-1) || err == E2BIG) continue;
      if (err == EINVAL) break;
      if (err != EILSEQ || strict) return false;
      *out += kReplacement;
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return FinishState(strict, out);
  }

 private:
  // A stateful set (ISO-2022-JP) may owe a reset; nothing for the others.
  bool FinishState(bool strict, std::string* out) {
    std::array<char, 64> buffer;
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1) && strict) return false;
    out->append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
    return true;
  }

  iconv_t cd_;
};

struct IcuConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

bool IsConversionError(UErrorCode err) {
  return err == U_INVALID_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND || err == U_ILLEGAL_ESCAPE_SEQUENCE ||
         err == U_UNSUPPORTED_ESCAPE_SEQUENCE;
}

bool AppendAsUTF8(const UChar* units, int32_t count, std::string* out) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, units, count, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  const std::size_t start = out->size();
  out->resize(start + static_cast<std::size_t>(length));
  err = U_ZERO_ERROR;
  u_strToUTF8(&(*out)[start], length, nullptr, units, count, &err);
  return U_SUCCESS(err);
}

// ICU stops after each invalid sequence; lenient conversion goes on past it.
bool ConvertWithIcu(std::string_view bytes, const std::string& charset, bool strict, std::string* out) {
  UErrorCode err = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, IcuConverterCloser> converter(ucnv_open(charset.c_str(), &err));
  if (U_FAILURE(err)) return false;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return false;
  const char* source = bytes.data();
  const char* const sourceEnd = source + bytes.size();
  std::array<UChar, 8192> buffer;
  while (true) {
    UChar* target = buffer.data();
    err = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, sourceEnd, nullptr, true, &err);
    if (!AppendAsUTF8(buffer.data(), static_cast<int32_t>(target - buffer.data()), out)) return false;
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (err == U_TRUNCATED_CHAR_FOUND || U_SUCCESS(err)) return true;
    if (!IsConversionError(err) || strict) return false;
    *out += kReplacement;
  }
}

// Sets that ICU converts although glibc has them: glibc's CP1255 composes
// Hebrew letters and points into presentation forms, which neither match
// the letters a search is typed with nor survive normalisation.
const char* const kIcuCharsets[] = {"CP1255"};

bool IsIcuCharset(const std::string& charset) {
  return std::find(std::begin(kIcuCharsets), std::end(kIcuCharsets), charset) != std::end(kIcuCharsets);
}

bool ConvertWithIconv(std::string_view bytes, const std::string& charset, bool strict, std::string* out) {
  Iconv iconv(charset);
  return iconv.ok() ? iconv.Convert(bytes, strict, out) : ConvertWithIcu(bytes, charset, strict, out);
}

// `bytes` without a character cut off at their end.
std::string_view WithoutCutCharacter(std::string_view bytes) {
  const std::size_t valid = zoltce_plugin::ValidUTF8Prefix(bytes);
  return valid < bytes.size() && IsCutUtf8Character(bytes.substr(valid)) ? bytes.substr(0, valid) : bytes;
}

// UTF-8 needs no converter (and glibc's lets sequences beyond U+10FFFF pass).
bool ConvertUtf8(std::string_view bytes, bool strict, std::string* out) {
  const std::string_view whole = WithoutCutCharacter(bytes);
  if (zoltce_plugin::IsValidUTF8(whole)) {
    out->assign(whole);
    return true;
  }
  if (strict) return false;
  zoltce_plugin::AppendSanitizedUTF8(*out, whole);
  return true;
}

bool Convert(std::string_view bytes, const std::string& charset, bool strict, std::string* out) {
  std::string text;
  const bool converted = charset == "UTF-8"        ? ConvertUtf8(bytes, strict, &text)
                         : IsIcuCharset(charset) ? ConvertWithIcu(bytes, charset, strict, &text)
                                                 : ConvertWithIconv(bytes, charset, strict, &text);
  if (!converted) return false;
  out->swap(text);
  return true;
}

// Decodes the UTF-8 sequence at `s[*pos]` (known to be valid).
char32_t NextCodePoint(std::string_view s, std::size_t* pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(*pos);
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length && *pos + i < s.size(); ++i) c = (c << 6) | (byte(*pos + i) & 0x3F);
  *pos += length;
  return c;
}

// Controls other than white space may be in a text, but seldom: one, or one
// in this many characters.
constexpr std::size_t kCharactersPerControl = 50;

bool IsOddControl(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1B) || c == 0x7F;
}

// Characters that no text in any set holds: C1 controls (which only
// ISO-8859 readings of Windows punctuation give), private-use and unassigned
// code points, noncharacters, and U+FFFD.
bool IsForeignToText(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || c == 0xFFFD;
}

}  // namespace

bool ConvertStrict(std::string_view bytes, const std::string& charset, std::string* out) {
  std::string text;
  if (!Convert(bytes, charset, true, &text) || !IsText(text)) return false;
  out->swap(text);
  return true;
}

bool ConvertLenient(std::string_view bytes, const std::string& charset, std::string* out) {
  return Convert(bytes, charset, false, out);
}

bool IsCutUtf8Character(std::string_view rest) {
  const unsigned char lead = static_cast<unsigned char>(rest.front());
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  return rest.size() < 4 && lead >= 0xC2 && lead <= 0xF4 && std::all_of(rest.begin() + 1, rest.end(), continuation);
}

std::size_t CountForeign(std::string_view utf8) {
  std::size_t foreign = 0;
  for (std::size_t pos = 0; pos < utf8.size();) foreign += IsForeignToText(NextCodePoint(utf8, &pos));
  return foreign;
}

bool IsText(std::string_view utf8) {
  std::size_t characters = 0, controls = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++characters) {
    const char32_t c = NextCodePoint(utf8, &pos);
    if (IsForeignToText(c)) return false;
    controls += IsOddControl(c);
  }
  return controls <= 1 + characters / kCharactersPerControl;
}

}  // namespace zoltce_plugin_text
