// The pdf plug-in through a real Parser: documents the project made against
// their expected fields, a long document under the text limit, the text of a
// range of pages, encryption as pdfinfo reads it and as writers'
// dictionaries give it, and hostile input.

#include <unistd.h>

#include <glob.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/encryption.h"
#include "pdf/syntax.h"
#include "plugin_expect.h"
#include "run_tool.h"
#include "support/page_range.h"
#include "text_pdf.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using PdfPluginTest = PluginTest;

// The text of the first pages, up to the limit; the count covers them all.
TEST_F(PdfPluginTest, LongDocumentTextStopsAtTheLimit) {
  const std::string path = dir_.WriteFile("long.pdf", MakeLongPdf(3000));
  Json::Value cfg;
  cfg["text_limit"] = 2000;
  const ParseOutcome outcome = Parse(path, cfg);
  EXPECT_EQ(outcome.out[CE::MD_NUMBER_OF_PAGES], 3000);
  const std::string text = outcome.out[CE::MD_TEXT_CONTENT].asString();
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(text.find("Page 1 of the long document"), 0u);
  EXPECT_NE(text.find("Page 50 of the long document"), std::string::npos);
  EXPECT_EQ(text.find("Page 3000 "), std::string::npos);
}

// The internal option "pages": the text of those pages alone, and the page
// count in the answer, which a caller joining ranges takes out. A range that
// is not one reads the whole document, and the answer says nothing of pages.
TEST_F(PdfPluginTest, APageRangeGivesTheTextOfItsPagesAlone) {
  const std::string path = dir_.WriteFile("long.pdf", MakeLongPdf(60));
  struct Case {
    const char* pages;
    const char* first;        // the text begins so
    const char* lastIn;       // and holds this
    const char* firstOut;     // but not this
    bool ranged;
  };
  const Case cases[] = {
      {"[50, 52]", "Page 50 of", "Page 52 of", "Page 53 of", true},
      {"[1, 1]", "Page 1 of", "Page 1 of", "Page 2 of", true},
      {"[59, 500]", "Page 59 of", "Page 60 of", "Page 58 of", true},
      {"[61, 70]", "", "", "Page", true},
      {"[0, 3]", "Page 1 of", "Page 60 of", "none", false},
      {"[3, 2]", "Page 1 of", "Page 60 of", "none", false},
      {"[1]", "Page 1 of", "Page 60 of", "none", false},
      {"\"1-3\"", "Page 1 of", "Page 60 of", "none", false},
  };
  PluginParser parser;  // the answer of a range is not all catalogue fields
  for (const Case& each : cases) {
    SCOPED_TRACE(each.pages);
    Json::Value cfg;
    ASSERT_TRUE(CE::fromString(cfg, std::string(R"({"pages": )") + each.pages + "}"));
    Json::Value out = parser.Parse(path, cfg).out;
    int total = 0;
    EXPECT_EQ(zoltce_plugin::TakePagesTotal(out, &total), each.ranged);
    EXPECT_EQ(total, each.ranged ? 60 : 0);
    EXPECT_EQ(out[CE::MD_NUMBER_OF_PAGES], 60);
    const std::string text = out.get(CE::MD_TEXT_CONTENT, "").asString();
    EXPECT_EQ(text.find(each.first), 0u);
    EXPECT_NE(text.find(each.lastIn), std::string::npos);
    EXPECT_EQ(text.find(each.firstOut), std::string::npos);
    EXPECT_TRUE(FollowsCatalogue(out));
  }
}

// A range of the file just read by ranges reuses its loaded document, but
// never that of a file since changed or replaced.
TEST_F(PdfPluginTest, ARangeAfterAnotherReadsTheFileAsItIsNow) {
  const std::string path = dir_.WriteFile("book.pdf", MakeLongPdf(30));
  PluginParser parser;
  Json::Value cfg;
  ASSERT_TRUE(CE::fromString(cfg, R"({"pages": [20, 20]})"));
  EXPECT_EQ(parser.Parse(path, cfg).out[CE::MD_TEXT_CONTENT].asString().find("Page 20 of"), 0u);
  std::vector<std::vector<std::string>> pages(30, std::vector<std::string>{"Another book"});
  dir_.WriteFile("book.pdf", MakeTextPdf(pages));
  EXPECT_EQ(parser.Parse(path, cfg).out[CE::MD_TEXT_CONTENT].asString().find("Another book"), 0u);
  const std::string other = dir_.WriteFile("other.pdf", MakeLongPdf(30));
  EXPECT_EQ(parser.Parse(other, cfg).out[CE::MD_TEXT_CONTENT].asString().find("Page 20 of"), 0u);
}

