// Running programs and the external tools, with the real 7z and pdftotext on
// archives and PDFs made here.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process_state.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "text_pdf.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/helpers.h"
#include "zoltplatform.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
namespace fs = std::filesystem;

namespace {

using zoltce_test::NoChildren;
using zoltce_test::OpenDescriptorCount;
using zoltce_test::ReadFile;

// A null-terminated vector of heap copies, as the helpers' callers build it.
class Argv {
 public:
  // Each entry is a strdup copy owned by this object, so it outlives `args`. The closing null
  // pointer is stored as an entry too: an exec-style call finds the end of the list by it.
  explicit Argv(const std::vector<std::string>& args) {
    for (const std::string& arg : args) entries_.push_back(strdup(arg.c_str()));
    entries_.push_back(nullptr);
  }
  // FreeArgv frees the strings, while the vector frees the array that holds them. The count may
  // include the closing null because FreeArgv accepts null entries.
  ~Argv() { CE::FreeArgv(entries_.data(), count()); }
  char** get() { return entries_.data(); }
  // Counts the closing null as well, so one argument gives 2. Callers that need the number of real
  // arguments subtract 1.
  int count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<char*> entries_;
};

// Output of `args` through GetPopenResult; "<not started>" when it fails.
std::string Popen(const std::vector<std::string>& args, std::size_t maxBytes = std::string().max_size()) {
  // The result of GetPopenResult is not looked at. A program that cannot start leaves the output
  // as it was, so the marker set below survives and tells that case from a program that printed
  // nothing.
  Argv argv(args);
  std::string out = "<not started>";
  CE::GetPopenResult(argv.get()[0], argv.get(), argv.count() - 1, out, maxBytes);
  return out;
}

// Runs a program to its end; true when it exited with 0.
bool Execute(const std::vector<std::string>& args) {
  Argv argv(args);
  return OMRICExecv(argv.get()[0], argv.get(), 1) == 0;
}

// The working directory for one test, put back afterwards: the only way to
// hand a tool a relative path that begins with "-".
class ScopedCwd {
 public:
  // The old directory is read in the initializer list, before the body changes it. In the reverse
  // order the destructor would return to `dir`.
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Every path below `dir`, relative, with "-> target" for links.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string line = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) line += " -> " + fs::read_symlink(entry.path()).string();
    tree.push_back(line);
  }
  // Directory iteration has no defined order, so the paths are sorted to make them comparable with
  // a fixed list.
  std::sort(tree.begin(), tree.end());
  return tree;
}

