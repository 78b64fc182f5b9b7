// The e-book plug-in through a real Parser: books the project made against
// their expected fields, hostile books made here (cut, random, damaged,
// declaring entities, past each bound), and the books Debian ships against
// an independent reader of their package documents.

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

const char kPython[] = "/usr/bin/python3";

std::string Container(const std::string& padding = "") {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>" +
         padding +
         "<rootfile full-path=\"OPS/book.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>";
}

std::string Package(const std::string& doctype, const std::string& title, const std::string& manifest,
                    const std::string& spine) {
  return "<?xml version=\"1.0\"?>" + doctype +
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
         title + "</dc:title><dc:creator>Ada Byron</dc:creator></metadata><manifest>" + manifest +
         "</manifest><spine>" + spine + "</spine></package>";
}

std::string Item(const std::string& id) {
  return "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
}

std::string ItemRef(const std::string& id) { return "<itemref idref=\"" + id + "\"/>"; }

std::string Chapter(const std::string& doctype, const std::string& body) {
  return "<?xml version=\"1.0\"?>" + doctype + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + body +
         "</body></html>";
}

// A book of two chapters, "one" and "two", with the text given.
Parts TwoChapters(const std::string& one, const std::string& two) {
  return {{"META-INF/container.xml", Container()},
          {"OPS/book.opf", Package("", "Two", Item("one") + Item("two"), ItemRef("one") + ItemRef("two"))},
          {"OPS/one.xhtml", Chapter("", "<p>" + one + "</p>")},
          {"OPS/two.xhtml", Chapter("", "<p>" + two + "</p>")}};
}

class EbookPluginTest : public PluginTest {
 protected:
  // The parts deflated in order, then `fillers` empty entries.
  std::string WriteEpub(const std::string& name, const Parts& parts, std::size_t fillers = 0) {
    const std::string path = dir_.Child(name);
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) throw std::runtime_error("zip_open " + path);
    for (const auto& [part, content] : parts) {
      const zip_int64_t index =
          zip_file_add(zip, part.c_str(), zip_source_buffer(zip, content.data(), content.size(), 0), ZIP_FL_ENC_UTF_8);
      if (index < 0) throw std::runtime_error("zip_file_add " + part);
      zip_set_file_compression(zip, index, ZIP_CM_DEFLATE, 1);
    }
    // Stored: a compressor set up for each would cost more than the rest.
    for (std::size_t i = 0; i < fillers; ++i) {
      const std::string filler = "fill/" + std::to_string(i);
      const zip_int64_t index = zip_file_add(zip, filler.c_str(), zip_source_buffer(zip, nullptr, 0, 0), 0);
      if (index < 0) throw std::runtime_error("zip_file_add " + filler);
      zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close " + path);
    return path;
  }

  ParseOutcome ParseFixture(const std::string& name, const Json::Value& cfg = Json::Value()) {
    return Parse(SourcePath("tests/data/plugins/ebook/" + name), cfg);
  }
};

bool Logged(const ParseOutcome& outcome, const std::string& format) {
  return std::find(outcome.formats.begin(), outcome.formats.end(), format) != outcome.formats.end();
}

// A book cut short has lost its central directory: refused, with the
// common fields and nothing of the book.
TEST_F(EbookPluginTest, TruncatedBooksFailCleanly) {
  for (const char* fixture : {"lighthouse.epub", "library.epub"}) {
    const std::string source = SourcePath(std::string("tests/data/plugins/ebook/") + fixture);
    const std::size_t size = ReadFile(source).size();
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{30}, size / 2, size - 1}) {
      SCOPED_TRACE(std::string(fixture) + " cut at " + std::to_string(bytes));
      const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, "cut.epub"));
      EXPECT_TRUE(outcome.PluginFailed());
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
    }
  }
}

TEST_F(EbookPluginTest, RandomBytesFailCleanly) { ExpectRandomBytesFailCleanly({"random.epub"}); }

