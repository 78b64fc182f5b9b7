// The image plug-in through a real Parser: images the project made against
// their expected fields, images cut short, random and hostile (sparse files
// of gigabytes, walks of tens of thousands of chunks, loops, entities), a
// test for each bound, and images from Debian packages against ExifTool.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <glob.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "image/bounded_io.h"
#include "plugin_expect.h"
#include "run_tool.h"
#include "zoltce/common.h"
#include "zoltce/json.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_test {
namespace {

const char kFixtures[] = "tests/data/plugins/image/";
const char kExifTool[] = "/usr/bin/exiftool";

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Fixture(const std::string& name) { return SourcePath(kFixtures + name); }

std::string U32BE(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string U32LE(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string U16LE(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A PNG chunk; the plug-in's readers do not check the CRC, so none is made.
std::string PngChunk(const std::string& kind, const std::string& data) {
  return U32BE(static_cast<std::uint32_t>(data.size())) + kind + data + U32BE(0);
}

const std::string kPngSignature = "\x89PNG\r\n\x1A\n";

// A 2 by 2 grey PNG: `fillers` empty private chunks, then a title and an
// XMP packet with a rating.
std::string PngWithFillers(std::size_t fillers) {
  std::string png = kPngSignature + PngChunk("IHDR", U32BE(2) + U32BE(2) + std::string("\x08\x00\x00\x00\x00", 5));
  const std::string filler = PngChunk("zzZz", "");
  png.reserve(png.size() + filler.size() * fillers + 1024);
  for (std::size_t i = 0; i < fillers; ++i) png += filler;
  png += PngChunk("tEXt", std::string("Title\0Late title", 16));
  png += PngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) +
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                              "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                              "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
                              "</rdf:RDF></x:xmpmeta>");
  return png + PngChunk("IEND", "");
}

// A little-endian TIFF whose IFD0 (width, height, Make "Cam") is at
// `ifdOffset`, written sparse: the bytes before it cost no disk.
std::string WriteSparseTiff(const TempDir& dir, const std::string& name, std::uint64_t ifdOffset,
                            bool loop = false) {
  const std::string path = dir.Child(name);
  const std::string header = std::string("II*\0", 4) + U32LE(static_cast<std::uint32_t>(ifdOffset));
  auto tag = [](std::uint32_t id, std::uint32_t type, std::uint32_t count, const std::string& value) {
    return U16LE(id) + U16LE(type) + U32LE(count) + value;
  };
  const std::string ifd = U16LE(3) + tag(0x100, 4, 1, U32LE(640)) + tag(0x101, 4, 1, U32LE(480)) +
                          tag(0x10F, 2, 4, std::string("Cam\0", 4)) +
                          U32LE(loop ? static_cast<std::uint32_t>(ifdOffset) : 0);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
  EXPECT_EQ(pwrite(fd, ifd.data(), ifd.size(), static_cast<off_t>(ifdOffset)), static_cast<ssize_t>(ifd.size()));
  close(fd);
  return path;
}

class ImagePluginTest : public PluginTest {
 protected:
  std::string Write(const std::string& name, const std::string& content) { return dir_.WriteFile(name, content); }
};

// A photo, a PNG, a PSD and a HEIF cut anywhere: what the part before the
// cut holds is kept (a recovered fragment's EXIF, an IHDR's size), a head
// too short for its format fails, and the common fields stay either way.
TEST_F(ImagePluginTest, TruncatedImagesGiveWhatTheyHold) {
  struct Case {
    const char* fixture;
    std::size_t bytes;
    bool fails;
    const char* present;  // a key the part must yield, or null
    const char* absent;   // one it cannot, or null
  };
  const Case cases[] = {
      {"camera.jpg", 0, true, nullptr, nullptr},
      {"camera.jpg", 3, true, nullptr, nullptr},
      {"camera.jpg", 300, false, "ZOLTMDResolutionWidthDPI", "ZOLTMDAcquisitionModel"},  // inside the EXIF
      {"camera.jpg", 600, false, "ZOLTMDAcquisitionModel", "ZOLTMDPixelWidth"},
      {"camera.jpg", 1370, false, "ZOLTMDPixelWidth", nullptr},  // in the scan
      {"rgba.png", 8, true, nullptr, nullptr},
      {"rgba.png", 40, false, "ZOLTMDPixelWidth", "ZOLTMDTitle"},
      {"poster.psd", 26, false, "ZOLTMDPixelWidth", "ZOLTMDLayerNames"},
      {"poster.psd", 200, false, "ZOLTMDBitsPerSample", "ZOLTMDLayerNames"},
      {"photo.heic", 40, true, nullptr, nullptr},
      {"layers.xcf", 60, false, "ZOLTMDPixelWidth", "ZOLTMDLayerNames"},
      {"app.ico", 30, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string source = Fixture(c.fixture);
    SCOPED_TRACE(std::string(c.fixture) + " cut at " + std::to_string(c.bytes));
    const std::string name = "cut" + source.substr(source.rfind('.'));
    const ParseOutcome outcome = Parse(WriteTruncated(dir_, source, c.bytes, name));
    EXPECT_EQ(outcome.PluginFailed(), c.fails) << CE::toString(outcome.out);
    if (c.present != nullptr) {
      EXPECT_TRUE(outcome.out.isMember(c.present)) << CE::toString(outcome.out);
    }
    if (c.absent != nullptr) {
      EXPECT_FALSE(outcome.out.isMember(c.absent)) << CE::toString(outcome.out);
    }
  }
}

TEST_F(ImagePluginTest, RandomBytesFailCleanly) {
  ExpectRandomBytesFailCleanly({"random.jpg", "random.png", "random.tif", "random.cr2", "random.cr3", "random.heic",
                                "random.webp", "random.psd", "random.xcf", "random.ico", "random.gif"});
}

// Files as long as a disk: a recovered fragment's EXIF, a PNG's header,
// then 4 GiB of nothing (a sparse file, no disk). exiv2's own walks, its
// hunt for a JPEG's next marker and its reading of chunk after empty
// chunk, took minutes; here they stop at the read budget.
TEST_F(ImagePluginTest, GigabytesAfterTheMetadataCostNothing) {
  struct Case {
    const char* fixture;
    std::size_t head;  // bytes kept before the nothing
    const std::string& key;
    Json::Value value;
  };
  const Case cases[] = {
      {"fragment.jpe", std::string::npos, CE::MD_ACQUISITION_MODEL, "Canon EOS 5D Mark IV"},
      {"rgba.png", 33, CE::MD_PIXEL_WIDTH, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string source = Fixture(c.fixture);
    const std::string path = Write("huge" + source.substr(source.rfind('.')), ReadWhole(source).substr(0, c.head));
    ASSERT_EQ(truncate(path.c_str(), off_t{4} << 30), 0);
    const ParseOutcome outcome = Parse(path);
    EXPECT_EQ(outcome.out[c.key], c.value);
    EXPECT_EQ(outcome.out[CE::MD_FS_SIZE], Json::Int64{4} << 30);
  }
}

// exiv2 sees a file up to kMaxMetadataBytes: a TIFF directory just inside
// is read, one just past it is not, and the file then shows nothing.
TEST_F(ImagePluginTest, MetadataPastTheBoundIsNotRead) {
  const std::uint64_t bound = zoltce_image::kMaxMetadataBytes;
  const ParseOutcome inside = Parse(WriteSparseTiff(dir_, "inside.tif", bound - 4096));
  EXPECT_EQ(inside.out[CE::MD_ACQUISITION_MAKE], "Cam");
  EXPECT_EQ(inside.out[CE::MD_PIXEL_WIDTH], 640);
  const ParseOutcome past = Parse(WriteSparseTiff(dir_, "past.tif", bound + 4096));
  EXPECT_TRUE(past.PluginFailed());
  EXPECT_FALSE(past.out.isMember(CE::MD_ACQUISITION_MAKE));
}

// A directory whose next directory is itself is read once.
TEST_F(ImagePluginTest, DirectoryLoopEnds) {
  const ParseOutcome outcome = Parse(WriteSparseTiff(dir_, "loop.tif", 8, true));
  EXPECT_EQ(outcome.out[CE::MD_ACQUISITION_MAKE], "Cam");
}

// Chunks before the text: the header reader walks 4096 of them, exiv2
// reads kMaxReads times; a PNG of empty chunks ends both walks early.
TEST_F(ImagePluginTest, ChunkWalksStopAtTheirBounds) {
  struct Case {
    std::size_t fillers;
    bool title;   // the header reader's
    bool rating;  // exiv2's
  };
  const Case cases[] = {{100, true, true}, {10000, false, true}, {zoltce_image::kMaxReads + 100, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fillers) + " chunks");
    const ParseOutcome outcome = Parse(Write("fillers.png", PngWithFillers(c.fillers)));
    EXPECT_EQ(outcome.out[CE::MD_PIXEL_WIDTH], 2);
    EXPECT_EQ(outcome.out.isMember(CE::MD_TITLE), c.title);
    EXPECT_EQ(outcome.out.isMember(CE::MD_START_RATING), c.rating);
  }
}

// A Photoshop file of more layers than are named: the first 1024 are.
TEST_F(ImagePluginTest, LayerNamesStopAtTheBound) {
  const std::size_t layers = 1100;
  std::string records;
  for (std::size_t i = 0; i < layers; ++i) {
    // No pixels, no channels; blend mode, opacity, flags; extra data of
    // empty mask and blending ranges and the name "L".
    records += std::string(16, '\0') + std::string("\0\0", 2) + "8BIMnorm" + std::string("\xFF\0\0\0", 4) +
               U32BE(12) + U32BE(0) + U32BE(0) + std::string("\x01L\0\0", 4);
  }
  const std::string info = std::string(1, static_cast<char>(layers >> 8)) + static_cast<char>(layers & 0xFF) + records;
  const std::string section = U32BE(static_cast<std::uint32_t>(info.size())) + info + U32BE(0);
  const std::string header = std::string("8BPS\0\x01", 6) + std::string(6, '\0') + std::string("\0\x03", 2) +
                             U32BE(4) + U32BE(4) + std::string("\0\x08\0\x03", 4);
  const std::string psd = header + U32BE(0) + U32BE(0) + U32BE(static_cast<std::uint32_t>(section.size())) + section;
  const ParseOutcome outcome = Parse(Write("many.psd", psd));
  const std::string names = outcome.out[CE::MD_LAYER_NAMES].asString();
  EXPECT_EQ(names.size(), 1024 * 3 - 2) << names.substr(0, 40);  // "L, L, ..., L"
}

// A HEIF whose "meta" box is larger than the reader takes: the header says
// nothing, and exiv2's size (it reads the box item by item) stands alone.
TEST_F(ImagePluginTest, OversizedMetaBoxIsNotRead) {
  const std::string heic = ReadWhole(Fixture("photo.heic"));
  const std::size_t meta = heic.find("meta") - 4;
  const std::uint32_t metaSize = (static_cast<std::uint8_t>(heic[meta]) << 24) |
                                 (static_cast<std::uint8_t>(heic[meta + 1]) << 16) |
                                 (static_cast<std::uint8_t>(heic[meta + 2]) << 8) | static_cast<std::uint8_t>(heic[meta + 3]);
  const std::string padding = U32BE((1 << 20) + 8) + "free" + std::string(1 << 20, '\0');
  std::string grown = heic.substr(0, meta) + U32BE(metaSize + static_cast<std::uint32_t>(padding.size())) +
                      heic.substr(meta + 4, metaSize - 4) + padding + heic.substr(meta + metaSize);
  const ParseOutcome outcome = Parse(Write("grown.heic", grown));
  EXPECT_FALSE(outcome.out.isMember(CE::MD_BITS_PER_SAMPLE)) << CE::toString(outcome.out);
}

// XMP that declares entities is refused whole; the EXIF beside it stands.
TEST_F(ImagePluginTest, XmpEntitiesAreNotExpanded) {
  std::string doctype = "<!DOCTYPE x:xmpmeta [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    doctype += "<!ENTITY lol" + std::to_string(i) + " \"" + Repeat("&lol" + (i > 1 ? std::to_string(i - 1) : "") + ";", 10) + "\">";
  }
  doctype += "]>";
  const std::string packet = doctype +
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
                             "<rdf:li xml:lang=\"x-default\">&lol9;</rdf:li></rdf:Alt></dc:title></rdf:Description>"
                             "</rdf:RDF></x:xmpmeta>";
  const std::string fragment = ReadWhole(Fixture("fragment.jpe"));
  const std::string app1 = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
  const std::size_t length = app1.size() + 2;
  const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                              static_cast<char>(length & 0xFF) + app1;
  const ParseOutcome outcome = Parse(Write("entities.jpg", fragment.substr(0, 2) + segment + fragment.substr(2)));
  EXPECT_FALSE(outcome.out.isMember(CE::MD_TITLE));
  EXPECT_EQ(outcome.out[CE::MD_ACQUISITION_MAKE], "Canon");
}

// Our own fixtures read by ExifTool: the values both read agree. Checks the
// generator as much as the plug-in.
struct PeerField {
  const char* exiftool;  // its tag, read with -n
  const std::string& key;
};
const PeerField kPeerFields[] = {
    {"ImageWidth", CE::MD_PIXEL_WIDTH}, {"ImageHeight", CE::MD_PIXEL_HEIGHT}, {"Make", CE::MD_ACQUISITION_MAKE},
    {"Model", CE::MD_ACQUISITION_MODEL}, {"Orientation", CE::MD_ORIENTATION},
};

// ExifTool's reading of `paths`, by path.
std::map<std::string, Json::Value> ExifToolRead(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"-j", "-n", "-fast2"};
  for (const PeerField& field : kPeerFields) args.push_back(std::string("-") + field.exiftool);
  args.insert(args.end(), paths.begin(), paths.end());
  const ToolRun run = RunTool(kExifTool, args);
  Json::Value all;
  std::map<std::string, Json::Value> byPath;
  if (!Json::Reader().parse(run.out, all)) return byPath;
  for (const Json::Value& file : all) byPath[file["SourceFile"].asString()] = file;
  return byPath;
}

class ImagePeerTest : public ImagePluginTest {
 protected:
  void SetUp() override {
    if (access(kExifTool, X_OK) != 0) GTEST_SKIP() << "ExifTool is not installed (Debian: libimage-exiftool-perl)";
  }

