// Content types and the route of files whose name says nothing: the type
// tree from the shared MIME database, libmagic against `file --mime-type`
// on installed files, the route through the engine in-process and in
// workers (by name and through the root worker's opened file), and the
// real command and daemon with the shipped configuration and plug-ins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "content_type.h"
#include "isolation.h"
#include "run_tool.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/zoltce.h"

namespace {

namespace CE = ZOLT::CONTENT_EXTRACT;
namespace fs = std::filesystem;

const char kReplacement[] = "\xEF\xBF\xBD";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The share of U+FFFD among the characters of a UTF-8 text.
double ReplacementShare(const std::string& text) {
  std::size_t characters = 0, replacements = 0;
  for (std::size_t i = 0; i < text.size(); ++i) characters += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  for (std::size_t at = text.find(kReplacement); at != std::string::npos; at = text.find(kReplacement, at + 1)) {
    ++replacements;
  }
  return characters == 0 ? 0 : static_cast<double>(replacements) / characters;
}

std::string Sample(const std::string& name) { return ZOLTCE_SOURCE_DIR "/samples/" + name; }

// ---- Type tree -----------------------------------------------------------------

TEST(ContentTypeTreeTest, NamesEveryParentNearestFirst) {
  const struct {
    const char* type;
    std::vector<std::string> tree;
  } cases[] = {
      // A template of an ODF text is a zip file.
      {"application/vnd.oasis.opendocument.text-template",
       {"application/vnd.oasis.opendocument.text-template", "application/zip", "application/octet-stream"}},
      // Every text/* is a text/plain, even one the database does not list.
      {"text/x-zoltce-unlisted", {"text/x-zoltce-unlisted", "text/plain", "application/octet-stream"}},
      // An alias (libmagic's name) gets its canonical name and its parents.
      {"text/xml", {"text/xml", "application/xml", "text/plain", "application/octet-stream"}},
      {"application/octet-stream", {"application/octet-stream"}},
      {"inode/x-empty", {"inode/x-empty"}},
  };
  for (const auto& c : cases) EXPECT_EQ(zoltce::ContentTypeTree(c.type), c.tree) << c.type;
}

// ---- Sniffing ------------------------------------------------------------------

// Up to `count` regular files of `dir`, spread over its sorted listing.
std::vector<std::string> Spread(const std::string& dir, std::size_t count) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> spread;
  const std::size_t step = std::max<std::size_t>(1, files.size() / count);
  for (std::size_t i = 0; i < files.size() && spread.size() < count; i += step) spread.push_back(files[i]);
  return spread;
}

std::vector<std::string> FileMimeTypes(const zoltce_test::TempDir& dir, const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& file : files) list += file + "\n";
  const std::string listFile = dir.WriteFile("list", list);
  const zoltce_test::ToolRun run = zoltce_test::RunTool("/usr/bin/file", {"-b", "--mime-type", "-f", listFile});
  std::vector<std::string> types;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) types.push_back(line);
  return types;
}

