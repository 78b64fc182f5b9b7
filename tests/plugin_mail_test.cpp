// The mail plug-in through a real Parser: messages and mailboxes the project
// made against their expected fields, subjects and senders against Python's
// email package on the fixtures and on mail from Debian packages, and
// hostile input made here: cut, random, nested ten thousand deep, with
// header lines of a gigabyte.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kPython[] = "/usr/bin/python3";
const char kInputBound[] = "Mail read up to its bound of %s, path=%s";

const char kHead[] =
    "From: Ann <ann@example.com>\n"
    "Subject: Before the flood\n"
    "MIME-Version: 1.0\n";

bool Logged(const ParseOutcome& outcome, const std::string& format) {
  for (const std::string& logged : outcome.formats) {
    if (logged == format) return true;
  }
  return false;
}

// A string field, or "(none)".
std::string FieldOf(const ParseOutcome& outcome, const std::string& key) {
  return outcome.out.isMember(key) ? outcome.out[key].asString() : "(none)";
}

std::string TextOf(const ParseOutcome& outcome) { return outcome.out.get(CE::MD_TEXT_CONTENT, "").asString(); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file of `size` bytes that begins with `head`, the rest a hole: a
// gigabyte costs no disk and no time to make.
std::string WriteSparse(const TempDir& dir, const std::string& name, const std::string& head, off_t size) {
  const std::string path = dir.WriteFile(name, head);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
  return path;
}

// A multipart/mixed message whose parts are `parts`, each a header block
// and a body.
std::string Multipart(const std::string& boundary, const std::vector<std::string>& parts) {
  std::string message = std::string(kHead) + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
  for (const std::string& part : parts) message += "--" + boundary + "\n" + part + "\n";
  return message + "--" + boundary + "--\n";
}

struct ReferenceFile {
  const char* path;
  const char* kind;  // "message" or "mbox"
};

class MailPluginTest : public PluginTest {
 protected:
  // The plug-in's title and authors (of a mailbox: its authors and text)
  // against Python's reading of the file.
  void ExpectAgreesWithPython(const ReferenceFile& file, const std::string& path);
};

// Cut anywhere, a message keeps the header fields and the text before the
// cut; before its first whole header field it is no message.
TEST_F(MailPluginTest, TruncatedMessageKeepsWhatItHolds) {
  const std::string source = SourcePath("tests/data/plugins/mail/greetings.eml");
  const std::string content = ReadFile(source);
  struct Case {
    const char* cutBefore;  // the cut falls just before this text, or at 0
    bool fails;
    bool title;
    bool authors;
    const char* text;  // the text begins so, or null for none
  };
  const Case cases[] = {
      {nullptr, true, false, false, nullptr},
      {"MIME-Version", true, false, false, nullptr},
      {"From:", false, true, false, nullptr},
      {"Die Stra", false, true, true, "Grüße aus München!"},
      {"JVBERi0xLjQK", false, true, true, "Grüße aus München! Die Straße"},
  };
  for (const Case& c : cases) {
    const std::size_t bytes = c.cutBefore == nullptr ? 0 : content.find(c.cutBefore);
    ASSERT_NE(bytes, std::string::npos) << c.cutBefore;
    SCOPED_TRACE("cut at " + std::to_string(bytes));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, bytes, "cut.eml"));
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), c.title);
    EXPECT_EQ(outcome.out.isMember(CE::MD_AUTHORS), c.authors);
    if (c.text == nullptr) {
      EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT)) << TextOf(outcome);
    } else {
      EXPECT_EQ(TextOf(outcome).rfind(c.text, 0), 0u) << TextOf(outcome);
    }
  }
}

TEST_F(MailPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.eml", "random.mht", "random.mbox"});
}

// GMime reads a run of base64 words of one charset as one base64 text and
// loses what follows a padded word; the plug-in hands it the same bytes as
// Q words. A character split between two words stays whole; blanks between
// encoded words are no text.
TEST_F(MailPluginTest, RunsOfEncodedWordsDecodeWhole) {
  struct Case {
    const char* header;
    const char* field;
    const char* expected;
  };
  const Case cases[] = {
      {"Subject: =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=", CE::MD_TITLE.c_str(), "Hello world"},
      {"Subject: =?utf-8?b?0J/RgA==?=\n =?utf-8?b?0LjQstC10YI=?=", CE::MD_TITLE.c_str(), "Привет"},
      // "При" with the "и" split between the words.
      {"Subject: =?utf-8?B?0J/RgNC=?= =?utf-8?B?uA==?=", CE::MD_TITLE.c_str(), "При"},
      {"Subject: =?iso-8859-1?B?R3L8/w==?= =?koi8-r?B?8NLJ1w==?= und =?utf-8?Q?gr=C3=BC=C3=9F?=",
       CE::MD_TITLE.c_str(), "GrüÿПрив und grüß"},
      {"Subject: =?utf-8?B?bm8gcGFkZGluZyBoZXJl?= =?utf-8?B?IGF0IGFsbA==?=", CE::MD_TITLE.c_str(),
       "no padding here at all"},
      {"To: =?UTF-8?B?SmVhbg==?= =?UTF-8?B?LUx1Yw==?= <jl@example.fr>", CE::MD_RECIPIENTS.c_str(), "Jean-Luc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ParseOutcome outcome =
        Parse(dir_.WriteFile("words.eml", std::string("From: a@example.com\n") + c.header + "\n\nbody\n"));
    EXPECT_EQ(FieldOf(outcome, c.field), c.expected);
  }
  // In an attachment's name too.
  const ParseOutcome attached = Parse(dir_.WriteFile(
      "attached.eml", Multipart("b", {"Content-Type: application/pdf; name=\"=?UTF-8?B?UmVwb3J0?= "
                                      "=?UTF-8?B?IDIwMjQ=?= =?UTF-8?B?LnBkZg==?=\"\n\n%PDF"})));
  EXPECT_TRUE(Has(TextOf(attached), "Report 2024.pdf")) << TextOf(attached);
}

// A header line of a gigabyte, or of megabytes of folded lines, ends the
// input there: the fields before it stand, nothing after it is read.
TEST_F(MailPluginTest, LongHeaderLineEndsTheInput) {
  const std::string tail = "\nTo: late@example.com\n\nThe body is never read.\n";
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"2 MB line", dir_.WriteFile("line.eml", kHead + ("X-Long: " + Repeat("a", 2 << 20)) + tail)},
      {"2 MB of folded lines",
       dir_.WriteFile("folded.eml", kHead + ("X-Long: a\n" + Repeat(" " + Repeat("b", 1023) + "\n", 2048)) + tail)},
      {"1 GB line", WriteSparse(dir_, "sparse.eml", std::string(kHead) + "X-Long: ", off_t{1} << 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(c.path);
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_TRUE(Logged(outcome, kInputBound));
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Before the flood");
    EXPECT_EQ(outcome.out[CE::MD_AUTHORS], "Ann");
    EXPECT_FALSE(outcome.out.isMember(CE::MD_RECIPIENTS));
    EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
  }
}

// Lines that begin with a blank continue the line before, however short
// each is: a megabyte of them ends the input as one long line does, in a
// body too.
TEST_F(MailPluginTest, ShortFoldedLinesCountAsOneLongLine) {
  Json::Value cfg;
  cfg["text_limit"] = 16 << 20;
  const ParseOutcome outcome =
      Parse(dir_.WriteFile("indented.eml", kHead + std::string("\nfirst\n") + Repeat(" a\n", 1 << 20)), cfg);
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kInputBound));
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Before the flood");
  EXPECT_EQ(TextOf(outcome).rfind("first\n a\n a\n", 0), 0u);
  EXPECT_LE(TextOf(outcome).size(), std::size_t{1} << 20);
}

// Megabytes of short header fields end the input once the header budget is
// spent.
TEST_F(MailPluginTest, HeaderFloodEndsAtTheHeaderBudget) {
  const std::string flood = Repeat("X-Flood: " + Repeat("f", 60) + "\n", 100000);
  const ParseOutcome outcome =
      Parse(dir_.WriteFile("flood.eml", kHead + flood + "To: late@example.com\n\nThe body is never read.\n"));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kInputBound));
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Before the flood");
  EXPECT_FALSE(outcome.out.isMember(CE::MD_RECIPIENTS));
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TEXT_CONTENT));
}

