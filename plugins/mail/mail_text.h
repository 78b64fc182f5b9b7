#ifndef ZOLTCE_PLUGINS_MAIL_MAIL_TEXT_H_
#define ZOLTCE_PLUGINS_MAIL_MAIL_TEXT_H_

// The text of a message, as a mail reader shows it: the body parts in
// order, of each multipart/alternative the plain part (else the HTML part,
// made plain by the support library's markup walk), of a multipart/related
// (a web page saved as a message) its root; each decoded from its transfer
// encoding and its charset to UTF-8. Then the names of the attachments, a
// line each, so that a search for a file's name finds the mail that
// carried it.

#include <gmime/gmime.h>

#include "support/text_sink.h"

namespace zoltce_mail {

void AppendMessageText(GMimeMessage* message, zoltce_plugin::TextSink& sink);

}  // namespace zoltce_mail

#endif  // ZOLTCE_PLUGINS_MAIL_MAIL_TEXT_H_
