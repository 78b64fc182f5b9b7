#include "mail/mail_fields.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "mail/mail_words.h"
#include "support/utf8.h"
#include "zoltce/common.h"

namespace CE = ZOLT::CONTENT_EXTRACT;

namespace zoltce_mail {

namespace {

using zoltce_plugin::FieldKind;
using zoltce_plugin::FieldMap;
using zoltce_plugin::FieldRow;
using zoltce_plugin::FieldValues;

// A subject or a name longer than this is no subject but an attempt to fill
// the index: it is cut there.
constexpr std::size_t kMaxValueBytes = 4096;
// Addresses taken of a message's senders and of its recipients, and of a
// whole mailbox's: a mail to a list of thousands names the first of them.
constexpr std::size_t kMaxAddresses = 256;

// The names (or, where a mailbox has none, the addresses) and the addresses
// of the senders and of the recipients, To and then Cc.
constexpr char kSenders[] = "From";
constexpr char kSenderAddresses[] = "From/address";
constexpr char kRecipients[] = "To+Cc";
constexpr char kRecipientAddresses[] = "To+Cc/address";
constexpr char kSubject[] = "Subject";

const FieldRow kAddressFields[] = {
    {kSenders, CE::MD_AUTHORS, FieldKind::kList},
    {kSenderAddresses, CE::MD_AUTHOR_ADDRESSES, FieldKind::kList},
    {kSenderAddresses, CE::MD_EMAIL_ADDRESSES, FieldKind::kList},
    {kRecipients, CE::MD_RECIPIENTS, FieldKind::kList},
    {kRecipientAddresses, CE::MD_RECIPIENT_ADDRESSES, FieldKind::kList},
};

// Header fields by their names, as GMime decodes them.
const FieldRow kHeaderFields[] = {
    {kSubject, CE::MD_TITLE, FieldKind::kString},
    {"Organization", CE::MD_ORGANIZATIONS, FieldKind::kString},
    {"Organisation", CE::MD_ORGANIZATIONS, FieldKind::kString},
    {"Message-ID", CE::MD_IDENTIFIER, FieldKind::kString},
    {"Keywords", CE::MD_KEYWORDS, FieldKind::kString},
    {"Comments", CE::MD_COMMENT, FieldKind::kString},
    {"User-Agent", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
    {"X-Mailer", CE::MD_ENCODING_APPLICATIONS, FieldKind::kString},
};

// The date as GMime reads it (RFC 5322 and the usual variants), written in
// ISO 8601 for the converter.
const FieldRow kDateFields[] = {
    {"Date", CE::MD_CONTENT_CREATION_DATE, FieldKind::kDate},
};

// Any of these makes a message of what GMime parsed.
const char* const kMailHeaders[] = {"From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Sender"};

struct AddressSource {
  GMimeAddressType type;
  const char* names;
  const char* addresses;
};

const AddressSource kAddressSources[] = {
    {GMIME_ADDRESS_TYPE_FROM, kSenders, kSenderAddresses},
    {GMIME_ADDRESS_TYPE_TO, kRecipients, kRecipientAddresses},
    {GMIME_ADDRESS_TYPE_CC, kRecipients, kRecipientAddresses},
};

std::string Bounded(const char* value) {
  const std::string_view text(value);
  return std::string(text.substr(0, zoltce_plugin::UTF8Boundary(text, kMaxValueBytes)));
}

void AddMailbox(InternetAddressMailbox* mailbox, const AddressSource& source, FieldMap& fields) {
  FieldValues& addresses = fields[source.addresses];
  if (addresses.size() >= kMaxAddresses) return;
  const char* address = internet_address_mailbox_get_addr(mailbox);
  const char* name = internet_address_get_name(INTERNET_ADDRESS(mailbox));
  if (address == nullptr || *address == '\0') return;
  addresses.push_back(Bounded(address));
  fields[source.names].push_back(Bounded(name != nullptr && *name != '\0' ? name : address));
}

// A group's members count as the list's own; groups do not nest.
void AddAddresses(InternetAddressList* list, const AddressSource& source, FieldMap& fields, bool inGroup) {
  const int count = std::min(internet_address_list_length(list), static_cast<int>(kMaxAddresses));
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      AddMailbox(INTERNET_ADDRESS_MAILBOX(address), source, fields);
    } else if (INTERNET_ADDRESS_IS_GROUP(address) && !inGroup) {
      AddAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), source, fields, true);
    }
  }
}

void AddDate(GMimeMessage* message, FieldMap& fields) {
  GDateTime* date = g_mime_message_get_date(message);
  if (date == nullptr) return;
  gchar* iso = g_date_time_format_iso8601(date);
  if (iso != nullptr) fields[kDateFields[0].libraryKey].push_back(iso);
  g_free(iso);
}

// Adds to `into` the values of `from` it does not hold yet, up to the bound.
void AddNew(const FieldValues& from, FieldValues& into) {
  for (const std::string& value : from) {
    if (into.size() >= kMaxAddresses) return;
    if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
  }
}

}  // namespace

FieldMap MessageHeaders(GMimeMessage* message) {
  FieldMap fields;
  GMimeObject* object = GMIME_OBJECT(message);
  RepairEncodedWords(g_mime_object_get_header_list(object));
  for (const FieldRow& row : kHeaderFields) {
    const char* value = g_mime_object_get_header(object, row.libraryKey);
    if (value != nullptr) fields[row.libraryKey].push_back(Bounded(value));
  }
  AddDate(message, fields);
  for (const AddressSource& source : kAddressSources) {
    AddAddresses(g_mime_message_get_addresses(message, source.type), source, fields, false);
  }
  return fields;
}

void StoreMessageFields(const FieldMap& headers, Json::Value& out) {
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(headers), {kHeaderFields, kDateFields, kAddressFields}, out);
}

void AddMailboxAddresses(const FieldMap& headers, FieldMap& mailbox) {
  for (const FieldRow& row : kAddressFields) {
    const auto found = headers.find(row.libraryKey);
    if (found != headers.end()) AddNew(found->second, mailbox[row.libraryKey]);
  }
}

void StoreMailboxFields(const FieldMap& mailbox, Json::Value& out) {
  zoltce_plugin::ApplyFields(zoltce_plugin::LookupIn(mailbox), {kAddressFields}, out);
}

void AppendMessageHeading(const FieldMap& headers, zoltce_plugin::TextSink& sink) {
  const auto lookup = zoltce_plugin::LookupIn(headers);
  const FieldValues subject = lookup(kSubject), names = lookup(kSenders), addresses = lookup(kSenderAddresses);
  // A message's names and addresses pair up: AddMailbox takes both or none.
  FieldValues senders;
  for (std::size_t i = 0; i < names.size() && i < addresses.size(); ++i) {
    senders.push_back(names[i] == addresses[i] ? addresses[i] : names[i] + " <" + addresses[i] + ">");
  }
  for (const std::string& line : {zoltce_plugin::JoinList(subject), zoltce_plugin::JoinList(senders)}) {
    if (line.empty()) continue;
    sink.Append(line);
    sink.Separate('\n');
  }
}

bool LooksLikeMail(GMimeMessage* message) {
  for (const char* name : kMailHeaders) {
    if (g_mime_object_get_header(GMIME_OBJECT(message), name) != nullptr) return true;
  }
  return false;
}

}  // namespace zoltce_mail