// Files that nobody here wrote, of every kind a system holds: the types
// must be those `file --mime-type` names (bench/mime-agreement measures a
// larger corpus).
TEST(SniffTest, AgreesWithFileOnInstalledFiles) {
  if (access("/usr/bin/file", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/file to compare with";
  std::vector<std::string> files;
  for (const char* dir : {"/usr/share/doc", "/usr/share/common-licenses", "/usr/bin", "/usr/share/mime"}) {
    const std::vector<std::string> some = Spread(dir, 60);
    files.insert(files.end(), some.begin(), some.end());
  }
  ASSERT_GE(files.size(), 100u);
  zoltce_test::TempDir dir;
  const std::vector<std::string> expected = FileMimeTypes(dir, files);
  ASSERT_EQ(expected.size(), files.size());
  std::size_t agreed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string ours = zoltce::SniffedFile::ByName(files[i]).type();
    agreed += ours == expected[i];
    if (ours != expected[i]) std::printf("  %s: ours %s, file %s\n", files[i].c_str(), ours.c_str(), expected[i].c_str());
  }
  EXPECT_GE(100.0 * agreed / files.size(), 95.0) << agreed << " of " << files.size();
}

TEST(SniffTest, OnlyRegularFilesAreOpened) {
  zoltce_test::TempDir dir;
  const std::string fifo = dir.Child("pipe.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for reading would wait for a writer.
  const zoltce::SniffedFile pipe = zoltce::SniffedFile::ByName(fifo);
  EXPECT_FALSE(pipe.regular());
  EXPECT_TRUE(pipe.special());
  EXPECT_FALSE(zoltce::SniffedFile::ByName(dir.path()).special());
  EXPECT_FALSE(zoltce::SniffedFile::ByName(dir.Child("missing")).special());
  EXPECT_EQ(zoltce::SniffedFile::ByName(dir.WriteFile("empty", "")).type(), "inode/x-empty");
}

// ---- The route through the engine ---------------------------------------------

// The echo plug-in for .txt and .pdf, its options showing the route taken;
// the typed one for .odt; a route for text, PDF and ODF text and for a
// video type no plug-in here reads.
class RouteTest : public ::testing::Test {
 protected:
  RouteTest() {
    chmod(dir_.path().c_str(), 0755);  // nobody reads the files too
    layout_.pluginDir = ZOLTCE_TEST_PLUGIN_DIR;
    layout_.extensionConfDir = dir_.Child("none/");
    layout_.defaultsConf = dir_.WriteFile("defaults", R"({
        "tool": [{"lib": "echo.so", "ext": ["txt", "pdf", "log.gz"], "preload": true},
                 {"lib": "typed.so", "ext": ["odt", "gz"], "preload": true}],
        "type": {"text": ["txt", "log.gz"], "document": ["pdf", "odt", "gz"]},
        "mime": {"text/plain": "txt", "application/pdf": "pdf", "video/": "mp4",
                 "application/vnd.oasis.opendocument.text": "odt"}})");
    parser_.reset(new CE::Parser(layout_));
  }

  std::string Copy(const std::string& from, const std::string& name) {
    fs::copy_file(from, dir_.Child(name));
    return dir_.Child(name);
  }

  zoltce_test::TempDir dir_;
  zoltce_test::SyslogCapture log_;
  CE::Layout layout_;
  std::unique_ptr<CE::Parser> parser_;
};

TEST_F(RouteTest, OptionsRouteOnlyFilesWhoseNameSaysNothing) {
  const std::string readme = dir_.WriteFile("README", "Read me first.\n");
  const std::string scan = Copy(Sample("report.pdf"), "scan0001");
  const std::string data = dir_.WriteFile("blob.dat", std::string("\x00\x01\x02\xff\xfe", 5));
  const std::string named = dir_.WriteFile("note.txt", "%PDF-1.4\n");
  Json::Value chosen(Json::objectValue);
  chosen[CE::OPT_KEY_EXT] = "pdf";
  const struct {
    std::string path;
    Json::Value cfg;
    Json::Value ext;  // the "ext" the options end with
  } cases[] = {
      {readme, Json::Value(), "txt"},
      {scan, Json::Value(), "pdf"},
      {data, Json::Value(), Json::Value()},        // octet-stream: no route
      {named, Json::Value(), Json::Value()},       // its own extension is configured
      {readme, chosen, "pdf"},                     // the caller's choice stands
      // A configured pair of extensions before the last one alone.
      {dir_.WriteFile("app.log.gz", "x"), Json::Value(), "log.gz"},
      {dir_.WriteFile("APP.LOG.GZ", "x"), Json::Value(), "log.gz"},
      {dir_.WriteFile("app.tar.gz", "x"), Json::Value(), Json::Value()},  // "gz" reads it
      {dir_.WriteFile(".log.gz", "x"), Json::Value(), Json::Value()},     // a hidden "log" file
      {dir_.WriteFile("app.log.gz.txt", "x"), Json::Value(), Json::Value()},
      {dir_.WriteFile("app.log.gz", "x"), chosen, "pdf"},
  };
  const zoltce::ContentTypeRoute route(layout_);
  for (const auto& c : cases) {
    const Json::Value options = route.OptionsFor(*parser_, c.path, c.cfg, zoltce::SniffedFile::ByName(c.path));
    EXPECT_EQ(options.isObject() ? options[CE::OPT_KEY_EXT] : Json::Value(), c.ext) << c.path;
  }
}

TEST_F(RouteTest, ARouteToAnExtensionNobodyConfiguredIsNoRoute) {
  const zoltce::ContentTypeRoute route(layout_);
  EXPECT_EQ(route.ExtensionFor(*parser_, zoltce::ContentTypeTree("video/webm")), "");
  EXPECT_EQ(route.ExtensionFor(*parser_, zoltce::ContentTypeTree("text/x-c")), "txt");  // by text/plain
}

TEST_F(RouteTest, AConfigurationWithoutARouteParsesAsBefore) {
  layout_.defaultsConf = dir_.WriteFile("plain", R"({"tool": [{"lib": "echo.so", "ext": ["txt"], "preload": true}],
                                                     "type": {"text": ["txt"]}})");
  CE::Parser plain(layout_);
  const std::string readme = dir_.WriteFile("README", "Read me first.\n");
  zoltce::TypedParser typed(plain);
  Json::Value out;
  std::string error;
  ASSERT_TRUE(typed.Parse(out, readme, Json::Value(), error)) << error;
  EXPECT_FALSE(out.isMember(CE::MD_COMMENT)) << "no plug-in ran";
  EXPECT_EQ(out[CE::MD_CONTENT_TYPE], "text/plain");
}

