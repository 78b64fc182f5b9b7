// A program written against the library's documented interface alone. It
// names every exported function and class, every constant and the
// catalogue's types, each with its documented type, and nothing the library
// offers beside them: it compiles only while the installed headers declare
// each so, and links only while the installed library exports each. Run, it
// checks what needs none of the appliance's files; given a file, it also
// parses it with an engine at the fixed locations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include <zoltce/zoltce.h>

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

// Counts failed checks over the whole run; main turns it into the exit status, so one run reports
// every failed check instead of ending at the first.
int g_failures = 0;

// Records a failure and returns normally, so the caller goes on with its next statement. An
// expression that depends on an earlier condition therefore has to guard itself, usually with &&
// inside the same call.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "interface: %s\n", what);
    ++g_failures;
  }
}

// `pointer` is taken with the type spelt out, so the compiler checks the
// declaration against it (and picks that one of several overloads).
template <typename T>
bool Declared(T pointer) {
  // One template serves free functions, member functions and data members, since all their pointer
  // types compare with nullptr. The result matters less than the argument: a changed parameter,
  // return type or member constness stops the call from compiling.
  return pointer != nullptr;
}

using Catalogue = std::map<std::string, CE::_tag_meta_map_*>;

// Every constant by its name and type; their values are the unit tests'.
void CheckConstants() {
  // Holds addresses, so an entry compiles only if the constant really is a std::string object; a
  // character array or a string_view of the same name would be rejected. A new constant needs a
  // row here to be covered.
  const std::string* const constants[] = {
      &CE::CE_RUN_DIR,
      &CE::CE_PID_FILE_NAME,
      &CE::CE_SOCK_FILE_NAME,
      &CE::CE_PID_FILE,
      &CE::CE_SOCK_FILE,
      &CE::CE_HOME_DIR,
      &CE::CE_CONF_DIR,
      &CE::CE_SCRIPTS_DIR,
      &CE::CE_DEFAULTS_CONF,
      &CE::CE_PLUGIN_DIR,
      &CE::CE_ETC_DIR,
      &CE::CE_EXTENSION_CONF_DIR,
      &CE::CONF_KEY_TYPE,
      &CE::CONF_KEY_TOOL,
      &CE::CONF_KEY_LIB,
      &CE::CONF_KEY_EXT,
      &CE::CONF_KEY_PRELOAD,
      &CE::PLUGIN_ENTRY_SYMBOL,
      &CE::OPT_KEY_EXT,
      &CE::REQ_KEY_ACTION,
      &CE::REQ_KEY_CFG,
      &CE::REQ_KEY_PATH,
      &CE::OPT_KEY_TYPE,
      &CE::OPT_KEY_TYPE_NEED,
      &CE::ACTION_PARSE,
      &CE::RESP_KEY_SUCCESS,
      &CE::RESP_KEY_DATA,
      &CE::TOOL_7Z,
      &CE::TOOL_PYTHON,
      &CE::TOOL_PHP,
      &CE::TOOL_PDFTOTEXT,
      &CE::PHPOFFICE_DIR,
      &CE::STR_YES,
      &CE::STR_NO,
  };
  // All entries share one message, so a failure tells that some constant is empty but not which
  // one.
  for (const std::string* constant : constants) Check(!constant->empty(), "a constant is empty");
}

// Every metadata key is a constant and a key of the catalogue.
void CheckCatalogue() {
  // Pairs the address of each constant with the literal it must hold. The literals are compared
  // character for character, irregular ones included: MD_STATE_OR_PROVINCE must be
  // ZOLTStateOrProvince, without the MD its neighbours have, and MD__USER_TAGS starts with an
  // underscore.
  const std::pair<const std::string*, const char*> keys[] = {
      // Document fields
      {&CE::MD_ATTRIBUTE_CHANGE_DATE, "ZOLTMDAttributeChangeDate"},
      {&CE::MD_AUDIENCES, "ZOLTMDAudiences"},
      {&CE::MD_AUTHORS, "ZOLTMDAuthors"},
      {&CE::MD_AUTHOR_ADDRESSES, "ZOLTMDAuthorAddresses"},
      {&CE::MD_CITY, "ZOLTMDCity"},
      {&CE::MD_COMMENT, "ZOLTMDComment"},
      {&CE::MD_CONTACT_KEYWORLDS, "ZOLTMDContactKeyworlds"},
      {&CE::MD_CONTENT_CREATION_DATE, "ZOLTMDContentCreationDate"},
      {&CE::MD_CONTENT_MODIFICATION_DATE, "ZOLTMDContentModificationDate"},
      {&CE::MD_CONTENT_TYPE, "ZOLTMDContentType"},
      {&CE::MD_CONTENT_TYPE_TREE, "ZOLTMDContentTypeTree"},
      {&CE::MD_CONTRIBUTORS, "ZOLTMDContributors"},
      {&CE::MD_COPYRIGHT, "ZOLTMDCopyright"},
      {&CE::MD_COUNTRY, "ZOLTMDCountry"},
      {&CE::MD_COVERAGE, "ZOLTMDCoverage"},
      {&CE::MD_CREATOR, "ZOLTMDCreator"},
      {&CE::MD_DESCRIPTION, "ZOLTMDDescription"},
      {&CE::MD_DISPLAY_NAME, "ZOLTMDDisplayName"},
      {&CE::MD_DUE_DATE, "ZOLTMDDueDate"},
      {&CE::MD_DURATION_SECOND, "ZOLTMDDurationSecond"},
      {&CE::MD_EMAIL_ADDRESSES, "ZOLTMDEmailAddresses"},
      {&CE::MD_ENCODING_APPLICATIONS, "ZOLTMDEncodingApplications"},
      {&CE::MD_FINDER_COMMENT, "ZOLTMDFinderComment"},
      {&CE::MD_FONTS, "ZOLTMDFonts"},
      {&CE::MD_HEADLINE, "ZOLTMDHeadline"},
      {&CE::MD_IDENTIFIER, "ZOLTMDIdentifier"},
      {&CE::MD_INSTANT_MESSAGE_ADDRESSES, "ZOLTMDInstantMessageAddresses"},
      {&CE::MD_INSTRUCTIONS, "ZOLTMDInstructions"},
      {&CE::MD_KEYWORDS, "ZOLTMDKeywords"},
      {&CE::MD_KIND, "ZOLTMDKind"},
      {&CE::MD_LANGUAGES, "ZOLTMDLanguages"},
      {&CE::MD_LAST_USED_DATE, "ZOLTMDLastUsedDate"},
      {&CE::MD_NUMBER_OF_PAGES, "ZOLTMDNumberOfPages"},
      {&CE::MD_NAMED_LOCATION, "ZOLTMDNamedLocation"},
      {&CE::MD_ORGANIZATIONS, "ZOLTMDOrganizations"},
      {&CE::MD_PAGE_HEIGHT, "ZOLTMDPageHeight"},
      {&CE::MD_PAGE_WIDTH, "ZOLTMDPageWidth"},
      {&CE::MD_PARTICIPANTS, "ZOLTMDParticipants"},
      {&CE::MD_PHONE_NUMBERS, "ZOLTMDPhoneNumbers"},
      {&CE::MD_PROJECTS, "ZOLTMDProjects"},
      {&CE::MD_PUBLISHERS, "ZOLTMDPublishers"},
      {&CE::MD_RECIPIENTS, "ZOLTMDRecipients"},
      {&CE::MD_RECIPIENT_ADDRESSES, "ZOLTMDRecipientAddresses"},
      {&CE::MD_RIGHTS, "ZOLTMDRights"},
      {&CE::MD_SECURITY_METHOD, "ZOLTMDSecurityMethod"},
      {&CE::MD_START_RATING, "ZOLTMDStartRating"},
      {&CE::MD_STATE_OR_PROVINCE, "ZOLTStateOrProvince"},
      {&CE::MD_TEXT_CONTENT, "ZOLTMDTextContent"},
      {&CE::MD_TITLE, "ZOLTMDTitle"},
      {&CE::MD_VERSION, "ZOLTMDVersion"},
      {&CE::MD_WHERE_FROMS, "ZOLTMDWhereFroms"},
      // Image fields
      {&CE::MD_ACQUISITION_MAKE, "ZOLTMDAcquisitionMake"},
      {&CE::MD_ACQUISITION_MODEL, "ZOLTMDAcquisitionModel"},
      {&CE::MD_ALBUM, "ZOLTMDAlbum"},
      {&CE::MD_APERTURE, "ZOLTMDAperture"},
      {&CE::MD_BITS_PER_SAMPLE, "ZOLTMDBitsPerSample"},
      {&CE::MD_COLOR_SPACE, "ZOLTMDColorSpace"},
      {&CE::MD_EXIF_VERSION, "ZOLTMDEXIFVersion"},
      {&CE::MD_EXPOSURE_MODE, "ZOLTMDExposureMode"},
      {&CE::MD_EXPOSURE_PROGRAM, "ZOLTMDExposureProgram"},
      {&CE::MD_EXPOSURE_TIME_SECONDS, "ZOLTMDExposureTimeSeconds"},
      {&CE::MD_EXPOSURE_TIME_STRING, "ZOLTMDExposureTimeString"},
      {&CE::MD_F_NUMBER, "ZOLTMDFNumber"},
      {&CE::MD_FLASH_ON_OFF, "ZOLTMDFlashOnOff"},
      {&CE::MD_FOCAL_LENGTH, "ZOLTMDFocalLength"},
      {&CE::MD_HAS_ALPHA_CHANNEL, "ZOLTMDHasAlphaChannel"},
      {&CE::MD_ISO_SPEED, "ZOLTMDISOSpeed"},
      {&CE::MD_LAYER_NAMES, "ZOLTMDLayerNames"},
      {&CE::MD_MAX_APERTURE, "ZOLTMDMaxAperture"},
      {&CE::MD_METERING_MODE, "ZOLTMDMeteringMode"},
      {&CE::MD_ORIENTATION, "ZOLTMDOrientation"},
      {&CE::MD_PIXEL_HEIGHT, "ZOLTMDPixelHeight"},
      {&CE::MD_PIXEL_WIDTH, "ZOLTMDPixelWidth"},
      {&CE::MD_PIXEL_COUNT, "ZOLTMDPixelCount"},
      {&CE::MD_PROFILE_NAME, "ZOLTMDProfileName"},
      {&CE::MD_RED_EYE_ON_OFF, "ZOLTMDRedEyeOnOff"},
      {&CE::MD_RESOLUTION_HEIGHT_DPI, "ZOLTMDResolutionHeightDPI"},
      {&CE::MD_RESOLUTION_WIDTH_DPI, "ZOLTMDResolutionWidthDPI"},
      {&CE::MD_WHITE_BALANCE, "ZOLTMDWhiteBalance"},
      // Media stream fields
      {&CE::MD_AUDIO_BIT_RATE, "ZOLTMDAudioBitRate"},
      {&CE::MD_CODECS, "ZOLTMDCodecs"},
      {&CE::MD_DELIVERY_TYPE, "ZOLTMDDeliveryType"},
      {&CE::MD_MEDIA_TYPES, "ZOLTMDMediaTypes"},
      {&CE::MD_STREAMABLE, "ZOLTMDStreamable"},
      {&CE::MD_TOTAL_BIT_RATE, "ZOLTMDTotalBitRate"},
      {&CE::MD_VIDEO_BIT_RATE, "ZOLTMDVideoBitRate"},
      // Audio fields
      {&CE::MD_APPLE_LOOP_DESCRIPTORS, "ZOLTMDAppleLoopDescriptors"},
      {&CE::MD_APPLE_LOOPS_KEY_FILTER_TYPE, "ZOLTMDAppleLoopsKeyFilterType"},
      {&CE::MD_APPLE_LOOPS_LOOP_MODE, "ZOLTMDAppleLoopsLoopMode"},
      {&CE::MD_APPLE_LOOPS_ROOT_KEY, "ZOLTMDAppleLoopsRootKey"},
      {&CE::MD_AUDIO_CHANNEL_COUNT, "ZOLTMDAudioChannelCount"},
      {&CE::MD_AUDIO_ENCODING_APPLICATION, "ZOLTMDAudioEncodingApplication"},
      {&CE::MD_AUDIO_SAMPLE_RATE, "ZOLTMDAudioSampleRate"},
      {&CE::MD_AUDIO_TRACK_NUMBER, "ZOLTMDAudioTrackNumber"},
      {&CE::MD_COMPOSER, "ZOLTMDComposer"},
      {&CE::MD_GENERAL_MIDI_SEQUENCE, "ZOLTMDGeneralMIDISequence"},
      {&CE::MD_KEY_SIGNATURE, "ZOLTMDKeySignature"},
      {&CE::MD_LYRICIST, "ZOLTMDLyricist"},
      {&CE::MD_MUSICAL_GENRE, "ZOLTMDMusicalGenre"},
      {&CE::MD_MUSICAL_INSTRUMENT_CATEGORY, "ZOLTMDMusicalInstrumentCategory"},
      {&CE::MD_MUSICAL_INSTRUMENT_NAME, "ZOLTMDMusicalInstrumentName"},
      {&CE::MD_RECODING_DATE, "ZOLTMDRecodingDate"},
      {&CE::MD_RECORDING_YEAR, "ZOLTMDRecordingYear"},
      {&CE::MD_TEMPO, "ZOLTMDTempo"},
      {&CE::MD_TIME_SIGNATURE, "ZOLTMDTimeSignature"},
      // File-system fields
      {&CE::MD_FS_CONTENT_CHANGE_DATE, "ZOLTMDFSContentChangeDate"},
      {&CE::MD_FS_CREATION_DATE, "ZOLTMDFSCreationDate"},
      {&CE::MD_FS_INVISIBLE, "ZOLTMDFSInvisible"},
      {&CE::MD_FS_IS_EXTENSION_HIDDEN, "ZOLTMDFSIsExtensionHidden"},
      {&CE::MD_FS_LABEL, "ZOLTMDFSLabel"},
      {&CE::MD_FS_NAME, "ZOLTMDFSName"},
      {&CE::MD_FS_NODE_COUNT, "ZOLTMDFSNodeCount"},
      {&CE::MD_OWNER_GROUP_ID, "ZOLTMDOwnerGroupID"},
      {&CE::MD_OWNER_USER_ID, "ZOLTMDOwnerUserID"},
      {&CE::MD_FS_SIZE, "ZOLTMDFSSize"},
      // System fields
      {&CE::MD_PATH, "ZOLTMDPath"},
      {&CE::MD__USER_TAGS, "_ZOLTMDUserTags"},
      {&CE::MD_PARENT, "ZOLTMDParent"},
      {&CE::MD_SEARCH_FILE_NAME, "ZOLTMDSearchFileName"},
      {&CE::MD_EXTENSION, "ZOLTMDExtension"},
      {&CE::MD_PRIVILEGE, "ZOLTMDPrivilege"},
      {&CE::MD_IS_DIR, "ZOLTMDIsDir"},
      {&CE::MD_WILDCARD, "ZOLTMDWildcard"},
      {&CE::MD__FINDER_LABEL, "_ZOLTMDFinderLabel"},
      {&CE::MD__GROUP_ID, "_ZOLTMDGroupId"},
      {&CE::MD_FINDER_OPEN_DATE, "ZOLTMDFinderOpenDate"},
      {&CE::MD_LOGICAL_SIZE, "ZOLTMDLogicalSize"},
      {&CE::MD_PHYSICAL_SIZE, "ZOLTMDPhysicalSize"},
      {&CE::MD_DATE_ADDED, "ZOLTMDDateAdded"},
  };
  Catalogue* catalogue = CE::GetMetaMap();
  // Binding a non-const reference makes the compiler check the type of META_MAP: a const map or
  // one with another mapped type would not bind.
  Catalogue& map = CE::META_MAP;
  // Compares addresses, not contents, and calls the function twice: a copy built for each call
  // would fail even with equal entries.
  Check(catalogue == &map && CE::GetMetaMap() == catalogue, "GetMetaMap returns META_MAP");
  // The number comes from the rows above, while the message spells out 129, as does the size check
  // in consumer.cpp; a new key means changing all three. With the loop below, equal sizes also
  // rule out keys in the catalogue that have no row here.
  Check(catalogue->size() == sizeof keys / sizeof keys[0], "129 keys");
  // Uses `count`, which leaves the map unchanged, and passes the key as the message, so a failure
  // names the row at fault.
  for (const auto& [constant, value] : keys) Check(*constant == value && catalogue->count(value) == 1, value);

  // sizeof does not evaluate its operand, so the fields can be named without an object. A renamed
  // field fails to compile; a change of signedness alone would pass, because only the width is
  // compared.
  static_assert(sizeof(CE::_tag_meta_map_::value_type) == 4 && sizeof(CE::_tag_meta_map_::flag1) == 4 &&
                    sizeof(CE::_tag_meta_map_::flag2) == 4 && sizeof(CE::_tag_meta_map_::flag3) == 4,
                "four 32-bit integers");
  // Filled by position, so this also relies on the declared order of the fields: 3 goes to
  // value_type, 0 to flag1 and flag2, and 1 to flag3.
  const CE::_tag_meta_map_ isDir = {3, 0, 0, 1};
  // On a map, operator[] adds a null record for an absent key. The lookup therefore follows the
  // size and key checks, whose result such an insertion would change.
  const CE::_tag_meta_map_* record = (*CE::GetMetaMap())[CE::MD_IS_DIR];
  Check(record->value_type == isDir.value_type && record->flag1 == isDir.flag1 && record->flag2 == isDir.flag2 &&
            record->flag3 == isDir.flag3,
        "the record of ZOLTMDIsDir");
}