TEST(GetPopenResult, CollectsTheOutput) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string expected;
  };
  // The doubled backslashes reach printf as "\n" and "\000", and printf itself turns them into
  // bytes. In the NUL case the lines are "ab\0cd\n", "ef\n", "\0\n" and "gh". Each is kept up to
  // its first NUL, so the first also loses its newline and the third vanishes, which gives
  // "abef\ngh". The failing program shows that neither stderr nor exit status 3 changes what is
  // collected.
  const std::vector<Case> cases = {
      {"nothing", {"/bin/true"}, ""},
      {"lines", {"/usr/bin/printf", "one\\ntwo\\n"}, "one\ntwo\n"},
      {"no final newline", {"/usr/bin/printf", "one\\ntwo"}, "one\ntwo"},
      {"a NUL loses the rest of its line", {"/usr/bin/printf", "ab\\000cd\\nef\\n\\000\\ngh"}, "ab" "ef\n" "gh"},
      {"failing program", {"/bin/sh", "-c", "echo partial; echo oops >&2; exit 3"}, "partial\n"},
      {"no shell between", {"/bin/echo", "$HOME", "*", "a;b"}, "$HOME * a;b\n"},
      {"reads /dev/null", {"/bin/cat"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Popen(c.args), c.expected) << c.label;
  EXPECT_TRUE(NoChildren());
}

TEST(GetPopenResult, ProgramThatCannotStart) {
  Argv argv(std::vector<std::string>{"/nonexistent/program"});
  std::string out = "unchanged";
  EXPECT_FALSE(CE::GetPopenResult(argv.get()[0], argv.get(), 1, out));
  EXPECT_EQ(out, "unchanged");
  // The program exists here, so it is the missing argument vector alone that makes the call fail.
  EXPECT_FALSE(CE::GetPopenResult("/bin/true", nullptr, 0, out));
  EXPECT_EQ(out, "unchanged");
}

TEST(GetPopenResult, StopsAtTheCap) {
  // Whole lines only; the program, still writing, is reaped.
  std::string yes;
  // Fifty lines of two bytes make 100. A 51st would make 102, over the cap of 101, so it is left
  // out whole instead of being cut to one byte.
  for (int i = 0; i < 50; ++i) yes += "y\n";
  EXPECT_EQ(Popen({"/usr/bin/yes"}, 101), yes);
  // Lines of four bytes: two of them fill the cap of 8 exactly and are both kept, and the third
  // would reach 12.
  EXPECT_EQ(Popen({"/usr/bin/printf", "aaa\\nbbb\\nccc\\n"}, 8), "aaa\nbbb\n");
  // A line without end is refused before it holds more than the cap.
  EXPECT_EQ(Popen({"/bin/sh", "-c", "/usr/bin/yes | /usr/bin/tr -d '\\n'"}, 4096), "");
  EXPECT_TRUE(NoChildren());
}

TEST(FreeArgv, FreesAndNullsTheFirstEntries) {
  // The null at index 1 lies inside the range freed below, so FreeArgv has to pass over it and go
  // on to "c" instead of stopping there.
  char* argv[] = {strdup("a"), nullptr, strdup("c"), strdup("d"), nullptr};
  // A count of zero or less frees nothing, which the check on "a" confirms.
  CE::FreeArgv(argv, 0);
  CE::FreeArgv(argv, -1);
  EXPECT_STREQ(argv[0], "a");
  CE::FreeArgv(argv, 3);
  EXPECT_EQ(argv[0], nullptr);
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_STREQ(argv[3], "d");
  // The second pass meets the nulls that the first one left, so no string is freed twice. It
  // releases "d", the last one still held.
  CE::FreeArgv(argv, 5);
  EXPECT_EQ(argv[3], nullptr);
  // A null vector is accepted even with a positive count.
  CE::FreeArgv(nullptr, 2);
}

// A layout whose temporary directories go below a test directory.
CE::HelperLayout LayoutIn(const zoltce_test::TempDir& dir) {
  CE::HelperLayout layout;
  // The six X's mark the part of the name that differs from call to call.
  layout.tempDirTemplate = dir.Child("zolt_ce.XXXXXX");
  return layout;
}

// Archives are built below `source_` and unpacked below `target_`. Keeping the two apart means
// that a file found in the target came from the extraction and not from the setup.
class ExtractToTempDirTest : public ::testing::Test {
 protected:
  // An archive of `payload/a.txt` and `payload/sub/b.txt`, made by 7z.
  std::string MakeZip(const std::string& name) {
    const std::string payload = source_.Child("payload");
    fs::create_directories(payload + "/sub");
    source_.WriteFile("payload/a.txt", "A\n");
    source_.WriteFile("payload/sub/b.txt", "B\n");
    const std::string archive = source_.Child(name);
    // "--" ends 7z's options, so the paths after it are taken as names. EXPECT is used because
    // GoogleTest's ASSERT macros return without a value and cannot stand in a function that
    // returns a string.
    EXPECT_TRUE(Execute({CE::TOOL_7Z, "a", "-y", "-tzip", "--", archive, payload}));
    return archive;
  }

  zoltce_test::TempDir source_;
  zoltce_test::TempDir target_;
  // Must stay declared after `target_`: members are initialized in the order of their declaration,
  // and LayoutIn reads the target's path.
  const CE::HelperLayout layout_ = LayoutIn(target_);
};

TEST_F(ExtractToTempDirTest, UnpacksIntoANewDirectory) {
  const std::string archive = MakeZip("archive.zip");
  std::string dir;
  ASSERT_TRUE(CE::ExtractToTempDir(archive, dir, layout_));
  // rfind with position 0 can match at the very start only, so this is a test for a prefix.
  EXPECT_EQ(dir.rfind(target_.Child("zolt_ce."), 0), 0u) << dir;
  EXPECT_EQ(ReadFile(dir + "/payload/a.txt"), "A\n");
  EXPECT_EQ(ReadFile(dir + "/payload/sub/b.txt"), "B\n");
  // Each call has a directory of its own.
  std::string second;
  ASSERT_TRUE(CE::ExtractToTempDir(archive, second, layout_));
  EXPECT_NE(second, dir);
}

TEST_F(ExtractToTempDirTest, DefaultPlaceIsBelowTmp) {
  const std::string archive = MakeZip("archive.zip");
  std::string dir;
  // Without a layout the files land outside the fixture's directories, so the test removes them
  // itself. Both results are stored first and asserted after the removal, because a failing ASSERT
  // would return and leave the directory behind.
  const bool ok = CE::ExtractToTempDir(archive, dir);
  const bool exists = fs::exists(dir + "/payload/a.txt");
  // The name is still empty if no directory could be made, and then there is nothing to remove.
  if (!dir.empty()) fs::remove_all(dir);
  ASSERT_TRUE(ok);
  EXPECT_EQ(dir.rfind("/tmp/zolt_ce.", 0), 0u) << dir;
  EXPECT_EQ(dir.size(), std::string("/tmp/zolt_ce.XXXXXX").size());
  EXPECT_TRUE(exists);
}

TEST_F(ExtractToTempDirTest, ArchiveNamesAreNoOptionsOrPatterns) {
  const std::string archive = MakeZip("archive.zip");
  // To 7z a leading "-" starts an option, a leading "@" names a list file and "*" is a wildcard.
  // The three copies cover one case each.
  fs::copy_file(archive, source_.Child("-rf.zip"));
  fs::copy_file(archive, source_.Child("@list.zip"));
  fs::copy_file(archive, source_.Child("w*.zip"));
  // This archive also matches "w*.zip" and gets an extra folder below. If the name were expanded
  // as a pattern, other/other.txt could turn up in the result, and the comparison of the whole
  // tree would catch it.
  const std::string other = source_.Child("wx.zip");
  fs::copy_file(archive, other);
  fs::create_directories(source_.Child("other"));
  source_.WriteFile("other/other.txt", "other\n");
  ASSERT_TRUE(Execute({CE::TOOL_7Z, "a", "-y", "-tzip", "--", other, source_.Child("other")}));

  // With the archives' folder as working directory the bare names can be passed, so the special
  // character really comes first. An absolute path would hide it behind a "/".
  const ScopedCwd cwd(source_.path());
  for (const std::string name : {"-rf.zip", "@list.zip", "w*.zip"}) {
    std::string dir;
    ASSERT_TRUE(CE::ExtractToTempDir(name, dir, layout_)) << name;
    EXPECT_EQ(Tree(dir), (std::vector<std::string>{"payload", "payload/a.txt", "payload/sub", "payload/sub/b.txt"}))
        << name;
  }
}

TEST_F(ExtractToTempDirTest, FailureKeepsTheDirectoryForTheCaller) {
  const std::string notAnArchive = source_.WriteFile("plain.zip", "this is no archive\n");
  // A prompt for the password meets /dev/null and fails instead of waiting.
  const std::string payload = source_.Child("secret");
  fs::create_directories(payload);
  source_.WriteFile("secret/s.txt", "secret\n");
  const std::string locked = source_.Child("locked.7z");
  ASSERT_TRUE(Execute({CE::TOOL_7Z, "a", "-y", "-pSECRET", "--", locked, payload}));

  // Three different causes, namely no archive format, no password and no file, must end alike:
  // false, the file error, and a directory that exists and is named in `dir`.
  for (const std::string& archive : {notAnArchive, locked, source_.Child("missing.zip")}) {
    // Cleared on each pass, so that the code checked below comes from this call and not from the
    // one before.
    CE::SetError(CE::ZOLT_CE_ERROR_NONE);
    std::string dir;
    EXPECT_FALSE(CE::ExtractToTempDir(archive, dir, layout_)) << archive;
    EXPECT_EQ(CE::GetError(), CE::ZOLT_CE_ERROR_FILE) << archive;
    EXPECT_TRUE(fs::is_directory(dir)) << archive;
    EXPECT_FALSE(fs::exists(dir + "/secret/s.txt")) << archive;
  }

  // A tool that cannot even be started gives the same outcome. The directory has been made by
  // then, and the caller still has to remove it.
  CE::HelperLayout noTool = layout_;
  noTool.sevenZip = "/nonexistent/7z";
  const std::string archive = MakeZip("archive.zip");
  std::string dir;
  CE::SetError(CE::ZOLT_CE_ERROR_NONE);
  EXPECT_FALSE(CE::ExtractToTempDir(archive, dir, noTool));
  EXPECT_EQ(CE::GetError(), CE::ZOLT_CE_ERROR_FILE);
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(ExtractToTempDirTest, DirectoryThatCannotBeMade) {
  CE::HelperLayout layout = layout_;
  // The parent "missing" does not exist, so no directory can be made from this template.
  layout.tempDirTemplate = target_.Child("missing/zolt_ce.XXXXXX");
  CE::SetError(CE::ZOLT_CE_ERROR_NONE);
  std::string dir = "unchanged";
  EXPECT_FALSE(CE::ExtractToTempDir(MakeZip("archive.zip"), dir, layout));
  EXPECT_EQ(CE::GetError(), CE::ZOLT_CE_ERROR_FILE);
  // Here the output keeps its old value, unlike after a failed extraction, where it names a
  // directory to clean up.
  EXPECT_EQ(dir, "unchanged");
}

// One entry of a ustar archive: '0' a file, '2' a symbolic link.
struct TarEntry {
  std::string name;
  char type;
  std::string content;  // a file's data or a link's target
};

// Writes one 512-byte header per entry, followed by a file's data filled up with zeros to a
// multiple of 512. Names and link targets have room for 99 characters and a NUL; longer ones are
// cut by snprintf.
std::string MakeTar(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const TarEntry& e : entries) {
    char header[512] = {};
    const bool link = e.type == '2';
    // A link's target is stored in the header and no data follows, so its size must be 0.
    // Otherwise a reader would take the next header for the link's data.
    const std::size_t size = link ? 0 : e.content.size();
    std::snprintf(header, 100, "%s", e.name.c_str());
    std::snprintf(header + 100, 8, "%07o", link ? 0777 : 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011zo", size);
    std::snprintf(header + 136, 12, "%011o", 0);
    // The checksum is defined over the header with its own field read as eight spaces, so they
    // must be in place before the bytes are added up.
    std::memset(header + 148, ' ', 8);
    header[156] = e.type;
    if (link) std::snprintf(header + 157, 100, "%s", e.content.c_str());
    // The literal is split because "\000" would be read as a single octal escape. As written it
    // gives "ustar", a NUL and the two digits "00", 8 bytes in all.
    std::memcpy(header + 257, "ustar\0" "00", 8);
    unsigned int sum = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed; a non-ASCII name would
    // otherwise give a wrong sum.
    for (const char byte : header) sum += static_cast<unsigned char>(byte);
    // Six digits and a NUL take 7 of the field's 8 bytes, and the last one keeps its space.
    std::snprintf(header + 148, 7, "%06o", sum);
    tar.append(header, sizeof header);
    if (!link) {
      tar += e.content;
      // The outer modulo avoids a needless block: 3 bytes get 509 zeros, while sizes 0 and 512 get
      // none instead of 512.
      tar.append((512 - size % 512) % 512, '\0');
    }
  }
  // Two blocks of zeros mark the end of the archive.
  tar.append(1024, '\0');
  return tar;
}

TEST_F(ExtractToTempDirTest, EntriesStayInsideTheDirectory) {
  const std::string victim = source_.Child("victim");
  fs::create_directories(victim);
  // Each link comes before the file that is to be written through it, so it could already exist
  // when that file's turn comes. "ok.txt" is last and shows that refused entries do not stop the
  // rest.
  const std::string tar = MakeTar({
      {"../escape.txt", '0', "up\n"},
      {"../../escape2.txt", '0', "up\n"},
      {victim + "/absolute.txt", '0', "abs\n"},
      {"abslink", '2', victim},
      {"abslink/through_abs.txt", '0', "through\n"},
      {"rellink", '2', "../../../" + fs::relative(victim, "/").string()},
      {"rellink/through_rel.txt", '0', "through\n"},
      {"ok.txt", '0', "ok\n"},
  });
  const std::string archive = source_.WriteFile("evil.tar", tar);
  std::string dir;
  // 7z reports the entries it refused as errors.
  EXPECT_FALSE(CE::ExtractToTempDir(archive, dir, layout_));
  ASSERT_TRUE(fs::is_directory(dir));

  EXPECT_TRUE(fs::is_empty(victim));
  // The new directory lies directly below `target_`, so one "../" would lead into `target_` and
  // two into its parent.
  EXPECT_FALSE(fs::exists(target_.Child("escape.txt")));
  EXPECT_FALSE(fs::exists(fs::path(target_.path()).parent_path() / "escape2.txt"));
  EXPECT_EQ(ReadFile(dir + "/ok.txt"), "ok\n");
  // "../" is dropped and an absolute name made relative.
  EXPECT_EQ(ReadFile(dir + "/escape.txt"), "up\n");
  EXPECT_EQ(ReadFile(dir + "/" + fs::relative(victim, "/").string() + "/absolute.txt"), "abs\n");
  // Every link that is left points inside.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_symlink()) continue;
    // A relative target counts from the folder that holds the link. If the target is absolute, the
    // "/" operator drops the left side, so both kinds come out right.
    const fs::path target = fs::absolute(entry.path().parent_path() / fs::read_symlink(entry.path()));
    const std::string resolved = target.lexically_normal().string();
    // The "/" after `dir` matters: without it a sibling whose name merely begins with the same
    // characters would pass as inside.
    EXPECT_EQ(resolved.rfind(dir + "/", 0), 0u) << entry.path() << " -> " << resolved;
  }
  fs::remove_all(dir);
}

TEST(GetPDFContent, TakesTheTextOfARealPdf) {
  zoltce_test::TempDir dir;
  const std::string pdf = zoltce_test::MakeTextPdf({{"First page, first line", "second line"}, {"Second page"}});
  const std::string path = dir.WriteFile("doc.pdf", pdf);
  std::string text;
  ASSERT_TRUE(CE::GetPDFContent(path, text));
  // pdftotext puts a form feed after each page, the last one included, so two pages give two of
  // them.
  EXPECT_EQ(text, "First page, first line\nsecond line\n\n\fSecond page\n\n\f");

  // A name that looks like an option, or is one, is still the file.
  const ScopedCwd cwd(dir.path());
  for (const std::string name : {"-o.pdf", "-htmlmeta", "-v"}) {
    dir.WriteFile(name, pdf);
    text.clear();
    ASSERT_TRUE(CE::GetPDFContent(name, text)) << name;
    EXPECT_EQ(text.find("First page"), 0u) << name << ": " << text;
  }
}

TEST(GetPDFContent, TrueWheneverPdftotextStarted) {
  zoltce_test::TempDir dir;
  // pdftotext starts for both paths and finds no PDF to read. The call still returns true and
  // replaces the old text with nothing, so a caller cannot tell these from a PDF without text.
  for (const std::string& path : {dir.WriteFile("no.pdf", "plain text, no PDF\n"), dir.Child("missing.pdf")}) {
    std::string text = "old";
    EXPECT_TRUE(CE::GetPDFContent(path, text)) << path;
    EXPECT_EQ(text, "") << path;
  }
  zoltce_test::SyslogCapture log;
  CE::HelperLayout layout;
  layout.pdftotext = "/nonexistent/pdftotext";
  std::string text = "old";
  EXPECT_FALSE(CE::GetPDFContent(dir.Child("doc.pdf"), text, layout));
  EXPECT_EQ(text, "old");
  // The whole list is compared, so a second message would fail the test as well as a missing one.
  EXPECT_EQ(log.Formats(), std::vector<std::string>{"GetPopenResult failed, path=%s"});
}

TEST(ExternalTools, ManyRunsLeaveNoChildrenOrDescriptors) {
  zoltce_test::TempDir dir;
  const std::string pdf = dir.WriteFile("doc.pdf", zoltce_test::MakeTextPdf({{"text"}}));
  const std::string archive = dir.Child("a.zip");
  ASSERT_TRUE(Execute({CE::TOOL_7Z, "a", "-y", "-tzip", "--", archive, pdf}));
  const CE::HelperLayout layout = LayoutIn(dir);
  // Taken after the setup, so that only what the loop leaves open can change the number. One
  // descriptor lost per round would add up to 30.
  const int descriptors = OpenDescriptorCount();
  for (int i = 0; i < 30; ++i) {
    std::string text;
    ASSERT_TRUE(CE::GetPDFContent(pdf, text));
    ASSERT_EQ(text, "text\n\n\f");
    ASSERT_EQ(Popen({"/bin/echo", std::to_string(i)}), std::to_string(i) + "\n");
    std::string out;
    ASSERT_TRUE(CE::ExtractToTempDir(archive, out, layout));
    fs::remove_all(out);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(NoChildren());
}

TEST(ExternalTools, ChildrenInheritNoDescriptorOfOurs) {
  zoltce_test::TempDir dir;
  // Held open while the tools run, without close-on-exec.
  FILE* held = std::fopen(dir.WriteFile("held", "x").c_str(), "r");
  ASSERT_NE(held, nullptr);
  // The shell puts its own process ID in place of $$, so ls lists the shell's descriptors and not
  // its own. tr turns the newlines into spaces, which is why the expected text ends with one.
  const std::string out =
      Popen({"/bin/sh", "-c", "ls /proc/$$/fd | sort -n | tr '\\n' ' '"});
  std::fclose(held);
  EXPECT_EQ(out, "0 1 2 ") << out;
}

}  // namespace
