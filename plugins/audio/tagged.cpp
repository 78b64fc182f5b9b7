// Tagged audio through TagLib: every format it reads, told by the
// extension the engine gave or else by content, its tags through TagLib's
// one property map for all of them, its audio properties as TagLib reads
// them from the headers (the "Average" style: no frame is scanned or
// decoded). ADTS streams (".aac"), which TagLib 1.13 does not time, have
// their ID3v2 tag read by TagLib and their frames' headers probed here.

#include <algorithm>

#include <taglib/flacfile.h>
#include <taglib/fileref.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include "audio/bounded_stream.h"
#include "audio/readers.h"
#include "audio/stream_facts.h"
#include "common/log.h"
#include "support/fields.h"
#include "support/file.h"
#include "support/text_sink.h"
#include "support/utf8.h"
#include "zoltce/common.h"
#include "zoltce/error.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_audio {

namespace {

constexpr char kLogUnit[] = "plugin_audio";

constexpr ReadBudget kReadBudget = {
    // Bytes: the tags with their cover art, and the headers; never the
    // scan of a gigabyte for a frame sync that is not there.
    std::uint64_t{32} << 20,
    // Reads: each atom of an MP4 file is a read, each Ogg page three.
    200000,
    // Stack: the recursion of nested MP4 atoms, some thousand deep here,
    // stops far above a thread's stack size.
    std::size_t{1} << 20,
};
// A tag value longer than this is not a title or a comment any more.
constexpr std::size_t kMaxValueBytes = 64 * 1024;

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldRow;

// TagLib's property map names each format's tags alike: ID3v2's TIT2, MP4's
// ©nam, ASF's Title and the Vorbis and APE TITLE are all "TITLE".
const FieldRow kTagFields[] = {
    {"TITLE", CE::MD_TITLE, FieldKind::kString},
    {"ARTIST", CE::MD_AUTHORS, FieldKind::kList},
    {"ALBUMARTIST", CE::MD_AUTHORS, FieldKind::kList},
    {"ALBUM", CE::MD_ALBUM, FieldKind::kString},
    {"COMPOSER", CE::MD_COMPOSER, FieldKind::kList},
    {"LYRICIST", CE::MD_LYRICIST, FieldKind::kList},
    {"GENRE", CE::MD_MUSICAL_GENRE, FieldKind::kList},
    {"TRACKNUMBER", CE::MD_AUDIO_TRACK_NUMBER, FieldKind::kOrdinal},
    {"DATE", CE::MD_RECORDING_YEAR, FieldKind::kYear},
    {"ORIGINALDATE", CE::MD_RECORDING_YEAR, FieldKind::kYear},
    {"DATE", CE::MD_RECODING_DATE, FieldKind::kDate},
    {"COMMENT", CE::MD_COMMENT, FieldKind::kString},
    {"DESCRIPTION", CE::MD_COMMENT, FieldKind::kString},
    // The software first (ID3v2's TSSE, Vorbis' ENCODER), then who encoded
    // it, which MP4 and many taggers fill with the software too.
    {"ENCODING", CE::MD_AUDIO_ENCODING_APPLICATION, FieldKind::kString},
    {"ENCODER", CE::MD_AUDIO_ENCODING_APPLICATION, FieldKind::kString},
    {"ENCODEDBY", CE::MD_AUDIO_ENCODING_APPLICATION, FieldKind::kString},
    // Without such a tag, the encoder's own mark: the Vorbis comment's vendor
    // ("Xiph.Org libVorbis I 20050304"), the LAME header of an MP3 ("LAME3.99r").
    {"Stream.Vendor", CE::MD_AUDIO_ENCODING_APPLICATION, FieldKind::kString},
    {"Stream.LameEncoder", CE::MD_AUDIO_ENCODING_APPLICATION, FieldKind::kString},
    {"BPM", CE::MD_TEMPO, FieldKind::kNumber},
    {"INITIALKEY", CE::MD_KEY_SIGNATURE, FieldKind::kString},
    {"COPYRIGHT", CE::MD_COPYRIGHT, FieldKind::kString},
    {"LABEL", CE::MD_PUBLISHERS, FieldKind::kList},
    {"LANGUAGE", CE::MD_LANGUAGES, FieldKind::kList},
};

// The song's words are its text; the first key that has them wins.
const char* const kLyricsKeys[] = {"LYRICS", "UNSYNCEDLYRICS"};

constexpr char kAdtsExtension[] = ".aac";

// The Xing (or Info) header of an MP3's first frame sits after the side
// information, 13 to 36 bytes in; its optional parts come before the LAME
// encoder's nine-byte name.
constexpr long kXingSearchBytes = 40;
constexpr unsigned kXingFrames = 1, kXingBytes = 2, kXingToc = 4, kXingQuality = 8;
constexpr long kXingTocBytes = 100;
constexpr long kLameNameBytes = 9;

// Damaged files are everyday input; TagLib's complaints about them would
// only flood the log. Failures show in the results.
class QuietListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

class AdtsResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName, bool, TagLib::AudioProperties::ReadStyle) const override {
    return nullptr;
  }
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool,
                                     TagLib::AudioProperties::ReadStyle) const override {
    const std::string name = stream->name();
    const std::size_t size = sizeof(kAdtsExtension) - 1;
    if (name.size() < size || CE::ToLowerCase(name.substr(name.size() - size)) != kAdtsExtension) return nullptr;
    return new TagLib::MPEG::File(stream, TagLib::ID3v2::FrameFactory::instance(), false);
  }
};