void CheckEngine() {
  // Members are named from outside the class, so they have to be public, data members included.
  // The last three entries are pointers to data members, which fix the exact type of `loaded` and
  // of both maps.
  Check(Declared<bool (CE::Parser::*)(Json::Value&, const std::string&, const Json::Value&)>(&CE::Parser::Parse) &&
            Declared<bool (CE::Parser::*)(const CE::FileFormat*, CE::Plugin*&)>(&CE::Parser::GetPlugin) &&
            Declared<bool (CE::Parser::*)(const CE::FileFormat*, const Json::Value&)>(&CE::Parser::IsFileNeeded) &&
            Declared<bool (CE::Parser::*)(const CE::FileFormat*, const Json::Value&)>(&CE::Parser::IsDetailNeeded) &&
            Declared<bool (CE::Parser::*)()>(&CE::Parser::LoadConf) &&
            Declared<bool (CE::Parser::*)(const std::string&)>(&CE::Parser::LoadConfFile) &&
            Declared<bool CE::Parser::*>(&CE::Parser::loaded) &&
            Declared<std::map<std::string, CE::FileFormat*> CE::Parser::*>(&CE::Parser::formats) &&
            Declared<std::map<std::string, CE::Plugin*> CE::Parser::*>(&CE::Parser::plugins),
        "Parser");
  // CheckParse relies on this constructor, which takes no layout.
  static_assert(std::is_default_constructible_v<CE::Parser>);

  // Positional again: the library name comes first and the type second, and the check below would
  // show the two swapped.
  const CE::FileFormat format = {"text.so", "document"};
  Check(format.lib == "text.so" && format.type == "document", "FileFormat");

  static_assert(std::is_same_v<CE::GetMetaFunc, bool (*)(Json::Value&, const std::string&, const Json::Value&)>);
  // decltype only reads the declaration, so this program needs no definition of ::GetMeta to link,
  // while any drift between the declared entry point and the pointer type GetMetaFunc is an error
  // here.
  static_assert(std::is_same_v<decltype(&::GetMeta), CE::GetMetaFunc>);
  static_assert(std::is_constructible_v<CE::Plugin, const std::string&, bool>);
  Check(Declared<void (CE::Plugin::*)()>(&CE::Plugin::Init) &&
            Declared<bool (CE::Plugin::*)(Json::Value&, const std::string&, const Json::Value&)>(&CE::Plugin::Process),
        "Plugin");
  // With false as the second argument, the object must keep the name it was given and leave the
  // rest unset: `good` false, `handle` and `entry` null. No file called not-opened.so has to
  // exist.
  const CE::Plugin plugin("not-opened.so", false);
  // Reading the fields through typed references from a const object requires them to be public and
  // usable as these types.
  const std::string& name = plugin.name;
  const bool& good = plugin.good;
  void* const& handle = plugin.handle;
  const CE::GetMetaFunc& entry = plugin.entry;
  Check(name == "not-opened.so" && !good && handle == nullptr && entry == nullptr, "a plug-in not opened");
}