// The same answers from the command's in-process parse, a worker parsing
// by name (as a peer) and a root worker parsing the file it opened.
TEST_F(RouteTest, EveryWayOfParsingRoutesAndTypes) {
  const std::string readme = dir_.WriteFile("README", "Read me first.\n");
  const std::string scan = Copy(Sample("report.pdf"), "scan0001");
  const std::string odf = Copy(Sample("minutes.odt"), "minutes");
  zoltce::IsolationSettings settings;
  settings.timeoutSeconds = 30;
  zoltce::IsolatedParser isolated(*parser_, settings);
  const zoltce::Peer nobody{65534, 65534, {}};
  zoltce::TypedParser typed(*parser_);
  const auto parses = [&](const std::string& path) {
    std::vector<Json::Value> outs(1);
    std::string error;
    EXPECT_TRUE(typed.Parse(outs[0], path, Json::Value(), error)) << error;
    for (const zoltce::Peer* peer : {&nobody, static_cast<const zoltce::Peer*>(nullptr)}) {
      const zoltce::ParseOutcome outcome = isolated.Parse(path, Json::Value(), peer);
      EXPECT_TRUE(outcome.success && outcome.error.empty()) << path << ": " << outcome.error;
      outs.push_back(outcome.data);
    }
    return outs;
  };
  for (const Json::Value& out : parses(readme)) {
    EXPECT_EQ(out[CE::MD_COMMENT][CE::OPT_KEY_EXT], "txt");
    EXPECT_EQ(out[CE::MD_CONTENT_TYPE], "text/plain");
    EXPECT_EQ(out[CE::MD_CONTENT_TYPE_TREE], "text/plain, application/octet-stream");
  }
  for (const Json::Value& out : parses(scan)) {
    EXPECT_EQ(out[CE::MD_COMMENT][CE::OPT_KEY_EXT], "pdf");
    EXPECT_EQ(out[CE::MD_CONTENT_TYPE], "application/pdf");
  }
  // The plug-in's own type wins, and its tree is the plug-in's type's.
  for (const Json::Value& out : parses(odf)) {
    EXPECT_EQ(out[CE::MD_CONTENT_TYPE], "application/vnd.oasis.opendocument.text-template");
    EXPECT_TRUE(Contains(out[CE::MD_CONTENT_TYPE_TREE].asString(), "application/zip"));
  }
}

