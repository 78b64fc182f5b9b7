// Text of unknown encoding to UTF-8, under the system codepages: real texts
// are encoded with iconv here, decoded by the library and compared.
#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "utils/conversion_room.h"
#include "zoltce/helpers.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// Every codepage language the appliance knows.
const char* const kCodepages[] = {"enu", "fre", "ger", "ita", "spn", "cht", "chs", "jpn", "krn", "ptb", "rus",
                                  "dan", "nor", "sve", "nld", "plk", "ptg", "hun", "trk", "csy", "ara"};

// `utf8` in `charset`, converted strictly.
std::string Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) ADD_FAILURE() << "iconv_open " << charset;
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* outPtr = &out[0];
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    ADD_FAILURE() << "cannot encode in " << charset << ", errno " << errno;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// A layout whose codepage file sets `lang`; "" leaves the key out and
// nullptr the file.
class Codepage {
 public:
  explicit Codepage(const char* lang) {
    if (lang == nullptr) {
      layout_.codepageFile = dir_.Child("missing.conf");
    } else {
      const std::string line = *lang != '\0' ? std::string("codepage=") + lang + "\n" : "other=rus\n";
      layout_.codepageFile = dir_.WriteFile("zoltinfo.conf", "model=x\n" + line);
    }
  }
  const CE::HelperLayout& layout() const { return layout_; }

 private:
  zoltce_test::TempDir dir_;
  CE::HelperLayout layout_;
};

// Decodes `bytes` under the codepage `lang`; "<failed>" when it fails.
std::string Decode(const std::string& bytes, const char* lang) {
  const Codepage codepage(lang);
  std::string out = "<failed>";
  CE::GetUTF8FromBuffer(out, bytes.data(), static_cast<unsigned int>(bytes.size()), codepage.layout());
  return out;
}

struct RoundTrip {
  const char* lang;
  const char* charset;
  std::string text;
};

const std::vector<RoundTrip>& RoundTrips() {
  static const std::vector<RoundTrip> cases = {
      {"chs", "GB18030",
       "中华人民共和国成立于一九四九年。北京是中国的首都，也是全国的政治和文化中心。长江是中国最长的河流。"},
      {"cht", "BIG5", "中華民國的首都是臺北。這是一段繁體中文的文字，用來測試字元集的偵測與轉換是否正確。"},
      {"rus", "CP1251",
       "Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация южных губерний даст мощный "
       "толчок подъёму сельского хозяйства."},
      {"enu", "CP1252", "Déjà vu: the café's crème brûlée costs 5 € — a naïve façade, señor."},
      {"ger", "CP1252", "Größe, Übermaß und Äpfel: „Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich“."},
      {"plk", "CP1250", "Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig. Łódź, Gdańsk, Kraków."},
      {"csy", "CP1250", "Příliš žluťoučký kůň úpěl ďábelské ódy. Nechť již hříšné saxofony ďáblů rozezvučí síň."},
      {"hun", "CP1250", "Árvíztűrő tükörfúrógép. Öt szép szűz lány őrült írót nyúz. Egészségedre!"},
      {"trk", "CP1254", "Pijamalı hasta yağız şoföre çabucak güvendi. İstanbul, Ağrı, Iğdır."},
      {"ara", "CP1256", "هذا نص عربي قصير لاختبار تحويل الترميز إلى يونيكود."},
      {"krn", "EUC-KR", "다람쥐 헌 쳇바퀴에 타고파. 한국어 텍스트를 변환합니다."},
      {"jpn", "EUC-JP", "いろはにほへと　ちりぬるを。日本語の文章を変換します。"},
      // Enca knows no Japanese and Shift_JIS is no EUC-JP: CP932 comes next.
      {"jpn", "SHIFT_JIS", "いろはにほへと　ちりぬるを。日本語の文章を変換します。"},
      {"jpn", "CP932", "ｶﾀｶﾅとかな、そして漢字。①②③"},
  };
  return cases;
}

TEST(GetUTF8FromBuffer, DecodesEachCharsetUnderItsCodepage) {
  for (const RoundTrip& c : RoundTrips()) {
    EXPECT_EQ(Decode(Encode(c.text, c.charset), c.lang), c.text) << c.lang << " " << c.charset;
  }
}

