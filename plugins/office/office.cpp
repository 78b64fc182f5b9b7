// Office plug-in: Office Open XML, XPS and OpenDocument packages, and flat
// XML OpenDocument files. Properties come from the packages' property parts; the text from the body, the sheets or
// the slides, in document order, up to the text limit. Parts are inflated
// as they are parsed and each package has an inflate budget, so neither a
// long document nor a zip bomb costs more than the text asked for; a flat
// file is read under the same budget.

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "common/log.h"
#include "office/formats.h"
#include "support/file.h"
#include "support/gz_file.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "support/xml_reader.h"
#include "support/zip_archive.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace {

constexpr char kLogUnit[] = "plugin_office";

// A document that is no package: a flat XML OpenDocument file.
bool ExtractFlat(Json::Value& out, const std::string& path, std::size_t limit) {
  std::unique_ptr<zoltce_plugin::GzFile> file = zoltce_plugin::GzFile::Open(path, zoltce_plugin::InflateBudget(limit));
  const zoltce_plugin::GzFile* input = file.get();
  const std::unique_ptr<zoltce_plugin::XmlReader> reader = zoltce_plugin::XmlReader::Open(std::move(file), path);
  // Without a reader the input is gone with it.
  if (!reader) input = nullptr;
  zoltce_plugin::TextSink sink(limit);
  const bool ok = reader && zoltce_office::ReadFlatOdf(*reader, out, sink);
  sink.Store(out);
  if (input != nullptr && input->BudgetSpent()) {
    ZOLT_LOG("Read budget spent, path=%s", path.c_str());
    zoltce_plugin::SayReadInPart(zoltce_plugin::kBoundReached);
    return true;
  }
  if (!ok) ZOLT_LOG("Neither a package nor a flat document, path=%s", path.c_str());
  return ok;
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  const std::size_t limit = zoltce_plugin::TextLimit(cfg);
  const std::unique_ptr<zoltce_plugin::ZipArchive> zip =
      zoltce_plugin::ZipArchive::Open(path, zoltce_plugin::InflateBudget(limit));
  if (!zip) {
    if (zoltce_plugin::IsReadable(path)) return ExtractFlat(out, path, limit);
    ZOLT_LOG("Cannot open package, path=%s", path.c_str());
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  zoltce_plugin::TextSink sink(limit);
  const zoltce_office::Extraction job{*zip, out, sink, limit};
  bool ok;
  if (zoltce_office::IsOoxml(*zip)) {
    ok = zoltce_office::ExtractOoxml(job);
  } else if (zoltce_office::IsOdf(*zip)) {
    ok = zoltce_office::ExtractOdf(job);
  } else {
    ZOLT_LOG("Not an office package, path=%s", path.c_str());
    return false;
  }
  sink.Store(out);
  // Running out of budget is stopping early, not damage: what was read
  // until then is the document's.
  if (zip->BudgetSpent()) {
    ZOLT_LOG("Inflate budget spent, path=%s", path.c_str());
    zoltce_plugin::SayReadInPart(zoltce_plugin::kBoundReached);
    return true;
  }
  if (!ok) ZOLT_LOG("Damaged package, path=%s", path.c_str());
  return ok;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("office", Extract, out, path, cfg);
}
