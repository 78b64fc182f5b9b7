/*
 * Defines the program's shared strings (run-time and install paths, configuration and request
 * keys, tool paths, metadata field names) and the catalogue that ties each metadata name to a
 * record of one value type and three flags. The names are built first; then each row of the table
 * takes a fresh record from a fixed array, and the map is filled from the table. Map and table
 * point at the same mutable records. Strings, table and map come from dynamic initialisation, so a
 * static initialiser in another translation unit cannot count on them being ready.
 */
#include "zoltce/common.h"

#include <cstddef>
#include <iterator>
#include <utility>

namespace ZOLT {
namespace CONTENT_EXTRACT {

// One translation unit defines everything, so the joins below are built
// after their parts and the catalogue after the keys it copies.

const std::string CE_RUN_DIR = "/var/run/";
const std::string CE_PID_FILE_NAME = "zoltcontentextractd.pid";
const std::string CE_SOCK_FILE_NAME = "zoltcontentextractd.sock";
// Plain concatenation with no separator added, so CE_RUN_DIR must keep its trailing slash:
// "/var/run/" and "zoltcontentextractd.pid" give "/var/run/zoltcontentextractd.pid". The socket
// path below is joined the same way.
const std::string CE_PID_FILE = CE_RUN_DIR + CE_PID_FILE_NAME;
const std::string CE_SOCK_FILE = CE_RUN_DIR + CE_SOCK_FILE_NAME;

// Moving this directory moves the conf and scripts directories and the defaults file with it.
// CE_PLUGIN_DIR and CE_ETC_DIR are full literals and stay where they are.
const std::string CE_HOME_DIR = "/usr/zolt/zoltce/";
const std::string CE_CONF_DIR = CE_HOME_DIR + "conf/";
const std::string CE_SCRIPTS_DIR = CE_HOME_DIR + "scripts/";
// Built in two steps from CE_HOME_DIR: first "/usr/zolt/zoltce/conf/", then
// "/usr/zolt/zoltce/conf/defaults". It names a file, so unlike the directories around it there is
// no trailing slash.
const std::string CE_DEFAULTS_CONF = CE_CONF_DIR + "defaults";
const std::string CE_PLUGIN_DIR = "/usr/lib/zoltce/";
const std::string CE_ETC_DIR = "/usr/zolt/etc/zoltce/";
// Hangs off CE_ETC_DIR, not CE_CONF_DIR, and comes out as "/usr/zolt/etc/zoltce/extension/". The
// closing slash lets a file name be appended directly.
const std::string CE_EXTENSION_CONF_DIR = CE_ETC_DIR + "extension/";

// A namespace-scope const has internal linkage unless an earlier declaration says extern, so a new
// constant needs such a declaration ahead of its definition before other translation units can
// link to it.
const std::string CONF_KEY_TYPE = "type";
const std::string CONF_KEY_TOOL = "tool";
const std::string CONF_KEY_LIB = "lib";
const std::string CONF_KEY_EXT = "ext";
const std::string CONF_KEY_PRELOAD = "preload";
const std::string PLUGIN_ENTRY_SYMBOL = "GetMeta";

// Same text as CONF_KEY_EXT, just as OPT_KEY_TYPE below matches CONF_KEY_TYPE. They are separate
// constants, so one can change without the other; using the wrong one of a pair shows no
// difference until their texts part.
const std::string OPT_KEY_EXT = "ext";
const std::string REQ_KEY_ACTION = "action";
const std::string REQ_KEY_CFG = "cfg";
const std::string REQ_KEY_PATH = "path";
const std::string OPT_KEY_TYPE = "type";
const std::string OPT_KEY_TYPE_NEED = "type_need";
const std::string ACTION_PARSE = "parse";
const std::string RESP_KEY_SUCCESS = "success";
const std::string RESP_KEY_DATA = "data";

// The tools are given by absolute path, so finding them does not depend on PATH. A system that
// keeps one elsewhere needs its constant changed here.
const std::string TOOL_7Z = "/usr/bin/7z";
const std::string TOOL_PYTHON = "/usr/bin/python";
const std::string TOOL_PHP = "/usr/bin/php";
const std::string TOOL_PDFTOTEXT = "/usr/bin/pdftotext";
const std::string PHPOFFICE_DIR = "/usr/lib/php/phpoffice/";

// Document fields
const std::string MD_ATTRIBUTE_CHANGE_DATE = "ZOLTMDAttributeChangeDate";
const std::string MD_AUDIENCES = "ZOLTMDAudiences";
const std::string MD_AUTHORS = "ZOLTMDAuthors";
const std::string MD_AUTHOR_ADDRESSES = "ZOLTMDAuthorAddresses";
const std::string MD_CITY = "ZOLTMDCity";
const std::string MD_COMMENT = "ZOLTMDComment";
// The string is the lookup key, so a reader or writer of this field has to match its spelling
// exactly; using the constant instead of a literal ensures that.
const std::string MD_CONTACT_KEYWORLDS = "ZOLTMDContactKeyworlds";
const std::string MD_CONTENT_CREATION_DATE = "ZOLTMDContentCreationDate";
const std::string MD_CONTENT_MODIFICATION_DATE = "ZOLTMDContentModificationDate";
const std::string MD_CONTENT_TYPE = "ZOLTMDContentType";
const std::string MD_CONTENT_TYPE_TREE = "ZOLTMDContentTypeTree";
const std::string MD_CONTRIBUTORS = "ZOLTMDContributors";
const std::string MD_COPYRIGHT = "ZOLTMDCopyright";
const std::string MD_COUNTRY = "ZOLTMDCountry";
const std::string MD_COVERAGE = "ZOLTMDCoverage";
const std::string MD_CREATOR = "ZOLTMDCreator";
const std::string MD_DESCRIPTION = "ZOLTMDDescription";
const std::string MD_DISPLAY_NAME = "ZOLTMDDisplayName";
const std::string MD_DUE_DATE = "ZOLTMDDueDate";
const std::string MD_DURATION_SECOND = "ZOLTMDDurationSecond";
const std::string MD_EMAIL_ADDRESSES = "ZOLTMDEmailAddresses";
const std::string MD_ENCODING_APPLICATIONS = "ZOLTMDEncodingApplications";
const std::string MD_FINDER_COMMENT = "ZOLTMDFinderComment";
const std::string MD_FONTS = "ZOLTMDFonts";
const std::string MD_HEADLINE = "ZOLTMDHeadline";
const std::string MD_IDENTIFIER = "ZOLTMDIdentifier";
const std::string MD_INSTANT_MESSAGE_ADDRESSES = "ZOLTMDInstantMessageAddresses";
const std::string MD_INSTRUCTIONS = "ZOLTMDInstructions";
const std::string MD_KEYWORDS = "ZOLTMDKeywords";
const std::string MD_KIND = "ZOLTMDKind";
const std::string MD_LANGUAGES = "ZOLTMDLanguages";
const std::string MD_LAST_USED_DATE = "ZOLTMDLastUsedDate";
const std::string MD_NUMBER_OF_PAGES = "ZOLTMDNumberOfPages";
const std::string MD_NAMED_LOCATION = "ZOLTMDNamedLocation";
const std::string MD_ORGANIZATIONS = "ZOLTMDOrganizations";
const std::string MD_PAGE_HEIGHT = "ZOLTMDPageHeight";
const std::string MD_PAGE_WIDTH = "ZOLTMDPageWidth";
const std::string MD_PARTICIPANTS = "ZOLTMDParticipants";
const std::string MD_PHONE_NUMBERS = "ZOLTMDPhoneNumbers";
const std::string MD_PROJECTS = "ZOLTMDProjects";
const std::string MD_PUBLISHERS = "ZOLTMDPublishers";
const std::string MD_RECIPIENTS = "ZOLTMDRecipients";
const std::string MD_RECIPIENT_ADDRESSES = "ZOLTMDRecipientAddresses";
const std::string MD_RIGHTS = "ZOLTMDRights";
const std::string MD_SECURITY_METHOD = "ZOLTMDSecurityMethod";
const std::string MD_START_RATING = "ZOLTMDStartRating";
const std::string MD_STATE_OR_PROVINCE = "ZOLTStateOrProvince";
const std::string MD_TEXT_CONTENT = "ZOLTMDTextContent";
const std::string MD_TITLE = "ZOLTMDTitle";
const std::string MD_VERSION = "ZOLTMDVersion";
const std::string MD_WHERE_FROMS = "ZOLTMDWhereFroms";

// Image fields
const std::string MD_ACQUISITION_MAKE = "ZOLTMDAcquisitionMake";
const std::string MD_ACQUISITION_MODEL = "ZOLTMDAcquisitionModel";
const std::string MD_ALBUM = "ZOLTMDAlbum";
const std::string MD_APERTURE = "ZOLTMDAperture";
const std::string MD_BITS_PER_SAMPLE = "ZOLTMDBitsPerSample";
const std::string MD_COLOR_SPACE = "ZOLTMDColorSpace";
const std::string MD_EXIF_VERSION = "ZOLTMDEXIFVersion";
const std::string MD_EXPOSURE_MODE = "ZOLTMDExposureMode";
const std::string MD_EXPOSURE_PROGRAM = "ZOLTMDExposureProgram";
// Exposure time has two keys of different kinds: this one is Int() in the table,
// MD_EXPOSURE_TIME_STRING is Str(). Likewise MD_MAX_APERTURE is Int() but MD_APERTURE is Str(), so
// take a field's type from its record, not from its name.
const std::string MD_EXPOSURE_TIME_SECONDS = "ZOLTMDExposureTimeSeconds";
const std::string MD_EXPOSURE_TIME_STRING = "ZOLTMDExposureTimeString";
const std::string MD_F_NUMBER = "ZOLTMDFNumber";
const std::string MD_FLASH_ON_OFF = "ZOLTMDFlashOnOff";
const std::string MD_FOCAL_LENGTH = "ZOLTMDFocalLength";
const std::string MD_HAS_ALPHA_CHANNEL = "ZOLTMDHasAlphaChannel";
const std::string MD_ISO_SPEED = "ZOLTMDISOSpeed";
const std::string MD_LAYER_NAMES = "ZOLTMDLayerNames";
const std::string MD_MAX_APERTURE = "ZOLTMDMaxAperture";
const std::string MD_METERING_MODE = "ZOLTMDMeteringMode";
const std::string MD_ORIENTATION = "ZOLTMDOrientation";
const std::string MD_PIXEL_HEIGHT = "ZOLTMDPixelHeight";
const std::string MD_PIXEL_WIDTH = "ZOLTMDPixelWidth";
const std::string MD_PIXEL_COUNT = "ZOLTMDPixelCount";
const std::string MD_PROFILE_NAME = "ZOLTMDProfileName";
const std::string MD_RED_EYE_ON_OFF = "ZOLTMDRedEyeOnOff";
const std::string MD_RESOLUTION_HEIGHT_DPI = "ZOLTMDResolutionHeightDPI";
const std::string MD_RESOLUTION_WIDTH_DPI = "ZOLTMDResolutionWidthDPI";
const std::string MD_WHITE_BALANCE = "ZOLTMDWhiteBalance";

// Media stream fields
const std::string MD_AUDIO_BIT_RATE = "ZOLTMDAudioBitRate";
const std::string MD_CODECS = "ZOLTMDCodecs";
const std::string MD_DELIVERY_TYPE = "ZOLTMDDeliveryType";
const std::string MD_MEDIA_TYPES = "ZOLTMDMediaTypes";
const std::string MD_STREAMABLE = "ZOLTMDStreamable";
const std::string MD_TOTAL_BIT_RATE = "ZOLTMDTotalBitRate";
const std::string MD_VIDEO_BIT_RATE = "ZOLTMDVideoBitRate";

// Audio fields
const std::string MD_APPLE_LOOP_DESCRIPTORS = "ZOLTMDAppleLoopDescriptors";
const std::string MD_APPLE_LOOPS_KEY_FILTER_TYPE = "ZOLTMDAppleLoopsKeyFilterType";
const std::string MD_APPLE_LOOPS_LOOP_MODE = "ZOLTMDAppleLoopsLoopMode";
const std::string MD_APPLE_LOOPS_ROOT_KEY = "ZOLTMDAppleLoopsRootKey";
const std::string MD_AUDIO_CHANNEL_COUNT = "ZOLTMDAudioChannelCount";
const std::string MD_AUDIO_ENCODING_APPLICATION = "ZOLTMDAudioEncodingApplication";
const std::string MD_AUDIO_SAMPLE_RATE = "ZOLTMDAudioSampleRate";
const std::string MD_AUDIO_TRACK_NUMBER = "ZOLTMDAudioTrackNumber";
const std::string MD_COMPOSER = "ZOLTMDComposer";
const std::string MD_GENERAL_MIDI_SEQUENCE = "ZOLTMDGeneralMIDISequence";
const std::string MD_KEY_SIGNATURE = "ZOLTMDKeySignature";
const std::string MD_LYRICIST = "ZOLTMDLyricist";
const std::string MD_MUSICAL_GENRE = "ZOLTMDMusicalGenre";
const std::string MD_MUSICAL_INSTRUMENT_CATEGORY = "ZOLTMDMusicalInstrumentCategory";
const std::string MD_MUSICAL_INSTRUMENT_NAME = "ZOLTMDMusicalInstrumentName";
const std::string MD_RECODING_DATE = "ZOLTMDRecodingDate";
const std::string MD_RECORDING_YEAR = "ZOLTMDRecordingYear";
const std::string MD_TEMPO = "ZOLTMDTempo";
const std::string MD_TIME_SIGNATURE = "ZOLTMDTimeSignature";

// File-system fields
const std::string MD_FS_CONTENT_CHANGE_DATE = "ZOLTMDFSContentChangeDate";
const std::string MD_FS_CREATION_DATE = "ZOLTMDFSCreationDate";
const std::string MD_FS_INVISIBLE = "ZOLTMDFSInvisible";
const std::string MD_FS_IS_EXTENSION_HIDDEN = "ZOLTMDFSIsExtensionHidden";
const std::string MD_FS_LABEL = "ZOLTMDFSLabel";
const std::string MD_FS_NAME = "ZOLTMDFSName";
const std::string MD_FS_NODE_COUNT = "ZOLTMDFSNodeCount";
// The two owner ids are catalogued as strings, not integers: both rows use StrOwn(), which gives
// valueType 0 with flag1 and flag3 set.
const std::string MD_OWNER_GROUP_ID = "ZOLTMDOwnerGroupID";
const std::string MD_OWNER_USER_ID = "ZOLTMDOwnerUserID";
const std::string MD_FS_SIZE = "ZOLTMDFSSize";

// System fields
const std::string MD_PATH = "ZOLTMDPath";
// The leading underscore is part of the key, and the doubled underscore in the constant's name
// mirrors it. A lookup for "ZOLTMDUserTags" would not match this field.
const std::string MD__USER_TAGS = "_ZOLTMDUserTags";
const std::string MD_PARENT = "ZOLTMDParent";
const std::string MD_SEARCH_FILE_NAME = "ZOLTMDSearchFileName";
const std::string MD_EXTENSION = "ZOLTMDExtension";
const std::string MD_PRIVILEGE = "ZOLTMDPrivilege";
const std::string MD_IS_DIR = "ZOLTMDIsDir";
const std::string MD_WILDCARD = "ZOLTMDWildcard";
const std::string MD__FINDER_LABEL = "_ZOLTMDFinderLabel";
// A different key from MD_OWNER_GROUP_ID, and of a different kind: this one is Str(), with flag3
// clear, while the owner's group id is StrOwn().
const std::string MD__GROUP_ID = "_ZOLTMDGroupId";
const std::string MD_FINDER_OPEN_DATE = "ZOLTMDFinderOpenDate";
const std::string MD_LOGICAL_SIZE = "ZOLTMDLogicalSize";
const std::string MD_PHYSICAL_SIZE = "ZOLTMDPhysicalSize";
const std::string MD_DATE_ADDED = "ZOLTMDDateAdded";

const std::string STR_YES = "y";
const std::string STR_NO = "n";

namespace {

// Sizes both the record array and the table, and must equal the number of rows: 51 document, 28
// image, 7 media stream, 19 audio, 10 file-system and 14 system fields make 129. A new field needs
// its constant, its row and this count raised together. With too many rows the table does not
// compile; with too few it does, and the spare rows become an empty key with a null record.
constexpr std::size_t kMetaKeyCount = 129;

// The records are plain static objects: trivially destroyed, so they outlive
// the map and the table as the catalogue promises.
_tag_meta_map_ g_records[kMetaKeyCount];
// Zero by constant initialisation, so it is ready before the table's initialisers make their first
// call. It only ever goes up, so no slot is handed out twice, and it stands at 129 once the table
// is built.
std::size_t g_recordsUsed = 0;

// Hands out the next free slot of g_records, filled with the given type and flags. The kind
// functions below are its callers, and each call uses up one slot for good.
_tag_meta_map_* NewRecord(std::int32_t valueType, std::int32_t flag1, std::int32_t flag2, std::int32_t flag3) {
  // There is no bounds check. The 129th call takes slot 128, the last, and the table's rows use up
  // every slot, so a kind function called anywhere else would write past the end of the array.
  _tag_meta_map_* record = &g_records[g_recordsUsed++];
  *record = {valueType, flag1, flag2, flag3};
  // The pointer refers to static storage that never moves, so it stays valid while the table is
  // still growing its use of the array. Nobody owns it, and it must not be deleted.
  return record;
}

// The record kinds of the catalogue; "Own" marks the keys that describe the
// file's place and ownership (flag3).
_tag_meta_map_* Str() { return NewRecord(0, 1, 0, 0); }
// Differs from Str() in flag3 alone. Path, parent, privilege and the two owner ids use it.
_tag_meta_map_* StrOwn() { return NewRecord(0, 1, 0, 1); }
// The only kind that sets flag2, and MD_SEARCH_FILE_NAME is its only user.
_tag_meta_map_* StrSearch() { return NewRecord(0, 1, 1, 0); }
// Type 1 with all flags clear. Dates, sizes, counts and rates use it, but so do fields such as
// MD_F_NUMBER and MD_EXPOSURE_TIME_SECONDS.
_tag_meta_map_* Int() { return NewRecord(1, 0, 0, 0); }
// Has a value type of its own, 2, and serves MD_DURATION_SECOND alone; other numeric fields use
// Int().
_tag_meta_map_* Dur() { return NewRecord(2, 0, 0, 0); }
_tag_meta_map_* Bool() { return NewRecord(3, 0, 0, 0); }
_tag_meta_map_* BoolOwn() { return NewRecord(3, 0, 0, 1); }
// Text has its own type, 4, and unlike the string kinds leaves flag1 clear. MD_TEXT_CONTENT and
// MD__USER_TAGS use it.
_tag_meta_map_* Text() { return NewRecord(4, 0, 0, 0); }
_tag_meta_map_* TextOwn() { return NewRecord(4, 0, 0, 1); }

// Braced initialisers run in the order written, so row i holds g_records[i]:
// MD_ATTRIBUTE_CHANGE_DATE gets slot 0 with {1, 0, 0, 0}, MD_DATE_ADDED slot 128. Each row calls
// its kind function exactly once, which gives every key a record of its own even where the
// contents are equal.
const std::pair<std::string, _tag_meta_map_*> kMetaTable[kMetaKeyCount] = {
    // Document fields
    {MD_ATTRIBUTE_CHANGE_DATE, Int()},
    {MD_AUDIENCES, Str()},
    {MD_AUTHORS, Str()},
    {MD_AUTHOR_ADDRESSES, Str()},
    {MD_CITY, Str()},
    {MD_COMMENT, Str()},
    {MD_CONTACT_KEYWORLDS, Str()},
    {MD_CONTENT_CREATION_DATE, Int()},
    {MD_CONTENT_MODIFICATION_DATE, Int()},
    {MD_CONTENT_TYPE, Str()},
    {MD_CONTENT_TYPE_TREE, Str()},
    {MD_CONTRIBUTORS, Str()},
    {MD_COPYRIGHT, Str()},
    {MD_COUNTRY, Str()},
    {MD_COVERAGE, Str()},
    {MD_CREATOR, Str()},
    {MD_DESCRIPTION, Str()},
    {MD_DISPLAY_NAME, Str()},
    {MD_DUE_DATE, Int()},
    {MD_DURATION_SECOND, Dur()},
    {MD_EMAIL_ADDRESSES, Str()},
    {MD_ENCODING_APPLICATIONS, Str()},
    {MD_FINDER_COMMENT, Str()},
    {MD_FONTS, Str()},
    {MD_HEADLINE, Str()},
    {MD_IDENTIFIER, Str()},
    {MD_INSTANT_MESSAGE_ADDRESSES, Str()},
    {MD_INSTRUCTIONS, Str()},
    {MD_KEYWORDS, Str()},
    {MD_KIND, Str()},
    {MD_LANGUAGES, Str()},
    {MD_LAST_USED_DATE, Int()},
    {MD_NUMBER_OF_PAGES, Int()},
    {MD_NAMED_LOCATION, Str()},
    {MD_ORGANIZATIONS, Str()},
    {MD_PAGE_HEIGHT, Int()},
    {MD_PAGE_WIDTH, Int()},
    {MD_PARTICIPANTS, Str()},
    {MD_PHONE_NUMBERS, Str()},
    {MD_PROJECTS, Str()},
    {MD_PUBLISHERS, Str()},
    {MD_RECIPIENTS, Str()},
    {MD_RECIPIENT_ADDRESSES, Str()},
    {MD_RIGHTS, Str()},
    {MD_SECURITY_METHOD, Str()},
    {MD_START_RATING, Int()},
    {MD_STATE_OR_PROVINCE, Str()},
    {MD_TEXT_CONTENT, Text()},
    {MD_TITLE, Str()},
    {MD_VERSION, Str()},
    {MD_WHERE_FROMS, Str()},
    // Image fields
    {MD_ACQUISITION_MAKE, Str()},
    {MD_ACQUISITION_MODEL, Str()},
    {MD_ALBUM, Str()},
    {MD_APERTURE, Str()},
    {MD_BITS_PER_SAMPLE, Int()},
    {MD_COLOR_SPACE, Str()},
    {MD_EXIF_VERSION, Str()},
    {MD_EXPOSURE_MODE, Int()},
    {MD_EXPOSURE_PROGRAM, Str()},
    {MD_EXPOSURE_TIME_SECONDS, Int()},
    {MD_EXPOSURE_TIME_STRING, Str()},
    {MD_F_NUMBER, Int()},
    {MD_FLASH_ON_OFF, Bool()},
    {MD_FOCAL_LENGTH, Int()},
    {MD_HAS_ALPHA_CHANNEL, Bool()},
    {MD_ISO_SPEED, Int()},
    {MD_LAYER_NAMES, Str()},
    {MD_MAX_APERTURE, Int()},
    {MD_METERING_MODE, Str()},
    {MD_ORIENTATION, Int()},
    {MD_PIXEL_HEIGHT, Int()},
    {MD_PIXEL_WIDTH, Int()},
    {MD_PIXEL_COUNT, Int()},
    {MD_PROFILE_NAME, Str()},
    {MD_RED_EYE_ON_OFF, Bool()},
    {MD_RESOLUTION_HEIGHT_DPI, Int()},
    {MD_RESOLUTION_WIDTH_DPI, Int()},
    {MD_WHITE_BALANCE, Int()},
    // Media stream fields
    {MD_AUDIO_BIT_RATE, Int()},
    {MD_CODECS, Str()},
    {MD_DELIVERY_TYPE, Str()},
    {MD_MEDIA_TYPES, Str()},
    {MD_STREAMABLE, Bool()},
    {MD_TOTAL_BIT_RATE, Int()},
    {MD_VIDEO_BIT_RATE, Int()},
    // Audio fields
    {MD_APPLE_LOOP_DESCRIPTORS, Str()},
    {MD_APPLE_LOOPS_KEY_FILTER_TYPE, Str()},
    {MD_APPLE_LOOPS_LOOP_MODE, Str()},
    {MD_APPLE_LOOPS_ROOT_KEY, Str()},
    {MD_AUDIO_CHANNEL_COUNT, Int()},
    {MD_AUDIO_ENCODING_APPLICATION, Str()},
    {MD_AUDIO_SAMPLE_RATE, Int()},
    {MD_AUDIO_TRACK_NUMBER, Int()},
    {MD_COMPOSER, Str()},
    {MD_GENERAL_MIDI_SEQUENCE, Bool()},
    {MD_KEY_SIGNATURE, Str()},
    {MD_LYRICIST, Str()},
    {MD_MUSICAL_GENRE, Str()},
    {MD_MUSICAL_INSTRUMENT_CATEGORY, Str()},
    {MD_MUSICAL_INSTRUMENT_NAME, Str()},
    {MD_RECODING_DATE, Int()},
    {MD_RECORDING_YEAR, Int()},
    {MD_TEMPO, Int()},
    {MD_TIME_SIGNATURE, Str()},
    // File-system fields
    {MD_FS_CONTENT_CHANGE_DATE, Int()},
    {MD_FS_CREATION_DATE, Int()},
    {MD_FS_INVISIBLE, Bool()},
    {MD_FS_IS_EXTENSION_HIDDEN, Bool()},
    {MD_FS_LABEL, Int()},
    {MD_FS_NAME, Str()},
    {MD_FS_NODE_COUNT, Int()},
    {MD_OWNER_GROUP_ID, StrOwn()},
    {MD_OWNER_USER_ID, StrOwn()},
    {MD_FS_SIZE, Int()},
    // System fields
    {MD_PATH, StrOwn()},
    {MD__USER_TAGS, Text()},
    {MD_PARENT, StrOwn()},
    {MD_SEARCH_FILE_NAME, StrSearch()},
    {MD_EXTENSION, Str()},
    {MD_PRIVILEGE, StrOwn()},
    {MD_IS_DIR, BoolOwn()},
    {MD_WILDCARD, TextOwn()},
    {MD__FINDER_LABEL, Int()},
    {MD__GROUP_ID, Str()},
    {MD_FINDER_OPEN_DATE, Int()},
    {MD_LOGICAL_SIZE, Int()},
    {MD_PHYSICAL_SIZE, Int()},
    {MD_DATE_ADDED, Int()},
};

}  // namespace

// The pairs are copied, but a copied pointer still leads to the same record, so a change made
// through the map shows in the table too. It stands outside the unnamed namespace to have external
// linkage.
MetaMap META_MAP(std::begin(kMetaTable), std::end(kMetaTable));

// Gives the address of the one global map, never null and never a copy. The caller must not delete
// it, and since nothing here locks, callers that change the map or its records from several
// threads have to synchronise themselves.
MetaMap* GetMetaMap() { return &META_MAP; }

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
