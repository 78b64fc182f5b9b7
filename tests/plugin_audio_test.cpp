// The audio plug-in through a real Parser: the fixtures the project made
// against their expected fields; hostile files made here, cut, random, with
// nesting, sizes and counts past each bound, and sparse files of gigabytes;
// and real files of the system's packages against ExifTool.

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

using AudioPluginTest = PluginTest;

const char kBudgetSpent[] = "Read budget spent, path=%s";
const char kMidiReadInPart[] = "Midi file read in part, path=%s";
const char kExifTool[] = "/usr/bin/exiftool";

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

bool Logged(const ParseOutcome& outcome, const std::string& format) {
  return std::find(outcome.formats.begin(), outcome.formats.end(), format) != outcome.formats.end();
}

std::string Fixture(const std::string& name) { return SourcePath("tests/data/plugins/audio/" + name); }

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Be64(std::uint64_t v) {
  return Be32(static_cast<std::uint32_t>(v >> 32)) + Be32(static_cast<std::uint32_t>(v));
}
std::string Be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// `head` at the start, `tail` at the end of a file of `size` bytes; the hole
// between costs no disk.
std::string WriteSparse(const TempDir& dir, const std::string& name, const std::string& head, std::uint64_t size,
                        const std::string& tail = std::string()) {
  const std::string path = dir.Child(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  EXPECT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  return path;
}

// ---- MP4 and ID3v2 ---------------------------------------------------------

const std::string kFtyp = Be32(20) + "ftypM4A " + Be32(0) + "M4A ";

// `depth` containers, each the only child of the one before.
std::string NestedAtoms(const std::string& type, std::size_t depth) {
  std::string atoms;
  atoms.reserve(depth * 8);
  for (std::size_t level = 0; level < depth; ++level) {
    atoms += Be32(static_cast<std::uint32_t>(8 * (depth - level))) + type;
  }
  return atoms;
}

std::string Synchsafe(std::uint32_t n) {
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
          static_cast<char>(n & 0x7F)};
}

// An ID3v2.4 tag of one UTF-8 title frame, declaring `declared` bytes.
std::string Id3Title(const std::string& title, std::uint32_t declared = 0) {
  const std::string frame = "TIT2" + Synchsafe(static_cast<std::uint32_t>(title.size() + 1)) + std::string(2, '\0') +
                            "\x03" + title;
  return "ID3\x04" + std::string(2, '\0') + Synchsafe(declared != 0 ? declared : frame.size()) + frame;
}

// ---- MIDI ---------------------------------------------------------------------

std::string VarLen(std::uint32_t n) {
  std::string bytes(1, static_cast<char>(n & 0x7F));
  for (n >>= 7; n != 0; n >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (n & 0x7F)));
  return bytes;
}

std::string Meta(int type, const std::string& data) {
  return "\xFF" + std::string(1, static_cast<char>(type)) + VarLen(static_cast<std::uint32_t>(data.size())) + data;
}

const std::string kEndOfTrack = std::string(1, '\0') + Meta(0x2F, "");

std::string Track(const std::string& events) {
  return "MTrk" + Be32(static_cast<std::uint32_t>(events.size())) + events;
}

std::string Smf(std::uint16_t tracks, const std::string& chunks, std::uint16_t format = 1) {
  return "MThd" + Be32(6) + Be16(format) + Be16(tracks) + Be16(480) + chunks;
}

const std::string kNamed = std::string(1, '\0') + Meta(0x03, "Named Song");
const std::string kQuarterNote = std::string("\0\x90\x3C\x40", 4) + VarLen(480) + std::string("\x3C\0", 2);

// ---- Cut and random files ------------------------------------------------

// Cut anywhere, a file is read in part or refused; the common fields stay.
// Cut in its headers, it is refused.
TEST_F(AudioPluginTest, TruncatedFilesFailCleanly) {
  struct Cut {
    const char* fixture;
    std::size_t bytes;
    bool fails;
  };
  const Cut cuts[] = {
      {"id3v23.mp3", 0, true},        {"id3v23.mp3", 8, true},         {"id3v23.mp3", 300, false},
      {"id3v23.mp3", 5000, false},    {"vorbis.flac", 30, true},       {"vorbis.flac", 200, true},
      {"vorbis.flac", 600, false},    {"vorbis.ogg", 40, true},        {"vorbis.ogg", 400, false},
      {"moov_at_end.m4a", 100, true}, {"moov_at_end.m4a", 3500, true}, {"winter.wma", 60, true},
      {"announcement.wav", 20, true}, {"folk.aiff", 30, true},         {"stillwater.ape", 40, true},
      {"tide.wv", 20, true},          {"waltz.mid", 10, true},         {"waltz.mid", 100, true},
      {"waltz.mid", 300, true},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(std::string(cut.fixture) + " cut at " + std::to_string(cut.bytes));
    const std::string name = cut.fixture;
    const std::string cutName = "cut" + name.substr(name.rfind('.'));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, Fixture(name), cut.bytes, cutName));
    EXPECT_EQ(outcome.PluginFailed(), cut.fails);
  }
}

