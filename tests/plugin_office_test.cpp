// The office plug-in through a real Parser: documents the project made
// against their expected fields, and hostile packages made here: cut,
// random, damaged, with document type declarations, a zip bomb and a text
// run longer than any limit.

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kWordNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A part whose content is `head`, then `unit` `count` times, then `tail`,
// made as libzip asks for it: a part of any size costs no memory here.
struct RepeatedPart {
  std::string head, unit, tail;
  std::size_t count;
  std::uint64_t offset = 0;

  std::uint64_t Size() const { return head.size() + unit.size() * count + tail.size(); }

  // Copies the bytes at `offset` on; a position maps to head, a unit or tail.
  std::size_t Fill(char* out, std::size_t room) {
    std::size_t written = 0;
    while (written < room && offset < Size()) {
      const std::string* piece;
      std::uint64_t at;
      if (offset < head.size()) {
        piece = &head, at = offset;
      } else if (offset < head.size() + unit.size() * count) {
        piece = &unit, at = (offset - head.size()) % unit.size();
      } else {
        piece = &tail, at = offset - head.size() - unit.size() * count;
      }
      const std::size_t n = std::min<std::uint64_t>(room - written, piece->size() - at);
      std::memcpy(out + written, piece->data() + at, n);
      written += n;
      offset += n;
    }
    return written;
  }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* part = static_cast<RepeatedPart*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        part->offset = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return static_cast<zip_int64_t>(part->Fill(static_cast<char*>(data), length));
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = part->Size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return 0;
    }
  }
};

// A zip package written at test time.
class Package {
 public:
  explicit Package(const std::string& path) : path_(path) {
    int error = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip_ == nullptr) throw std::runtime_error("zip_open " + path);
  }
  ~Package() {
    if (zip_ != nullptr) zip_discard(zip_);
  }

  void Add(const std::string& name, const std::string& content) {
    const std::string& kept = contents_.emplace_back(content);
    Insert(name, zip_source_buffer(zip_, kept.data(), kept.size(), 0));
  }
  void Add(const std::string& name, RepeatedPart* part) {
    Insert(name, zip_source_function(zip_, RepeatedPart::Callback, part));
  }
  std::string Close() {
    if (zip_close(zip_) != 0) throw std::runtime_error("zip_close " + path_);
    zip_ = nullptr;
    return path_;
  }

 private:
  void Insert(const std::string& name, zip_source_t* source) {
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add " + name);
    zip_set_file_compression(zip_, index, ZIP_CM_DEFLATE, 1);
  }

  std::string path_;
  zip_t* zip_;
  std::list<std::string> contents_;
};

std::string CoreXml(const std::string& doctype, const std::string& title) {
  return "<?xml version=\"1.0\"?>" + doctype +
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
         title + "</dc:title></cp:coreProperties>";
}

std::string DocumentXml(const std::string& doctype, const std::string& body) {
  return "<?xml version=\"1.0\"?>" + doctype + "<w:document xmlns:w=\"" + kWordNs + "\"><w:body>" + body +
         "</w:body></w:document>";
}

std::string Paragraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// The smallest word processing package: no relationships, the default parts.
void AddWordSkeleton(Package& package) {
  package.Add("[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
}

class OfficePluginTest : public PluginTest {
 protected:
  std::string WriteDocx(const std::string& name, const std::string& core, const std::string& document) {
    Package package(dir_.Child(name));
    AddWordSkeleton(package);
    package.Add("docProps/core.xml", core);
    package.Add("word/document.xml", document);
    return package.Close();
  }
};

// A package cut short has lost its central directory: refused, with the
// common fields and nothing of the document.
TEST_F(OfficePluginTest, TruncatedPackagesFailCleanly) {
  for (const char* sample :
       {"samples/report.docx", "samples/minutes.odt", "samples/budget.xlsx", "tests/data/plugins/xps/manual.xps"}) {
    const std::string source = SourcePath(sample);
    const std::size_t size = ReadFile(source).size();
    const std::string ext = source.substr(source.rfind('.'));
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{30}, size / 2, size - 1}) {
      SCOPED_TRACE(std::string(sample) + " cut at " + std::to_string(bytes));
      const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, "cut" + ext));
      EXPECT_TRUE(outcome.PluginFailed());
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
    }
  }
}

