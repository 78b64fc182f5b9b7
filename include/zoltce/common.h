/*
 * Declares, without defining, the strings that the parser, the daemon, its client and the plug-ins
 * must agree on. A request travels under the REQ_KEY_ names, with the caller's options inside its
 * cfg object; the MD_ names label what a parse found, and that object goes back under
 * RESP_KEY_DATA. The same MD_ strings index META_MAP, which is declared after them and so is built
 * when they already exist. The strings have constructors that run at load, so a static initializer
 * in another source of the same library cannot count on finding them built; code that runs after
 * loading can.
 */
#ifndef ZOLTCE_COMMON_H_
#define ZOLTCE_COMMON_H_

// The shared vocabulary of the library, the daemon and the plug-ins:
// locations, configuration and request keys, tool paths, metadata keys and
// the metadata catalogue. Every constant has one definition, in the library,
// built at load time in the order declared here.

#include <cstdint>
#include <map>
#include <string>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// Daemon run-time files.
ZOLTCE_EXPORT extern const std::string CE_RUN_DIR;
// The name of each constant is an exported symbol, so renaming one breaks every plug-in or program
// already built against it, even if its value stays the same.
ZOLTCE_EXPORT extern const std::string CE_PID_FILE_NAME;
ZOLTCE_EXPORT extern const std::string CE_SOCK_FILE_NAME;
// Declared after the directory and the file names, which are built by then, so its initializer may
// read them. Moved above them, it would read strings that are not constructed yet.
ZOLTCE_EXPORT extern const std::string CE_PID_FILE;
// The socket that the ParseFile overload without a socket path connects to. Linux holds a UNIX
// socket path in 108 bytes including the final NUL, so a value longer than 107 characters would
// not fit.
ZOLTCE_EXPORT extern const std::string CE_SOCK_FILE;

// Installation and configuration directories. Directories end in "/".
ZOLTCE_EXPORT extern const std::string CE_HOME_DIR;
// The closing slash lets a file name be appended as it is: "/a/" + "b.conf" gives "/a/b.conf".
// Without the slash the same sum would name "/ab.conf", a file beside the directory.
ZOLTCE_EXPORT extern const std::string CE_CONF_DIR;
ZOLTCE_EXPORT extern const std::string CE_SCRIPTS_DIR;
// A file among directories: it is complete, and nothing is to be appended. Its counterpart in a
// parser's Layout, defaultsConf, takes a whole file path too.
ZOLTCE_EXPORT extern const std::string CE_DEFAULTS_CONF;
// A Parser can be given another plug-in directory through Layout.pluginDir; the configuration fuzz
// target does so, with a directory that does not exist, to keep libraries from loading.
ZOLTCE_EXPORT extern const std::string CE_PLUGIN_DIR;
ZOLTCE_EXPORT extern const std::string CE_ETC_DIR;
ZOLTCE_EXPORT extern const std::string CE_EXTENSION_CONF_DIR;

// Keys of the format configuration files, and the plug-in entry point.
ZOLTCE_EXPORT extern const std::string CONF_KEY_TYPE;
ZOLTCE_EXPORT extern const std::string CONF_KEY_TOOL;
ZOLTCE_EXPORT extern const std::string CONF_KEY_LIB;
ZOLTCE_EXPORT extern const std::string CONF_KEY_EXT;
ZOLTCE_EXPORT extern const std::string CONF_KEY_PRELOAD;
// dlsym matches the exact symbol name, so a plug-in has to export its entry with C linkage, free
// of C++ name mangling. The plug-in fuzz target spells "GetMeta" itself and does not read this
// constant, so a change here has to be made there as well.
ZOLTCE_EXPORT extern const std::string PLUGIN_ENTRY_SYMBOL;

// Keys of a daemon request, of the caller's options and of an answer.
ZOLTCE_EXPORT extern const std::string OPT_KEY_EXT;
// For example, {"action":"parse","path":"/a","cfg":{}} is 39 bytes; with its closing NUL the body
// is 40, so the header before it is 00 00 00 28 in hexadecimal.
ZOLTCE_EXPORT extern const std::string REQ_KEY_ACTION;
// Holds the options as one nested object. An option such as the extension belongs inside it, not
// beside the action and the path.
ZOLTCE_EXPORT extern const std::string REQ_KEY_CFG;
// The daemon fuzz target aborts if a path that is empty or does not start with "/" reaches the
// parse, so such requests must be refused earlier.
ZOLTCE_EXPORT extern const std::string REQ_KEY_PATH;
ZOLTCE_EXPORT extern const std::string OPT_KEY_TYPE;
ZOLTCE_EXPORT extern const std::string OPT_KEY_TYPE_NEED;
ZOLTCE_EXPORT extern const std::string ACTION_PARSE;
// A JSON boolean, not text. The daemon fuzz target requires an "error" member exactly when this is
// false; that member's name has no constant here.
ZOLTCE_EXPORT extern const std::string RESP_KEY_SUCCESS;
// An object even when the request was refused, so a reader can look up members without first
// testing for null.
ZOLTCE_EXPORT extern const std::string RESP_KEY_DATA;

