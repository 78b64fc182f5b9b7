#ifndef ZOLTCE_PLUGINS_MAIL_MAIL_WORDS_H_
#define ZOLTCE_PLUGINS_MAIL_MAIL_WORDS_H_

// GMime 3.2.13, the version Debian 12 ships, decodes a run of base64
// encoded words of one charset as one base64 text, and loses what follows
// a padded word: "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" reads "Hello".
// Mailers write such runs all the time (each word of a long subject padded
// on its own). The same bytes as Q words decode right, and GMime still
// joins the bytes of a run before converting them, so a character split
// between two words stays whole. So each header is rewritten that way
// before GMime is asked for its value.

#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace zoltce_mail {

// `value` with each base64 encoded word written as the Q encoded word of
// the same bytes in the same charset; the rest as it stands.
std::string QuotedWords(std::string_view value);

// Rewrites the raw value of each header in `headers` that holds a base64
// encoded word; GMime parses a header again when its raw value changes.
void RepairEncodedWords(GMimeHeaderList* headers);

}  // namespace zoltce_mail

#endif  // ZOLTCE_PLUGINS_MAIL_MAIL_WORDS_H_
