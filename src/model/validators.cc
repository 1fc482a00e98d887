/*
 * Trims and checks the text of record fields. A TValidateText reads its parameter text once, at
 * construction: Parse drives a TParamScanner over it and fills a TValidateTextParams that Process
 * only reads. Process tests the length first, then the counts of ASCII character classes, then the
 * spaces at both ends, and the first failure sets the message and ends the check. The non-void
 * check needs the value alone, while the unique check also asks the row lookup of its context who
 * holds the value.
 */
#include "model/validators.h"

#include <array>

#include "base/text.h"
#include "model/record.h"
#include "model/store_access.h"

namespace model {
namespace {

// NUL is not a blank, so skipping blanks stops at it; neither are bytes from 0x80 up, which belong
// to multi-byte characters.
bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }

// Zero takes the singular too, as in a limit of 0.
std::string_view Word(int64_t count) { return count >= 2 ? "characters" : "character"; }

// Length in UTF-16 code units: every byte that starts a character counts
// one, and a four-byte sequence (outside the BMP) counts two.
int64_t Utf16Length(std::string_view text) {
  int64_t length = 0;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Bytes 0x80 to 0xBF continue a character already counted at its first byte: C3 A9 gives 1,
    // and a four-byte sequence gives 2 from its first byte alone.
    if ((byte & 0xC0) == 0x80) continue;
    length += byte >= 0xF0 ? 2 : 1;
  }
  return length;
}

