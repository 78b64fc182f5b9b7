// Mail plug-in: RFC 822 messages (.eml, and .mht/.mhtml, web pages saved as
// messages, through their HTML part) and mbox mailboxes (.mbox, .mbx),
// through GMime.
//
// A message yields its subject as the title, its senders as authors with
// their addresses, its To and Cc recipients with theirs, its date,
// organisation, identifier, keywords and mailer (mail_fields.cpp), decoded
// to UTF-8 from whatever charset their encoded words or 8-bit text are in.
// Its text is its body, decoded from quoted-printable or base64 and from its
// charset, followed by the names of its attachments (mail_text.cpp). A
// mailbox yields the senders and recipients of the messages read, and their
// text in turn, each message after its subject and senders; messages are
// read until the text is complete.
//
// The parser reads the file through a bounded input (mail_input.h); the
// parts' contents stay in the file until their text is read, a chunk at a
// time.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gmime/gmime.h>

#include "common/log.h"
#include "mail/gobject_ref.h"
#include "mail/mail_fields.h"
#include "mail/mail_input.h"
#include "mail/mail_text.h"
#include "support/guard.h"
#include "support/text_sink.h"
#include "zoltce/error.h"
#include "zoltce/plugin.h"
#include "zoltce/utils.h"

namespace CE = ZOLT::CONTENT_EXTRACT;
using zoltce_mail::GRef;

namespace {

constexpr char kLogUnit[] = "plugin_mail";

// Bytes of a file read at most. The parser keeps a malformed multipart's
// content in memory, as much as the input gives; a mailbox's text is
// complete long before.
constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;
// A line longer than this, with its folded continuation lines, is no header
// field but an attack on the parser's header buffer (RFC 5322 allows 998
// bytes a line; mail servers break longer lines).
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// The parser builds an object for each part; a message of more parts than
// this (each begins with a "--" line) is no mail.
constexpr std::size_t kMaxBoundaryLines = 4096;
// Header fields of one message, its parts' included, parsed at most.
constexpr std::size_t kMaxHeaderBytes = std::size_t{4} << 20;
// Messages of a mailbox read at most, when their text leaves the limit
// unfilled.
constexpr std::size_t kMaxMessages = 20000;

// By extension; anything else is one message.
const char* const kMailboxExtensions[] = {"mbox", "mbx"};

// 8-bit header text in no declared charset: UTF-8 if it is that, else what
// most such mailers wrote.
const char* kFallbackCharsets[] = {"UTF-8", "windows-1252", nullptr};

struct InputEndName {
  zoltce_mail::InputEnd end;
  const char* name;
};

const InputEndName kInputEndNames[] = {
    {zoltce_mail::InputEnd::kBytes, "input bytes"},
    {zoltce_mail::InputEnd::kLine, "line length"},
    {zoltce_mail::InputEnd::kBoundaries, "part count"},
    {zoltce_mail::InputEnd::kStopped, "header bytes"},
};

// Broken mail is everyday input; GMime's complaints about it would only
// flood the daemon's error stream.
void IgnoreGMimeMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void StartGMime() {
  static const bool started = [] {
    g_mime_init();
    g_log_set_handler("gmime", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), IgnoreGMimeMessage, nullptr);
    return true;
  }();
  static_cast<void>(started);
}

struct OptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};
using ParserOptions = std::unique_ptr<GMimeParserOptions, OptionsFree>;

// The header bytes of the message being parsed, counted as the parser
// meets them.
struct HeaderBudget {
  GMimeStream* input;
  std::size_t used;
};

void CountHeader(GMimeParser*, const char* header, const char* value, gint64, gpointer data) {
  HeaderBudget& budget = *static_cast<HeaderBudget*>(data);
  budget.used += std::strlen(header) + (value != nullptr ? std::strlen(value) : 0);
  if (budget.used > kMaxHeaderBytes) zoltce_mail::StopBoundedInput(budget.input);
}

// What reading a file needs. The options outlive every message: GMime
// decodes a message's headers with them when they are asked for.
struct Reading {
  GMimeParser* parser;
  GMimeParserOptions* options;
  HeaderBudget& budget;
  zoltce_plugin::TextSink& sink;
};

