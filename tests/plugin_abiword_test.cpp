// The AbiWord plug-in through a real Parser: the fixtures of
// samples/make_page_samples.py against their expected fields and, with the
// templates Debian ships, against Python's xml.etree; documents cut short,
// random bytes, document type declarations the reader must refuse, and one
// test per bound.

#include <unistd.h>

#include <glob.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abiword/bounds.h"
#include "plugin_expect.h"
#include "run_tool.h"
#include "support/known_doctype.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kPython[] = "/usr/bin/python3";
const char kReport[] = "tests/data/plugins/abw/report.abw";

const char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char kDoctype[] =
    "<!DOCTYPE abiword PUBLIC \"-//ABISOURCE//DTD AWML 1.0 Strict//EN\" \"http://www.abisource.com/awml.dtd\">\n";
const char kRoot[] = "<abiword xmlns=\"http://www.abisource.com/awml.dtd\" xml:space=\"preserve\">";

// A document of `metadata` entries and `body` after the prolog `prolog`.
std::string Document(const std::string& prolog, const std::string& metadata, const std::string& body) {
  return prolog + kRoot + "<metadata>" + metadata + "</metadata>" + body + "</abiword>\n";
}

std::string Standard(const std::string& metadata, const std::string& body) {
  return Document(std::string(kProlog) + kDoctype, metadata, body);
}

const char kTitle[] = "<m key=\"dc.title\">Minutes</m>";
const char kSection[] = "<section><p>The board met.</p></section>";

bool Logged(const ParseOutcome& outcome, const std::string& format) {
  return std::find(outcome.formats.begin(), outcome.formats.end(), format) != outcome.formats.end();
}

std::string Text(const ParseOutcome& outcome) { return outcome.out.get(CE::MD_TEXT_CONTENT, "").asString(); }

class AbiwordPluginTest : public PluginTest {
 protected:
  // `document` gzipped, as a .zabw.
  std::string WriteGzipped(const std::string& name, const std::vector<std::string>& pieces) {
    const std::string path = dir_.Child(name);
    gzFile gz = gzopen(path.c_str(), "wb1");
    EXPECT_NE(gz, nullptr);
    for (const std::string& piece : pieces) gzwrite(gz, piece.data(), static_cast<unsigned>(piece.size()));
    EXPECT_EQ(gzclose(gz), Z_OK);
    return path;
  }
};

// Cut anywhere, a document is damaged; what precedes the cut is kept: the
// metadata once its block is whole, the paragraphs before the cut.
TEST_F(AbiwordPluginTest, TruncatedDocumentsKeepWhatPrecedesTheCut) {
  const std::string source = SourcePath(kReport);
  const std::string bytes = ReadFile(source);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, bytes.find("<metadata>"), bytes.find("<section"),
                                bytes.find("<table"), bytes.size() - 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, cut, "cut.abw"));
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), cut > bytes.find("</metadata>"));
    EXPECT_EQ(Text(outcome).find("Speichernutzung im dritten Quartal") == 0, cut > bytes.find("Quartal</p>"));
  }
  const std::string gzipped = ReadFile(SourcePath("tests/data/plugins/abw/report.zabw"));
  const ParseOutcome outcome = Parse(WriteTruncated(dir_, SourcePath("tests/data/plugins/abw/report.zabw"),
                                                    gzipped.size() / 2, "cut.zabw"));
  EXPECT_TRUE(outcome.PluginFailed());
}

TEST_F(AbiwordPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.abw", "random.zabw", "random.awt"});
}

