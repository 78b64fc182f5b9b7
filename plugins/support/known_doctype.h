#ifndef ZOLTCE_PLUGINS_SUPPORT_KNOWN_DOCTYPE_H_
#define ZOLTCE_PLUGINS_SUPPORT_KNOWN_DOCTYPE_H_

// XML whose format writes a document type declaration on every file, only
// to name its public DTD (an AbiWord document's
// `<!DOCTYPE abiword PUBLIC "..." "...">`), made fit for the hardened XML
// reader, which refuses any declaration: that one declaration is left out
// of the bytes. Only one that names the expected root and an external
// identifier at most goes; one with an internal subset, where entities are
// declared, stays, and the reader refuses the file as before.

#include <cstddef>
#include <memory>
#include <string_view>

#include "support/byte_source.h"

namespace zoltce_plugin {

// Bytes of the prolog looked at: the XML declaration, comments and the
// declaration itself. A prolog longer than this is left as it stands.
constexpr std::size_t kMaxPrologBytes = 4096;

// `input` without a declaration `<!DOCTYPE root>`, `<!DOCTYPE root SYSTEM
// "...">` or `<!DOCTYPE root PUBLIC "..." "...">` in its prolog.
std::unique_ptr<ByteSource> SkipKnownDoctype(std::unique_ptr<ByteSource> input, std::string_view root);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_KNOWN_DOCTYPE_H_