void CheckCommonFields() {
  // Abstract means that at least one virtual function is left pure; the virtual destructor lets a
  // derived parser be deleted through a base pointer, the kind of pointer CommonFieldMgr's list
  // holds.
  static_assert(std::is_abstract_v<CE::CommonParserBase> && std::has_virtual_destructor_v<CE::CommonParserBase>);
  // The pointer conversion holds only for public, unambiguous inheritance, which is_base_of alone
  // would not prove.
  static_assert(std::is_convertible_v<CE::BasicFieldParser*, CE::CommonParserBase*> &&
                std::is_convertible_v<CE::UserTagParser*, CE::CommonParserBase*>);
  // The tag and label getters are only declared here, not called.
  Check(Declared<bool (CE::CommonParserBase::*)(Json::Value&, const std::string&)>(&CE::CommonParserBase::Parse) &&
            Declared<bool (CE::BasicFieldParser::*)(Json::Value&, const std::string&)>(&CE::BasicFieldParser::Parse) &&
            Declared<bool (CE::UserTagParser::*)(Json::Value&, const std::string&)>(&CE::UserTagParser::Parse) &&
            Declared<int (CE::UserTagParser::*)(const std::string&, char**, unsigned int*)>(
                &CE::UserTagParser::HFSPlusUserTagsGet) &&
            Declared<int (CE::UserTagParser::*)(const std::string&, char**, unsigned int*, bool)>(
                &CE::UserTagParser::EAStreamUserTagsGet) &&
            Declared<int (CE::UserTagParser::*)(const std::string&)>(&CE::UserTagParser::HFSPlusFinderLabelGet) &&
            Declared<int (CE::UserTagParser::*)(const std::string&, bool)>(&CE::UserTagParser::EAStreamFinderLabelGet) &&
            Declared<bool (CE::CommonFieldMgr::*)(Json::Value&, const std::string&)>(&CE::CommonFieldMgr::Process),
        "common field parsers");

  unsigned char finderInfo[32] = {0};
  // The other 31 bytes stay zero, so a result other than zero can only come from this one. The
  // expected value is 0x0C shifted right by one bit: 12 becomes 6.
  finderInfo[9] = 0x0C;
  Check(Declared<int (*)(unsigned char*)>(&CE::ZOLTFinderInfoColorGet) && CE::ZOLTFinderInfoColorGet(finderInfo) == 6,
        "ZOLTFinderInfoColorGet");

  const CE::CommonFieldMgr manager;
  const std::list<CE::CommonParserBase*>& parsers = manager.parsers;
  // The order matters as well as the number: the basic fields parser comes first and the user tag
  // parser last. The size is tested first because front and back are undefined on an empty list,
  // and dynamic_cast gives null for a parser of another class.
  Check(parsers.size() == 2 && dynamic_cast<CE::BasicFieldParser*>(parsers.front()) != nullptr &&
            dynamic_cast<CE::UserTagParser*>(parsers.back()) != nullptr,
        "CommonFieldMgr's parsers");
}

