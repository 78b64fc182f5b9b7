// The markup plug-in through a real Parser: pages and feeds the project made
// against their expected fields, and hostile input made here: cut, random,
// declaring entities, and long.

#include <string>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using MarkupPluginTest = PluginTest;

// Markup cut short is still markup: what precedes the cut is taken, as a
// browser would show it. Only a file with no markup at all fails.
TEST_F(MarkupPluginTest, TruncatedMarkupGivesWhatItHolds) {
  struct Case {
    const char* sample;
    std::size_t bytes;
    bool fails;
    const char* title;  // expected, or null for none
    const char* text;   // the text begins so, or null for none
  };
  const Case cases[] = {
      {"samples/article.html", 0, true, nullptr, nullptr},
      {"samples/article.html", 100, false, "Field Notes & Findings", nullptr},
      {"samples/article.html", 720, false, "Field Notes & Findings", "Field Notes\nWe counted forty-two"},
      {"tests/data/plugins/feed.xml", 0, true, nullptr, nullptr},
      {"tests/data/plugins/feed.xml", 30, true, nullptr, nullptr},
      {"tests/data/plugins/feed.xml", 220, false, "Journal du caf\u00e9", "Journal du caf\u00e9 Marie"},
  };
  for (const Case& c : cases) {
    const std::string source = SourcePath(c.sample);
    SCOPED_TRACE(std::string(c.sample) + " cut at " + std::to_string(c.bytes));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, c.bytes, "cut" + source.substr(source.rfind('.'))));
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, Json::Value()), c.title == nullptr ? Json::Value() : Json::Value(c.title));
    if (c.text == nullptr) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
    } else {
      EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT].asString().rfind(c.text, 0), 0u) << CE::toString(outcome.out);
    }
  }
}

TEST_F(MarkupPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.html", "random.xml", "random.xhtml"});
}

// No entity that a document declares is expanded, no external subset or
// entity is loaded, in either parser; the rest of the document is read.
TEST_F(MarkupPluginTest, DeclaredEntitiesAreNeverExpanded) {
  const std::string secret = dir_.WriteFile("secret.txt", "TOPSECRET");
  const std::string secretDtd = dir_.WriteFile("secret.dtd", "<!ENTITY leak SYSTEM \"file://" + secret + "\">");
  const std::string laughs = BillionLaughsDoctype("r");
  struct Case {
    const char* name;
    std::string doctype;
    std::string reference;
  };
  const Case cases[] = {
      {"internal entity", "<!DOCTYPE r [<!ENTITY inner \"EXPANDED\">]>", "&inner;"},
      {"external entity", "<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>", "&xxe;"},
      {"external subset", "<!DOCTYPE r SYSTEM \"file://" + secretDtd + "\">", "&leak;"},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secretDtd + "\"> %p;]>", "&leak;"},
      {"billion laughs", laughs, "&lol9;"},
  };
  for (const char* ext : {"xml", "xhtml", "html"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in ." + ext);
      const std::string path = dir_.WriteFile(
          std::string("hostile.") + ext, "<?xml version=\"1.0\"?>" + c.doctype + "<r><title>T " + c.reference +
                                             "</title><p>before " + c.reference + " after</p></r>");
      const ParseOutcome outcome = Parse(path);
      const std::string json = CE::toString(outcome.out);
      EXPECT_EQ(json.find("TOPSECRET"), std::string::npos);
      EXPECT_EQ(json.find("EXPANDED"), std::string::npos);
      EXPECT_EQ(json.find("lollol"), std::string::npos);
      EXPECT_NE(outcome.out[CE::MD_TEXT_CONTENT].asString().find("before"), std::string::npos);
      EXPECT_NE(outcome.out[CE::MD_TEXT_CONTENT].asString().find("after"), std::string::npos);
    }
  }
}

// NUL bytes mark binary files, but not UTF-16 text.
TEST_F(MarkupPluginTest, Utf16PageWithByteOrderMark) {
  const std::string page = "<html lang=\"de\"><head><title>Gr\xFC\xDF" "e</title></head><body><p>Hallo</p></body></html>";
  std::string utf16 = "\xFF\xFE";
  for (const char c : page) {
    utf16 += c;
    utf16 += '\0';
  }
  const ParseOutcome outcome = Parse(dir_.WriteFile("utf16.html", utf16));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Gr\u00fc\u00dfe");
  EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], "Hallo");
}