void PrepareTagLib() {
  static QuietListener quiet;
  static AdtsResolver adts;
  [[maybe_unused]] static const bool prepared = [] {
    TagLib::setDebugListener(&quiet);
    TagLib::FileRef::addFileTypeResolver(&adts);
    return true;
  }();
}

std::string ValueText(const TagLib::String& value, std::size_t maxBytes) {
  std::string text = value.to8Bit(true);
  if (text.size() > maxBytes) text.resize(zoltce_plugin::UTF8Boundary(text, maxBytes));
  return text;
}

zoltce_plugin::FieldMap TagValues(const TagLib::PropertyMap& properties) {
  zoltce_plugin::FieldMap values;
  for (const auto& [key, list] : properties) {
    zoltce_plugin::FieldValues& stored = values[key.to8Bit(true)];
    for (const TagLib::String& value : list) stored.push_back(ValueText(value, kMaxValueBytes));
  }
  return values;
}

void StoreLyrics(const TagLib::PropertyMap& properties, const Json::Value& cfg, Json::Value& out) {
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  for (const char* key : kLyricsKeys) {
    const auto found = properties.find(key);
    if (found == properties.end() || !sink.Wanted()) continue;
    for (const TagLib::String& words : found->second) {
      sink.Append(ValueText(words, zoltce_plugin::kMaxTextLimit));
      sink.Separate('\n');
    }
    break;
  }
  sink.Store(out);
}

std::uint32_t BigEndian32(const TagLib::ByteVector& bytes, long at) {
  return bytes.toUInt(static_cast<unsigned>(at), true);
}

// The encoder's name in the LAME header of the first frame, or "".
std::string LameEncoder(TagLib::MPEG::File& file, TagLib::IOStream& stream) {
  const long first = file.firstFrameOffset();
  if (first < 0) return {};
  stream.seek(first);
  const TagLib::ByteVector frame = stream.readBlock(kXingSearchBytes + 8 + 4 + 4 + kXingTocBytes + 4 + kLameNameBytes);
  int xing = frame.find("Xing");
  if (xing < 0 || xing > kXingSearchBytes) xing = frame.find("Info");
  if (xing < 0 || xing > kXingSearchBytes) return {};
  long at = xing + 4;
  if (at + 4 > static_cast<long>(frame.size())) return {};
  const std::uint32_t flags = BigEndian32(frame, at);
  at += 4 + ((flags & kXingFrames) ? 4 : 0) + ((flags & kXingBytes) ? 4 : 0) + ((flags & kXingToc) ? kXingTocBytes : 0) +
        ((flags & kXingQuality) ? 4 : 0);
  if (at + kLameNameBytes > static_cast<long>(frame.size()) || !frame.containsAt("LAME", static_cast<unsigned>(at))) {
    return {};
  }
  std::string name(frame.data() + at, kLameNameBytes);
  name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
  return name;
}

// What the stream's headers say of its encoder, under the table's
// "Stream." keys.
void AddEncoderMarks(TagLib::File& file, TagLib::IOStream& stream, zoltce_plugin::FieldMap& values) {
  const TagLib::Ogg::XiphComment* xiph = dynamic_cast<const TagLib::Ogg::XiphComment*>(file.tag());
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&file)) xiph = flac->xiphComment(false);
  if (xiph != nullptr && !xiph->vendorID().isEmpty()) {
    values["Stream.Vendor"].push_back(ValueText(xiph->vendorID(), kMaxValueBytes));
  }
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
    const std::string lame = LameEncoder(*mpeg, stream);
    if (!lame.empty()) values["Stream.LameEncoder"].push_back(lame);
  }
}

// The name TagLib tells the format by: the engine's extension, which may
// not be the file's own.
std::string StreamName(const std::string& path, const std::string& ext) {
  return ext.empty() ? path : "audio." + ext;
}

}  // namespace

bool ExtractTagged(Json::Value& out, const std::string& path, const std::string& ext, const Json::Value& cfg) {
  PrepareTagLib();
  BoundedStream stream(path, StreamName(path, ext), kReadBudget);
  if (!stream.isOpen()) {
    ZOLT_LOG("Cannot open audio file, path=%s", path.c_str());
    if (!zoltce_plugin::IsReadable(path)) CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
  if (stream.Spent()) ZOLT_LOG("Read budget spent, path=%s", path.c_str());
  if (ref.isNull()) {
    ZOLT_LOG("Not an audio file, path=%s", path.c_str());
    return false;
  }
  const TagLib::PropertyMap properties = ref.file()->properties();
  zoltce_plugin::FieldMap values = TagValues(properties);
  AddEncoderMarks(*ref.file(), stream, values);
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(values), {kTagFields}, out);
  StoreLyrics(properties, cfg, out);
  // TagLib has the properties of every format it opens with them; the ADTS
  // resolver's files come without.
  StreamFacts facts;
  if (ref.audioProperties() != nullptr) {
    facts = FactsOf(*ref.audioProperties());
  } else {
    ProbeAdts(stream, &facts);
  }
  StoreFacts(facts, out);
  // Neither a stream nor a tag: what TagLib took for its format is not.
  if (facts.sampleRate == 0 && properties.isEmpty()) {
    ZOLT_LOG("No audio stream or tag found, path=%s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace zoltce_audio
