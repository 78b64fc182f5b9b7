#ifndef ZOLTCE_FIELD_H_
#define ZOLTCE_FIELD_H_

// The common fields that every file gets whatever its format: file-system
// fields, macOS user tags and the Finder label colour.

#include <list>
#include <string>

#include <json/value.h>

#include "zoltce/export.h"

namespace ZOLT {
namespace CONTENT_EXTRACT {

// One producer of common fields.
class ZOLTCE_EXPORT CommonParserBase {
 public:
  virtual ~CommonParserBase() {}
  // Adds this parser's fields of `path` to the object `out`; false when they
  // cannot be produced (what was added stays).
  virtual bool Parse(Json::Value& out, const std::string& path) = 0;
};

// Path, name, parent, extension, owner, permissions, kind, size and dates.
class ZOLTCE_EXPORT BasicFieldParser : public CommonParserBase {
 public:
  ~BasicFieldParser() override {}
  bool Parse(Json::Value& out, const std::string& path) override;
};

// "_ZOLTMDFinderLabel" and "_ZOLTMDUserTags", from real extended attributes
// on HFS+ and from the attribute streams elsewhere.
class ZOLTCE_EXPORT UserTagParser : public CommonParserBase {
 public:
  ~UserTagParser() override {}
  bool Parse(Json::Value& out, const std::string& path) override;

  int HFSPlusUserTagsGet(const std::string& path, char** buf, unsigned int* len);
  int EAStreamUserTagsGet(const std::string& path, char** buf, unsigned int* len, bool flag);
  int HFSPlusFinderLabelGet(const std::string& path);
  int EAStreamFinderLabelGet(const std::string& path, bool flag);
};

// The label colour (0 to 7) of a 32-byte Finder information block.
ZOLTCE_EXPORT int ZOLTFinderInfoColorGet(unsigned char* finderInfo);

// Runs BasicFieldParser, then UserTagParser, over one path.
class ZOLTCE_EXPORT CommonFieldMgr {
 public:
  CommonFieldMgr();
  ~CommonFieldMgr();
  CommonFieldMgr(const CommonFieldMgr&) = delete;
  CommonFieldMgr& operator=(const CommonFieldMgr&) = delete;

  // Runs the parsers in order; the first that fails ends the run with false.
  bool Process(Json::Value& out, const std::string& path);

  // Owned: created by the constructor, deleted by the destructor.
  std::list<CommonParserBase*> parsers;
};

}  // namespace CONTENT_EXTRACT
}  // namespace ZOLT

#endif  // ZOLTCE_FIELD_H_
