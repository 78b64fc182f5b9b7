#ifndef ZOLTCE_DAEMON_PINNED_PARSE_H_
#define ZOLTCE_DAEMON_PINNED_PARSE_H_

// Parsing as root a path that other users may change while it is parsed:
// a symbolic link swapped into any of its components between the walk and
// the parse must not hand root's reading rights to whoever swapped it.
//
// The path is opened once, component by component, following only links
// that nobody but root could have placed; every field is then read through
// the opened directory and file (by /proc/self/fd), so a later swap changes
// nothing. The record keeps the path as given.

#include <string>

#include <json/value.h>

#include "content_type.h"
#include "engine/plugin_step.h"
#include "isolation.h"
#include "zoltce/parser.h"

namespace zoltce {

// Parses for a root worker. Not thread-safe.
class PinnedParser {
 public:
  // `viewDir`: a directory that only this process may write in, where the
  // plug-in's view of each file is made: a link of the file's own name to
  // the opened file, so that the plug-in sees the name and its extension.
  PinnedParser(ZOLT::CONTENT_EXTRACT::Parser& parser, const std::string& viewDir);
  ~PinnedParser();
  PinnedParser(const PinnedParser&) = delete;
  PinnedParser& operator=(const PinnedParser&) = delete;

  // What Parser::Parse(out, path, cfg) gives, read through the opened file;
  // when `seen` is given, a file other than that one is refused. False
  // with `error` set when the path cannot be opened so or changed under the
  // parse; otherwise `error` stays empty and the result is Parse's.
  bool Parse(Json::Value& out, const std::string& path, const Json::Value& cfg, const FileId* seen,
             std::string& error);

 private:
  bool RunPlugin(Json::Value& out, const std::string& path, int file, const Json::Value& cfg,
                 ZOLT::CONTENT_EXTRACT::PluginStep& step);

  ZOLT::CONTENT_EXTRACT::Parser& parser_;
  std::string viewDir_;
  ContentTypeRoute route_;
  int home_;  // the working directory it was made in; -1 when it cannot be opened
};

}  // namespace zoltce

#endif  // ZOLTCE_DAEMON_PINNED_PARSE_H_
