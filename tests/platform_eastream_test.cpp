// Attribute streams of the platform library: the AppleDouble reader over
// sidecar files and over the images built from the file services'
// extended attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fields_test_util.h"
#include "temp_dir.h"
#include "zoltplatform.h"

namespace {

using zoltce_test::FieldFixture;
using zoltce_test::kTagsName;
using zoltce_test::SetXattr;
using zoltce_test::StoreAfpAttribute;
using zoltce_test::StoreSidecar;
using zoltce_test::StoreSmbStream;
using zoltce_test::TempDir;

// Each test opens one of these two names: the first to look attributes up by name, the second to
// read the Finder flags. Another name, such as "OtherStream" below, gives EINVAL.
const char kEAStream[] = "ZoltEAStream";
const char kResource[] = "ZoltResource";

// One opened stream: descriptor and handle, released on scope exit.
class Stream {
 public:
  // errno is copied straight after each call, before anything else can overwrite it. If the open
  // fails, handle_ stays null and error_ keeps the reason. It is not cleared beforehand, so error_
  // means something only after a failure.
  Stream(const std::string& path, const char* name, bool xattrSources) {
    fd_ = ZOLTEAOpen(1, path.c_str(), name, 0, xattrSources);
    error_ = errno;
    if (fd_ >= 0) {
      handle_ = ZOLTEASOpen(fd_, 0);
      error_ = errno;
    }
  }
  ~Stream() {
    // handle_ is still null when either open failed, so this relies on ZOLTEASClose accepting
    // null.
    ZOLTEASClose(handle_);
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same handle and descriptor a second time.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  ZOLTEAS* handle() const { return handle_; }

  // The data of entry `name`, or "<absent>".
  std::string Entry(const char* name) const {
    // Needs a non-null handle_, which the tests assert first. The buffer gets exactly the length
    // recorded for the entry, so a negative or smaller result of ZOLTEASRead ends as "<short
    // read>" and cannot pass for the data.
    const int index = ZOLTEASSearch(handle_, name);
    if (index < 0) return "<absent>";
    std::string data(handle_->entries[index].length, '\0');
    const int got = ZOLTEASRead(handle_, name, &data[0], data.size(), 0);
    return got == static_cast<int>(data.size()) ? data : "<short read>";
  }
  // Finder flags bytes 8 and 9 of the Finder information.
  unsigned FinderFlags() const {
    // The flags are stored high byte first: bytes 00 0C give 0x000C, and FF F1 give 0xFFF1. The
    // handle must not be null here either.
    const unsigned char* fi = handle_->header + ZOLTEAS_FINDER_INFO_OFFSET;
    return fi[8] << 8 | fi[9];
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  ZOLTEAS* handle_ = nullptr;
};

// A handle of the image `bytes`, read through a real file.
ZOLTEAS* OpenImage(const TempDir& dir, const std::string& bytes, int* error) {
  // Every call uses the same file name, so a loop over many images keeps rewriting one file.
  const std::string path = dir.WriteFile("image", bytes);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // *error is left alone on this path. Callers start it at 0, so a test that expects EINVAL still
  // fails if the file could not be opened at all.
  if (fd < 0) return nullptr;
  // Cleared so that the value saved after the call comes from ZOLTEASOpen; it is saved before
  // close, which may change errno itself.
  errno = 0;
  ZOLTEAS* handle = ZOLTEASOpen(fd, 0);
  *error = errno;
  // The handle outlives the descriptor: callers go on to read its header and entry count, so
  // ZOLTEASOpen must have taken in what those need.
  close(fd);
  return handle;
}

TEST(AttributeStreamSidecar, ReadsEntriesAndFinderInformation) {
  TempDir dir;
  const std::string file = dir.WriteFile("Report.pdf", "%PDF");
  StoreSidecar(dir, "Report.pdf", FieldFixture("ad_label_and_tags.ad"));
  // The file has no attributes of its own, so allowing them as a source must not change what the
  // sidecar gives.
  for (bool xattrSources : {false, true}) {
    Stream tags(file, kEAStream, xattrSources);
    ASSERT_NE(tags.handle(), nullptr) << tags.error();
    EXPECT_EQ(tags.Entry(kTagsName), FieldFixture("tags_three.bplist"));
    EXPECT_EQ(tags.Entry("com.apple.lastuseddate#PS"), std::string(16, '\0'));
    // Finder information is not listed among the named entries; it is reached through the header,
    // as FinderFlags does.
    EXPECT_EQ(ZOLTEASSearch(tags.handle(), "com.apple.FinderInfo"), -1);
    EXPECT_EQ(OMRICErrGet(), OMRIC_ERR_NO_ENTRY);

    Stream resource(file, kResource, xattrSources);
    ASSERT_NE(resource.handle(), nullptr);
    EXPECT_EQ(resource.FinderFlags(), 0x000Cu);
  }
}

TEST(AttributeStreamSidecar, EntriesThatAreNotThere) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  StoreSidecar(dir, "f", FieldFixture("ad_no_attributes.ad"));
  Stream stream(file, kEAStream, false);
  ASSERT_NE(stream.handle(), nullptr);
  // A sidecar without attributes is still a valid stream: it opens with zero entries, and both the
  // search and the read then answer with a negative result, not with an empty value.
  EXPECT_EQ(stream.handle()->entryCount, 0u);
  EXPECT_LT(ZOLTEASSearch(stream.handle(), kTagsName), 0);
  EXPECT_EQ(OMRICErrGet(), OMRIC_ERR_NO_ENTRY);
  char buf[4];
  EXPECT_LT(ZOLTEASRead(stream.handle(), kTagsName, buf, sizeof buf, 0), 0);
  EXPECT_EQ(stream.FinderFlags(), 0u);
}

TEST(AttributeStreamSidecar, OnlyARegularFileIsASidecar) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  const std::string elsewhere = dir.WriteFile("elsewhere.ad", FieldFixture("ad_tags_three.ad"));
  const std::string sidecar = dir.Child("._f");