// External tools.
ZOLTCE_EXPORT extern const std::string TOOL_7Z;
// An interpreter, not a complete command: it also needs a script or code to run.
ZOLTCE_EXPORT extern const std::string TOOL_PYTHON;
ZOLTCE_EXPORT extern const std::string TOOL_PHP;
ZOLTCE_EXPORT extern const std::string TOOL_PDFTOTEXT;
ZOLTCE_EXPORT extern const std::string PHPOFFICE_DIR;

// Metadata keys: the member names of a parse result.
// Document fields
ZOLTCE_EXPORT extern const std::string MD_ATTRIBUTE_CHANGE_DATE;
ZOLTCE_EXPORT extern const std::string MD_AUDIENCES;
ZOLTCE_EXPORT extern const std::string MD_AUTHORS;
ZOLTCE_EXPORT extern const std::string MD_AUTHOR_ADDRESSES;
ZOLTCE_EXPORT extern const std::string MD_CITY;
// The daemon fuzz target stores the whole options object under this key to echo it, so a reader of
// its answers must not assume a string here.
ZOLTCE_EXPORT extern const std::string MD_COMMENT;
ZOLTCE_EXPORT extern const std::string MD_CONTACT_KEYWORLDS;
ZOLTCE_EXPORT extern const std::string MD_CONTENT_CREATION_DATE;
ZOLTCE_EXPORT extern const std::string MD_CONTENT_MODIFICATION_DATE;
ZOLTCE_EXPORT extern const std::string MD_CONTENT_TYPE;
ZOLTCE_EXPORT extern const std::string MD_CONTENT_TYPE_TREE;
ZOLTCE_EXPORT extern const std::string MD_CONTRIBUTORS;
ZOLTCE_EXPORT extern const std::string MD_COPYRIGHT;
ZOLTCE_EXPORT extern const std::string MD_COUNTRY;
ZOLTCE_EXPORT extern const std::string MD_COVERAGE;
ZOLTCE_EXPORT extern const std::string MD_CREATOR;
ZOLTCE_EXPORT extern const std::string MD_DESCRIPTION;
ZOLTCE_EXPORT extern const std::string MD_DISPLAY_NAME;
ZOLTCE_EXPORT extern const std::string MD_DUE_DATE;
ZOLTCE_EXPORT extern const std::string MD_DURATION_SECOND;
ZOLTCE_EXPORT extern const std::string MD_EMAIL_ADDRESSES;
ZOLTCE_EXPORT extern const std::string MD_ENCODING_APPLICATIONS;
ZOLTCE_EXPORT extern const std::string MD_FINDER_COMMENT;
ZOLTCE_EXPORT extern const std::string MD_FONTS;
ZOLTCE_EXPORT extern const std::string MD_HEADLINE;
ZOLTCE_EXPORT extern const std::string MD_IDENTIFIER;
ZOLTCE_EXPORT extern const std::string MD_INSTANT_MESSAGE_ADDRESSES;
ZOLTCE_EXPORT extern const std::string MD_INSTRUCTIONS;
ZOLTCE_EXPORT extern const std::string MD_KEYWORDS;
ZOLTCE_EXPORT extern const std::string MD_KIND;
ZOLTCE_EXPORT extern const std::string MD_LANGUAGES;
ZOLTCE_EXPORT extern const std::string MD_LAST_USED_DATE;
ZOLTCE_EXPORT extern const std::string MD_NUMBER_OF_PAGES;
ZOLTCE_EXPORT extern const std::string MD_NAMED_LOCATION;
ZOLTCE_EXPORT extern const std::string MD_ORGANIZATIONS;
ZOLTCE_EXPORT extern const std::string MD_PAGE_HEIGHT;
ZOLTCE_EXPORT extern const std::string MD_PAGE_WIDTH;
ZOLTCE_EXPORT extern const std::string MD_PARTICIPANTS;
ZOLTCE_EXPORT extern const std::string MD_PHONE_NUMBERS;
ZOLTCE_EXPORT extern const std::string MD_PROJECTS;
ZOLTCE_EXPORT extern const std::string MD_PUBLISHERS;
ZOLTCE_EXPORT extern const std::string MD_RECIPIENTS;
ZOLTCE_EXPORT extern const std::string MD_RECIPIENT_ADDRESSES;
ZOLTCE_EXPORT extern const std::string MD_RIGHTS;
ZOLTCE_EXPORT extern const std::string MD_SECURITY_METHOD;
ZOLTCE_EXPORT extern const std::string MD_START_RATING;
ZOLTCE_EXPORT extern const std::string MD_STATE_OR_PROVINCE;
// A value here shares the limit on a worker's answer, 64 << 20 = 67108864 bytes, with all other
// members. The limit counts JSON text, where escaping adds length: a newline takes two bytes.
ZOLTCE_EXPORT extern const std::string MD_TEXT_CONTENT;
ZOLTCE_EXPORT extern const std::string MD_TITLE;
ZOLTCE_EXPORT extern const std::string MD_VERSION;
ZOLTCE_EXPORT extern const std::string MD_WHERE_FROMS;