// A zip that is no book: no container, one naming a part that is not
// there, or a part that is no package document.
TEST_F(EbookPluginTest, ArchivesThatAreNoBooksFail) {
  struct Case {
    const char* name;
    Parts parts;
    const char* logged;
  };
  const Case cases[] = {
      {"no container",
       {{"mimetype", "application/epub+zip"}, {"OPS/book.opf", Package("", "Orphan", "", "")}},
       "Not an e-book, path=%s"},
      {"no package document", {{"META-INF/container.xml", Container()}}, "Not an e-book, path=%s"},
      {"another document",
       {{"META-INF/container.xml", Container()},
        {"OPS/book.opf", "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></metadata>"}},
       "Damaged e-book, path=%s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(WriteEpub("nobook.epub", c.parts));
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_TRUE(Logged(outcome, c.logged));
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
  }
}

// A spine of chapters the archive lacks is one line in the log, however
// long, and the chapters that are there are read.
TEST_F(EbookPluginTest, MissingChaptersAreLoggedOnce) {
  std::string manifest = Item("one");
  std::string spine = ItemRef("one");
  for (int i = 0; i < 1000; ++i) {
    manifest += Item("gone" + std::to_string(i));
    spine += ItemRef("gone" + std::to_string(i));
  }
  const ParseOutcome outcome =
      Parse(WriteEpub("gaps.epub", {{"META-INF/container.xml", Container()},
                                    {"OPS/book.opf", Package("", "Gaps", manifest, spine)},
                                    {"OPS/one.xhtml", Chapter("", "<p>here</p>")}}));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], "here");
  EXPECT_EQ(std::count(outcome.formats.begin(), outcome.formats.end(), "Chapters missing, path=%s, count=%d"), 1);
}

// The second chapter's compressed bytes damaged: the failure is reported,
// the metadata and the first chapter's text stay.
TEST_F(EbookPluginTest, DamagedChapterKeepsWhatWasRead) {
  std::string words;
  for (int i = 0; i < 4000; ++i) words += "word" + std::to_string(i * 7919 % 10007) + " ";
  std::string bytes = ReadFile(WriteEpub("whole.epub", TwoChapters("First chapter.", words)));
  const std::size_t header = bytes.find("OPS/two.xhtml") - 30;  // the first mention is the local header
  auto field16 = [&](std::size_t at) {
    return std::size_t(std::uint8_t(bytes[at])) | std::uint8_t(bytes[at + 1]) << 8;
  };
  const std::size_t compressed = field16(header + 18) | field16(header + 20) << 16;
  const std::size_t data = header + 30 + field16(header + 26) + field16(header + 28);
  for (std::size_t i = compressed / 2; i < compressed / 2 + 16; ++i) {
    bytes[data + i] = static_cast<char>(~bytes[data + i]);
  }

  const ParseOutcome outcome = Parse(dir_.WriteFile("damaged.epub", bytes));
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, "Damaged e-book, path=%s"));
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Two");
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_EQ(text.rfind("First chapter.\n", 0), 0u) << text.substr(0, 40);
}