// A closed list: ASCII signs outside it, such as '&', '<', '[' or '~', count toward no class in
// TValidateText::Process.
bool IsPunctuation(unsigned char c) {
  switch (c) {
    case '!':
    case '"':
    case '#':
    case '$':
    case '%':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '_':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// One lexical item of the parameter text: a quoted string or a bare run.
struct TParamToken {
  std::string fText;
  bool fQuoted = false;
};

// Reads the parameter text from left to right without going back. It holds only a view, so the
// text must outlive the scanner.
class TParamScanner {
 public:
  explicit TParamScanner(std::string_view text) : fText(text) {}

  void SkipBlanks() {
    while (fPos < fText.size() && IsBlank(fText[fPos])) ++fPos;
  }
  // Consumes `c` if it comes next. Blanks before it are skipped even when the answer is false, so
  // a caller can try one character after another.
  bool Take(char c) {
    SkipBlanks();
    if (fPos < fText.size() && fText[fPos] == c) {
      ++fPos;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return fPos >= fText.size(); }
  // Has no bounds check: call it only while AtEnd() is false.
  char Peek() const { return fText[fPos]; }

  // A quoted item, or the bare run up to one of `stops` (trimmed).
  bool Token(std::string_view stops, TParamToken& token) {
    SkipBlanks();
    if (AtEnd()) return false;
    char quote = fText[fPos];
    if (quote == '"' || quote == '\'') {
      // There are no escapes: the item ends at the next quote of the same kind, so a double-quoted
      // text may hold apostrophes. Without a closing quote there is no token.
      size_t close = fText.find(quote, fPos + 1);
      if (close == std::string_view::npos) return false;
      token.fText.assign(fText.substr(fPos + 1, close - fPos - 1));
      token.fQuoted = true;
      fPos = close + 1;
      return true;
    }
    // The stop character itself stays unread for the caller's next Take. A run that is empty after
    // trimming is a failure, so "{:3}" yields no name.
    size_t start = fPos;
    while (fPos < fText.size() && stops.find(fText[fPos]) == std::string_view::npos) ++fPos;
    token.fText.assign(base::Trim(fText.substr(start, fPos - start)));
    token.fQuoted = false;
    return !token.fText.empty();
  }

 private:
  std::string_view fText;
  size_t fPos = 0;
};

bool NonNegativeInteger(const TParamToken& token, int64_t& value) {
  // Quoted digits do not count as a number: {MinLength:"3"} keeps the default.
  if (token.fQuoted || token.fText.empty()) return false;
  // Checking each character first keeps signs and inner blanks away from ParseInt64.
  for (char c : token.fText) {
    if (c < '0' || c > '9') return false;
  }
  return base::ParseInt64(token.fText, value);
}

struct TCountCheck {
  std::string_view fWord;
  int64_t fCount;
  int64_t fMin;
  int64_t fMax;
};

}  // namespace

void TFilterTrim::Process(std::string& value) const {
  std::string_view trimmed = base::Trim(value);
  // Trimming only removes bytes, so equal sizes mean there is nothing to change. The new string is
  // built before the assignment because `trimmed` still points into `value`.
  if (trimmed.size() != value.size()) value = std::string(trimmed);
}

TValidateTextParams TValidateTextParams::Parse(std::string_view parameters) {
  TValidateTextParams params;
  struct TSlot {
    std::string_view fName;
    int64_t* fValue;
  };
  // The slots point into the local `params`, so they must not be used once Parse has returned.
  const std::array<TSlot, 16> slots = {{
      {"MinLength", &params.MinLength},
      {"MaxLength", &params.MaxLength},
      {"MinAlphaCount", &params.MinAlphaCount},
      {"MinDigitCount", &params.MinDigitCount},
      {"MinPunctCount", &params.MinPunctCount},
      {"MinLowerCount", &params.MinLowerCount},
      {"MinUpperCount", &params.MinUpperCount},
      {"MinSpaceCount", &params.MinSpaceCount},
      {"MaxLeftTrimCount", &params.MaxLeftTrimCount},
      {"MaxRightTrimCount", &params.MaxRightTrimCount},
      {"MaxAlphaCount", &params.MaxAlphaCount},
      {"MaxDigitCount", &params.MaxDigitCount},
      {"MaxPunctCount", &params.MaxPunctCount},
      {"MaxLowerCount", &params.MaxLowerCount},
      {"MaxUpperCount", &params.MaxUpperCount},
      {"MaxSpaceCount", &params.MaxSpaceCount},
  }};
  TParamScanner scanner(parameters);
  // Text that does not open with '{', the empty text included, gives the defaults. These still
  // carry a MinLength of 1, so an empty value fails.
  if (!scanner.Take('{')) return params;
  if (scanner.Take('}')) return params;
  for (;;) {
    TParamToken name;
    TParamToken value;
    // For "{MinLength:3, MaxLength:10}" the name stops at ':' and the value 3 at ','; the next
    // round reads 10 up to '}', where Take(',') fails and ends the loop. A malformed member also
    // ends it, and the members read before stay in force.
    if (!scanner.Token(":,}", name) || !scanner.Take(':') || !scanner.Token(",}", value)) break;
    if (base::EqualsIgnoreCase(name.fText, "UTF8Length")) {
      // Quoting makes no difference here, and any value other than these two turns the flag off.
      params.UTF8Length = value.fText == "1" || base::EqualsIgnoreCase(value.fText, "true");
    } else {
      for (const TSlot& slot : slots) {
        int64_t number;
        // An unknown name matches no slot and is ignored; when a name is repeated, its last valid
        // number wins. `number` is read only after NonNegativeInteger has succeeded.
        if (base::EqualsIgnoreCase(name.fText, slot.fName) && NonNegativeInteger(value, number)) *slot.fValue = number;
      }
    }
    if (!scanner.Take(',')) break;
  }
  return params;
}

bool TValidateText::Process(std::string_view value, std::string& message, const TValidateContext&) const {
  const TValidateTextParams& p = fParams;
  // The two bytes C3 A9 count as 2 with UTF8Length and as 1 without it.
  const int64_t length = p.UTF8Length ? static_cast<int64_t>(value.size()) : Utf16Length(value);
  if (length < p.MinLength) {
    message = base::FormatPercent("Expect at least % %", {std::to_string(p.MinLength), Word(p.MinLength)});
    return false;
  }
  if (length > p.MaxLength) {
    message = base::FormatPercent("Expect up to % %", {std::to_string(p.MaxLength), Word(p.MaxLength)});
    return false;
  }
  // A letter counts twice, as alphabetical and by its case: "Ab1 !" gives alpha 2, upper 1, lower
  // 1, and one each of digit, space and punct. Tabs and non-ASCII bytes count nowhere.
  int64_t alpha = 0, digit = 0, punct = 0, lower = 0, upper = 0, space = 0;
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      ++alpha;
      ++upper;
    } else if (byte >= 'a' && byte <= 'z') {
      ++alpha;
      ++lower;
    } else if (byte >= '0' && byte <= '9') {
      ++digit;
    } else if (byte == ' ') {
      ++space;
    } else if (IsPunctuation(byte)) {
      ++punct;
    }
  }
  // The order of the rows decides which failure is reported: a text short of both digits and
  // uppercase letters gets the message about digits.
  const std::array<TCountCheck, 6> checks = {{
      {"alphabetical", alpha, p.MinAlphaCount, p.MaxAlphaCount},
      {"digital", digit, p.MinDigitCount, p.MaxDigitCount},
      {"punctuation", punct, p.MinPunctCount, p.MaxPunctCount},
      {"lowercase", lower, p.MinLowerCount, p.MaxLowerCount},
      {"uppercase", upper, p.MinUpperCount, p.MaxUpperCount},
      {"space", space, p.MinSpaceCount, p.MaxSpaceCount},
  }};
  for (const TCountCheck& check : checks) {
    if (check.fCount < check.fMin) {
      message =
          base::FormatPercent("Expect at least % % %", {std::to_string(check.fMin), check.fWord, Word(check.fMin)});
      return false;
    }
    if (check.fCount > check.fMax) {
      message = base::FormatPercent("Expect up to % % %", {std::to_string(check.fMax), check.fWord, Word(check.fMax)});
      return false;
    }
  }
  if (!value.empty()) {
    int64_t left = 0;
    while (left < static_cast<int64_t>(value.size()) && value[static_cast<size_t>(left)] == ' ') ++left;
    int64_t right = 0;
    // The size bound ends the scan on a text made only of spaces. Such a text counts in full on
    // both sides: three spaces give left 3 and right 3.
    while (right < static_cast<int64_t>(value.size()) && value[value.size() - 1 - static_cast<size_t>(right)] == ' ') {
      ++right;
    }
    if (p.MaxLeftTrimCount != TValidateTextParams::kNoLimit && left > p.MaxLeftTrimCount) {
      message = "Too much spaces on the left";
      return false;
    }
    if (p.MaxRightTrimCount != TValidateTextParams::kNoLimit && right > p.MaxRightTrimCount) {
      message = "Too much spaces on the right";
      return false;
    }
  }
  return true;
}

bool TValidateNonVoidText::Process(std::string_view value, std::string& message, const TValidateContext&) const {
  if (!value.empty()) return true;
  message = base::FormatPercent("Expect at least % %", {"1", Word(1)});
  return false;
}

bool TValidateUniqueField::Process(std::string_view value, std::string& message,
                                   const TValidateContext& context) const {
  if (value.empty()) {
    message = "An unique key field must not be void";
    return false;
  }
  // Without stored rows or a record there is nothing to compare with, so a value that is not empty
  // passes.
  if (context.fRows == nullptr || context.fRecord == nullptr) return true;
  const int64_t id = context.fRows->FindFirstID(context.fRecord->RecordClass(), context.fField, value);
  // Only a positive ID stands for a found row. Finding the record's own ID is no conflict, which
  // lets an update keep its value.
  if (id > 0 && id != context.fRecord->ID()) {
    message = "Value already used for this unique key field";
    return false;
  }
  return true;
}

}  // namespace model