// Image fields
ZOLTCE_EXPORT extern const std::string MD_ACQUISITION_MAKE;
ZOLTCE_EXPORT extern const std::string MD_ACQUISITION_MODEL;
ZOLTCE_EXPORT extern const std::string MD_ALBUM;
ZOLTCE_EXPORT extern const std::string MD_APERTURE;
ZOLTCE_EXPORT extern const std::string MD_BITS_PER_SAMPLE;
ZOLTCE_EXPORT extern const std::string MD_COLOR_SPACE;
ZOLTCE_EXPORT extern const std::string MD_EXIF_VERSION;
ZOLTCE_EXPORT extern const std::string MD_EXPOSURE_MODE;
ZOLTCE_EXPORT extern const std::string MD_EXPOSURE_PROGRAM;
ZOLTCE_EXPORT extern const std::string MD_EXPOSURE_TIME_SECONDS;
ZOLTCE_EXPORT extern const std::string MD_EXPOSURE_TIME_STRING;
ZOLTCE_EXPORT extern const std::string MD_F_NUMBER;
ZOLTCE_EXPORT extern const std::string MD_FLASH_ON_OFF;
ZOLTCE_EXPORT extern const std::string MD_FOCAL_LENGTH;
ZOLTCE_EXPORT extern const std::string MD_HAS_ALPHA_CHANNEL;
ZOLTCE_EXPORT extern const std::string MD_ISO_SPEED;
ZOLTCE_EXPORT extern const std::string MD_LAYER_NAMES;
ZOLTCE_EXPORT extern const std::string MD_MAX_APERTURE;
ZOLTCE_EXPORT extern const std::string MD_METERING_MODE;
ZOLTCE_EXPORT extern const std::string MD_ORIENTATION;
ZOLTCE_EXPORT extern const std::string MD_PIXEL_HEIGHT;
ZOLTCE_EXPORT extern const std::string MD_PIXEL_WIDTH;
ZOLTCE_EXPORT extern const std::string MD_PIXEL_COUNT;
ZOLTCE_EXPORT extern const std::string MD_PROFILE_NAME;
ZOLTCE_EXPORT extern const std::string MD_RED_EYE_ON_OFF;
ZOLTCE_EXPORT extern const std::string MD_RESOLUTION_HEIGHT_DPI;
ZOLTCE_EXPORT extern const std::string MD_RESOLUTION_WIDTH_DPI;
ZOLTCE_EXPORT extern const std::string MD_WHITE_BALANCE;

// Media stream fields
ZOLTCE_EXPORT extern const std::string MD_AUDIO_BIT_RATE;
ZOLTCE_EXPORT extern const std::string MD_CODECS;
ZOLTCE_EXPORT extern const std::string MD_DELIVERY_TYPE;
ZOLTCE_EXPORT extern const std::string MD_MEDIA_TYPES;
ZOLTCE_EXPORT extern const std::string MD_STREAMABLE;
ZOLTCE_EXPORT extern const std::string MD_TOTAL_BIT_RATE;
ZOLTCE_EXPORT extern const std::string MD_VIDEO_BIT_RATE;

