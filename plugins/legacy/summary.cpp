// The summary property sets, checked (property_set.h), read by libgsf into
// its document metadata and mapped by one table of its generic names.

#include <gsf/gsf.h>

#include <memory>
#include <string>
#include <string_view>

#include "legacy/bounds.h"
#include "legacy/formats.h"
#include "legacy/property_set.h"
#include "legacy/stream.h"
#include "support/fields.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_legacy {

namespace {

// The summary's security property: bit 0, protected by a password.
constexpr int kPasswordProtected = 0x01;

// The leading byte 5 is part of each stream's name. Both streams are read into the same metadata
// object, in this order.
const char* const kSummaryStreams[] = {"\005SummaryInformation", "\005DocumentSummaryInformation"};

using zoltce_plugin::FieldKind;

// Each row pairs libgsf's name for a property with the output field and the kind of its value. The
// subject goes to the description field and libgsf's description to the comment field; page and
// slide counts share one field.
const zoltce_plugin::FieldRow kSummaryFields[] = {
    {GSF_META_NAME_TITLE, CE::MD_TITLE, FieldKind::kString},
    {GSF_META_NAME_SUBJECT, CE::MD_DESCRIPTION, FieldKind::kString},
    {GSF_META_NAME_CREATOR, CE::MD_AUTHORS, FieldKind::kString},
    {GSF_META_NAME_LAST_SAVED_BY, CE::MD_CONTRIBUTORS, FieldKind::kString},
    {GSF_META_NAME_KEYWORDS, CE::MD_KEYWORDS, FieldKind::kString},
    {GSF_META_NAME_DESCRIPTION, CE::MD_COMMENT, FieldKind::kString},
    {GSF_META_NAME_COMPANY, CE::MD_ORGANIZATIONS, FieldKind::kString},
    {GSF_META_NAME_GENERATOR, CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {GSF_META_NAME_DATE_CREATED, CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
    {GSF_META_NAME_DATE_MODIFIED, CE::MD_CONTENT_MODIFICATION_DATE, FieldKind::kDate},
    {GSF_META_NAME_PAGE_COUNT, CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
    {GSF_META_NAME_SLIDE_COUNT, CE::MD_NUMBER_OF_PAGES, FieldKind::kInteger},
};

struct MetaUnref {
  void operator()(GsfDocMetaData* meta) const { g_object_unref(meta); }
};

// A property's value as text: strings as they are, times as ISO 8601,
// numbers in decimal; nothing for the types no row reads (vectors, blobs).
zoltce_plugin::FieldValues ValueText(const GValue* value) {
  if (value == nullptr) return {};
  if (G_VALUE_HOLDS_STRING(value)) {
    const char* text = g_value_get_string(value);
    // A null string counts as no value at all, not as an empty one.
    return text == nullptr ? zoltce_plugin::FieldValues() : zoltce_plugin::FieldValues{text};
  }
  if (G_VALUE_HOLDS(value, GSF_TIMESTAMP_TYPE)) {
    // The boxed timestamp still belongs to the GValue, so it is not freed here; the string made
    // from it is, through g_free.
    const auto* stamp = static_cast<const GsfTimestamp*>(g_value_get_boxed(value));
    if (stamp == nullptr) return {};
    const std::unique_ptr<char, decltype(&g_free)> text(gsf_timestamp_as_string(stamp), g_free);
    return {text ? text.get() : ""};
  }
  if (G_VALUE_HOLDS_INT(value)) return {std::to_string(g_value_get_int(value))};
  if (G_VALUE_HOLDS_UINT(value)) return {std::to_string(g_value_get_uint(value))};
  return {};
}

// The name is copied to a std::string because a string_view need not end in a null byte. An absent
// property gives an empty list.
zoltce_plugin::FieldValues Lookup(GsfDocMetaData* meta, std::string_view name) {
  const GsfDocProp* prop = gsf_doc_meta_data_lookup(meta, std::string(name).c_str());
  return prop == nullptr ? zoltce_plugin::FieldValues() : ValueText(gsf_doc_prop_get_val(prop));
}

// A stream that is missing, too large, unreadable or refused by the check adds nothing to `meta`,
// and the caller goes on with the next.
void ReadSummary(GsfInfile* ole, const char* name, GsfDocMetaData* meta) {
  Stream stream(ole, name);
  if (!stream.Valid() || stream.Size() > std::uint64_t(kMaxSummaryBytes)) return;
  std::string bytes;
  const bool read = stream.ForEachChunk(0, stream.Size(), [&bytes](std::string_view chunk) {
    bytes.append(chunk.data(), chunk.size());
    return true;
  });
  // The check also edits `bytes` in place, so it has to run before the memory input is made over
  // them.
  if (!read || !PreparePropertySet(bytes)) return;
  // FALSE leaves the buffer with `bytes`, which is declared earlier and so outlives the input that
  // points into it.
  const Input input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                         static_cast<gsf_off_t>(bytes.size()), FALSE));
  // A parse error is freed and not reported; the metadata object stays in use.
  if (GError* error = gsf_doc_meta_data_read_from_msole(meta, input.get())) g_error_free(error);
}

}  // namespace

// Fills `out` from the merged properties and returns whether the document is marked as password
// protected.
bool StoreSummaries(GsfInfile* ole, Json::Value& out) {
  const std::unique_ptr<GsfDocMetaData, MetaUnref> meta(gsf_doc_meta_data_new());
  for (const char* name : kSummaryStreams) ReadSummary(ole, name, meta.get());
  zoltce_plugin::ApplyFields([&meta](std::string_view name) { return Lookup(meta.get(), name); },
                             {kSummaryFields}, out);
  const zoltce_plugin::FieldValues security = Lookup(meta.get(), GSF_META_NAME_SECURITY);
  // The flags come back as decimal text and are parsed again: "3" has bit 0 set and gives true,
  // "2" gives false. A missing or unparsable value also gives false.
  std::int64_t flags = 0;
  return !security.empty() && zoltce_plugin::ParseInteger(security.front(), &flags) &&
         (flags & kPasswordProtected) != 0;
}

}  // namespace zoltce_legacy