TEST_F(AudioPluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.mp3", "random.flac", "random.ogg", "random.oga", "random.opus", "random.m4a",
                                "random.m4b", "random.aac", "random.wav", "random.aif", "random.aiff", "random.wma",
                                "random.ape", "random.wv", "random.mpc", "random.spx", "random.mid", "random.midi",
                                "random.kar"});
}

// The extension the engine was given decides, not the file's name.
TEST_F(AudioPluginTest, ConfiguredExtensionChoosesTheReader) {
  const std::string path = dir_.WriteFile("song.bin", ReadFile(Fixture("waltz.mid")));
  Json::Value cfg;
  cfg["ext"] = "mid";
  EXPECT_EQ(Parse(path, cfg).out[CE::MD_TITLE], "Waltz of the Lanterns");
  const std::string tagged = dir_.WriteFile("tagged.bin", ReadFile(Fixture("vorbis.flac")));
  cfg["ext"] = "flac";
  EXPECT_EQ(Parse(tagged, cfg).out[CE::MD_TITLE], "Nocturne in Blue");
}

// ---- The read budget ---------------------------------------------------------

// TagLib recurses once per nested MP4 container; the stack bound ends it.
TEST_F(AudioPluginTest, DeepAtomNestingEndsTheRead) {
  const std::string path = dir_.WriteFile("deep.m4a", kFtyp + NestedAtoms("moov", 200000));
  const ParseOutcome outcome = Parse(path);
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kBudgetSpent));
}

// Each atom is a read: a quarter of a million of them spend the budget.
TEST_F(AudioPluginTest, CountlessAtomsSpendTheReads) {
  std::string atoms = kFtyp;
  for (int i = 0; i < 250000; ++i) atoms += Be32(8) + "free";
  const ParseOutcome outcome = Parse(dir_.WriteFile("atoms.m4a", atoms));
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kBudgetSpent));
}

// Files of 4 GiB whose headers and tags sit at their ends, the rest a hole:
// read for what the headers cost, well inside the budget.
TEST_F(AudioPluginTest, GigabytesCostWhatTheirHeadersCost) {
  struct Big {
    const char* name;
    std::string head;
    std::string tail;
    const char* title;
    double seconds;  // the stream's size at its bit rate, or its header's length
  };
  const std::string mp3 = ReadFile(Fixture("id3v1.mp3"));
  const std::string flac = ReadFile(Fixture("vorbis.flac"));
  const std::string m4a = ReadFile(Fixture("moov_at_end.m4a"));
  const std::size_t moov = m4a.find("moov") - 4;
  const std::string tail = m4a.substr(moov);
  // The media data in a 64-bit box over the hole, the movie box at the end.
  const std::string mdat = Be32(1) + "mdat" + Be64(4 * kGiB - moov - tail.size());
  const Big files[] = {
      {"big.mp3", mp3.substr(0, 1440), mp3.substr(mp3.size() - 128 - 1440), "Café del Mar",
       (4 * kGiB - 128) * 8 / 32e3},
      {"big.flac", flac, std::string(), "Nocturne in Blue", 5},
      {"big.m4a", m4a.substr(0, moov) + mdat, tail, "Harbour Lights", 5},
  };
  for (const Big& big : files) {
    SCOPED_TRACE(big.name);
    const ParseOutcome outcome = Parse(WriteSparse(dir_, big.name, big.head, 4 * kGiB, big.tail));
    EXPECT_FALSE(outcome.PluginFailed());
    EXPECT_FALSE(Logged(outcome, kBudgetSpent));
    EXPECT_EQ(outcome.out[CE::MD_TITLE], big.title);
    EXPECT_NEAR(outcome.out[CE::MD_DURATION_SECOND].asDouble(), big.seconds, 1);
  }
}

// No frame sync in 4 GiB: TagLib's scan for one stops at the budget.
TEST_F(AudioPluginTest, ScanForAFrameStopsAtTheBudget) {
  const ParseOutcome outcome = Parse(WriteSparse(dir_, "silence.mp3", std::string(), 4 * kGiB));
  EXPECT_TRUE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kBudgetSpent));
}