  // Reset before a call that should fail, so that an ENOENT left by an earlier call cannot satisfy
  // the check.
  errno = 0;
  EXPECT_LT(ZOLTEAOpen(1, file.c_str(), kEAStream, 0, false), 0);
  EXPECT_EQ(errno, ENOENT) << "none at all";

  // A planted link is not followed, a FIFO is not waited on, a directory is
  // not read.
  using Plant = int (*)(const std::string&, const std::string&);
  // The link points to a well-formed image, so following it would open successfully and be
  // noticed. The lambdas capture nothing, which lets them convert to the plain function pointer
  // type.
  const std::vector<std::pair<const char*, Plant>> plants = {
      {"link", [](const std::string& s, const std::string& target) { return symlink(target.c_str(), s.c_str()); }},
      {"fifo", [](const std::string& s, const std::string&) { return mkfifo(s.c_str(), 0600); }},
      {"directory", [](const std::string& s, const std::string&) { return mkdir(s.c_str(), 0700); }},
  };
  for (const auto& plant : plants) {
    ASSERT_EQ(plant.second(sidecar, elsewhere), 0) << plant.first;
    errno = 0;
    // With a FIFO in place, a blocking open for reading would wait for a writer that never comes,
    // so a mistake here shows as a hang and not as a failed check.
    const int fd = ZOLTEAOpen(1, file.c_str(), kEAStream, 0, false);
    EXPECT_LT(fd, 0) << plant.first;
    EXPECT_EQ(errno, ENOENT) << plant.first;
    if (fd >= 0) close(fd);
    // remove deletes files and empty directories alike, so one call clears each kind of plant. The
    // name must be free again before the next one is made.
    ASSERT_EQ(remove(sidecar.c_str()), 0);
  }
}

TEST(AttributeStreamSidecar, SidecarPathOfDirectoriesAndBareNames) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Child("photos").c_str(), 0755), 0);
  StoreSidecar(dir, "photos", FieldFixture("ad_label_000e.ad"));
  // Trailing slashes must be dropped before the sidecar name is formed: "photos//" still means
  // "._photos" beside the directory, not a file inside it.
  for (const std::string& path : {dir.Child("photos"), dir.Child("photos/"), dir.Child("photos//")}) {
    Stream stream(path, kResource, false);
    ASSERT_NE(stream.handle(), nullptr) << path;
    EXPECT_EQ(stream.FinderFlags(), 0x000Eu) << path;
  }
  errno = 0;
  // The root has no last component to build a sidecar name from, and this counts as having no
  // stream.
  EXPECT_LT(ZOLTEAOpen(1, "/", kResource, 0, false), 0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_LT(ZOLTEAOpen(1, dir.Child("photos").c_str(), "OtherStream", 0, false), 0);
  EXPECT_EQ(errno, EINVAL);
}

