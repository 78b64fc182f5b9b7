#include "support/dublin_core.h"

#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_plugin {

namespace {

// Repeated creators and languages (an e-book by several authors, in several
// languages) are all kept.
const FieldRow kDublinCore[] = {
    {"title", CE::MD_TITLE, FieldKind::kString},
    {"creator", CE::MD_AUTHORS, FieldKind::kList},
    {"description", CE::MD_DESCRIPTION, FieldKind::kString},
    {"language", CE::MD_LANGUAGES, FieldKind::kList},
    {"identifier", CE::MD_IDENTIFIER, FieldKind::kString},
    {"publisher", CE::MD_PUBLISHERS, FieldKind::kString},
    {"rights", CE::MD_COPYRIGHT, FieldKind::kString},
};

}  // namespace

FieldRows DublinCoreFields() { return FieldRows(kDublinCore); }

}  // namespace zoltce_plugin