// A long page is parsed only until the text is complete.
TEST_F(MarkupPluginTest, LongPageStopsAtTheTextLimit) {
  std::string page = "<html><head><title>Long</title></head><body>";
  for (int i = 1; i <= 100000; ++i) page += "<p>Paragraph " + std::to_string(i) + "</p>\n";
  page += "</body></html>";
  Json::Value cfg;
  cfg["text_limit"] = 1000;
  const ParseOutcome outcome = Parse(dir_.WriteFile("long.html", page), cfg);
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_EQ(text.size(), 1000u);
  EXPECT_EQ(text.rfind("Paragraph 1\nParagraph 2\n", 0), 0u);
  EXPECT_EQ(text.find("Paragraph 100000"), std::string::npos);
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Long");
}

// One text run of 11 MB, in either parser: the text before it and the run
// up to the limit, cut on a character boundary; the properties stay.
TEST_F(MarkupPluginTest, LongTextRunIsCutAtTheLimit) {
  const std::string euro = "\u20ac";
  const std::string page = "<html lang=\"fr\"><head><meta charset=\"utf-8\"/><title>Long run</title><meta name=\"author\" content=\"Ann\"/>"
                           "</head><body><p>start</p><p>" +
                           Repeat(euro, (std::size_t{11} << 20) / euro.size()) + "</p><p>end</p></body></html>";
  const std::string expected = "start\n" + Repeat(euro, (zoltce_plugin::kDefaultTextLimit - 6) / euro.size());
  for (const char* name : {"long.html", "long.xhtml"}) {
    SCOPED_TRACE(name);
    const ParseOutcome outcome = Parse(dir_.WriteFile(name, page));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Long run");
    EXPECT_EQ(outcome.out[CE::MD_AUTHORS], "Ann");
    EXPECT_EQ(outcome.out[CE::MD_LANGUAGES], "fr");
    const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << text.substr(0, 40);
  }
}

// Nesting far deeper than any document stops the parse there; what came
// before stays.
TEST_F(MarkupPluginTest, DeepNestingStopsTheParse) {
  std::string page = "<html><body><p>top</p>";
  for (int i = 0; i < 100000; ++i) page += "<div>";
  page += "deep</body></html>";
  const ParseOutcome outcome = Parse(dir_.WriteFile("deep.html", page));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], "top");
}

// An SVG drawing's size: width and height in absolute units at 96 pixels
// an inch, else the viewBox's; relative, broken or absurd lengths give none.
TEST_F(MarkupPluginTest, SvgSizeFromItsRoot) {
  struct Case {
    const char* attributes;
    int width, height;  // 0: no size
  };
  const Case cases[] = {
      {"width=\"300\" height=\"150\"", 300, 150},
      {"width=\"1in\" height=\"72pt\"", 96, 96},
      {"width=\" 2.54cm \" height=\"10mm\" viewBox=\"0 0 5 5\"", 96, 38},
      {"width=\"100%\" height=\"50%\" viewBox=\"-10 -10 320,200\"", 320, 200},
      {"height=\"2em\" viewBox=\"0 0 64 48\"", 64, 48},
      {"width=\"100%\" viewBox=\"0 0 64\"", 0, 0},
      {"width=\"-5\" height=\"5\"", 0, 0},
      {"width=\"1e300\" height=\"1e300\"", 0, 0},
      {"viewBox=\"0 0 nan 5\"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string svg =
        std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + c.attributes + "><title>T</title></svg>";
    const ParseOutcome outcome = Parse(dir_.WriteFile("drawing.svg", svg));
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "T");
    if (c.width == 0) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_PIXEL_WIDTH)) << CE::toString(outcome.out);
      EXPECT_FALSE(outcome.out.isMember(CE::MD_PIXEL_COUNT));
    } else {
      EXPECT_EQ(outcome.out[CE::MD_PIXEL_WIDTH], c.width);
      EXPECT_EQ(outcome.out[CE::MD_PIXEL_HEIGHT], c.height);
      EXPECT_EQ(outcome.out[CE::MD_PIXEL_COUNT], c.width * c.height);
    }
  }
}

}  // namespace
}  // namespace zoltce_test