TEST_F(RouteTest, AFileThatChangesUnderTheParseFailsClearly) {
  layout_.defaultsConf = dir_.WriteFile("writer", R"({"tool": [{"lib": "writer.so", "ext": ["w"], "preload": true}],
                                                      "type": {"text": ["w"]}})");
  CE::Parser parser(layout_);
  const std::string file = dir_.WriteFile("changing.w", "Read me first.\n");
  Json::Value cfg(Json::objectValue);
  cfg["target"] = file;  // the plug-in writes the file it parses
  zoltce::TypedParser typed(parser);
  Json::Value out;
  std::string error;
  EXPECT_FALSE(typed.Parse(out, file, cfg, error));
  EXPECT_EQ(error, "the file changed while it was parsed");
  EXPECT_EQ(out, Json::Value(Json::objectValue));

  zoltce::IsolationSettings settings;
  settings.confine = false;  // the plug-in writes outside /tmp's rules
  zoltce::IsolatedParser isolated(parser, settings);
  std::ofstream(file) << "Read me first.\n";
  const zoltce::ParseOutcome outcome = isolated.Parse(file, cfg);  // root: the opened file
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.error, "the file changed while it was parsed");
}

// ---- The command and the daemon, shipped configuration ------------------------

// Files whose name says nothing, with what their plug-in finds in them.
// No image plug-in is configured: an ODF text named .dat stands for the
// JPEG named .dat.
struct Nameless {
  std::string name;
  std::string type;
  std::string field;
  std::string contains;
};

const std::vector<Nameless>& NamelessFiles() {
  static const std::vector<Nameless> files = {
      {"README", "text/plain", CE::MD_TEXT_CONTENT, "Read me first"},
      {"LICENSE", "text/plain", CE::MD_TEXT_CONTENT, "GNU GENERAL PUBLIC LICENSE"},
      {"scan0001", "application/pdf", CE::MD_TITLE, "Quarterly Report"},
      {"minutes.dat", "application/vnd.oasis.opendocument.text", CE::MD_TITLE, "Meeting Minutes"},
  };
  return files;
}

class ShippedRouteTest : public ::testing::Test {
 protected:
  ShippedRouteTest() {
    chmod(dir_.path().c_str(), 0755);
    dir_.WriteFile("README", "Read me first.\nThen build it.\n");
    fs::copy_file("/usr/share/common-licenses/GPL-3", dir_.Child("LICENSE"));
    fs::copy_file(Sample("report.pdf"), dir_.Child("scan0001"));
    fs::copy_file(Sample("minutes.odt"), dir_.Child("minutes.dat"));
  }

  std::vector<std::string> Layout() const {
    return {"--conf", ZOLTCE_SOURCE_DIR "/conf/defaults", "--extensions", extensions_.path(), "--plugins",
            ZOLTCE_PLUGIN_BUILD_DIR};
  }

  static void ExpectFields(const Json::Value& out, const Nameless& file) {
    EXPECT_EQ(out[CE::MD_CONTENT_TYPE], file.type) << file.name;
    EXPECT_TRUE(Contains(out[file.field].asString(), file.contains)) << file.name << ": " << out[file.field].asString();
  }

  zoltce_test::TempDir dir_;
  zoltce_test::TempDir extensions_;  // an extension directory with nothing in it
};

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(CE::fromString(value, text)) << text;
  return value;
}

TEST_F(ShippedRouteTest, ExtractRoutesByContent) {
  for (const Nameless& file : NamelessFiles()) {
    std::vector<std::string> args = {"extract"};
    const std::vector<std::string> layout = Layout();
    args.insert(args.end(), layout.begin(), layout.end());
    args.push_back(dir_.Child(file.name));
    const zoltce_test::ToolRun run = zoltce_test::RunTool(ZOLTCE_TOOL, args);
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectFields(ParseJson(run.out), file);
  }
}

