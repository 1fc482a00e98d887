// Splits the text of one SQL statement into tokens for the parser. Words
// (letters, digits, '_') and numbers are tokens of their own; so are the
// punctuation ( ) , ; * and the comparison operators = <> < <= > >=.
// Values on the right of an operator follow their own rule (ReadValue): a
// quoted string, the word NULL, or a bare token up to a blank, ")", "," or
// ";", so the parser asks for one explicitly where a value stands.
//
// The lexer borrows the text: it must outlive the lexer. Not thread-safe;
// one lexer per parse. Never throws.
#ifndef VELMARIN_SQL_SQL_LEXER_H_
#define VELMARIN_SQL_SQL_LEXER_H_

#include <cstddef>
#include <string_view>

#include "sql/sql_ast.h"

namespace sql {

struct TSqlToken {
  enum class TKind : uint8_t { kWord, kNumber, kSymbol, kEnd, kInvalid };
  TKind fKind = TKind::kEnd;
  std::string_view fText;  // the token as written (a view into the statement)

  bool IsWord(std::string_view word) const;  // ignoring ASCII case
  bool IsSymbol(std::string_view symbol) const;
};

class TSqlLexer {
 public:
  explicit TSqlLexer(std::string_view text) : fText(text) {}

  // The next token, consumed / not consumed.
  TSqlToken Next();
  TSqlToken Peek();
  // Reads one value at the current position. False when none stands there
  // (end of text, or a quoted string without its closing quote).
  bool ReadValue(TSqlValue& value);

 private:
  void SkipBlanks();
  std::string_view fText;
  size_t fPos = 0;
};

}  // namespace sql

#endif  // VELMARIN_SQL_SQL_LEXER_H_