TEST_F(OfficePluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.docx", "random.xlsx", "random.pptx", "random.odt", "random.ods", "random.fodt",
                                "random.odg", "random.potx", "random.xps", "random.oxps"});
}

// A flat document cut inside its body: the failure is reported, the meta
// read before it stays; cut before the meta's end, nothing of it is kept.
TEST_F(OfficePluginTest, TruncatedFlatDocumentKeepsItsMeta) {
  const std::string source = SourcePath("tests/data/plugins/office/variant.fodt");
  const std::string bytes = ReadFile(source);
  struct Case {
    std::size_t cut;
    bool titleKept;
  };
  const Case cases[] = {{0, false}, {bytes.find("<dc:title>") + 12, false}, {bytes.find("<office:body>") + 30, true},
                        {bytes.rfind("</text:p>"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("cut at " + std::to_string(c.cut));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, c.cut, "cut.fodt"));
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), c.titleKept);
  }
}

// A flat document is read under the same budget as a package's parts: the
// gzip-compressed file of 80 MiB of comments between two paragraphs stops
// at the budget with the text before it; with 2 MiB it reads whole.
TEST_F(OfficePluginTest, ReadBudgetStopsAHugeFlatDocument) {
  const std::string mebibyteComment = "<!--" + std::string((1 << 20) - 7, 'x') + "-->";
  for (const int comments : {2, 80}) {
    SCOPED_TRACE(std::to_string(comments) + " MiB of comments");
    const std::string path = dir_.Child("huge.fodt");
    gzFile gz = gzopen(path.c_str(), "wb1");
    ASSERT_NE(gz, nullptr);
    const std::string head =
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
        "<text:p>start</text:p>";
    const std::string tail = "<text:p>end</text:p></office:text></office:body></office:document>";
    gzwrite(gz, head.data(), head.size());
    for (int i = 0; i < comments; ++i) gzwrite(gz, mebibyteComment.data(), mebibyteComment.size());
    gzwrite(gz, tail.data(), tail.size());
    ASSERT_EQ(gzclose(gz), Z_OK);

    const ParseOutcome outcome = Parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    const bool spent = std::find(outcome.formats.begin(), outcome.formats.end(), "Read budget spent, path=%s") !=
                       outcome.formats.end();
    EXPECT_EQ(spent, comments == 80);
    EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], comments == 80 ? "start" : "start\nend");
  }
}

// A flat document is no package part, and refuses a document type
// declaration all the same.
TEST_F(OfficePluginTest, FlatDocumentRefusesADocumentType) {
  const std::string path = dir_.WriteFile(
      "laughs.fodt", "<?xml version=\"1.0\"?>" + BillionLaughsDoctype("office:document") +
                         "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><dc:title>&lol9;</dc:title>"
                         "</office:meta></office:document>");
  const ParseOutcome outcome = Parse(path);
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
}

// The body's compressed bytes damaged: the failure is reported and the
// properties read before it stay.
TEST_F(OfficePluginTest, DamagedPartKeepsWhatWasRead) {
  std::string bytes = ReadFile(SourcePath("samples/report.docx"));
  const std::string part = "word/document.xml";
  const std::size_t header = bytes.find(part) - 30;  // the first mention is the local header
  auto field16 = [&](std::size_t at) { return std::size_t(std::uint8_t(bytes[at])) | std::uint8_t(bytes[at + 1]) << 8; };
  const std::size_t compressed = field16(header + 18) | field16(header + 20) << 16;
  const std::size_t data = header + 30 + field16(header + 26) + field16(header + 28);
  for (std::size_t i = compressed / 2; i < compressed / 2 + 16; ++i) bytes[data + i] = static_cast<char>(~bytes[data + i]);
  const ParseOutcome outcome = Parse(dir_.WriteFile("damaged.docx", bytes));
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Quarterly Report");
  EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES], 2);
  EXPECT_NE(std::find(outcome.formats.begin(), outcome.formats.end(), "Damaged package, path=%s"),
            outcome.formats.end());
}