// Ten thousand levels of multiparts, or of forwarded messages, after a
// first part: GMime, the input's part bound and the walk's depth each stop
// them; the first part's text stands.
TEST_F(MailPluginTest, DeepNestingStopsAtTheBounds) {
  constexpr int kLevels = 10000;
  std::string multiparts, closing;
  for (int i = 1; i <= kLevels; ++i) {
    multiparts += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\n\n--n" +
                  std::to_string(i) + "\n";
    closing = "--n" + std::to_string(i) + "--\n" + closing;
  }
  const std::string deep = "Content-Type: text/plain\n\ndeep words\n";
  const std::string forwards = Repeat("Content-Type: message/rfc822\n\n", kLevels);
  const std::string top = "Content-Type: text/plain\n\ntop words";
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"multiparts", Multipart("top", {top, multiparts + deep + closing})},
      {"forwarded messages", Multipart("top", {top, forwards + "Subject: inner\n" + deep})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome outcome = Parse(dir_.WriteFile("nested.eml", c.message));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_EQ(outcome.out[CE::MD_TITLE], "Before the flood");
    EXPECT_TRUE(Has(TextOf(outcome), "top words"));
    EXPECT_FALSE(Has(TextOf(outcome), "deep words"));
  }
}

// Ten thousand parts side by side: the input ends at the part bound, the
// walk takes a bounded number of parts and of attachment names.
TEST_F(MailPluginTest, ManyPartsStopAtTheBounds) {
  std::vector<std::string> attachments, texts;
  for (int i = 0; i < 10000; ++i) {
    attachments.push_back("Content-Type: application/pdf; name=\"f" + std::to_string(i) + ".pdf\"\n\n%PDF");
    texts.push_back("Content-Type: text/plain\n\np" + std::to_string(i) + ".");
  }
  const ParseOutcome named = Parse(dir_.WriteFile("attachments.eml", Multipart("b", attachments)));
  EXPECT_TRUE(Logged(named, kInputBound));
  EXPECT_TRUE(Has(TextOf(named), "f0.pdf\nf1.pdf\n"));
  EXPECT_TRUE(Has(TextOf(named), "\nf255.pdf"));
  EXPECT_FALSE(Has(TextOf(named), "f256.pdf"));
  const ParseOutcome written = Parse(dir_.WriteFile("texts.eml", Multipart("b", texts)));
  EXPECT_TRUE(Has(TextOf(written), "p0.\np1.\n"));
  EXPECT_TRUE(Has(TextOf(written), "\np1000."));
  EXPECT_FALSE(Has(TextOf(written), "p1100."));
}

// Input past the byte bound is not read: here an attachment after 300 MB,
// in lines of 512 KB written as holes.
TEST_F(MailPluginTest, HugeMessageStopsAtTheByteBound) {
  const std::string head = std::string(kHead) +
                           "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                           "--b\nContent-Type: text/plain\n\nhello\n"
                           "--b\nContent-Type: application/octet-stream\n\n";
  const std::string path = WriteSparse(dir_, "huge.eml", head, off_t{300} << 20);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (off_t at = off_t{512} << 10; at < (off_t{300} << 20); at += off_t{512} << 10) {
    ASSERT_EQ(pwrite(fd, "\n", 1, at), 1);
  }
  const std::string late = "\n--b\nContent-Type: application/pdf; name=\"late.pdf\"\n\n%PDF\n--b--\n";
  ASSERT_EQ(pwrite(fd, late.data(), late.size(), off_t{300} << 20), static_cast<ssize_t>(late.size()));
  close(fd);
  const ParseOutcome outcome = Parse(path);
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kInputBound));
  EXPECT_EQ(TextOf(outcome), "hello");
}

// A mailbox is read message by message until the text is complete, and no
// further than its message bound.
TEST_F(MailPluginTest, MailboxStopsAtTheTextLimitAndTheMessageBound) {
  std::string box;
  for (int i = 0; i < 25000; ++i) {
    const std::string n = std::to_string(i);
    box += "From sender" + n + "@example.com Sat Jun  1 12:00:00 2024\nFrom: sender" + n +
           "@example.com\nSubject: s" + n + "\n\nb" + n + ".\n\n";
  }
  const std::string path = dir_.WriteFile("many.mbox", box);
  Json::Value cfg;
  cfg["text_limit"] = 2000;
  const ParseOutcome limited = Parse(path, cfg);
  EXPECT_EQ(TextOf(limited).size(), 2000u);
  EXPECT_TRUE(Has(limited.out[CE::MD_AUTHORS].asString(), "sender0@example.com, sender1@example.com"));
  EXPECT_FALSE(Has(limited.out[CE::MD_AUTHORS].asString(), "sender200@"));
  const ParseOutcome whole = Parse(path);
  EXPECT_TRUE(Has(TextOf(whole), "\nb19999."));
  EXPECT_FALSE(Has(TextOf(whole), "s20000"));
}

