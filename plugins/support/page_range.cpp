/*
 * Carries a page range in a request's JSON and the page total in the answer's, checking types and
 * bounds on reading so that a malformed member counts as none.
 */
#include "support/page_range.h"

namespace zoltce_plugin {

namespace {

const char kPagesOption[] = "pages";
const char kPagesTotal[] = "pages_total";

bool IsPageNumber(const Json::Value& value) { return value.isInt() && value.asInt() >= 1; }

}  // namespace

bool RequestedPages(const Json::Value& cfg, PageRange* range) {
  if (!NamesPages(cfg)) return false;
  const Json::Value& pages = cfg[kPagesOption];
  if (!pages.isArray() || pages.size() != 2 || !IsPageNumber(pages[0]) || !IsPageNumber(pages[1])) return false;
  // Equal ends pass, so [3, 3] asks for page 3 alone.
  if (pages[1].asInt() < pages[0].asInt()) return false;
  *range = PageRange{pages[0].asInt(), pages[1].asInt()};
  return true;
}

Json::Value WithPages(const Json::Value& cfg, const PageRange& range) {
  Json::Value asked = cfg.isObject() ? cfg : Json::Value(Json::objectValue);
  Json::Value& pages = asked[kPagesOption] = Json::Value(Json::arrayValue);
  pages.append(range.first);
  pages.append(range.last);
  return asked;
}

bool NamesPages(const Json::Value& cfg) { return cfg.isObject() && cfg.isMember(kPagesOption); }

void SetPagesTotal(Json::Value& out, int pages) { out[kPagesTotal] = pages; }

bool TakePagesTotal(Json::Value& out, int* pages) {
  if (!out.isObject() || !out.isMember(kPagesTotal)) return false;
  // A copy, not a reference, since the next line destroys the member. Removing it before the check
  // means that a total that is no positive integer leaves `out` as well.
  const Json::Value total = out[kPagesTotal];
  out.removeMember(kPagesTotal);
  if (!total.isInt() || total.asInt() < 1) return false;
  *pages = total.asInt();
  return true;
}

}  // namespace zoltce_plugin