// Only the declaration AbiWord writes is passed over, in the prolog where
// it writes it; any other, above all one that declares entities, is left
// to the reader, which refuses it.
TEST_F(AbiwordPluginTest, OnlyTheKnownDocumentTypeIsPassedOver) {
  struct Case {
    const char* name;
    std::string prolog;
    bool read;
  };
  const Case cases[] = {
      {"public identifier", std::string(kProlog) + kDoctype, true},
      {"system identifier", std::string(kProlog) + "<!DOCTYPE abiword SYSTEM 'awml.dtd'>", true},
      {"no identifier", "<!DOCTYPE abiword>", true},
      {"none at all", kProlog, true},
      {"after a byte order mark, comments and an instruction",
       std::string("\xEF\xBB\xBF") + kProlog + "<!-- saved -->\n<?abi x?>\n" + kDoctype, true},
      {"entities declared", std::string(kProlog) + BillionLaughsDoctype("abiword"), false},
      {"an identifier and entities", std::string(kProlog) + "<!DOCTYPE abiword SYSTEM \"a.dtd\" [<!ENTITY x \"y\">]>",
       false},
      {"another root", std::string(kProlog) + "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" \"x.dtd\">",
       false},
      {"past the prolog's bound",
       std::string(kProlog) + "<!--" + Repeat("c", zoltce_plugin::kMaxPrologBytes) + "-->" + kDoctype, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(dir_.WriteFile("doctype.abw", Document(c.prolog, kTitle, kSection)));
    EXPECT_EQ(outcome.PluginFailed(), !c.read);
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString(), c.read ? "Minutes" : "");
    EXPECT_EQ(Text(outcome), c.read ? "The board met." : "");
  }
}

// The dates AbiWord writes: ctime()'s, the history's seconds, ISO 8601 from
// other writers; the history's save wins over the last change, and what
// is none of these is no date.
TEST_F(AbiwordPluginTest, ReadsTheDatesWritersWrite) {
  struct Case {
    const char* metadata;
    const char* body;
    Json::Int64 created;
    Json::Int64 modified;
  };
  const Case cases[] = {
      {"<m key=\"dc.date\">Tue Mar  5 14:30:00 2024\n</m>"
       "<m key=\"abiword.date_last_changed\">Tue Mar 05 15:45:10 2024</m>",
       "", 1709649000, 1709653510},
      {"<m key=\"abiword.date_last_changed\">Tue Mar  5 15:45:10 2024</m>", "<history last-saved=\"1709650000\"/>", -1,
       1709650000},
      {"<m key=\"dc.date\">2024-03-05T14:30:00Z</m>", "", 1709649000, -1},
      {"<m key=\"dc.date\">Tue Foo  5 14:30:00 2024</m><m key=\"abiword.date_last_changed\">yesterday</m>",
       "<history last-saved=\"soon\"/>", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata);
    const std::string path = dir_.WriteFile("dated.abw", Standard(c.metadata, c.body));
    const ParseOutcome outcome = Parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.get(CE::MD_CONTENT_CREATION_DATE, -1).asInt64(), c.created);
    // None read: the file system's date stays.
    const Json::Int64 modified = c.modified >= 0 ? c.modified : outcome.out[CE::MD_FS_CONTENT_CHANGE_DATE].asInt64();
    EXPECT_EQ(outcome.out[CE::MD_CONTENT_MODIFICATION_DATE].asInt64(), modified);
  }
}

// A value past its bound is kept to it; entries past theirs are passed
// over, and the document is still read to its end.
TEST_F(AbiwordPluginTest, MetadataStaysBounded) {
  const std::string longTitle = "<m key=\"dc.title\">" + Repeat("t", 1 << 20) + "</m>";
  const std::string authors = Repeat("<m key=\"dc.creator\">Ann</m>", zoltce_abiword::kMaxEntries + 1000);
  const ParseOutcome outcome = Parse(dir_.WriteFile("bounded.abw", Standard(longTitle + authors, kSection)));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TITLE].asString().size(), zoltce_abiword::kMaxValueBytes);
  const std::string names = outcome.out[CE::MD_AUTHORS].asString();
  // The title is an entry too.
  EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), ',')) + 1,
            zoltce_abiword::kMaxEntries - 1);
  EXPECT_EQ(Text(outcome), "The board met.");
}

// Once the metadata is read and the text is full, the rest of the file is
// never parsed: damage after that point goes unseen. With room for more
// text the damage is reached and reported, the text before it kept.
TEST_F(AbiwordPluginTest, TextLimitEndsTheRead) {
  const std::string path =
      dir_.WriteFile("damaged.abw", std::string(kProlog) + kDoctype + kRoot + "<metadata>" + kTitle + "</metadata>" +
                                        kSection + "<section><p>More</p></section><<<");
  for (const int limit : {8, 1000}) {
    SCOPED_TRACE(limit);
    Json::Value cfg;
    cfg["text_limit"] = limit;
    const ParseOutcome outcome = Parse(path, cfg);
    EXPECT_EQ(outcome.PluginFailed(), limit == 1000);
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Minutes");
    EXPECT_EQ(Text(outcome), limit == 8 ? "The boar" : "The board met.\nMore");
  }
}