  void ExpectAgreesWithExifTool(const std::vector<std::string>& paths) {
    const std::map<std::string, Json::Value> peer = ExifToolRead(paths);
    ASSERT_EQ(peer.size(), paths.size());
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      const Json::Value out = Parse(path).out;
      const Json::Value& theirs = peer.at(path);
      for (const PeerField& field : kPeerFields) {
        if (!theirs.isMember(field.exiftool)) continue;
        const Json::Value& value = theirs[field.exiftool];
        // An SVG's size in other units ("210mm") is ExifTool's text, not pixels.
        if (value.isString() && out.get(field.key, Json::Value()).isIntegral()) continue;
        EXPECT_EQ(out.get(field.key, Json::Value()), value.isString() ? Json::Value(value.asString()) : value)
            << field.key;
      }
    }
  }
};

// The formats whose size ExifTool and the plug-in take from the same place
// (not ICO, whose first image it reports, nor the raw files, whose preview's).
TEST_F(ImagePeerTest, OurFixturesAgree) {
  std::vector<std::string> paths;
  for (const char* name : {"camera.jpg", "rotated.jpg", "xmp-only.jpg", "rgba.png", "palette.png", "scan.tiff",
                           "cmyk.tif", "lossy.webp", "extended.webp", "anim.gif", "truecolour.bmp", "poster.psd",
                           "photo.heic", "photo.avif", "layers.xcf", "camera.cr3", "viewbox.svg"}) {
    paths.push_back(Fixture(name));
  }
  ExpectAgreesWithExifTool(paths);
}

// Images that Debian packages ship, nobody here made: up to a dozen of each
// format found (SVG drawings through the markup plug-in).
TEST_F(ImagePeerTest, DebianImagesAgree) {
  const char* const patterns[] = {
      "/usr/share/doc/*/*.jpg",       "/usr/share/doc/*/*.png",        "/usr/share/pixmaps/*.png",
      "/usr/share/icons/*/48x48/*/*.png", "/usr/share/doc/*/*/*/*.bmp",   "/usr/share/clang/*/share/*.ico",
      "/usr/share/doc/*/*.gif",       "/usr/share/doc/*/*/*.gif",      "/usr/share/backgrounds/*/*.jpg",
      "/usr/share/doc/*/*.webp",      "/usr/share/doc/*/*/*.tiff",      "/usr/share/icons/*/scalable/*/*.svg",
  };
  std::vector<std::string> paths;
  for (const char* pattern : patterns) {
    glob_t found;
    if (glob(pattern, 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc && i < 12; ++i) paths.push_back(found.gl_pathv[i]);
    }
    globfree(&found);
  }
  if (paths.empty()) GTEST_SKIP() << "no images from Debian packages on this machine";
  ExpectAgreesWithExifTool(paths);
}

}  // namespace
}  // namespace zoltce_test