// An ID3v2 tag that claims its largest size, 256 MiB, over a hole.
TEST_F(AudioPluginTest, TagClaimingMoreThanTheBudget) {
  const ParseOutcome outcome = Parse(WriteSparse(dir_, "claim.mp3", Id3Title("Claimed", 0x0FFFFFFF), 300 << 20));
  EXPECT_TRUE(Logged(outcome, kBudgetSpent));
}

TEST_F(AudioPluginTest, LongTagValueIsCut) {
  const std::string title = Repeat("Ω", 50000);  // 100000 bytes
  const ParseOutcome outcome = Parse(dir_.WriteFile("long.mp3", Id3Title(title)));
  const std::string stored = outcome.out[CE::MD_TITLE].asString();
  EXPECT_EQ(stored.size(), 64u * 1024);
  EXPECT_EQ(title.compare(0, stored.size(), stored), 0);
}

// ---- MIDI bounds and damage -------------------------------------------------

struct MidiCase {
  const char* what;
  std::string file;
  bool fails;
  const char* title;  // "" when none is stored
  bool timed;
};

TEST_F(AudioPluginTest, MidiBoundsAndDamage) {
  std::string manyTracks;
  for (int i = 0; i < 1100; ++i) manyTracks += Track((i == 0 ? kNamed : "") + kQuarterNote + kEndOfTrack);
  std::string tempos = kNamed;
  for (int i = 0; i < 100001; ++i) tempos += std::string(1, '\0') + Meta(0x51, "\x07\xA1\x20");
  std::string names = kNamed;
  for (int i = 0; i < 40; ++i) names += std::string(1, '\0') + Meta(0x04, "Instrument " + std::to_string(i));
  const MidiCase cases[] = {
      {"a whole file", Smf(1, Track(kNamed + kQuarterNote + kEndOfTrack)), false, "Named Song", true},
      {"tracks past the bound", Smf(1100, manyTracks), false, "Named Song", false},
      {"fewer tracks than declared", Smf(3, Track(kNamed + kQuarterNote + kEndOfTrack)), false, "Named Song", false},
      {"tempo changes past the bound", Smf(1, Track(tempos + kEndOfTrack)), false, "Named Song", false},
      {"a delta time of five bytes", Smf(1, Track(kNamed + "\x81\x81\x81\x81\x01\x90\x3C\x40" + kEndOfTrack)), true,
       "Named Song", false},
      {"a meta event past its track", Smf(1, Track(kNamed + std::string(1, '\0') + "\xFF\x01\x7F" + "short")), true,
       "Named Song", false},
      {"data without a status", Smf(1, Track(kNamed + std::string("\0\x3C\x40", 3) + kEndOfTrack)), true,
       "Named Song", false},
      {"a system message", Smf(1, Track(kNamed + std::string("\0\xF2\x00\x00", 4) + kEndOfTrack)), true,
       "Named Song", false},
      {"a header of two bytes", "MThd" + Be32(2) + Be16(0), true, "", false},
      {"a track chunk past the file", Smf(1, "MTrk" + Be32(1000) + kNamed), true, "Named Song", false},
      {"a Latin-1 name", Smf(1, Track(std::string(1, '\0') + Meta(0x03, "Caf\xE9") + kQuarterNote + kEndOfTrack)),
       false, "Caf\xC3\xA9", true},
  };
  for (const MidiCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ParseOutcome outcome = Parse(dir_.WriteFile("case.mid", c.file));
    EXPECT_EQ(outcome.PluginFailed(), c.fails);
    EXPECT_EQ(outcome.out.get(CE::MD_TITLE, "").asString(), c.title);
    EXPECT_EQ(outcome.out.isMember(CE::MD_DURATION_SECOND), c.timed);
  }
  const ParseOutcome named = Parse(dir_.WriteFile("names.mid", Smf(1, Track(names + kEndOfTrack))));
  EXPECT_NE(named.out[CE::MD_MUSICAL_INSTRUMENT_NAME].asString().find("Instrument 31"), std::string::npos);
  EXPECT_EQ(named.out[CE::MD_MUSICAL_INSTRUMENT_NAME].asString().find("Instrument 32"), std::string::npos);
  const ParseOutcome longName =
      Parse(dir_.WriteFile("long.mid", Smf(1, Track(std::string(1, '\0') + Meta(0x03, Repeat("n", 1000))))));
  EXPECT_EQ(longName.out[CE::MD_TITLE].asString().size(), 256u);
}