// The package's documents never carry a document type declaration: one
// that does is refused before any entity is expanded or fetched. Chapters
// may (XHTML 1.1 has one); their entities are never expanded either.
TEST_F(EbookPluginTest, DeclaredEntitiesAreNeverExpanded) {
  const std::string secret = dir_.WriteFile("secret.txt", "TOPSECRET");
  const std::string external = "<!DOCTYPE package [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>";
  const std::string laughs = BillionLaughsDoctype("package");
  struct Case {
    const char* name;
    Parts parts;
    bool fails;
  };
  const Case cases[] = {
      {"external entity in the package document",
       {{"META-INF/container.xml", Container()},
        {"OPS/book.opf", Package(external, "Title &xxe;", Item("one"), ItemRef("one"))},
        {"OPS/one.xhtml", Chapter("", "<p>text</p>")}},
       true},
      {"billion laughs in the package document",
       {{"META-INF/container.xml", Container()},
        {"OPS/book.opf", Package(laughs, "Title &lol9;", Item("one"), ItemRef("one"))},
        {"OPS/one.xhtml", Chapter("", "<p>text</p>")}},
       true},
      {"entities in a chapter",
       {{"META-INF/container.xml", Container()},
        {"OPS/book.opf", Package("", "Title", Item("one") + Item("two"), ItemRef("one") + ItemRef("two"))},
        {"OPS/one.xhtml", Chapter(external, "<p>before &xxe; after</p>")},
        {"OPS/two.xhtml", Chapter(BillionLaughsDoctype("html"), "<p>&lol9; second</p>")}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(WriteEpub("hostile.epub", c.parts));
    const std::string json = CE::toString(outcome.out);
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_EQ(json.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(json.find("lollol"), std::string::npos);
    if (c.fails) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
    } else {
      EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], "before after\nsecond");
    }
  }
}

// Only encryption for a reader's key hides the text: obfuscated fonts do
// not, and an encryption list that cannot be read is taken as encryption.
TEST_F(EbookPluginTest, EncryptionListDecidesWhetherTextIsRead) {
  const std::string head = "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                           "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">";
  auto entry = [](const std::string& algorithm, const std::string& uri) {
    return "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"" + algorithm +
           "\"/><enc:CipherData><enc:CipherReference URI=\"" + uri + "\"/></enc:CipherData></enc:EncryptedData>";
  };
  const std::string font = entry("http://www.idpf.org/2008/embedding", "OPS/font.otf");
  const std::string aes = entry("http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OPS/two.xhtml");
  struct Case {
    const char* name;
    std::string list;
    bool encrypted;
  };
  const Case cases[] = {
      {"obfuscated font", head + font + "</encryption>", false},
      {"font and a chapter", head + font + aes + "</encryption>", true},
      {"damaged list", head + font + "<enc:Encrypt", true},
      {"list with a document type", "<!DOCTYPE encryption>" + head + font + "</encryption>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts = TwoChapters("one", "two");
    parts.emplace_back("META-INF/encryption.xml", c.list);
    const ParseOutcome outcome = Parse(WriteEpub("listed.epub", parts));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Two");
    EXPECT_EQ(outcome.out[CE::MD_SECURITY_METHOD], c.encrypted ? "Encrypted" : "None");
    const Json::Value text = c.encrypted ? Json::Value() : Json::Value("one\ntwo");
    EXPECT_EQ(outcome.out.get(CE::MD_TEXT_CONTENT, Json::Value()), text);
  }
}

// An archive with more entries than a plain zip can count is refused
// before any part is read; one at the bound is a book.
TEST_F(EbookPluginTest, EntryCountIsBounded) {
  const Parts parts = TwoChapters("one", "two");
  const std::size_t bound = 65535;
  for (const std::size_t entries : {bound, bound + 1}) {
    SCOPED_TRACE(std::to_string(entries) + " entries");
    const ParseOutcome outcome = Parse(WriteEpub("crowded.epub", parts, entries - parts.size()));
    const bool refused = entries > bound;
    EXPECT_EQ(outcome.PluginFailed(), refused);
    EXPECT_EQ(Logged(outcome, "Too many entries for an e-book, path=%s"), refused);
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), !refused);
  }
}

// A container of more than 64 KiB is no container; one just below is read.
TEST_F(EbookPluginTest, ContainerSizeIsBounded) {
  for (const std::size_t padding : {std::size_t{60} << 10, std::size_t{64} << 10}) {
    SCOPED_TRACE(std::to_string(padding) + " bytes of padding");
    Parts parts = TwoChapters("one", "two");
    parts[0].second = Container(std::string(padding, ' '));
    const ParseOutcome outcome = Parse(WriteEpub("padded.epub", parts));
    const bool refused = padding == std::size_t{64} << 10;
    EXPECT_EQ(outcome.PluginFailed(), refused);
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), !refused);
  }
}