TEST_F(ShippedRouteTest, ScanRoutesByContent) {
  std::vector<std::string> args = {"scan"};
  const std::vector<std::string> layout = Layout();
  args.insert(args.end(), layout.begin(), layout.end());
  args.push_back(dir_.path());
  const zoltce_test::ToolRun run = zoltce_test::RunTool(ZOLTCE_TOOL, args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, Json::Value> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    const Json::Value value = ParseJson(line);
    lines[value[CE::MD_PATH].asString()] = value;
  }
  for (const Nameless& file : NamelessFiles()) ExpectFields(lines[dir_.Child(file.name)], file);
}

TEST_F(ShippedRouteTest, DaemonRoutesByContentForRootAndForOthers) {
  std::vector<std::string> args = {"--socket", dir_.Child("d.sock"), "--pid-file", dir_.Child("d.pid"), "--workers",
                                   "1"};
  const std::vector<std::string> layout = Layout();
  args.insert(args.end(), layout.begin(), layout.end());
  zoltce_test::Daemon daemon(zoltce_test::Launch{ZOLTCE_DAEMON, args, {}, ""}, dir_.Child("d.pid"));
  ASSERT_TRUE(daemon.WaitUntilListening());
  chmod(dir_.Child("d.sock").c_str(), 0666);
  for (const Nameless& file : NamelessFiles()) {
    Json::Value result;
    ASSERT_TRUE(CE::ParseFile(dir_.Child(file.name), Json::Value(), result, dir_.Child("d.sock"), 0));
    ExpectFields(result[CE::RESP_KEY_DATA], file);
    // A peer's request is parsed by name, with the peer's rights.
    const std::string asNobody = zoltce_test::OutputAsUser(zoltce_test::UserOnly(65534), [&] {
      Json::Value theirs;
      return CE::ParseFile(dir_.Child(file.name), Json::Value(), theirs, dir_.Child("d.sock"), 0)
                 ? CE::toString(theirs[CE::RESP_KEY_DATA])
                 : std::string();
    });
    ExpectFields(ParseJson(asNobody), file);
  }
}

// ---- Bad input ----------------------------------------------------------------

Json::Value ExtractShipped(const std::string& path, const std::string& noneDir, int* status) {
  const zoltce_test::ToolRun run = zoltce_test::RunTool(
      ZOLTCE_TOOL, {"extract", "--conf", ZOLTCE_SOURCE_DIR "/conf/defaults", "--extensions", noneDir, "--plugins",
                    ZOLTCE_PLUGIN_BUILD_DIR, path});
  *status = run.status;
  Json::Value out;
  CE::fromString(out, run.out);
  return out;
}

TEST_F(ShippedRouteTest, BadInputGetsTheCommonFieldsOrAClearFailure) {
  // 2 GiB of NUL bytes, all a hole: the sniffer reads its head only.
  const std::string sparse = dir_.Child("zeros");
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(2) << 30), 0);
    close(fd);
  }
  // Bytes that libmagic takes for text in no encoding it knows.
  std::string odd;
  for (int i = 0; i < 4000; ++i) odd += (i % 7 == 0) ? static_cast<char>(0x80 + i % 100) : static_cast<char>('a' + i % 26);
  const std::string binaryText = dir_.WriteFile("NOTES", odd);
  const std::string fifo = dir_.Child("pipe.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  int status = 0;
  Json::Value out = ExtractShipped(sparse, extensions_.path(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out[CE::MD_CONTENT_TYPE], "application/octet-stream");
  EXPECT_FALSE(out.isMember(CE::MD_TEXT_CONTENT));

  out = ExtractShipped(binaryText, extensions_.path(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out[CE::MD_CONTENT_TYPE].asString().compare(0, 5, "text/"), 0) << out[CE::MD_CONTENT_TYPE].asString();
  // Decoded in a single-byte codepage, which leaves a few bytes undefined:
  // a text, not a page of replacement characters.
  EXPECT_FALSE(out[CE::MD_TEXT_CONTENT].asString().empty());
  EXPECT_LT(ReplacementShare(out[CE::MD_TEXT_CONTENT].asString()), 0.01);

  ExtractShipped(fifo, extensions_.path(), &status);  // returns: no plug-in waits for a writer
  EXPECT_EQ(status, 1);
}

}  // namespace