void CheckClient() {
  // ParseFile also has a form with a socket and a number, used in consumer.cpp; the type written
  // here selects the one with three parameters. The buffer functions are only declared, since
  // calling them would need an open descriptor.
  Check(Declared<bool (*)(const std::string&, const Json::Value&, Json::Value&)>(&CE::ParseFile) &&
            Declared<char* (*)(unsigned int)>(&CE::IntToBytes) && Declared<int (*)(const char*)>(&CE::BytesToInt) &&
            Declared<bool (*)(int, int, const char*)>(&CE::BufferWrite) &&
            Declared<bool (*)(int, int, std::string&)>(&CE::BufferRead),
        "client");
  // Each byte of the number is different, so any mistake in byte order shows: the most significant
  // byte, 01, must come first and 04 last.
  char* header = CE::IntToBytes(0x01020304u);
  // The null test comes first because both memcmp and BytesToInt read from the buffer. Exactly
  // four bytes are compared; nothing is assumed to follow them.
  Check(header != nullptr && std::memcmp(header, "\x01\x02\x03\x04", 4) == 0 && CE::BytesToInt(header) == 0x01020304,
        "IntToBytes and BytesToInt");
  // The caller owns the buffer and releases it with free, so IntToBytes has to allocate it with
  // malloc or a relative, not with new[].
  std::free(header);
}