TEST(AppleDoubleReader, RejectsEveryHostileImage) {
  const std::vector<std::string> hostile = {
      "bad_magic",          "truncated_header",     "entry_table_beyond", "finderinfo_beyond",
      "finderinfo_offset_wraps", "attr_count_huge", "attr_data_beyond",   "attr_offset_wraps",
      "attr_name_unterminated",  "attr_name_beyond",
  };
  TempDir dir;
  for (const std::string& name : hostile) {
    int error = 0;
    // A refused image gives both a null handle and EINVAL; a handle to a partly parsed image must
    // not come back.
    ZOLTEAS* handle = OpenImage(dir, FieldFixture("hostile_" + name + ".ad"), &error);
    EXPECT_EQ(handle, nullptr) << name;
    EXPECT_EQ(error, EINVAL) << name;
    ZOLTEASClose(handle);
  }
}

TEST(AppleDoubleReader, EveryTruncationFailsOrStaysInsideTheImage) {
  const std::string image = FieldFixture("ad_label_and_tags.ad");
  TempDir dir;
  // Runs from the empty image to one byte short of the full one, so each possible cut is tried.
  for (size_t length = 0; length < image.size(); ++length) {
    int error = 0;
    ZOLTEAS* handle = OpenImage(dir, image.substr(0, length), &error);
    // The whole Finder information entry is needed; nothing shorter parses.
    EXPECT_EQ(handle, nullptr) << length;
    ZOLTEASClose(handle);
  }
  int error = 0;
  // Bytes after the last entry are tolerated and add nothing: the count stays at the two
  // attributes, the tags and the last-used date.
  ZOLTEAS* handle = OpenImage(dir, image + std::string(100, 'R'), &error);
  ASSERT_NE(handle, nullptr) << error;
  EXPECT_EQ(handle->entryCount, 2u);
  ZOLTEASClose(handle);
}

// An image whose entry table outgrows the reader's first look.
std::string ImageWithLongTable(int fillerEntries, unsigned char flagsLow) {
  // Writes the most significant byte first, the order AppleDouble uses: 0x00051607 becomes 00 05
  // 16 07.
  auto put32 = [](std::string* s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
  };
  std::string image;
  put32(&image, 0x00051607);
  put32(&image, 0x00020000);
  image.append(16, ' ');
  const uint32_t count = fillerEntries + 1;
  // The count takes two bytes, high one first: 401 entries are 0x0191, written as 01 91.
  image.push_back(static_cast<char>(count >> 8));
  image.push_back(static_cast<char>(count));
  // The fixed part is 4 + 4 + 16 + 2 = 26 bytes and each entry takes 12. With 400 fillers the
  // count is 401, so the data starts at 26 + 4812 = 4838 and the image ends at 4870.
  const uint32_t finderInfoOffset = 26 + 12 * count;
  // Empty entries can all share one offset. They come first so that the reader has to walk the
  // whole table to reach the entry it wants.
  for (int i = 0; i < fillerEntries; ++i) {
    put32(&image, 3);  // real name, empty
    put32(&image, finderInfoOffset);
    put32(&image, 0);
  }
  put32(&image, 9);
  put32(&image, finderInfoOffset);
  put32(&image, 32);
  std::string finderInfo(32, '\0');
  finderInfo[9] = static_cast<char>(flagsLow);
  return image + finderInfo;
}

TEST(AppleDoubleReader, FindsTheFinderInformationAfterALongEntryTable) {
  TempDir dir;
  int error = 0;
  ZOLTEAS* handle = OpenImage(dir, ImageWithLongTable(400, 0x0A), &error);
  ASSERT_NE(handle, nullptr) << error;
  EXPECT_EQ(handle->header[ZOLTEAS_FINDER_INFO_OFFSET + 9], 0x0A);
  ZOLTEASClose(handle);
}