// Audio fields
ZOLTCE_EXPORT extern const std::string MD_APPLE_LOOP_DESCRIPTORS;
ZOLTCE_EXPORT extern const std::string MD_APPLE_LOOPS_KEY_FILTER_TYPE;
ZOLTCE_EXPORT extern const std::string MD_APPLE_LOOPS_LOOP_MODE;
ZOLTCE_EXPORT extern const std::string MD_APPLE_LOOPS_ROOT_KEY;
ZOLTCE_EXPORT extern const std::string MD_AUDIO_CHANNEL_COUNT;
ZOLTCE_EXPORT extern const std::string MD_AUDIO_ENCODING_APPLICATION;
ZOLTCE_EXPORT extern const std::string MD_AUDIO_SAMPLE_RATE;
ZOLTCE_EXPORT extern const std::string MD_AUDIO_TRACK_NUMBER;
ZOLTCE_EXPORT extern const std::string MD_COMPOSER;
ZOLTCE_EXPORT extern const std::string MD_GENERAL_MIDI_SEQUENCE;
ZOLTCE_EXPORT extern const std::string MD_KEY_SIGNATURE;
ZOLTCE_EXPORT extern const std::string MD_LYRICIST;
ZOLTCE_EXPORT extern const std::string MD_MUSICAL_GENRE;
ZOLTCE_EXPORT extern const std::string MD_MUSICAL_INSTRUMENT_CATEGORY;
ZOLTCE_EXPORT extern const std::string MD_MUSICAL_INSTRUMENT_NAME;
ZOLTCE_EXPORT extern const std::string MD_RECODING_DATE;
ZOLTCE_EXPORT extern const std::string MD_RECORDING_YEAR;
ZOLTCE_EXPORT extern const std::string MD_TEMPO;
ZOLTCE_EXPORT extern const std::string MD_TIME_SIGNATURE;

// File-system fields
ZOLTCE_EXPORT extern const std::string MD_FS_CONTENT_CHANGE_DATE;
ZOLTCE_EXPORT extern const std::string MD_FS_CREATION_DATE;
ZOLTCE_EXPORT extern const std::string MD_FS_INVISIBLE;
ZOLTCE_EXPORT extern const std::string MD_FS_IS_EXTENSION_HIDDEN;
ZOLTCE_EXPORT extern const std::string MD_FS_LABEL;
ZOLTCE_EXPORT extern const std::string MD_FS_NAME;
ZOLTCE_EXPORT extern const std::string MD_FS_NODE_COUNT;
ZOLTCE_EXPORT extern const std::string MD_OWNER_GROUP_ID;
ZOLTCE_EXPORT extern const std::string MD_OWNER_USER_ID;
ZOLTCE_EXPORT extern const std::string MD_FS_SIZE;

// System fields
ZOLTCE_EXPORT extern const std::string MD_PATH;
ZOLTCE_EXPORT extern const std::string MD__USER_TAGS;
ZOLTCE_EXPORT extern const std::string MD_PARENT;
ZOLTCE_EXPORT extern const std::string MD_SEARCH_FILE_NAME;
ZOLTCE_EXPORT extern const std::string MD_EXTENSION;
ZOLTCE_EXPORT extern const std::string MD_PRIVILEGE;
ZOLTCE_EXPORT extern const std::string MD_IS_DIR;
ZOLTCE_EXPORT extern const std::string MD_WILDCARD;
ZOLTCE_EXPORT extern const std::string MD__FINDER_LABEL;
ZOLTCE_EXPORT extern const std::string MD__GROUP_ID;
ZOLTCE_EXPORT extern const std::string MD_FINDER_OPEN_DATE;
ZOLTCE_EXPORT extern const std::string MD_LOGICAL_SIZE;
ZOLTCE_EXPORT extern const std::string MD_PHYSICAL_SIZE;
ZOLTCE_EXPORT extern const std::string MD_DATE_ADDED;

// Flag values.
ZOLTCE_EXPORT extern const std::string STR_YES;
// Flags are text, so compare them with these two constants; the "success" of an answer is a real
// boolean instead.
ZOLTCE_EXPORT extern const std::string STR_NO;

// The descriptor of one metadata key.
struct _tag_meta_map_ {
  // Zero means string, so a zero-filled record describes a string key. The four 32-bit fields take
  // 16 bytes, with flag3 at offset 12; plug-ins compiled against this layout need rebuilding if a
  // field is added or moved. Look records up with find: operator[] on an unknown key would insert
  // a null pointer into the shared map.
  std::int32_t value_type;  // 0 string, 1 integer, 2 duration, 3 boolean, 4 text
  std::int32_t flag1;
  std::int32_t flag2;
  std::int32_t flag3;
};

using MetaMap = std::map<std::string, _tag_meta_map_*>;

// Every metadata key to its descriptor. The records live until the process
// ends. Neither is declared const, so callers may name the plain map type;
// still nothing changes the map or its records after load: only read them.
ZOLTCE_EXPORT extern std::map<std::string, _tag_meta_map_*> META_MAP;

// The catalogue: never null, the same map on every call.
ZOLTCE_EXPORT std::map<std::string, _tag_meta_map_*>* GetMetaMap();

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_COMMON_H_