void CheckHelpers() {
  // Most of these are checked by type alone; just GetUTF8FromBuffer, GetTimeFromString and
  // FreeArgv are run below. GMarkupParseContext is a GLib type, and this file includes no GLib
  // header, so the umbrella header has to bring it in.
  Check(Declared<bool (*)(std::string&, const char*, unsigned int)>(&CE::GetUTF8FromBuffer) &&
            Declared<bool (*)(std::string&, const std::string&)>(&CE::GetUTF8FromFile) &&
            Declared<bool (*)(const char*, char* const*, int, std::string&)>(&CE::GetPopenResult) &&
            Declared<void (*)(char**, int)>(&CE::FreeArgv) &&
            Declared<bool (*)(const std::string&, std::string&)>(&CE::ExtractToTempDir) &&
            Declared<bool (*)(const std::string&, std::string&)>(&CE::GetPDFContent) &&
            Declared<bool (*)(const std::string&, char**, unsigned int*, unsigned int)>(&CE::GetFileContent) &&
            Declared<bool (*)(const std::string&, GMarkupParseContext*)>(&CE::ParseXMLFromFile) &&
            Declared<bool (*)(long*, const std::string&)>(&CE::GetTimeFromString),
        "helpers");
  std::string text;
  // 10 is the length of "plain text" without its terminator. The text is compared after the call,
  // since && evaluates from left to right.
  Check(CE::GetUTF8FromBuffer(text, "plain text", 10) && text == "plain text", "GetUTF8FromBuffer");
  // Starts at zero so that a positive value proves the function stored something; no exact time is
  // demanded.
  long t = 0;
  Check(CE::GetTimeFromString(&t, "2023-07-01 12:30:00") && t > 0, "GetTimeFromString");
  // The strings are duplicated because FreeArgv releases them, which string literals would not
  // allow. The array itself is a local, so only its entries may be freed, and the count of 2
  // leaves out the closing null.
  char* argv[] = {strdup("a"), strdup("b"), nullptr};
  CE::FreeArgv(argv, 2);
  // Reading the slots after the call is valid because the array is still in scope; they must have
  // been reset to null, not left pointing at freed memory.
  Check(argv[0] == nullptr && argv[1] == nullptr, "FreeArgv");
}

