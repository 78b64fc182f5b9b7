// User tags and Finder label of UserTagParser from every place a Mac's
// metadata reaches the server: the real attributes of an HFS+ volume, the
// AFP service's and the SMB service's attributes, and "._NAME" sidecars.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "fields_fake_fstype.h"
#include "fields_test_util.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "zoltce/common.h"
#include "zoltce/field.h"
#include "zoltplatform.h"

namespace {

// Run once, right after the library's next size query of an attribute: the
// moment at which another process may change the value.
std::function<void()> g_afterSizeQuery;

}  // namespace

// The binary defines ZOLTEAXattrGet, so the library's calls land here and
// then on the real attribute.
extern "C" __attribute__((visibility("default"))) ssize_t ZOLTEAXattrGet(const char* path, const char* name,
                                                                        void* buf, size_t size) {
  using Real = ssize_t (*)(const char*, const char*, void*, size_t);
  // RTLD_NEXT finds the next definition after this binary in the search order. Calling
  // ZOLTEAXattrGet by name here would come straight back to this function and never end. The
  // static keeps the address, so the lookup runs once.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ZOLTEAXattrGet"));
  // The real call comes before the hook, so the size handed back is the one from before the hook's
  // change. That is what puts the caller in the gap between asking for a size and reading the
  // value.
  const ssize_t result = real(path, name, buf, size);
  // A null buffer marks a size query. Reads with a buffer pass through untouched and leave the
  // hook armed.
  if (buf == nullptr && g_afterSizeQuery) {
    // The hook is taken out of the global before it runs, so it fires once even if it leads to
    // another size query. A moved-from std::function has an unspecified state, hence the explicit
    // reset on the next line.
    const std::function<void()> hook = std::move(g_afterSizeQuery);
    g_afterSizeQuery = nullptr;
    hook();
  }
  return result;
}

