#include "mail/mail_text.h"

#include <string>
#include <string_view>
#include <vector>

#include "mail/gobject_ref.h"
#include "mail/mail_words.h"
#include "support/byte_source.h"
#include "support/markup_reader.h"
#include "support/utf8.h"

namespace zoltce_mail {

namespace {

// Parts nested deeper than this are not walked: GMime builds up to 1024
// levels, no mail reader shows that many.
constexpr int kMaxDepth = 32;
// Parts walked in one message, and attachment names taken.
constexpr std::size_t kMaxParts = 1024;
constexpr std::size_t kMaxNames = 256;
// A file name longer than this is cut there.
constexpr std::size_t kMaxNameBytes = 1024;
// Decoded text is handed to the sink a chunk at a time.
constexpr std::size_t kChunkBytes = 16 * 1024;

// Which children of a multipart are shown.
enum class Shown { kAll, kPreferred, kRoot, kNone };

struct MultipartRule {
  const char* subtype;
  Shown shown;
};

// By subtype; any other (mixed, digest, report ...) shows them all.
const MultipartRule kMultipartRules[] = {
    {"alternative", Shown::kPreferred},
    {"related", Shown::kRoot},
    {"signed", Shown::kRoot},  // the signature follows the content
    {"encrypted", Shown::kNone},
};

// Charsets whose text is UTF-8 as it stands (ASCII, as declared by mailers
// whose 8-bit text is UTF-8 all the same).
const char* const kUtf8Charsets[] = {"utf-8", "utf8", "us-ascii", "ascii"};

// Transfer encodings undone on reading; the others (7bit, 8bit, binary)
// are the bytes themselves.
const GMimeContentEncoding kDecodedEncodings[] = {
    GMIME_CONTENT_ENCODING_BASE64,
    GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE,
    GMIME_CONTENT_ENCODING_UUENCODE,
};

struct Body {
  GMimePart* part;
  bool html;
};

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* contentType = g_mime_object_get_content_type(object);
  return contentType != nullptr && g_mime_content_type_is_type(contentType, type, subtype);
}

// The name a part is saved under: its disposition's filename, else its
// type's name (both decoded from RFC 2231 or encoded words by GMime).
const char* FileName(GMimeObject* object) {
  const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
  if (name == nullptr || *name == '\0') name = g_mime_object_get_content_type_parameter(object, "name");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

bool IsAttachment(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

Shown ShownOf(GMimeObject* multipart) {
  for (const MultipartRule& rule : kMultipartRules) {
    if (IsType(multipart, "multipart", rule.subtype)) return rule.shown;
  }
  return Shown::kAll;
}

// Of an alternative, the plain part, else the HTML part, else the last
// (richest) one, which may be a multipart of its own.
GMimeObject* Preferred(GMimeMultipart* alternative) {
  const int count = g_mime_multipart_get_count(alternative);
  for (const char* subtype : {"plain", "html"}) {
    for (int i = 0; i < count; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(alternative, i);
      if (IsType(child, "text", subtype) && !IsAttachment(child)) return child;
    }
  }
  return count > 0 ? g_mime_multipart_get_part(alternative, count - 1) : nullptr;
}

// Walks a message's parts, collecting the body parts to show and the
// attachments' names.
class PartWalk {
 public:
  void Visit(GMimeObject* object, int depth);

  std::vector<Body> bodies;
  std::vector<std::string> names;

 private:
  void VisitMultipart(GMimeMultipart* multipart, int depth);
  void TakeName(GMimeObject* object);

  std::size_t visited_ = 0;
};

void PartWalk::Visit(GMimeObject* object, int depth) {
  if (object == nullptr || depth > kMaxDepth || visited_ >= kMaxParts) return;
  ++visited_;
  if (GMIME_IS_MULTIPART(object)) return VisitMultipart(GMIME_MULTIPART(object), depth);
  RepairEncodedWords(g_mime_object_get_header_list(object));
  TakeName(object);
  if (GMIME_IS_MESSAGE_PART(object)) {
    // A forwarded message: its body is part of this one's.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) Visit(g_mime_message_get_mime_part(inner), depth + 1);
    return;
  }
  if (!GMIME_IS_PART(object) || IsAttachment(object) || !IsType(object, "text", "*")) return;
  bodies.push_back(Body{GMIME_PART(object), IsType(object, "text", "html")});
}

void PartWalk::VisitMultipart(GMimeMultipart* multipart, int depth) {
  const int count = g_mime_multipart_get_count(multipart);
  switch (ShownOf(GMIME_OBJECT(multipart))) {
    case Shown::kAll:
      for (int i = 0; i < count && visited_ < kMaxParts; ++i) Visit(g_mime_multipart_get_part(multipart, i), depth + 1);
      return;
    case Shown::kPreferred: return Visit(Preferred(multipart), depth + 1);
    case Shown::kRoot:
      if (count > 0) Visit(g_mime_multipart_get_part(multipart, 0), depth + 1);
      return;
    case Shown::kNone: return;
  }
}

void PartWalk::TakeName(GMimeObject* object) {
  const char* name = FileName(object);
  if (name == nullptr || names.size() >= kMaxNames) return;
  const std::string_view text(name);
  names.emplace_back(text.substr(0, zoltce_plugin::UTF8Boundary(text, kMaxNameBytes)));
}

bool IsUtf8(const char* charset) {
  for (const char* name : kUtf8Charsets) {
    if (g_ascii_strcasecmp(charset, name) == 0) return true;
  }
  return false;
}

bool NeedsDecoding(GMimeContentEncoding encoding) {
  for (const GMimeContentEncoding decoded : kDecodedEncodings) {
    if (encoding == decoded) return true;
  }
  return false;
}

void AddFilter(GMimeStream* stream, GMimeFilter* filter) {
  if (filter == nullptr) return;
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(stream), filter);
  g_object_unref(filter);
}

// A part's content as its reader sees it: decoded from its transfer
// encoding, with Unix line ends, and converted to UTF-8 where its charset is
// declared and known.
class PartContent : public zoltce_plugin::ByteSource {
 public:
  explicit PartContent(GMimePart* part);

  int Read(char* buffer, int size) override {
    if (!stream_) return 0;
    const ssize_t got = g_mime_stream_read(stream_.get(), buffer, static_cast<std::size_t>(size));
    return got < 0 ? -1 : static_cast<int>(got);
  }
  bool InUtf8() const { return inUtf8_; }

 private:
  GRef<GMimeStream> stream_;
  bool inUtf8_ = false;
};

PartContent::PartContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* raw = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (raw == nullptr) return;
  g_mime_stream_reset(raw);
  stream_.reset(g_mime_stream_filter_new(raw));
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (NeedsDecoding(encoding)) AddFilter(stream_.get(), g_mime_filter_basic_new(encoding, FALSE));
  AddFilter(stream_.get(), g_mime_filter_dos2unix_new(FALSE));
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  if (charset == nullptr) return;
  inUtf8_ = IsUtf8(charset);
  if (inUtf8_) return;
  GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8");
  inUtf8_ = convert != nullptr;
  AddFilter(stream_.get(), convert);
}

// How many bytes at the end of `text` wait for the next chunk: a character
// cut short, which it completes, and blanks, which count only before more
// text (a part's text ends in line ends that would pile up).
std::size_t Held(std::string_view text) {
  std::size_t held = 0;
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char byte = static_cast<unsigned char>(text[text.size() - back]);
    if (byte < 0x80) break;
    if (byte >= 0xC0) {
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      held = length > back ? back : 0;
      break;
    }
  }
  while (held < text.size() && g_ascii_isspace(text[text.size() - held - 1])) ++held;
  return held;
}