// Four million events are walked, and no more: the walk stops and the
// length is left unknown.
TEST_F(AudioPluginTest, MidiEventsPastTheBound) {
  std::string events = kNamed + std::string("\0\x90\x3C\x40", 4);
  events += Repeat(std::string("\0\x3C\x40", 3), 4000000);
  const ParseOutcome outcome = Parse(dir_.WriteFile("events.mid", Smf(1, Track(events + kEndOfTrack))));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Named Song");
  EXPECT_FALSE(outcome.out.isMember(CE::MD_DURATION_SECOND));
}

// A file larger than the read bound: its first 16 MiB are read.
TEST_F(AudioPluginTest, MidiFileLargerThanTheBound) {
  const std::string head = Smf(1, "MTrk" + Be32(20 << 20) + kNamed + std::string(1, '\0') + "\xFF\x01" +
                                      VarLen(18 << 20));
  const ParseOutcome outcome = Parse(WriteSparse(dir_, "huge.mid", head, 20 << 20));
  EXPECT_FALSE(outcome.PluginFailed());
  EXPECT_TRUE(Logged(outcome, kMidiReadInPart));
  EXPECT_EQ(outcome.out[CE::MD_TITLE], "Named Song");
  EXPECT_FALSE(outcome.out.isMember(CE::MD_DURATION_SECOND));
}

// ---- Real files ------------------------------------------------------------------

// Sound themes, and the test data of format libraries, as this system has
// them.
const char* const kRealFilePatterns[] = {
    "/usr/share/sounds/*/*.{ogg,oga,wav,flac,mp3}",
    "/usr/share/sounds/*/*/*.{ogg,oga,wav,flac,mp3}",
    "/usr/share/sounds/*/*/*/*.{ogg,oga,wav,flac,mp3}",
    "/usr/lib/google-cloud-sdk/platform/gsutil/gslib/tests/test_data/*.mp3",
    "/usr/lib/python3*/test/audiodata/*.{wav,aiff}",
    "/root/.pyenv/versions/*/lib/python3*/test/audiodata/*.{wav,aiff}",
};
constexpr std::size_t kMaxRealFiles = 40;

std::vector<std::string> RealFiles() {
  std::vector<std::string> files;
  for (const char* pattern : kRealFilePatterns) {
    glob_t found{};
    if (glob(pattern, GLOB_BRACE | GLOB_NOSORT, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc && files.size() < kMaxRealFiles; ++i) {
        // Links are not followed by the engine.
        struct stat st;
        if (lstat(found.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode)) files.push_back(found.gl_pathv[i]);
      }
    }
    globfree(&found);
  }
  return files;
}

// Lengths to the second, titles, artists and the encoder's mark (a Vorbis
// comment's vendor, an MP3's LAME header) as ExifTool reads them.
TEST_F(AudioPluginTest, RealFilesAgreeWithExifTool) {
  if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << kExifTool << " is not installed";
  const std::vector<std::string> files = RealFiles();
  if (files.empty()) GTEST_SKIP() << "no sound files of a package on this system";
  std::vector<std::string> args = {"-j", "-n", "-Duration", "-NominalBitrate", "-Title", "-Artist", "-Vendor", "-MPEG:Encoder"};
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value peer;
  ASSERT_TRUE(CE::fromString(peer, run.out) && peer.isArray()) << run.err;
  for (const Json::Value& theirs : peer) {
    const std::string path = theirs["SourceFile"].asString();
    SCOPED_TRACE(path);
    const Json::Value ours = Parse(path).out;
    // ExifTool estimates an Ogg Vorbis stream's length from its nominal bit
    // rate; its last page's position, which TagLib reads, is the length.
    if (theirs.isMember("Duration") && !theirs.isMember("NominalBitrate")) {
      EXPECT_NEAR(ours[CE::MD_DURATION_SECOND].asDouble(), theirs["Duration"].asDouble(), 1.0);
    }
    if (theirs.isMember("Title")) {
      EXPECT_EQ(ours[CE::MD_TITLE].asString(), theirs["Title"].asString());
    }
    if (theirs.isMember("Artist")) {
      EXPECT_EQ(ours[CE::MD_AUTHORS].asString(), theirs["Artist"].asString());
    }
    for (const char* mark : {"Vendor", "Encoder"}) {
      if (theirs.isMember(mark)) {
        EXPECT_EQ(ours[CE::MD_AUDIO_ENCODING_APPLICATION].asString(), theirs[mark].asString());
      }
    }
  }
}

}  // namespace
}  // namespace zoltce_test