namespace {

using ZOLT::CONTENT_EXTRACT::CommonFieldMgr;
using ZOLT::CONTENT_EXTRACT::MD__FINDER_LABEL;
using ZOLT::CONTENT_EXTRACT::MD__USER_TAGS;
using ZOLT::CONTENT_EXTRACT::UserTagParser;
using ZOLT::CONTENT_EXTRACT::ZOLTFinderInfoColorGet;
using zoltce_test::FieldFixture;
using zoltce_test::kTagsName;
using zoltce_test::ScopedFSType;
using zoltce_test::SetXattr;
using zoltce_test::StoreAfpAttribute;
using zoltce_test::StoreSidecar;
using zoltce_test::StoreSmbStream;
using zoltce_test::SyslogCapture;
using zoltce_test::TempDir;

const char kFinderInfoName[] = "com.apple.FinderInfo";

// Where a test puts the Mac's metadata, and the volume type reported for it.
enum class Source {
  kHfsPlus,       // real attributes of an HFS+ volume (seen under "user.")
  kAfp,           // the AFP service: plain "user." attributes, its metadata image
  kSmb,           // the SMB service: named streams, AFP_AfpInfo
  kSidecar,       // "._NAME" on a volume with user attributes
  kSidecarOnly,   // "._NAME" on a volume without them
};

// The tests that loop over this array run once per storage form, so a new enumerator needs an
// entry here as well as a case in each switch below.
const Source kAllSources[] = {Source::kHfsPlus, Source::kAfp, Source::kSmb, Source::kSidecar,
                              Source::kSidecarOnly};

const char* SourceName(Source source) {
  switch (source) {
    case Source::kHfsPlus: return "hfs+";
    case Source::kAfp: return "afp";
    case Source::kSmb: return "smb";
    case Source::kSidecar: return "sidecar";
    case Source::kSidecarOnly: return "sidecar-only volume";
  }
  return "?";
}

// Both sidecar sources store the same file; they differ just in the volume type that FakeTypeOf
// gives for them.
bool IsSidecar(Source source) { return source == Source::kSidecar || source == Source::kSidecarOnly; }

// The type the platform reports for the test file's volume; the real one
// (ext4 or another with user attributes) where it fits.
int FakeTypeOf(Source source) {
  // -2 means "do not fake" and is handled by OnVolumeOf. It cannot be -1, because -1 is itself a
  // type that RejectedVolumeTypesWriteNothing passes to the parser.
  switch (source) {
    case Source::kHfsPlus: return ZOLT_FS_HFSPLUS;
    case Source::kSidecarOnly: return ZOLT_FS_NO_XATTR;
    default: return -2;
  }
}

// Runs `parse` with the volume type of `source`.
template <typename F>
void OnVolumeOf(Source source, F parse) {
  // Constructing a ScopedFSType switches the faking on whatever its argument, so the real type can
  // be had only by building no guard at all.
  if (FakeTypeOf(source) == -2) {
    parse();
  } else {
    // The guard has to outlive the call: `parse` must do its parsing inside this scope, not hand
    // back something that is evaluated later.
    ScopedFSType type(FakeTypeOf(source));
    parse();
  }
}

// Stores a tags value for `source` beside or on `file` (`dir`/`name`).
// `sidecarImage` is the AppleDouble image holding the same value.
void StoreTags(Source source, const TempDir& dir, const std::string& name, const std::string& value,
               const std::string& sidecarImage) {
  // The file must already exist for the attribute sources, since setxattr does not create one. The
  // sidecar sources ignore `value` and the others ignore `sidecarImage`, so the caller has to pass
  // two fixtures that hold the same tags.
  const std::string file = dir.Child(name);
  switch (source) {
    // HFS+ and AFP tags end up in the same "user." attribute here. What sends the parser down a
    // different path is the faked volume type, not the stored data.
    case Source::kHfsPlus:
    case Source::kAfp: StoreAfpAttribute(file, kTagsName, value); break;
    // The tags name contains a ':', so the default colon mapping applies and the stream is stored
    // under the client's private code point.
    case Source::kSmb: StoreSmbStream(file, kTagsName, value); break;
    case Source::kSidecar:
    case Source::kSidecarOnly: StoreSidecar(dir, name, sidecarImage); break;
  }
}

// Stores Finder flags `flags` ("000c", ...) for `source`.
void StoreLabel(Source source, const TempDir& dir, const std::string& name, const std::string& flags) {
  const std::string file = dir.Child(name);
  switch (source) {
    case Source::kHfsPlus: SetXattr(file, "user.com.apple.FinderInfo", FieldFixture("finderinfo_" + flags + ".bin")); break;
    case Source::kAfp: SetXattr(file, "user.org.netatalk.Metadata", FieldFixture("afpmeta_" + flags + ".bin")); break;
    // This stream name holds no ':', so there is nothing to map.
    case Source::kSmb: StoreSmbStream(file, "AFP_AfpInfo", FieldFixture("afpinfo_" + flags + ".bin"), false); break;
    // Label and tags share the one "._NAME" file, so StoreLabel and StoreTags cannot be combined
    // for a sidecar source. A test that wants both stores a single image such as
    // ad_label_and_tags.ad.
    case Source::kSidecar:
    case Source::kSidecarOnly: StoreSidecar(dir, name, FieldFixture("ad_label_" + flags + ".ad")); break;
  }
}

// One tags value with the outcome expected from Parse. `tags` is null where `parsed` is false, as
// no tags member is expected then, and `logged` holds format strings as SyslogCapture::Formats
// gives them, without their arguments filled in.
struct TagCase {
  const char* fixture;  // tags_NAME.bplist / ad_tags_NAME.ad
  bool parsed;
  const char* tags;
  std::vector<std::string> logged;
  // False keeps the case away from the attribute sources, where storing the value could make
  // SetXattr throw before anything is tested.
  bool fitsAnAttribute = true;  // ext4 keeps values of about one block
};

const std::vector<TagCase>& TagCases() {
  // An unusable item is skipped and logged while its neighbours stay: "number_middle" still yields
  // "Red Blue". A root that is not an array counts as no tags, and only data that is no plist at
  // all fails. In the "utf16" row the literal is split before "ber" because a hex escape takes
  // every hex digit that follows, so \x9C would swallow the 'b' and the 'e'.
  static const std::vector<TagCase> cases = {
      {"three", true, "Important ProjectAlpha Work", {}},
      {"empty_array", true, "", {}},
      {"dict_root", true, "", {}},
      {"number_middle", true, "Red Blue", {"Error: plist item not string node type index[%d]"}},
      {"blank_only", true, "Alpha  Beta", {}},
      {"nul_string", true, "Before Next", {}},
      {"utf16", true, "Caf\xC3\xA9\xC3\x9C" "ber \xE6\x97\xA5\xE6\x9C\xAC", {}},
      {"random", false, nullptr, {"Error: failed to parsing bplist"}},
      {"deep_at_cap", true, "", {"Error: plist item not string node type index[%d]"}, false},
  };
  return cases;
}

std::string TagsFixture(const TagCase& c) {
  // The random bytes are no plist, so their fixture has another prefix and extension. The sidecar
  // form needs no such exception: it is ad_tags_random.ad like the rest.
  const std::string name = c.fixture;
  return FieldFixture(name == "random" ? "tags_random.bin" : "tags_" + name + ".bplist");
}

TEST(UserTagParser, TagsFromEverySource) {
  // Five sources times nine values, less the three attribute sources that skip "deep_at_cap", make
  // 42 runs. Each has a directory of its own, so nothing stored for one source can answer for
  // another.
  for (Source source : kAllSources) {
    for (const TagCase& c : TagCases()) {
      if (!c.fitsAnAttribute && !IsSidecar(source)) continue;
      SCOPED_TRACE(std::string(SourceName(source)) + " " + c.fixture);
      TempDir dir;
      const std::string file = dir.WriteFile("doc.txt", "x");
      StoreTags(source, dir, "doc.txt", TagsFixture(c), FieldFixture(std::string("ad_tags_") + c.fixture + ".ad"));
      // The capture starts after the fixtures are stored, so the messages compared below come from
      // the parse alone.
      SyslogCapture log;
      Json::Value out(Json::objectValue);
      bool parsed = false;
      OnVolumeOf(source, [&] { parsed = UserTagParser().Parse(out, file); });
      EXPECT_EQ(parsed, c.parsed);
      // Json::Value compares the type as well as the value, so a missing label, which operator[]
      // would turn into null, does not pass for 0. The label is expected even where the tags fail
      // to parse.
      EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(0));
      if (c.parsed) {
        EXPECT_EQ(out[MD__USER_TAGS], Json::Value(c.tags));
      } else {
        // isMember is needed here because operator[] on a non-const object adds the missing key as
        // null.
        EXPECT_FALSE(out.isMember(MD__USER_TAGS));
      }
      std::vector<std::string> expected;
      // The order counts in this comparison: the message about the Finder information comes before
      // those about the tags.
      if (source == Source::kHfsPlus) expected.push_back("Cannot read xattr");  // no Finder information
      expected.insert(expected.end(), c.logged.begin(), c.logged.end());
      EXPECT_EQ(log.Formats(), expected);
    }
  }
}