TEST(GetUTF8FromBuffer, DecodesUnicodeUnderEveryCodepage) {
  std::vector<const char*> langs(std::begin(kCodepages), std::end(kCodepages));
  langs.push_back("");       // no key
  langs.push_back(nullptr);  // no file
  langs.push_back("xyz");    // no such row
  const std::string text = "Unicode: Привет, 你好, こんにちは, Zażółć, € — ok.";
  for (const char* lang : langs) {
    const std::string label = lang != nullptr ? lang : "<no file>";
    EXPECT_EQ(Decode(text, lang), text) << label;
    EXPECT_EQ(Decode("\xEF\xBB\xBF" + text, lang), text) << label;
    for (const char* charset : {"UTF-16LE", "UTF-16BE"}) {
      const std::string utf16 = Encode("\xEF\xBB\xBF" + text, charset);  // with its mark
      EXPECT_EQ(Decode(utf16, lang), text) << label << " " << charset;
      // An odd trailing byte is dropped, from a fresh conversion state.
      EXPECT_EQ(Decode(utf16 + 'x', lang), text) << label << " " << charset << " odd";
    }
  }
}

TEST(GetUTF8FromBuffer, ByteOrderMarkNulAndEmpty) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\xEF\xBB\xBFhello", "hello"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},  // only the mark: it stays
      {"abc\0def", "abc"},               // the text ends at its first NUL
      {std::string("\0abc", 4), ""},
  };
  for (const char* lang : {static_cast<const char*>(nullptr), "enu", "rus", "chs", "jpn"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(Decode(c.bytes, lang), c.expected) << (lang != nullptr ? lang : "<no file>") << " " << c.bytes;
    }
  }
}

TEST(GetUTF8FromBuffer, UpToThreeBytesAlwaysDecode) {
  // Without a codepage, dropping the bytes that are no UTF-8 at the end
  // leaves what comes before them.
  struct Case {
    std::string bytes;
    std::string withoutCodepage;
  };
  const std::vector<Case> cases = {
      {"\xFF", ""}, {"\xC3", ""}, {"\xE4\xB8", ""}, {"a\xE4\xB8", "a"}, {"\x80\x80\x80", ""}, {"\xFF\xFF\xFF", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes, nullptr), c.withoutCodepage) << c.bytes;
    for (const char* lang : kCodepages) EXPECT_NE(Decode(c.bytes, lang), "<failed>") << lang << " " << c.bytes;
  }
}

TEST(GetUTF8FromBuffer, FallbackFollowsTheCodepage) {
  // Western text that Enca cannot place without a language.
  const std::string text = "Cr\xE8me br\xFBl\xE9" "e, na\xEFve fa\xE7" "ade.";
  const std::string utf8 = "Crème brûlée, naïve façade.";
  EXPECT_EQ(Decode(text, "enu"), utf8);
  EXPECT_EQ(Decode(text, "fre"), utf8);
  // No codepage: UTF-8 fails and UTF-16 (little-endian without a mark) takes
  // anything of even length.
  const std::string utf16 = Encode(utf8, "UTF-16LE");
  std::string expected;
  {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    std::string room(text.size() * 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size() & ~std::size_t{1};
    char* out = &room[0];
    std::size_t outLeft = room.size();
    ASSERT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1));
    iconv_close(cd);
    expected.assign(room.data(), room.size() - outLeft);
  }
  EXPECT_EQ(Decode(text, nullptr), expected);
  EXPECT_EQ(Decode(text, "xyz"), expected);
  EXPECT_EQ(Decode(text, ""), expected);
}

TEST(GetUTF8FromBuffer, OnlySevenCharactersOfTheCodepageCount) {
  const std::string text = Encode("Съешь же ещё этих мягких французских булок, да выпей чаю.", "CP1251");
  // "rus" with more after it is no "rus": the value is read into 8 bytes.
  EXPECT_NE(Decode(text, "rusxxxxx"), Decode(text, "rus"));
  EXPECT_EQ(Decode(text, "rus"), "Съешь же ещё этих мягких французских булок, да выпей чаю.");
}