// One message saved as it came, named as a mailbox (no "From " line before
// it, so no mailbox reader finds a message in it): read as that message.
TEST_F(MailPluginTest, AMessageNamedAsAMailboxIsReadAsTheMessage) {
  const std::string message = ReadFile(SourcePath("tests/data/plugins/mail/greetings.eml"));
  const ParseOutcome asMessage = Parse(dir_.WriteFile("greetings.eml", message));
  const ParseOutcome asMailbox = Parse(dir_.WriteFile("saved.mbox", message));
  EXPECT_FALSE(asMailbox.PluginFailed());
  EXPECT_EQ(FieldOf(asMailbox, CE::MD_TITLE), FieldOf(asMessage, CE::MD_TITLE));
  EXPECT_EQ(TextOf(asMailbox), TextOf(asMessage));
}

// Python's email package as the independent reader: the subject is the
// title, the senders the authors (of a mailbox: each once, its subjects in
// the text).
void MailPluginTest::ExpectAgreesWithPython(const ReferenceFile& file, const std::string& path) {
  SCOPED_TRACE(path);
  const ToolRun run = RunTool(kPython, {SourcePath("tests/mail_reference.py"), file.kind, path});
  ASSERT_EQ(run.status, 0) << run.err;
  Json::Value messages;
  ASSERT_TRUE(Json::Reader().parse(run.out, messages)) << run.out;
  const bool mailbox = std::string(file.kind) == "mbox";
  Json::Value cfg;
  cfg["ext"] = mailbox ? "mbox" : "eml";
  const ParseOutcome outcome = Parse(path, cfg);
  std::vector<std::string> senders;
  for (const Json::Value& message : messages) {
    const Json::Value& subject = message["subject"];
    if (!mailbox) {
      EXPECT_EQ(FieldOf(outcome, CE::MD_TITLE), subject.isString() ? subject.asString() : "(none)");
    } else if (subject.isString()) {
      EXPECT_TRUE(Has(TextOf(outcome), subject.asString() + "\n")) << subject.asString();
    }
    for (const Json::Value& sender : message["senders"]) {
      if (std::find(senders.begin(), senders.end(), sender.asString()) == senders.end()) {
        senders.push_back(sender.asString());
      }
    }
  }
  std::string authors;
  for (const std::string& sender : senders) authors += (authors.empty() ? "" : ", ") + sender;
  EXPECT_EQ(FieldOf(outcome, CE::MD_AUTHORS), authors.empty() ? "(none)" : authors);
}

// Mail nobody here wrote, from Debian packages: a message of GMime's
// examples, a mailbox of readline's documentation, two Usenet articles
// with a line before their headers (no message for either reader).
TEST_F(MailPluginTest, RealMailAgreesWithPythonsEmail) {
  const ReferenceFile files[] = {
      {"/usr/share/doc/gir1.2-gmime-3.0/examples/example.eml", "message"},  // gir1.2-gmime-3.0
      {"/usr/share/doc/libreadline8/USAGE", "mbox"},                        // libreadline8
      {"/usr/share/vim/vim90/macros/maze/poster", "message"},               // vim-runtime
      {"/usr/share/vim/vim90/macros/hanoi/poster", "message"},              // vim-runtime
  };
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";
  int found = 0;
  for (const ReferenceFile& file : files) {
    if (access(file.path, R_OK) != 0) continue;
    ++found;
    ExpectAgreesWithPython(file, file.path);
  }
  if (found == 0) GTEST_SKIP() << "none of the Debian packages' mail files is installed";
}

TEST_F(MailPluginTest, FixturesAgreeWithPythonsEmail) {
  const ReferenceFile files[] = {
      {"greetings.eml", "message"}, {"alternative.eml", "message"},  {"newsletter.eml", "message"},
      {"forwarded.eml", "message"}, {"field-notes.mht", "message"},  {"recipe.mhtml", "message"},
      {"archive.mbox", "mbox"},     {"folder.mbx", "mbox"},
  };
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";
  for (const ReferenceFile& file : files) {
    ExpectAgreesWithPython(file, SourcePath(std::string("tests/data/plugins/mail/") + file.path));
  }
}

}  // namespace
}  // namespace zoltce_test