void AppendPlain(PartContent& content, zoltce_plugin::TextSink& sink) {
  std::vector<char> chunk(kChunkBytes);
  std::string pending;
  while (!sink.Full()) {
    const int got = content.Read(chunk.data(), static_cast<int>(chunk.size()));
    if (got <= 0) break;
    pending.append(chunk.data(), static_cast<std::size_t>(got));
    // Blanks without end are text too, once they fill a chunk.
    const std::size_t held = pending.size() > kChunkBytes ? 0 : Held(pending);
    sink.Append(std::string_view(pending).substr(0, pending.size() - held));
    pending.erase(0, pending.size() - held);
  }
  const std::size_t blank = pending.find_first_not_of(" \t\r\n\f\v");
  if (blank != std::string::npos) sink.Append(pending);
}

void AppendBody(const Body& body, zoltce_plugin::TextSink& sink) {
  PartContent content(body.part);
  if (!body.html) return AppendPlain(content, sink);
  // Converted to UTF-8 already, the page's <meta charset> no longer holds;
  // without a declared charset it is all there is.
  zoltce_plugin::ReadMarkup(content, zoltce_plugin::MarkupDialect::kHtml, "part.html", sink, nullptr,
                            content.InUtf8() ? "UTF-8" : nullptr);
}

}  // namespace

void AppendMessageText(GMimeMessage* message, zoltce_plugin::TextSink& sink) {
  PartWalk walk;
  walk.Visit(g_mime_message_get_mime_part(message), 0);
  for (const Body& body : walk.bodies) {
    if (sink.Full()) return;
    sink.Separate('\n');
    AppendBody(body, sink);
  }
  for (const std::string& name : walk.names) {
    sink.Separate('\n');
    sink.Append(name);
  }
}

}  // namespace zoltce_mail