// Items past the 65535th of the manifest are not looked at: a chapter
// listed after them is not found.
TEST_F(EbookPluginTest, ManifestItemsAreBounded) {
  std::string fillers;
  for (int i = 0; i < 65535; ++i) fillers += "<item id=\"f" + std::to_string(i) + "\" href=\"f\" media-type=\"a\"/>";
  for (const bool chapterFirst : {true, false}) {
    SCOPED_TRACE(chapterFirst ? "chapter first" : "chapter last");
    const std::string manifest = chapterFirst ? Item("one") + fillers : fillers + Item("one");
    const ParseOutcome outcome = Parse(WriteEpub(
        "listed.epub", {{"META-INF/container.xml", Container()},
                        {"OPS/book.opf", Package("", "Many items", manifest, ItemRef("one"))},
                        {"OPS/one.xhtml", Chapter("", "<p>found</p>")}}));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Many items");
    EXPECT_EQ(outcome.out.get(CE::MD_TEXT_CONTENT, Json::Value()), chapterFirst ? Json::Value("found") : Json::Value());
  }
}

// Ten thousand chapters are read; the one after them is not.
TEST_F(EbookPluginTest, ChaptersAreBounded) {
  const ParseOutcome outcome = ParseFixture("many-chapters.epub");
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_TRUE(outcome.out[CE::MD_TEXT_CONTENT] == Repeat("p\n", 9999) + "p");
}

// 80 MiB of blanks in two chapters, a few hundred bytes packed: past the
// budget of the default text limit, so the chapter after them is never
// reached. The largest text limit buys a budget that reads them through.
TEST_F(EbookPluginTest, InflateBudgetStopsAZipBomb) {
  const ParseOutcome stopped = ParseFixture("bomb.epub");
  EXPECT_FALSE(stopped.PluginFailed());
  EXPECT_TRUE(Logged(stopped, "Inflate budget spent, path=%s"));
  EXPECT_EQ(stopped.out[CE::MD_TEXT_CONTENT], "Before the bomb.");

  Json::Value cfg;
  cfg["text_limit"] = 16 << 20;
  const ParseOutcome read = ParseFixture("bomb.epub", cfg);
  EXPECT_FALSE(read.PluginFailed());
  EXPECT_FALSE(Logged(read, "Inflate budget spent, path=%s"));
  EXPECT_EQ(read.out[CE::MD_TEXT_CONTENT], "Before the bomb.\nAfter the bomb.");
}

// The e-books Debian ships, in as many languages as it has: title and
// authors as Python's zipfile and xml.etree read them from the package
// document, and text from the chapters.
TEST_F(EbookPluginTest, ShippedBooksAgreeWithAnIndependentReader) {
  std::vector<std::string> books;
  std::error_code error;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share", options, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".epub" && it->is_regular_file(error)) books.push_back(it->path());
  }
  if (books.empty()) GTEST_SKIP() << "no e-book below /usr/share (live-manual-epub ships some)";
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  for (const std::string& book : books) {
    SCOPED_TRACE(book);
    const ToolRun reader = RunTool(kPython, {SourcePath("tests/epub_opf.py"), book});
    ASSERT_EQ(reader.status, 0) << reader.err;
    Json::Value expected;
    ASSERT_TRUE(CE::fromString(expected, reader.out)) << reader.out;
    std::vector<std::string> authors;
    for (const Json::Value& author : expected["authors"]) authors.push_back(author.asString());
    std::string joined;
    for (const std::string& author : authors) joined += (joined.empty() ? "" : ", ") + author;

    const ParseOutcome outcome = Parse(book);
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_TITLE], expected["title"]);
    EXPECT_EQ(outcome.out[CE::MD_AUTHORS].asString(), joined);
    EXPECT_FALSE(outcome.out[CE::MD_TEXT_CONTENT].asString().empty());
  }
}

}  // namespace
}  // namespace zoltce_test