// Packages never carry a document type declaration; a part with one is
// refused before any entity is expanded or any file or URL fetched.
TEST_F(OfficePluginTest, DocumentTypeDeclarationsAreRefused) {
  const std::string secret = dir_.WriteFile("secret.txt", "TOPSECRET");
  const std::string secretDtd = dir_.WriteFile("secret.dtd", "<!ENTITY leak SYSTEM \"file://" + secret + "\">");
  const std::string laughs = BillionLaughsDoctype("w:document");
  struct Case {
    const char* name;
    std::string doctype;
    std::string reference;
  };
  const Case cases[] = {
      {"external entity", "<!DOCTYPE w:document [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>", "&xxe;"},
      {"external subset", "<!DOCTYPE w:document SYSTEM \"file://" + secretDtd + "\">", "&leak;"},
      {"parameter entity", "<!DOCTYPE w:document [<!ENTITY % p SYSTEM \"file://" + secretDtd + "\"> %p;]>",
       "&leak;"},
      {"billion laughs", laughs, "&lol9;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteDocx("hostile.docx", CoreXml(c.doctype, "Title " + c.reference),
                                       DocumentXml(c.doctype, Paragraph("before " + c.reference + " after")));
    const ParseOutcome outcome = Parse(path);
    const std::string json = CE::toString(outcome.out);
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_EQ(json.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(json.find("lollol"), std::string::npos);
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
  }
}

// A body that inflates far beyond the budget (80 MiB of comments between
// two paragraphs) is read up to the budget: the text before it is kept,
// the rest is never inflated. The same body with few comments reads whole.
TEST_F(OfficePluginTest, InflateBudgetStopsAZipBomb) {
  const std::string mebibyteComment = "<!--" + std::string((1 << 20) - 7, 'x') + "-->";
  for (const std::size_t comments : {std::size_t{2}, std::size_t{80}}) {
    SCOPED_TRACE(std::to_string(comments) + " MiB of comments");
    RepeatedPart body{"<?xml version=\"1.0\"?><w:document xmlns:w=\"" + std::string(kWordNs) + "\"><w:body>" +
                          Paragraph("start"),
                      mebibyteComment, Paragraph("end") + "</w:body></w:document>", comments};
    Package package(dir_.Child("bomb.docx"));
    AddWordSkeleton(package);
    package.Add("word/document.xml", &body);
    const std::string path = package.Close();
    EXPECT_LT(ReadFile(path).size(), std::size_t{1} << 20);

    const ParseOutcome outcome = Parse(path);
    EXPECT_FALSE(outcome.PluginFailed());
    const bool spent = std::find(outcome.formats.begin(), outcome.formats.end(), "Inflate budget spent, path=%s") !=
                       outcome.formats.end();
    EXPECT_EQ(spent, comments == 80);
    EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], comments == 80 ? "start" : "start\nend");
  }
}

// An XPS package with the core properties, its sequence naming `document`.
void AddXpsSkeleton(Package& package, const std::string& document) {
  const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
  package.Add("[Content_Types].xml", "<Types/>");
  package.Add("_rels/.rels",
              "<Relationships><Relationship Id=\"R1\" Type=\"" + xps +
                  "/fixedrepresentation\" Target=\"/seq.fdseq\"/></Relationships>");
  package.Add("docProps/core.xml", CoreXml("", "Fixed"));
  package.Add("seq.fdseq", "<FixedDocumentSequence xmlns=\"" + xps + "\"><DocumentReference Source=\"" + document +
                               "\"/></FixedDocumentSequence>");
}

