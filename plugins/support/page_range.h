#ifndef ZOLTCE_PLUGINS_SUPPORT_PAGE_RANGE_H_
#define ZOLTCE_PLUGINS_SUPPORT_PAGE_RANGE_H_

// The text of some pages only: how a caller shares one long document among
// workers, each reading the text of a range of its pages, and joins the
// pieces in page order (tools/split_document.h).
//
// Internal, not an option for users: the option "pages": [FIRST, LAST]
// (1-based, inclusive) asks a plug-in that reads documents page by page for
// the text of those pages alone, every other field as usual. A plug-in that
// honoured it says so in a complete answer with the member "pages_total",
// the document's number of pages; the caller takes that member out again.
// A plug-in that knows nothing of the option gives its whole answer, and so
// does one for a document it cannot read by pages.

#include <json/value.h>

namespace zoltce_plugin {

struct PageRange {
  int first;
  int last;
};

// The range that `cfg` asks for; false for none or a malformed one (then
// the whole document is read).
bool RequestedPages(const Json::Value& cfg, PageRange* range);
// `cfg` with the option set; `cfg` null or an object.
Json::Value WithPages(const Json::Value& cfg, const PageRange& range);
// Whether `cfg` names the option at all, well formed or not.
bool NamesPages(const Json::Value& cfg);

// In a plug-in's answer: the document has `pages` pages, and the text is
// that of the range asked for.
void SetPagesTotal(Json::Value& out, int pages);
// The member set by SetPagesTotal, taken out of `out`; false when there is
// none (the answer is of the whole document).
bool TakePagesTotal(Json::Value& out, int* pages);

}  // namespace zoltce_plugin

#endif  // ZOLTCE_PLUGINS_SUPPORT_PAGE_RANGE_H_