// Cut anywhere, the file is either recovered in part or refused; the
// common fields stay and nothing outside the catalogue appears.
TEST_F(PdfPluginTest, TruncatedFilesFailCleanly) {
  const std::string source = SourcePath("samples/report.pdf");
  for (const std::size_t bytes : {0, 8, 100, 600, 1200, 1700}) {
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, "cut.pdf"));
    if (bytes < 600) {
      EXPECT_TRUE(outcome.PluginFailed()) << bytes;
    }
    if (outcome.PluginFailed()) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT)) << bytes;
    }
  }
}

TEST_F(PdfPluginTest, RandomBytesFailCleanly) {
  for (const std::size_t size : {64, 100000}) {
    const ParseOutcome outcome = Parse(WriteRandomBytes(dir_, size, "random.pdf"));
    EXPECT_TRUE(outcome.PluginFailed()) << size;
    EXPECT_FALSE(outcome.out.isMember(CE::MD_NUMBER_OF_PAGES)) << size;
  }
}

const char kPdfInfo[] = "/usr/bin/pdfinfo";

// The fixtures' owner password, which opens every one of them.
const char kOwnerPassword[] = "owner";

std::vector<std::string> EncryptionFixtures() {
  std::vector<std::string> files = {SourcePath("samples/report.pdf"), SourcePath("tests/data/plugins/encrypted.pdf")};
  glob_t found;
  if (glob(SourcePath("tests/data/plugins/pdf/*.pdf").c_str(), 0, nullptr, &found) == 0) {
    files.insert(files.end(), found.gl_pathv, found.gl_pathv + found.gl_pathc);
  }
  globfree(&found);
  return files;
}

// The cipher of pdfinfo's "Encrypted:" line ("no", "RC4", "AES",
// "AES-256") as the plug-in names it, without a key length where pdfinfo
// gives none.
std::string PdfInfoCipher(const std::string& report) {
  const std::size_t line = report.find("Encrypted:");
  if (line == std::string::npos) return "?";
  const std::string rest = report.substr(line, report.find('\n', line) - line);
  if (rest.find(" no") != std::string::npos) return "None";
  const std::size_t at = rest.find("algorithm:");
  if (at == std::string::npos) return "?";
  const std::string algorithm = rest.substr(at + 10, rest.find_first_of(" )", at) - at - 10);
  if (algorithm == "AES") return "AES 128-bit";
  if (algorithm == "AES-256") return "AES 256-bit";
  return algorithm;
}