// A gzipped document that inflates past the read budget stops there, kept
// as read so far; a small one reads whole.
TEST_F(AbiwordPluginTest, ReadBudgetStopsAGzipBomb) {
  const std::string head = std::string(kProlog) + kDoctype + kRoot + "<metadata>" + kTitle + "</metadata>" + kSection;
  const std::string mebibyte(1 << 20, 'A');
  for (const int mebibytes : {1, 80}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB of image data");
    std::vector<std::string> pieces = {head, "<data><d name=\"i\" base64=\"yes\">"};
    pieces.insert(pieces.end(), mebibytes, mebibyte);
    pieces.push_back("</d></data><section><p>After the data</p></section></abiword>");
    const ParseOutcome outcome = Parse(WriteGzipped("bomb.zabw", pieces));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(Logged(outcome, "Read budget spent, path=%s"), mebibytes == 80);
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Minutes");
    EXPECT_EQ(Text(outcome), mebibytes == 80 ? "The board met." : "The board met.\nAfter the data");
  }
}

// Runs nested a hundred thousand deep: the walk keeps no stack of its own,
// so they cost one pass like any other markup.
TEST_F(AbiwordPluginTest, DeepNestingCostsOnePass) {
  const std::string body = "<section><p>" + Repeat("<c>", 100000) + "deep" + Repeat("</c>", 100000) + "</p></section>";
  const ParseOutcome outcome = Parse(dir_.WriteFile("deep.abw", Standard(kTitle, body)));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Minutes");
  EXPECT_EQ(Text(outcome), "deep");
}

std::vector<std::string> RealDocuments() {
  std::vector<std::string> files;
  glob_t found;
  if (glob("/usr/share/abiword-*/templates/*.awt*", 0, nullptr, &found) == 0) {
    files.insert(files.end(), found.gl_pathv, found.gl_pathv + found.gl_pathc);
  }
  globfree(&found);
  return files;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

void ExpectAgreesWithElementTree(const ParseOutcome& outcome, const std::string& file) {
  const ToolRun reader = RunTool(kPython, {SourcePath("tests/abw_reference.py"), file});
  ASSERT_EQ(reader.status, 0) << reader.err;
  Json::Value expected;
  ASSERT_TRUE(CE::fromString(expected, reader.out)) << reader.out;
  const Json::Value& metadata = expected["metadata"];
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString(), metadata.get("dc.title", "").asString());
  EXPECT_EQ(outcome.out.get(CE::MD_AUTHORS, "").asString(), metadata.get("dc.creator", "").asString());
  EXPECT_EQ(outcome.out.get(CE::MD_ENCODING_APPLICATIONS, "").asString(),
            metadata.get("abiword.generator", "").asString());
  std::vector<std::string> words;
  for (const Json::Value& word : expected["words"]) words.push_back(word.asString());
  EXPECT_EQ(Words(Text(outcome)), words);
}

// The fixtures and the templates abiword-common installs: metadata and the
// paragraphs' words as Python's xml.etree reads them.
TEST_F(AbiwordPluginTest, DocumentsAgreeWithElementTree) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  for (const char* fixture : {kReport, "tests/data/plugins/abw/report.zabw", "tests/data/plugins/abw/letter.awt"}) {
    SCOPED_TRACE(fixture);
    ExpectAgreesWithElementTree(Parse(SourcePath(fixture)), SourcePath(fixture));
  }
}

TEST_F(AbiwordPluginTest, ShippedTemplatesAgreeWithElementTree) {
  const std::vector<std::string> files = RealDocuments();
  if (files.empty()) GTEST_SKIP() << "no AbiWord templates below /usr/share (abiword-common ships them)";
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  Json::Value cfg;
  cfg["ext"] = "awt";  // normal.awt-de_DE and its siblings
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ExpectAgreesWithElementTree(Parse(file, cfg), file);
  }
}

}  // namespace
}  // namespace zoltce_test