TEST(UserTagParser, LabelFromEverySource) {
  // The expected labels are bits 1 to 3 of the flags: 0x000c & 0x0e is 12, shifted right once
  // gives 6, and 0x000e gives 7. In 0x0001 and 0xfff1 those three bits are clear, so the label is
  // 0 however many others are set.
  const std::vector<std::pair<std::string, int>> labels = {{"000c", 6}, {"000e", 7}, {"0001", 0}, {"fff1", 0}};
  for (Source source : kAllSources) {
    for (const auto& label : labels) {
      SCOPED_TRACE(std::string(SourceName(source)) + " " + label.first);
      TempDir dir;
      const std::string file = dir.WriteFile("pic.jpg", "x");
      StoreLabel(source, dir, "pic.jpg", label.first);
      SyslogCapture log;
      Json::Value out(Json::objectValue);
      bool parsed = false;
      OnVolumeOf(source, [&] { parsed = UserTagParser().Parse(out, file); });
      // Having no tags is a success with an empty string, not a failure.
      EXPECT_TRUE(parsed);
      EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(label.second));
      EXPECT_EQ(out[MD__USER_TAGS], Json::Value(""));
      // HFS+ is silent here too, unlike in the tags test, because this time the Finder information
      // exists.
      EXPECT_TRUE(log.Entries().empty());
    }
  }
}