void CheckNamesAndErrors() {
  Check(Declared<std::string (*)(const std::string&)>(&CE::ToLowerCase) &&
            Declared<std::string (*)(const std::string&, const Json::Value&)>(&CE::GetFileExtension) &&
            Declared<bool (*)(const std::string&)>(&CE::IsDirPath) &&
            Declared<void (*)(CE::ZOLT_CE_ERROR_CODE)>(&CE::SetError) &&
            Declared<CE::ZOLT_CE_ERROR_CODE (*)()>(&CE::GetError),
        "file name helpers and error code");
  // Keeps the enumeration as wide as a 32-bit integer.
  static_assert(sizeof(CE::ZOLT_CE_ERROR_CODE) == 4);
  Check(CE::ToLowerCase("Report.PDF") == "report.pdf", "ToLowerCase");
  // Only the part after the last dot counts, in lower case: archive.tar.GZ gives gz, not tar.gz.
  // The null options supply no extension of their own.
  Check(CE::GetFileExtension("/v/archive.tar.GZ", Json::Value()) == "gz", "GetFileExtension");
  Check(CE::IsDirPath("/") && !CE::IsDirPath("/nonexistent/path"), "IsDirPath");
  // Has to come before the SetError below, and also needs the checks that main runs earlier to
  // leave the code at zero. A new check that makes the library record a failure belongs after this
  // one.
  Check(CE::GetError() == static_cast<CE::ZOLT_CE_ERROR_CODE>(0), "no failure recorded at first");
  CE::SetError(static_cast<CE::ZOLT_CE_ERROR_CODE>(2));
  Check(CE::GetError() == static_cast<CE::ZOLT_CE_ERROR_CODE>(2), "SetError");
}

// The engine with the fixed locations, whatever they hold here: the common
// fields come whether or not a configuration loads.
void CheckParse(const std::string& file) {
  // Built without arguments, so it uses the fixed locations instead of a layout supplied by the
  // test.
  CE::Parser parser;
  Json::Value out;
  // The path must come back exactly as it was given, and the argument must not be a directory. A
  // missing MD_IS_DIR fails too: operator[] then yields a null value, which JsonCpp does not treat
  // as equal to false.
  Check(parser.Parse(out, file, Json::Value()) && out[CE::MD_PATH] == file && out[CE::MD_IS_DIR] == false,
        "Parser::Parse");
}

}  // namespace

int main(int argc, char** argv) {
  CheckConstants();
  CheckCatalogue();
  CheckEngine();
  CheckCommonFields();
  CheckClient();
  CheckHelpers();
  // Stays ahead of CheckParse, so that a parse cannot touch the error code before its initial
  // value is read.
  CheckNamesAndErrors();
  // Runs with exactly one argument; with none, or with more, the parse is left out without a
  // message.
  if (argc == 2) CheckParse(argv[1]);
  if (g_failures == 0) std::printf("interface: ok\n");
  // Any number of failures gives status 1, so the count itself cannot wrap round to a successful
  // exit status.
  return g_failures == 0 ? 0 : 1;
}
