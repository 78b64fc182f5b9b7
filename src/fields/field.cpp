#include "zoltce/field.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "common/log.h"
#include "fields/path_memo.h"
#include "zoltce/common.h"
#include "zoltce/utils.h"
#include "zoltplatform.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

namespace {

constexpr char kLogUnit[] = "field";

// The nine permission bits, most significant first, and their letters.
const struct {
  unsigned bit;
  char letter;
} kPermissionBits[] = {
    {0400, 'r'}, {0200, 'w'}, {0100, 'x'}, {040, 'r'}, {020, 'w'},
    {010, 'x'}, {04, 'r'},   {02, 'w'},   {01, 'x'},
};

std::string PermissionString(unsigned mode) {
  std::string permissions;
  for (const auto& p : kPermissionBits) permissions += (mode & p.bit) ? p.letter : '-';
  return permissions;
}

// Every key that BasicFieldParser writes, each null: an object without
// members takes them all in one copy, which costs less than inserting them
// one at a time.
const Json::Value& BasicFieldKeys() {
  static const Json::Value keys = [] {
    Json::Value object(Json::objectValue);
    for (const std::string* key :
         {&MD_PATH, &MD_PRIVILEGE, &MD_IS_DIR, &MD_OWNER_USER_ID, &MD_OWNER_GROUP_ID, &MD__GROUP_ID, &MD_FS_SIZE,
          &MD_LOGICAL_SIZE, &MD_FS_CONTENT_CHANGE_DATE, &MD_ATTRIBUTE_CHANGE_DATE, &MD_FS_CREATION_DATE,
          &MD_DATE_ADDED, &MD_LAST_USED_DATE, &MD_FINDER_OPEN_DATE, &MD_CONTENT_MODIFICATION_DATE, &MD_EXTENSION,
          &MD_KIND, &MD_FS_NAME, &MD_DISPLAY_NAME, &MD_PARENT}) {
      object[*key];
    }
    return object;
  }();
  return keys;
}

// Held here until the list holds it, so a failed push_back frees it too.
template <typename Parser>
void Append(std::list<CommonParserBase*>& parsers) {
  std::unique_ptr<CommonParserBase> parser(new Parser());
  parsers.push_back(parser.get());
  parser.release();
}

void DeleteAll(std::list<CommonParserBase*>& parsers) {
  for (CommonParserBase*& parser : parsers) {
    delete parser;
    parser = nullptr;
  }
}

}  // namespace

CommonFieldMgr::CommonFieldMgr() {
  // A constructor that throws gets no destructor: what it made so far goes here.
  try {
    Append<BasicFieldParser>(parsers);
    Append<UserTagParser>(parsers);
  } catch (...) {
    DeleteAll(parsers);
    throw;
  }
}

CommonFieldMgr::~CommonFieldMgr() { DeleteAll(parsers); }

bool CommonFieldMgr::Process(Json::Value& out, const std::string& path) {
  // The parsers ask the platform about the same file: one look serves all.
  const PathMemoScope memo(path);
  for (CommonParserBase* parser : parsers) {
    if (parser != nullptr && !parser->Parse(out, path)) return false;
  }
  return true;
}

bool BasicFieldParser::Parse(Json::Value& out, const std::string& path) {
  OMRIC_FILE_STAT rec;
  std::memset(&rec, 0, sizeof rec);
  if (OMRICFileLStat(path.c_str(), 9, &rec) < 0) {
    ZOLT_LOG("OMRICFileLStat failed, path=%s, error=%d", path.c_str(), OMRICErrGet());
    return false;
  }
  const unsigned type = rec.mode & S_IFMT;
  if (type != S_IFDIR && type != S_IFREG) {
    ZOLT_LOG("Invalid path: %s", path.c_str());
    return false;
  }

  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? path : path.substr(0, slash);

  if (out.isNull() || (out.isObject() && out.empty())) out = BasicFieldKeys();
  out[MD_PATH] = path;
  out[MD_PRIVILEGE] = PermissionString(rec.mode);
  out[MD_IS_DIR] = type == S_IFDIR;
  out[MD_OWNER_USER_ID] = std::to_string(rec.uid);
  out[MD_OWNER_GROUP_ID] = std::to_string(rec.gid);
  out[MD__GROUP_ID] = out[MD_OWNER_GROUP_ID];
  out[MD_FS_SIZE] = static_cast<Json::Int64>(rec.size);
  out[MD_LOGICAL_SIZE] = out[MD_FS_SIZE];
  // Times stay 64-bit: a date past 2038 or before 1901 must not wrap.
  out[MD_FS_CONTENT_CHANGE_DATE] = static_cast<Json::Int64>(rec.ctime);
  out[MD_ATTRIBUTE_CHANGE_DATE] = static_cast<Json::Int64>(rec.ctime);
  out[MD_FS_CREATION_DATE] = static_cast<Json::Int64>(rec.crtime);
  out[MD_DATE_ADDED] = out[MD_FS_CREATION_DATE];
  out[MD_LAST_USED_DATE] = static_cast<Json::Int64>(rec.atime);
  out[MD_FINDER_OPEN_DATE] = out[MD_LAST_USED_DATE];
  out[MD_CONTENT_MODIFICATION_DATE] = static_cast<Json::Int64>(rec.mtime);
  out[MD_EXTENSION] = GetFileExtension(path, Json::Value());
  out[MD_KIND] = out[MD_EXTENSION];
  out[MD_FS_NAME] = name;
  out[MD_DISPLAY_NAME] = out[MD_FS_NAME];
  out[MD_PARENT] = parent;
  return true;
}

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT
