/*
 * Turns a window of bytes into tokens, and a dictionary into a flat map of text values.
 * ReadDictionary starts after the "<<" and hands over to ReadEntries, which pulls tokens from
 * Lexer::Next, calls itself for an inner dictionary and leaves arrays to SkipArray. They share one
 * lexer, whose position only moves forward. Text that ends too soon comes back as kEnd and makes
 * the read false, but entries stored before that stay in the map.
 */
#include "pdf/syntax.h"

#include <cstring>

namespace zoltce_pdf {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// strchr also finds the terminating zero, so a NUL byte counts here too; both callers rule out
// blanks, NUL among them, before asking.
bool IsDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }

bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (std::strchr("0123456789.+-", c) == nullptr) return false;
  }
  return true;
}

// Arrays hold no entry this reader wants; what nests inside them only has
// to be passed over, without a stack.
bool SkipArray(Lexer& lexer) {
  // The caller has read the first "[". Openers and closers of both kinds share one count: "[1 <</A
  // 2>>]" goes 1, 2, 1, 0.
  int open = 1;
  while (open > 0) {
    switch (lexer.Next()) {
      case Token::kArrayStart:
      case Token::kDictionaryStart:
        ++open;
        break;
      case Token::kArrayEnd:
      case Token::kDictionaryEnd:
        --open;
        break;
      case Token::kEnd:
        return false;
      default:
        break;
    }
  }
  return true;
}

// A name is a key or a value depending on whether key is empty, so each value must clear it.
// "/CF<</StdCF<</CFM/AESV2>>>>" stores "AESV2" under "CF/StdCF/CFM".
bool ReadEntries(Lexer& lexer, const std::string& prefix, int depth, Entries* entries) {
  if (depth > kMaxNesting) return false;
  std::string key;  // the key whose value comes next, or ""
  for (;;) {
    const Token token = lexer.Next();
    switch (token) {
      case Token::kEnd:
        return false;
      case Token::kDictionaryEnd:
        return true;
      case Token::kDictionaryStart:
        if (!ReadEntries(lexer, key.empty() ? prefix : prefix + key + "/", depth + 1, entries)) return false;
        key.clear();
        break;
      case Token::kArrayStart:
        if (!SkipArray(lexer)) return false;
        key.clear();
        break;
      case Token::kName:
        if (key.empty()) {
          key = std::string(lexer.value());
        } else {
          (*entries)[prefix + key] = std::string(lexer.value());
          key.clear();
        }
        break;
      case Token::kNumber:
        if (!key.empty()) (*entries)[prefix + key] = std::string(lexer.value());
        key.clear();
        break;
      default:
        key.clear();
        break;
    }
  }
}

}  // namespace

void Lexer::SkipBlanksAndComments() {
  while (at_ < text_.size()) {
    if (IsBlank(text_[at_])) {
      ++at_;
    } else if (text_[at_] == '%') {
      while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    } else {
      return;
    }
  }
}

// At "(": past the balanced ")", escapes included.
bool Lexer::SkipString() {
  int open = 0;
  for (; at_ < text_.size(); ++at_) {
    const char c = text_[at_];
    if (c == '\\') {
      ++at_;
    } else if (c == '(') {
      ++open;
    } else if (c == ')' && --open == 0) {
      ++at_;
      return true;
    }
  }
  return false;
}

bool Lexer::SkipHexString() {
  const std::size_t end = text_.find('>', at_);
  if (end == std::string_view::npos) return false;
  at_ = end + 1;
  return true;
}

std::string_view Lexer::ReadRegular() {
  const std::size_t start = at_;
  while (at_ < text_.size() && !IsBlank(text_[at_]) && !IsDelimiter(text_[at_])) ++at_;
  return text_.substr(start, at_ - start);
}

Token Lexer::Next() {
  value_ = std::string_view();
  SkipBlanksAndComments();
  // A string cut just after a backslash leaves at_ one past the size, where substr would throw, so
  // this test is >= and comes first.
  if (at_ >= text_.size()) return Token::kEnd;
  const std::string_view rest = text_.substr(at_);
  if (rest.substr(0, 2) == "<<") {
    at_ += 2;
    return Token::kDictionaryStart;
  }
  if (rest.substr(0, 2) == ">>") {
    at_ += 2;
    return Token::kDictionaryEnd;
  }
  switch (rest[0]) {
    case '[':
      ++at_;
      return Token::kArrayStart;
    case ']':
      ++at_;
      return Token::kArrayEnd;
    case '(':
      return SkipString() ? Token::kString : Token::kEnd;
    case '<':
      return SkipHexString() ? Token::kString : Token::kEnd;
    case '/':
      ++at_;
      value_ = ReadRegular();
      return Token::kName;
    default:
      break;
  }
  // ReadRegular stops at a delimiter without moving, so the byte is consumed here; otherwise
  // callers would loop on it forever.
  if (IsDelimiter(rest[0])) {
    // A stray ")", ">", "{" or "}": a keyword of one byte.
    value_ = rest.substr(0, 1);
    ++at_;
    return Token::kKeyword;
  }
  value_ = ReadRegular();
  return IsNumber(value_) ? Token::kNumber : Token::kKeyword;
}

bool ReadDictionary(Lexer& lexer, Entries* entries) { return ReadEntries(lexer, "", 1, entries); }

}  // namespace zoltce_pdf
