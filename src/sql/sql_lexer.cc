/*
 * Splits SQL text into tokens, with fPos as the one position that all methods share. Next reads
 * words, numbers and symbols; ReadValue replaces it where a value is expected, since Next takes a
 * quote or a minus sign as invalid. Both skip blanks first, so a parser can switch between them at
 * any token boundary.
 */
#include "sql/sql_lexer.h"

#include "base/text.h"

namespace sql {

namespace {

// The cast keeps bytes from 128 up from counting as blanks where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordPart(char c) { return IsWordStart(c) || IsDigit(c); }
bool EndsBareValue(char c) { return IsBlank(c) || c == ')' || c == ',' || c == ';'; }

}  // namespace

bool TSqlToken::IsWord(std::string_view word) const {
  return fKind == TKind::kWord && base::EqualsIgnoreCase(fText, word);
}

bool TSqlToken::IsSymbol(std::string_view symbol) const { return fKind == TKind::kSymbol && fText == symbol; }

void TSqlLexer::SkipBlanks() {
  while (fPos < fText.size() && IsBlank(fText[fPos])) ++fPos;
}

TSqlToken TSqlLexer::Peek() {
  // Peek reads a whole token and then rewinds, so the following Next returns the same one.
  const size_t saved = fPos;
  TSqlToken token = Next();
  fPos = saved;
  return token;
}

TSqlToken TSqlLexer::Next() {
  SkipBlanks();
  TSqlToken token;
  if (fPos >= fText.size()) return token;  // kEnd
  const size_t start = fPos;
  const char c = fText[fPos];
  if (IsWordStart(c)) {
    while (fPos < fText.size() && IsWordPart(fText[fPos])) ++fPos;
    token.fKind = TSqlToken::TKind::kWord;
  } else if (IsDigit(c)) {
    while (fPos < fText.size() && IsDigit(fText[fPos])) ++fPos;
    token.fKind = TSqlToken::TKind::kNumber;
  } else if (c == '<' || c == '>') {
    ++fPos;
    // Joins "<=", ">=" and "<>" into one symbol; "><" stays two.
    if (fPos < fText.size() && (fText[fPos] == '=' || (c == '<' && fText[fPos] == '>'))) ++fPos;
    token.fKind = TSqlToken::TKind::kSymbol;
  } else if (c == '(' || c == ')' || c == ',' || c == ';' || c == '*' || c == '=') {
    ++fPos;
    token.fKind = TSqlToken::TKind::kSymbol;
  } else {
    // Takes the one byte anyway, so repeated calls always reach the end.
    ++fPos;
    token.fKind = TSqlToken::TKind::kInvalid;
  }
  token.fText = fText.substr(start, fPos - start);
  return token;
}

bool TSqlLexer::ReadValue(TSqlValue& value) {
  SkipBlanks();
  if (fPos >= fText.size()) return false;
  const char quote = fText[fPos];
  if (quote == '\'' || quote == '"') {
    std::string text;
    size_t i = fPos + 1;
    for (;;) {
      // Returns with fPos still on the opening quote, as it moves only once the closing one is
      // found.
      if (i >= fText.size()) return false;  // no closing quote
      if (fText[i] == quote) {
        // 'it''s' gives the text it's; the other kind of quote needs no doubling.
        if (i + 1 < fText.size() && fText[i + 1] == quote) {  // doubled: one quote
          text.push_back(quote);
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      text.push_back(fText[i++]);
    }
    fPos = i;
    value.fKind = TSqlValue::TKind::kString;
    value.fText = std::move(text);
    return true;
  }
  const size_t start = fPos;
  while (fPos < fText.size() && !EndsBareValue(fText[fPos])) ++fPos;
  // Nothing stands before a delimiter such as ")" or ",", so there is no value.
  if (fPos == start) return false;
  std::string_view token = fText.substr(start, fPos - start);
  // Only the bare word becomes null; a quoted 'NULL' has already returned as a string.
  if (base::EqualsIgnoreCase(token, "NULL")) {
    value.fKind = TSqlValue::TKind::kNull;
    value.fText.clear();
  } else {
    value.fKind = TSqlValue::TKind::kToken;
    value.fText = std::string(token);
  }
  return true;
}

}  // namespace sql