TEST(UserTagParser, LabelAndTagsTogether) {
  TempDir dir;
  const std::string file = dir.WriteFile("both.txt", "x");
  // No volume type is faked, so the sidecar is found on the temporary directory's real file
  // system, with one image supplying both values.
  StoreSidecar(dir, "both.txt", FieldFixture("ad_label_and_tags.ad"));
  Json::Value out(Json::objectValue);
  ASSERT_TRUE(UserTagParser().Parse(out, file));
  EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(6));
  EXPECT_EQ(out[MD__USER_TAGS], Json::Value("Important ProjectAlpha Work"));
}

TEST(UserTagParser, NothingStored) {
  TempDir dir;
  const std::string file = dir.WriteFile("none", "");
  ASSERT_EQ(mkdir(dir.Child("folder").c_str(), 0755), 0);
  // No stream, no entry, an empty entry, an empty attribute: all "no tags".
  const std::string noEntry = dir.WriteFile("noentry", "");
  StoreSidecar(dir, "noentry", FieldFixture("ad_other_attribute.ad"));
  const std::string emptyEntry = dir.WriteFile("emptyentry", "");
  StoreSidecar(dir, "emptyentry", FieldFixture("ad_tags_empty_entry.ad"));
  const std::string emptyAttr = dir.WriteFile("emptyattr", "");
  StoreAfpAttribute(emptyAttr, kTagsName, "");
  // An unrelated attribute makes the attribute list non-empty without adding tags or a label.
  SetXattr(emptyAttr, "user.DOSATTRIB", "0x20");
  // Its "._" name would pass NAME_MAX: it has no sidecar, and no failure.
  const std::string longName = dir.WriteFile(std::string(254, 'n'), "");

  // The long name has 254 characters, which fits the usual limit of 255, but "._" in front makes
  // 256. The folder is in the list because directories are parsed like files.
  for (const std::string& path : {file, dir.Child("folder"), noEntry, emptyEntry, emptyAttr, longName}) {
    for (Source source : {Source::kSidecar, Source::kSidecarOnly, Source::kHfsPlus}) {
      SCOPED_TRACE(path + " " + SourceName(source));
      SyslogCapture log;
      Json::Value out(Json::objectValue);
      bool parsed = false;
      OnVolumeOf(source, [&] { parsed = UserTagParser().Parse(out, path); });
      EXPECT_TRUE(parsed);
      // The size is checked before the members are read, since operator[] would add a missing key
      // and so make up the count.
      EXPECT_EQ(out.size(), 2u);
      EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(0));
      EXPECT_EQ(out[MD__USER_TAGS], Json::Value(""));
      // Only the HFS+ path complains about the missing Finder information.
      const std::vector<std::string> expected =
          source == Source::kHfsPlus ? std::vector<std::string>{"Cannot read xattr"} : std::vector<std::string>{};
      EXPECT_EQ(log.Formats(), expected);
    }
  }
}