TEST_F(PdfPluginTest, EncryptionAgreesWithPdfInfo) {
  if (access(kPdfInfo, X_OK) != 0) GTEST_SKIP() << "pdfinfo is not installed (poppler-utils)";
  for (const std::string& file : EncryptionFixtures()) {
    SCOPED_TRACE(file);
    const ToolRun run = RunTool(kPdfInfo, {"-opw", kOwnerPassword, file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string cipher = PdfInfoCipher(run.out);
    const std::string method = Parse(file).out.get(CE::MD_SECURITY_METHOD, "").asString();
    if (cipher == "None") {
      EXPECT_EQ(method, "None");
    } else {
      EXPECT_EQ(method.substr(0, 20 + cipher.size()), "Password Encrypted, " + cipher);
    }
  }
}

// `base` (a document from MakeTextPdf) with an update whose trailer's
// /Encrypt is `encrypt`: a dictionary, or a reference to `object`, written
// as object 9 of the update, when given; then `after` past its end.
std::string WithEncryption(const std::string& base, const std::string& encrypt, const std::string& object,
                           const std::string& after = "") {
  const std::size_t previous = base.rfind("startxref\n") + 10;
  std::string pdf = base;
  const std::size_t at = pdf.size();
  if (!object.empty()) pdf += "9 0 obj\n" + object + "\nendobj\n";
  const std::size_t xref = pdf.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
  pdf += object.empty() ? "xref\n0 0\n" : std::string("xref\n9 1\n") + entry;
  pdf += "trailer\n<< /Size 10 /Root 1 0 R /Prev " + base.substr(previous, base.find('\n', previous) - previous) +
         " /Encrypt " + encrypt + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n" + after;
  return pdf;
}

// Owner and user hashes of revisions 2 to 4, and of 5 and 6: poppler
// takes a dictionary whose hashes have other lengths for no encryption.
const std::string kHashes = " /P -4 /O <" + Repeat("0f", 32) + "> /U <" + Repeat("f0", 32) + ">";
const std::string kLongHashes = " /P -4 /O <" + Repeat("0f", 48) + "> /U <" + Repeat("f0", 48) + ">";

// Dictionaries as writers write them, none of whose passwords is empty:
// poppler keeps each document closed, and its encryption is all it shows.
TEST_F(PdfPluginTest, LockedDocumentsSayHowTheyAreEncrypted) {
  const std::string base = MakeTextPdf({{"Locked page"}});
  const std::string rc4 = "<< /Filter /Standard /V 2 /R 3 /Length 128" + kHashes;
  std::string deep = rc4;
  for (int i = 0; i < 2 * zoltce_pdf::kMaxNesting; ++i) deep += " /X <<";
  for (int i = 0; i < 2 * zoltce_pdf::kMaxNesting; ++i) deep += " >>";
  struct Case {
    const char* name;
    std::string encrypt;
    std::string object;
    std::string method;
  };
  const Case cases[] = {
      {"revision 2", "9 0 R", "<< /Filter /Standard /V 1 /R 2" + kHashes + " >>", "Password Encrypted, RC4 40-bit"},
      {"RC4 of the length in bits", "9 0 R", "<< /Filter /Standard /V 2 /R 3 /Length 56" + kHashes + " >>",
       "Password Encrypted, RC4 56-bit"},
      {"crypt filter of RC4 in bytes", "9 0 R",
       "<< /Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF" +
           kHashes + " >>",
       "Password Encrypted, RC4 128-bit"},
      {"direct in the trailer",
       "<< /Filter /Standard /V 5 /R 6 /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF" + kLongHashes +
           " /OE <" + Repeat("00", 32) + "> /UE <" + Repeat("00", 32) + "> /Perms <" + Repeat("00", 16) + "> >>",
       "", "Password Encrypted, AES 256-bit"},
      {"strings and comments that look like syntax", "9 0 R",
       "<< /Filter /Standard /Note (a\\)b(c>>)d) /Other (<< /V 1 >>) %/V 1\n /V 2 /R 3 /Length 128" + kHashes +
           " >>",
       "Password Encrypted, RC4 128-bit"},
      {"certificates", "9 0 R",
       "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /CF << /DefaultCryptFilter << /CFM /AESV2 "
       "/Recipients [<0102> [<03>]] >> >> /StmF /DefaultCryptFilter /StrF /DefaultCryptFilter >>",
       "Certificate Encrypted, AES 128-bit"},
      {"a vendor's handler and cipher", "9 0 R", "<< /Filter /FOPN_foweb /V 9 /R 1 >>", "Encrypted"},
      {"nested deeper than read", "9 0 R", deep + " >>", "Password Encrypted"},
      {"longer than read", "9 0 R", rc4 + " /Pad (" + Repeat("p", zoltce_pdf::kDictionaryBytes) + ") >>",
       "Password Encrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(dir_.WriteFile("locked.pdf", WithEncryption(base, c.encrypt, c.object)));
    EXPECT_TRUE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out.get(CE::MD_SECURITY_METHOD, "").asString(), c.method);
    EXPECT_EQ(outcome.out.get(CE::MD_VERSION, "").asString(), "1.4");
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
  }
}

// Names that match but lead nowhere, after the trailer that holds the real
// one: the search gives up after its bound, and the document is still
// known to be encrypted.
TEST_F(PdfPluginTest, EncryptionSearchStopsAtItsBound) {
  const std::string object = "<< /Filter /Standard /V 2 /R 3 /Length 128" + kHashes + " >>";
  const std::string decoys = "%" + Repeat("/Encrypt 7 0 R ", 4 * zoltce_pdf::kMaxCandidates) + "\n";
  const std::string pdf = WithEncryption(MakeTextPdf({{"Locked page"}}), "9 0 R", object, decoys);
  const ParseOutcome outcome = Parse(dir_.WriteFile("decoys.pdf", pdf));
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out.get(CE::MD_SECURITY_METHOD, "").asString(), "Password Encrypted");
}

}  // namespace
}  // namespace zoltce_test