TEST(GetUTF8FromBuffer, OutputLongerThanTwiceTheInput) {
  // Each of these takes one byte in its charset and three in UTF-8.
  const std::string euros(600, '\x80');  // CP1252 "€"
  std::string utf8Euros;
  for (int i = 0; i < 600; ++i) utf8Euros += "€";
  EXPECT_EQ(Decode(euros, "enu"), utf8Euros);
  EXPECT_EQ(Decode("\x80\x80", "enu"), "€€");
  // Half-width katakana alone also read as EUC-JP; the full-width "の" is
  // no EUC-JP and sends the text on to CP932.
  std::string katakana;
  for (int i = 0; i < 100; ++i) katakana += "ｶﾀｶﾅのﾃｷｽﾄ";
  EXPECT_EQ(Decode(Encode(katakana, "SHIFT_JIS"), "jpn"), katakana);
}

// No test can convert 2 GiB; the room it would start with is checked here.
TEST(ConversionRoom, TwiceTheInputAndANulWithoutWrapping) {
  const std::pair<unsigned int, std::uint64_t> cases[] = {
      {0u, 1u}, {1u, 3u}, {0x7fffffffu, 0xffffffffu}, {0x80000000u, 0x100000001u}, {UINT_MAX, 0x1ffffffffu}};
  for (const auto& [len, room] : cases) EXPECT_EQ(CE::ConversionRoom(len), room) << len;
}

TEST(GetUTF8FromBuffer, DetectedCharsetSkipsAnInvalidByte) {
  const std::string before = "Съешь же ещё этих мягких французских булок, ";
  const std::string after = "да выпей чаю. Широкая электрификация южных губерний.";
  // 0x98 has no character in CP1251.
  const std::string bytes = Encode(before, "CP1251") + '\x98' + Encode(after, "CP1251");
  EXPECT_EQ(Decode(bytes, "rus"), before + after);
}

TEST(GetUTF8FromBuffer, FailureLeavesTheOutputAlone) {
  // Invalid as UTF-8 from its second byte and as UTF-16 from its first unit
  // (a lone low surrogate), however many bytes are dropped at the end.
  const std::string bytes("\x00\xDC\x41\x41\x41\x41\x41\x41", 8);
  const Codepage codepage(nullptr);
  std::string out = "unchanged";
  EXPECT_FALSE(CE::GetUTF8FromBuffer(out, bytes.data(), static_cast<unsigned int>(bytes.size()), codepage.layout()));
  EXPECT_EQ(out, "unchanged");
}

TEST(GetUTF8FromBuffer, ResultIsAlwaysUtf8) {
  // glibc takes these from "UTF-8" without an error and copies them out.
  const std::vector<std::string> inputs = {
      "\xF4\x90\x80\x80 after the last code point",
      "abc\xF8\x88\x80\x80\x80 five bytes",
      "\xF4\xBB\xBB\x8F=A",
  };
  std::vector<const char*> langs(std::begin(kCodepages), std::end(kCodepages));
  langs.push_back(nullptr);
  for (const std::string& input : inputs) {
    for (const char* lang : langs) {
      const std::string out = Decode(input, lang);
      EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr))
          << (lang != nullptr ? lang : "<no file>") << " " << input;
    }
  }
}

TEST(GetUTF8FromFile, ReadsAndDecodes) {
  zoltce_test::TempDir dir;
  const std::string text = "Zażółć gęślą jaźń.";
  const std::string path = dir.WriteFile("pl.txt", Encode(text, "CP1250"));
  const Codepage codepage("plk");
  std::string out;
  ASSERT_TRUE(CE::GetUTF8FromFile(out, path, codepage.layout()));
  EXPECT_EQ(out, text);

  zoltce_test::SyslogCapture log;
  out = "unchanged";
  EXPECT_FALSE(CE::GetUTF8FromFile(out, dir.Child("missing.txt"), codepage.layout()));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(log.HasFormat("GetFileContent failed, path=%s"));
}

TEST(GetUTF8FromFile, DecodesOnlyTheFirstTenMebibytes) {
  zoltce_test::TempDir dir;
  std::string content(CE::kMaxDecodedFileBytes, 'a');
  content += "TAIL";
  const std::string path = dir.WriteFile("big.txt", content);
  std::string out;
  ASSERT_TRUE(CE::GetUTF8FromFile(out, path));
  EXPECT_EQ(out.size(), CE::kMaxDecodedFileBytes);
  EXPECT_EQ(out.find("TAIL"), std::string::npos);
}

}  // namespace
