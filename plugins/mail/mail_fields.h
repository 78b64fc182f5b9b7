#ifndef ZOLTCE_PLUGINS_MAIL_MAIL_FIELDS_H_
#define ZOLTCE_PLUGINS_MAIL_MAIL_FIELDS_H_

// A message's header fields, as GMime decodes them to UTF-8 (encoded words
// of any charset, 8-bit text by the parser's fallback charsets), gathered
// under their header names and mapped to catalogue fields by one table.

#include <gmime/gmime.h>
#include <json/value.h>

#include "support/fields.h"
#include "support/text_sink.h"

namespace zoltce_mail {

// The fields of `message` that the tables map, each value bounded.
zoltce_plugin::FieldMap MessageHeaders(GMimeMessage* message);

// A message's own fields: subject, senders, recipients, date ...
void StoreMessageFields(const zoltce_plugin::FieldMap& headers, Json::Value& out);

// A mailbox's fields: the senders and recipients of its messages read, each
// once. AddMailboxAddresses adds those of one message.
void AddMailboxAddresses(const zoltce_plugin::FieldMap& headers, zoltce_plugin::FieldMap& mailbox);
void StoreMailboxFields(const zoltce_plugin::FieldMap& mailbox, Json::Value& out);

// The subject and the senders of a message, a line each: what a mailbox's
// text shows of each message before its body.
void AppendMessageHeading(const zoltce_plugin::FieldMap& headers, zoltce_plugin::TextSink& sink);

// True when `message` has any of the header fields that make a mail
// message; GMime takes any text that begins like a header for one.
bool LooksLikeMail(GMimeMessage* message);

}  // namespace zoltce_mail

#endif  // ZOLTCE_PLUGINS_MAIL_MAIL_FIELDS_H_