TEST(UserTagParser, SidecarOnlyVolumesIgnoreAttributes) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  // The attributes would give label 7 and three tags if they were read, so the 0 and the empty
  // string below can only mean that they were passed over.
  StoreAfpAttribute(file, kTagsName, FieldFixture("tags_three.bplist"));
  SetXattr(file, "user.org.netatalk.Metadata", FieldFixture("afpmeta_000e.bin"));
  Json::Value out(Json::objectValue);
  {
    // The inner scope ends the faking before the second parse, which must see the real volume
    // type.
    ScopedFSType type(ZOLT_FS_NO_XATTR);
    ASSERT_TRUE(UserTagParser().Parse(out, file));
  }
  EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(0));
  EXPECT_EQ(out[MD__USER_TAGS], Json::Value(""));
  // The same file where attributes count.
  ASSERT_TRUE(UserTagParser().Parse(out, file));
  EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(7));
  EXPECT_EQ(out[MD__USER_TAGS], Json::Value("Important ProjectAlpha Work"));
}

TEST(UserTagParser, RejectedVolumeTypesWriteNothing) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  // A good sidecar is in place, so an empty result comes from the volume type and not from a lack
  // of metadata.
  StoreSidecar(dir, "f", FieldFixture("ad_label_and_tags.ad"));
  // The cast gives both elements the type int, as a braced list in a range-for needs a single
  // element type.
  for (int type : {static_cast<int>(ZOLT_FS_PSEUDO), -1}) {
    SyslogCapture log;
    Json::Value out(Json::objectValue);
    {
      ScopedFSType fake(type);
      EXPECT_FALSE(UserTagParser().Parse(out, file)) << type;
    }
    // Not even the default label is written. This differs from a damaged sidecar, where label 0 is
    // set before the tags fail.
    EXPECT_EQ(out.size(), 0u) << type;
    EXPECT_EQ(log.Formats(), std::vector<std::string>{"Error: unknown fstype"}) << type;
  }
  // A real failing statfs.
  SyslogCapture log;
  Json::Value out(Json::objectValue);
  // No guard is alive here, so the call reaches the real ZOLTGetFSType with a path that does not
  // exist. The log is captured but not compared.
  EXPECT_FALSE(UserTagParser().Parse(out, dir.Child("missing")));
  EXPECT_EQ(out.size(), 0u);
}

TEST(UserTagParser, HostileSidecarsFailWithoutReadingOutside) {
  const std::vector<std::string> hostile = {
      "bad_magic",          "truncated_header",     "entry_table_beyond", "finderinfo_beyond",
      "finderinfo_offset_wraps", "attr_count_huge", "attr_data_beyond",   "attr_offset_wraps",
      "attr_name_unterminated",  "attr_name_beyond",
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string file = dir.WriteFile("f", "");
    StoreSidecar(dir, "f", FieldFixture("hostile_" + name + ".ad"));
    SyslogCapture log;
    Json::Value out(Json::objectValue);
    // The tags decide the result. The label lookup meets the same damaged image, but falls back to
    // 0 and does not stop the parse.
    EXPECT_FALSE(UserTagParser().Parse(out, file));
    EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(0));
    EXPECT_FALSE(out.isMember(MD__USER_TAGS));
    // The label and the tags each open the sidecar, so one bad image is reported twice. Only the
    // tags path adds a message of its own.
    const std::vector<std::string> expected = {
        "ZOLTEASOpen failed: path=%s, error=%d",  // the label
        "ZOLTEASOpen failed: path=%s, error=%d",  // the tags
        "Error: EAStreamUserTagsGet failed",
    };
    EXPECT_EQ(log.Formats(), expected);
  }
}

