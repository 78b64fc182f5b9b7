// A document of pages read as the pdf plug-in reads one, honouring the
// page range option: page N's text is "Page N" and a few words, some of them
// not ASCII, and every seventh page has none. Options: "page_count" (default
// 40); "die_in_ranges": true, the worker dies when asked for a range that
// does not start on page 1, as a worker killed from outside would, while
// the whole document reads well; "die_on_page": the worker dies reading
// that page, by pages or whole.
#include <signal.h>

#include <string>

#include "support/page_range.h"
#include "support/text_sink.h"
#include "zoltce/common.h"
#include "zoltce/plugin.h"

namespace {

std::string PageText(int page) {
  if (page % 7 == 0) return std::string();
  std::string text = "Page " + std::to_string(page) + ":";
  for (int word = 0; word < page % 5 + 1; ++word) text += " grüße, ½ and €";
  return text + "\n";
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string&, const Json::Value& cfg) {
  const int pages = cfg["page_count"].isInt() ? cfg["page_count"].asInt() : 40;
  zoltce_plugin::PageRange range{1, pages};
  const bool ranged = zoltce_plugin::RequestedPages(cfg, &range);
  if (ranged && range.first > 1 && cfg["die_in_ranges"].asBool()) raise(SIGKILL);
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  for (int page = range.first; page <= range.last && page <= pages && !sink.Full(); ++page) {
    if (cfg["die_on_page"].isInt() && cfg["die_on_page"].asInt() == page) raise(SIGKILL);
    sink.Append(PageText(page));
    sink.Separate('\n');
  }
  sink.Store(out);
  out[ZOLT::CONTENT_EXTRACT::MD_NUMBER_OF_PAGES] = pages;
  if (ranged) zoltce_plugin::SetPagesTotal(out, pages);
  return true;
}