// A fixed document's pages are counted from its list, however long, and
// only those that exist are read; a sequence naming itself as its document,
// or a document that is not there, costs one part and yields no pages.
TEST_F(OfficePluginTest, XpsPagesAreCountedWithoutOpeningThem) {
  const std::size_t listed = 200000;
  RepeatedPart pageList{"<FixedDocument><PageContent Source=\"p/1.fpage\"/>", "<PageContent Source=\"p/missing.fpage\"/>",
                        "</FixedDocument>", listed - 1};
  struct Case {
    const char* name;
    std::string document;
    bool fails;
    Json::Value pages;
    Json::Value text;
  };
  const Case cases[] = {
      {"long page list", "doc.fdoc", true, Json::Int64(listed), "first"},
      {"sequence as its own document", "/seq.fdseq", false, Json::Int64(0), Json::Value()},
      {"missing document", "gone.fdoc", true, Json::Value(), Json::Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package package(dir_.Child("pages.xps"));
    AddXpsSkeleton(package, c.document);
    package.Add("doc.fdoc", &pageList);
    package.Add("p/1.fpage", "<FixedPage><Glyphs UnicodeString=\"first\"/></FixedPage>");
    const ParseOutcome outcome = Parse(package.Close());
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Fixed");
    EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES], c.pages);
    EXPECT_EQ(outcome.out[CE::MD_TEXT_CONTENT], c.text);
  }
}

// One text run of 11 MB between two paragraphs, in either family: the text
// is the first paragraph and the run up to the limit, cut on a character
// boundary, and the properties stay.
TEST_F(OfficePluginTest, LongTextRunIsCutAtTheLimit) {
  const std::string euro = "\u20ac";
  const std::size_t runCount = (std::size_t{11} << 20) / euro.size();
  const char kOdfOffice[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
  const char kOdfText[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  const char kOdfMeta[] = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
  RepeatedPart word{"<?xml version=\"1.0\"?><w:document xmlns:w=\"" + std::string(kWordNs) + "\"><w:body>" +
                        Paragraph("start") + "<w:p><w:r><w:t>",
                    euro, "</w:t></w:r></w:p>" + Paragraph("end") + "</w:body></w:document>", runCount};
  RepeatedPart odf{std::string("<?xml version=\"1.0\"?><office:document-content xmlns:office=\"") + kOdfOffice +
                       "\" xmlns:text=\"" + kOdfText + "\"><office:body><office:text><text:p>start</text:p><text:p>",
                   euro, "</text:p><text:p>end</text:p></office:text></office:body></office:document-content>",
                   runCount};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> parts;
    std::pair<std::string, RepeatedPart*> body;
  };
  const Case cases[] = {
      {"long.docx",
       {{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"docProps/core.xml", CoreXml("", "Long run")},
        {"docProps/app.xml",
         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
         "<Pages>3</Pages></Properties>"}},
       {"word/document.xml", &word}},
      {"long.odt",
       {{"mimetype", "application/vnd.oasis.opendocument.text"},
        {"meta.xml", std::string("<office:document-meta xmlns:office=\"") + kOdfOffice + "\" xmlns:meta=\"" +
                         kOdfMeta +
                         "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><dc:title>Long run</dc:title>"
                         "<meta:document-statistic meta:page-count=\"3\"/></office:meta></office:document-meta>"}},
       {"content.xml", &odf}},
  };
  const std::string expected = "start\n" + Repeat(euro, (zoltce_plugin::kDefaultTextLimit - 6) / euro.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package package(dir_.Child(c.name));
    for (const auto& [name, content] : c.parts) package.Add(name, content);
    package.Add(c.body.first, c.body.second);
    const ParseOutcome outcome = Parse(package.Close());
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Long run");
    EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES], 3);
    const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace zoltce_test