// Anyone who may write in the directory may put "._NAME" there: a sidecar
// counts only when the file's owner or root wrote it, and one of another
// owner is passed over as if absent, damaged or not.
TEST(UserTagParser, SidecarsCountOnlyFromTheFileOwnerOrRoot) {
  // Without root the chown calls below would fail, so the test is skipped rather than reported as
  // broken.
  if (geteuid() != 0) GTEST_SKIP() << "giving a sidecar to another user needs root";
  constexpr uid_t kNobody = 65534;
  const char kRefused[] = "Ignoring sidecar of another user: path=%s, uid=%u, file uid=%u";
  const char kThreeTags[] = "Important ProjectAlpha Work";
  // One pairing of file owner and sidecar owner with the result expected from it. Where the
  // sidecar must be ignored, label and tags are what the file has without it.
  struct OwnerCase {
    const char* what;
    Source source;
    uid_t fileOwner;
    uid_t sidecarOwner;
    const char* sidecar;        // fixture
    const char* fileMetadata;   // the file's own AFP metadata fixture, or null
    int label;
    const char* tags;
  };
  // The row with afpmeta_000e.bin tells the two places apart: the refused sidecar holds label 6
  // and the file's own attribute 7, so 7 with empty tags shows that nothing leaked in from the
  // sidecar. The damaged sidecar must produce the refusal and no ZOLTEASOpen message, which means
  // ownership is judged before the content matters.
  const std::vector<OwnerCase> cases = {
      {"root's file and sidecar", Source::kSidecarOnly, 0, 0, "ad_label_and_tags.ad", nullptr, 6, kThreeTags},
      {"the owner's sidecar", Source::kSidecarOnly, kNobody, kNobody, "ad_label_and_tags.ad", nullptr, 6, kThreeTags},
      {"root's sidecar", Source::kSidecarOnly, kNobody, 0, "ad_label_and_tags.ad", nullptr, 6, kThreeTags},
      {"another's sidecar", Source::kSidecarOnly, 0, kNobody, "ad_label_and_tags.ad", nullptr, 0, ""},
      {"another's sidecar, attributes kept", Source::kSidecar, 0, kNobody, "ad_label_and_tags.ad", nullptr, 0, ""},
      {"another's sidecar beside the file's own label", Source::kSidecar, 0, kNobody, "ad_label_and_tags.ad",
       "afpmeta_000e.bin", 7, ""},
      {"another's damaged sidecar", Source::kSidecarOnly, 0, kNobody, "hostile_attr_data_beyond.ad", nullptr, 0, ""},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir.WriteFile("doc.txt", "x");
    const std::string sidecar = StoreSidecar(dir, "doc.txt", FieldFixture(c.sidecar));
    if (c.fileMetadata != nullptr) SetXattr(file, "user.org.netatalk.Metadata", FieldFixture(c.fileMetadata));
    // Ownership is set after all content is written, and for file and sidecar separately, because
    // the rule compares the two.
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chown(sidecar.c_str(), c.sidecarOwner, c.sidecarOwner), 0);
    SyslogCapture log;
    Json::Value out(Json::objectValue);
    bool processed = false;
    OnVolumeOf(c.source, [&] { processed = CommonFieldMgr().Process(out, file); });
    EXPECT_TRUE(processed);
    // The full set of fields is expected in each case, so a refused sidecar costs none of them. As
    // above, the count must come before any operator[].
    EXPECT_EQ(out.size(), 22u);
    EXPECT_EQ(out[MD__FINDER_LABEL], Json::Value(c.label));
    EXPECT_EQ(out[MD__USER_TAGS], Json::Value(c.tags));
    // Once, though both the label and the tags looked for it.
    const bool refused = c.sidecarOwner != 0 && c.sidecarOwner != c.fileOwner;
    const std::vector<std::string> expected =
        refused ? std::vector<std::string>{kRefused} : std::vector<std::string>{};
    EXPECT_EQ(log.Formats(), expected);
  }
}

TEST(UserTagParser, TagsBeyondTheCapAreRefused) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  StoreSidecar(dir, "f", FieldFixture("hostile_tags_over_cap.ad"));
  SyslogCapture log;
  Json::Value out(Json::objectValue);
  EXPECT_FALSE(UserTagParser().Parse(out, file));
  // The label is there although the tags fail: the image opens properly, and only reading the
  // oversized entry is refused. That is why the log names ZOLTEASRead and not ZOLTEASOpen.
  EXPECT_TRUE(out.isMember(MD__FINDER_LABEL));
  const std::vector<std::string> expected = {"ZOLTEASRead failed: path=%s, entry=%s, size=%d",
                                             "Error: EAStreamUserTagsGet failed"};
  EXPECT_EQ(log.Formats(), expected);
}

