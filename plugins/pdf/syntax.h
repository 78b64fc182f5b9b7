#ifndef ZOLTCE_PLUGINS_PDF_SYNTAX_H_
#define ZOLTCE_PLUGINS_PDF_SYNTAX_H_

// Just enough PDF syntax to read a dictionary of names and numbers from a
// window of a file's bytes: its tokens, and its entries by key.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zoltce_pdf {

// Dictionaries inside dictionaries read; deeper ones make the whole
// unreadable (an encryption dictionary nests two deep).
constexpr int kMaxNesting = 8;

enum class Token { kName, kNumber, kKeyword, kDictionaryStart, kDictionaryEnd, kArrayStart, kArrayEnd, kString, kEnd };

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  // The next token; kEnd at the end of the text, also inside a token cut
  // by it.
  Token Next();
  // A name without its slash, a number or keyword as written; empty for
  // the other tokens.
  std::string_view value() const { return value_; }

 private:
  void SkipBlanksAndComments();
  bool SkipString();
  bool SkipHexString();
  std::string_view ReadRegular();

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view value_;
};

// Names (without their slash) and numbers by key; those of a dictionary
// inside one under "Key/Inner" ("CF/StdCF/CFM").
using Entries = std::map<std::string, std::string, std::less<>>;

// The entries of the dictionary whose "<<" the lexer has just read, up to
// its ">>". Strings and arrays are passed over, as are the generation and
// "R" of a reference (its object number is kept). False when the text ends
// first or the dictionary nests deeper than kMaxNesting.
bool ReadDictionary(Lexer& lexer, Entries* entries);

}  // namespace zoltce_pdf

#endif  // ZOLTCE_PLUGINS_PDF_SYNTAX_H_