TEST(AttributeStreamXattrs, MacAttributesOfTheAfpAndSmbServices) {
  TempDir dir;
  const std::string afp = dir.WriteFile("afp", "");
  const std::string smb = dir.WriteFile("smb", "");
  const std::string smbNative = dir.WriteFile("smb_native", "");
  const std::string both = dir.WriteFile("both", "");
  const std::string tags = FieldFixture("tags_three.bplist");
  const std::string other = FieldFixture("tags_empty_array.bplist");
  StoreAfpAttribute(afp, kTagsName, tags);
  SetXattr(afp, "user.org.netatalk.Metadata", FieldFixture("afpmeta_000c.bin"));
  StoreSmbStream(smb, kTagsName, tags);
  SetXattr(smb, "user.DOSATTRIB", "0x20");
  StoreSmbStream(smb, "AFP_AfpInfo", FieldFixture("afpinfo_000c.bin"), false);
  StoreSmbStream(smbNative, kTagsName, tags, false);
  StoreAfpAttribute(both, kTagsName, tags);
  // This file holds different tags under the two services. The loop expects those of the AFP
  // attribute, which fixes the order of preference.
  StoreSmbStream(both, kTagsName, other);

  for (const std::string& path : {afp, smb, smbNative, both}) {
    Stream stream(path, kEAStream, true);
    ASSERT_NE(stream.handle(), nullptr) << path << " " << stream.error();
    EXPECT_EQ(stream.Entry(kTagsName), tags) << path;
    // The services' own attributes are not the Mac's.
    EXPECT_EQ(stream.handle()->entryCount, 1u) << path;
  }
  // Not looked at when the caller says the attributes cannot hold it.
  errno = 0;
  // The same file opened a moment ago with the attributes allowed, so only the last argument makes
  // the difference.
  EXPECT_LT(ZOLTEAOpen(1, afp.c_str(), kEAStream, 0, false), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(AttributeStreamXattrs, FinderInformationSourcesInOrder) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  StoreSidecar(dir, "f", FieldFixture("ad_label_0001.ad"));
  SetXattr(file, "user.com.apple.FinderInfo", FieldFixture("finderinfo_000e.bin"));
  StoreSmbStream(file, "AFP_AfpInfo", FieldFixture("afpinfo_fff1.bin"), false);
  SetXattr(file, "user.org.netatalk.Metadata", FieldFixture("afpmeta_000c.bin"));

  // Removing the first source each time uncovers the next.
  const std::vector<std::pair<const char*, unsigned>> order = {
      {"user.org.netatalk.Metadata", 0x000C},
      {"user.DosStream.AFP_AfpInfo:$DATA", 0xFFF1},
      {"user.com.apple.FinderInfo", 0x000E},
      {nullptr, 0x0001},  // the sidecar
  };
  // Each source carries its own flags value, so the value read back tells which one was used. The
  // stream is closed before its source is removed.
  for (const auto& step : order) {
    {
      Stream stream(file, kResource, true);
      ASSERT_NE(stream.handle(), nullptr) << stream.error();
      EXPECT_EQ(stream.FinderFlags(), step.second) << (step.first ? step.first : "sidecar");
    }
    if (step.first != nullptr) {
      ASSERT_EQ(removexattr(file.c_str(), step.first), 0);
    }
  }
  Stream sidecarOnly(file, kResource, false);
  ASSERT_NE(sidecarOnly.handle(), nullptr);
  EXPECT_EQ(sidecarOnly.FinderFlags(), 0x0001u);
}

TEST(AttributeStreamXattrs, MalformedFinderInformationFallsThrough) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  std::string badSignature = FieldFixture("afpinfo_000c.bin");
  badSignature[0] = 'X';
  // All three attribute sources are present but unusable: an image the reader refuses, a changed
  // first signature byte, and a value one byte short of 32.
  SetXattr(file, "user.org.netatalk.Metadata", FieldFixture("hostile_finderinfo_beyond.ad"));
  StoreSmbStream(file, "AFP_AfpInfo", badSignature, false);
  SetXattr(file, "user.com.apple.FinderInfo", std::string(31, '\x0E'));  // too short
  errno = 0;
  // Unusable sources count as absent, hence ENOENT and not EINVAL.
  EXPECT_LT(ZOLTEAOpen(1, file.c_str(), kResource, 0, true), 0);
  EXPECT_EQ(errno, ENOENT);

  StoreSidecar(dir, "f", FieldFixture("ad_label_000e.ad"));
  Stream stream(file, kResource, true);
  ASSERT_NE(stream.handle(), nullptr);
  // The short attribute would have read as 0x0E0E, so 0x000E can only be the sidecar's.
  EXPECT_EQ(stream.FinderFlags(), 0x000Eu);
}

}  // namespace