TEST(UserTagParser, GettersCheckTheirArguments) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  UserTagParser parser;
  char stale = 'x';
  // The getters expect *buf to be null on entry. A pointer left over from earlier is refused and
  // set to null without being freed, which matters here because it points to the stack.
  char* buf = &stale;
  unsigned int len = 0;
  SyslogCapture log;
  EXPECT_EQ(parser.HFSPlusUserTagsGet(file, &buf, &len), -1);
  EXPECT_EQ(buf, nullptr);
  // The refused call above cleared the pointer, so it has to be made stale again for the second
  // getter.
  buf = &stale;
  EXPECT_EQ(parser.EAStreamUserTagsGet(file, &buf, &len, true), -1);
  EXPECT_EQ(buf, nullptr);
  // `buf` is null by now, so the missing length is the only thing wrong in these two calls.
  EXPECT_EQ(parser.HFSPlusUserTagsGet(file, &buf, nullptr), -1);
  EXPECT_EQ(parser.EAStreamUserTagsGet(file, &buf, nullptr, false), -1);
  const std::vector<std::string> expected = {"Wrong parameter in HFSPlusUserTagsGet", "Wrong parameter in EAStreamUserTagsGet",
                                             "Wrong parameter in HFSPlusUserTagsGet", "Wrong parameter in EAStreamUserTagsGet"};
  EXPECT_EQ(log.Formats(), expected);
}

TEST(UserTagParser, HFSPlusGettersReadTheAttributes) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  const std::string tags = FieldFixture("tags_three.bplist");
  StoreAfpAttribute(file, kTagsName, tags);
  UserTagParser parser;
  char* buf = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(parser.HFSPlusUserTagsGet(file, &buf, &len), 0);
  ASSERT_NE(buf, nullptr);
  // The length has to be passed because a binary plist can contain NUL bytes, which would cut a C
  // string short.
  EXPECT_EQ(std::string(buf, len), tags);
  // On success the buffer belongs to the caller and is released with free, not delete.
  std::free(buf);

  // A missing file is a failure, not "no tags".
  buf = nullptr;
  SyslogCapture log;
  EXPECT_EQ(parser.HFSPlusUserTagsGet(dir.Child("missing"), &buf, &len), -1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(log.Formats(), std::vector<std::string>{"ZOLTEAXattrGet failed: path=%s, attr=%s, error=%d"});

  // Finder information shorter than 32 bytes: the rest reads as zero.
  SetXattr(file, std::string("user.") + kFinderInfoName, std::string("TEXTttxt\x00\x0E", 10));
  EXPECT_EQ(parser.HFSPlusFinderLabelGet(file), 7);
}

// Tags that shrink between the size query and the read: the bytes read are
// the value, not the size asked for.
TEST(UserTagParser, HFSPlusTagsKeepTheCountOfTheirRead) {
  TempDir dir;
  const std::string file = dir.WriteFile("f", "");
  const std::string shorter = FieldFixture("tags_number_middle.bplist");
  // Each use puts the long value back and arms the hook again, because the hook fires once and
  // leaves the short value behind. Storing goes through setxattr, not ZOLTEAXattrGet, so it cannot
  // set off the hook itself.
  const auto shrinkAfterTheSizeQuery = [&] {
    StoreAfpAttribute(file, kTagsName, FieldFixture("tags_three.bplist"));
    // The hook holds references to this test's locals, so it must have fired before the test
    // returns.
    g_afterSizeQuery = [&] { StoreAfpAttribute(file, kTagsName, shorter); };
  };
  shrinkAfterTheSizeQuery();
  char* buf = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(UserTagParser().HFSPlusUserTagsGet(file, &buf, &len), 0);
  ASSERT_NE(buf, nullptr);
  // A length taken from the size query would be that of the longer value and would add stray bytes
  // after the plist.
  EXPECT_EQ(std::string(buf, len), shorter);
  std::free(buf);

  shrinkAfterTheSizeQuery();
  SyslogCapture log;
  Json::Value out(Json::objectValue);
  // The HFS+ type leads Parse to the getter tested above, now with the plist decoded from the
  // shortened value.
  ScopedFSType hfsPlus(ZOLT_FS_HFSPLUS);
  EXPECT_TRUE(UserTagParser().Parse(out, file));
  EXPECT_EQ(out[MD__USER_TAGS], Json::Value("Red Blue"));
}