GRef<GMimeMessage> NextMessage(const Reading& reading) {
  reading.budget.used = 0;
  return GRef<GMimeMessage>(g_mime_parser_construct_message(reading.parser, reading.options));
}

bool ReadMessage(const Reading& reading, Json::Value& out) {
  const GRef<GMimeMessage> message = NextMessage(reading);
  if (!message || !zoltce_mail::LooksLikeMail(message.get())) return false;
  zoltce_mail::StoreMessageFields(zoltce_mail::MessageHeaders(message.get()), out);
  zoltce_mail::AppendMessageText(message.get(), reading.sink);
  return true;
}

// At least one message, whatever the text limit: it shows the file is one.
bool ReadMailbox(const Reading& reading, Json::Value& out) {
  zoltce_plugin::FieldMap addresses;
  std::size_t parsed = 0, messages = 0;
  do {
    const GRef<GMimeMessage> message = NextMessage(reading);
    if (!message) break;
    ++parsed;
    if (!zoltce_mail::LooksLikeMail(message.get())) continue;
    ++messages;
    const zoltce_plugin::FieldMap headers = zoltce_mail::MessageHeaders(message.get());
    zoltce_mail::AddMailboxAddresses(headers, addresses);
    reading.sink.Separate('\n');
    zoltce_mail::AppendMessageHeading(headers, reading.sink);
    zoltce_mail::AppendMessageText(message.get(), reading.sink);
  } while (!reading.sink.Full() && parsed < kMaxMessages && !g_mime_parser_eos(reading.parser));
  zoltce_mail::StoreMailboxFields(addresses, out);
  return messages > 0;
}

// A mailbox by its extension that begins as mailboxes do: a ".mbox" that is
// one message saved as it came (no "From " line) is read as that message.
bool IsMailbox(const std::string& ext, int fd) {
  bool named = false;
  for (const char* mailbox : kMailboxExtensions) named = named || ext == mailbox;
  char start[5];
  return named && pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
         std::memcmp(start, "From ", sizeof start) == 0;
}

void LogInputEnd(GMimeStream* input, const std::string& path) {
  const zoltce_mail::InputEnd end = zoltce_mail::BoundedInputEnd(input);
  for (const InputEndName& entry : kInputEndNames) {
    if (entry.end == end) ZOLT_LOG("Mail read up to its bound of %s, path=%s", entry.name, path.c_str());
  }
}

bool Extract(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  StartGMime();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ZOLT_LOG("Cannot open mail file, path=%s", path.c_str());
    CE::SetError(CE::ZOLT_CE_ERROR_FILE);
    return false;
  }
  const bool mailbox = IsMailbox(CE::GetFileExtension(path, cfg), fd);
  const GRef<GMimeStream> input(
      zoltce_mail::NewBoundedInput(fd, {kMaxInputBytes, kMaxLineBytes, kMaxBoundaryLines, mailbox}));
  const ParserOptions options(g_mime_parser_options_new());
  g_mime_parser_options_set_fallback_charsets(options.get(), kFallbackCharsets);
  const GRef<GMimeParser> parser(g_mime_parser_new_with_stream(input.get()));
  g_mime_parser_set_format(parser.get(), mailbox ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  HeaderBudget budget{input.get(), 0};
  g_mime_parser_set_header_regex(parser.get(), ".", CountHeader, &budget);
  zoltce_plugin::TextSink sink(zoltce_plugin::TextLimit(cfg));
  const Reading reading{parser.get(), options.get(), budget, sink};
  const bool ok = mailbox ? ReadMailbox(reading, out) : ReadMessage(reading, out);
  LogInputEnd(input.get(), path);
  if (!ok) {
    ZOLT_LOG("Not a mail file, path=%s", path.c_str());
    return false;
  }
  sink.Store(out);
  return true;
}

}  // namespace

bool GetMeta(Json::Value& out, const std::string& path, const Json::Value& cfg) {
  return zoltce_plugin::ExtractGuarded("mail", Extract, out, path, cfg);
}