TEST(ZOLTFinderInfoColorGet, FlagBytes) {
  // Each pair is bytes 8 and 9 of the Finder information, high byte first. Only the low byte
  // matters: 0x08 & 0x0E is 8, shifted right once gives 4, and 0xFF gives 7. The high byte changes
  // nothing, as 0x80 and 0xFF show.
  const std::vector<std::pair<std::pair<int, int>, int>> cases = {
      {{0x00, 0x0C}, 6}, {{0x00, 0x0E}, 7}, {{0x00, 0x01}, 0}, {{0xFF, 0xF1}, 0},
      {{0x00, 0x02}, 1}, {{0x80, 0x08}, 4}, {{0xFF, 0xFF}, 7},
  };
  for (const auto& c : cases) {
    unsigned char finderInfo[32] = {0};
    // Bytes 0 to 7 get a non-zero pattern, so reading the flags at too low an offset gives a wrong
    // label instead of a lucky 0.
    std::memset(finderInfo, 0xAA, 8);  // other bytes do not matter
    finderInfo[8] = static_cast<unsigned char>(c.first.first);
    finderInfo[9] = static_cast<unsigned char>(c.first.second);
    EXPECT_EQ(ZOLTFinderInfoColorGet(finderInfo), c.second) << c.first.first << " " << c.first.second;
  }
}

TEST(CommonFieldMgr, NoDescriptorLeftOpenAfterManyParses) {
  TempDir dir;
  // The four files take different ways through the code: a good sidecar, attributes on the file,
  // an image that fails to open, and one that opens but holds tags that do not parse. Descriptors
  // are easiest to lose on the failing ways.
  std::vector<std::string> files;
  files.push_back(dir.WriteFile("sidecar.txt", "x"));
  StoreSidecar(dir, "sidecar.txt", FieldFixture("ad_label_and_tags.ad"));
  files.push_back(dir.WriteFile("afp.txt", "x"));
  StoreAfpAttribute(files.back(), kTagsName, FieldFixture("tags_three.bplist"));
  SetXattr(files.back(), "user.org.netatalk.Metadata", FieldFixture("afpmeta_000c.bin"));
  files.push_back(dir.WriteFile("hostile.txt", "x"));
  StoreSidecar(dir, "hostile.txt", FieldFixture("hostile_attr_data_beyond.ad"));
  files.push_back(dir.WriteFile("random.txt", "x"));
  StoreSidecar(dir, "random.txt", FieldFixture("ad_tags_random.ad"));

  SyslogCapture log;  // keeps the expected failures out of the system log
  // Counted while the capture is already active, so any descriptor it holds is in both counts.
  const int before = zoltce_test::OpenDescriptorCount();
  for (int round = 0; round < 1000; ++round) {
    for (const std::string& file : files) {
      Json::Value out(Json::objectValue);
      // The result is ignored because only the descriptors matter here. With 4000 calls, even a
      // leak on just one of the files would show as 1000 extra descriptors or as running out of
      // them.
      CommonFieldMgr().Process(out, file);
    }
    // Clearing every hundredth round keeps the captured messages from piling up over the whole
    // loop.
    if (round % 100 == 0) log.Clear();
  }
  EXPECT_EQ(zoltce_test::OpenDescriptorCount(), before);
}

}  // namespace
