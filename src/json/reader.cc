#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_marks.h"
#include "base/hex.h"

namespace json {
namespace {

// Capacity of an object at its first member: rows and request bodies mostly
// have a handful of members, and growing 1, 2, 4 costs three reallocations.
constexpr size_t kFirstMembers = 4;

// Longest integer text (sign included) that may stay a number.
constexpr size_t kMaxIntegerChars = 19;

// Blank bytes between tokens: everything from 0x01 to 0x20 (NUL is not).
inline bool IsBlank(unsigned char c) { return static_cast<unsigned char>(c - 1) < 0x20; }
inline bool IsDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Bytes that may form a bare member name: ASCII letters, digits, '_', '$'
// and every byte of a multi-byte UTF-8 sequence (non-ASCII letters).
inline bool IsNameByte(unsigned char c) {
  return IsDigit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 26 || c == '_' || c == '$' || c >= 0x80;
}

// Advances `p` to the first `quote` or backslash before `end`, or to `end`.
// Eight bytes at a time on little-endian machines: most strings have no
// escape, and this loop is where string-heavy input spends its time.
inline const unsigned char* FindStringStop(const unsigned char* p, const unsigned char* end, unsigned char quote) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      // The quote or the backslash; the lowest mark is exact.
      const uint64_t word = base::byte_marks::LoadWord(p);
      const uint64_t hits = base::byte_marks::Equal(word, quote) | base::byte_marks::Equal(word, '\\');
      if (hits != 0) return p + std::countr_zero(hits) / 8;
      p += 8;
    }
  }
  while (p < end && *p != quote && *p != '\\') ++p;
  return p;
}

// Appends `code` (at most 0x10FFFF) as UTF-8. Lone surrogates get the plain
// three-byte form: not valid UTF-8, but it keeps the caller's data intact.
void AppendUtf8(std::string& out, uint32_t code) {
  char buffer[4];
  size_t length;
  if (code < 0x80) {
    buffer[0] = static_cast<char>(code);
    length = 1;
  } else if (code < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (code >> 6));
    buffer[1] = static_cast<char>(0x80 | (code & 0x3F));
    length = 2;
  } else if (code < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (code >> 12));
    buffer[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (code & 0x3F));
    length = 3;
  } else {
    buffer[0] = static_cast<char>(0xF0 | (code >> 18));
    buffer[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    buffer[3] = static_cast<char>(0x80 | (code & 0x3F));
    length = 4;
  }
  out.append(buffer, length);
}

// For a well-formed number that a double cannot hold: whether it is too
// large (rather than too close to zero). Compares the position of its first
// significant digit, shifted by the exponent, with the decimal point.
bool IsTooLarge(std::string_view text) {
  constexpr int64_t kExponentCap = 1000000;  // far beyond any double
  size_t i = text[0] == '-' ? 1 : 0;
  int64_t scale = 0;  // the value is about 10^(scale - 1)
  bool significant = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    significant = significant || text[i] != '0';
    if (significant) ++scale;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      if (significant) continue;
      if (text[i] == '0') {
        --scale;
      } else {
        significant = true;
      }
    }
  }
  int64_t exponent = 0;
  bool negative = false;
  if (i < text.size()) {  // 'e' or 'E'
    ++i;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
  }
  return scale + (negative ? -exponent : exponent) > 0;
}

// One parser over one text. With kBuild false it only checks the grammar
// (SkipValue) and allocates nothing.
//
// Nesting is handled with an explicit stack rather than recursion so that
// the depth bound, not the thread's stack size, limits what is accepted.
// When building, every value is parsed straight into its place in the tree:
// the stack holds the open containers themselves, so a finished value is
// never moved again. An open container is the last item of its parent, and
// a parent only grows once that child is closed, so the pointers stay valid.
template <bool kBuild>
class TParser {
 public:
  explicit TParser(std::string_view text)
      : fBegin(reinterpret_cast<const unsigned char*>(text.data())), fPos(fBegin), fEnd(fBegin + text.size()) {}

  size_t Offset() const { return static_cast<size_t>(fPos - fBegin); }

  void SkipLeadingBlanks() {
    while (fPos < fEnd && IsBlank(*fPos)) ++fPos;
  }

  // Parses one value at the current position into fResult.
  bool ParseDocument();

  // Parses a string literal whose opening quote (double or single) is at the
  // current position; the content is appended to `out` when building.
  bool ParseQuoted(std::string* out);

  TValue TakeResult() { return std::move(fResult); }

 private:
  void SkipBlanks() {
    while (fPos < fEnd && IsBlank(*fPos)) ++fPos;
  }

  bool Literal(const char* word, size_t length) {
    if (static_cast<size_t>(fEnd - fPos) < length || std::memcmp(fPos, word, length) != 0) return false;
    fPos += length;
    return true;
  }

  bool ParseNumber(TValue* out);
  bool ParseName();
  bool ParseEscape(std::string* out);

  // Where the next value goes: the result, the member whose name was just
  // read, or a new item of the open array.
  TValue& Slot() {
    if (fDepth == 0) return fResult;
    TValue& top = *fOpen[fDepth - 1];
    if (fIsObject[fDepth - 1]) return top.AsObject().back().second;
    return top.AsArray().emplace_back();
  }

  bool Open(bool isObject) {
    if (fDepth == kMaxDepth) return false;
    if constexpr (kBuild) {
      TValue& slot = Slot();
      if (isObject) {
        slot.SetObject();
      } else {
        slot.SetArray();
      }
      fOpen[fDepth] = &slot;
    }
    fIsObject[fDepth] = isObject;
    ++fDepth;
    return true;
  }

  void Deliver(TValue&& value) {
    if constexpr (kBuild) Slot() = std::move(value);
  }

  void Close() { --fDepth; }

  const unsigned char* fBegin;
  const unsigned char* fPos;
  const unsigned char* fEnd;
  size_t fDepth = 0;
  bool fIsObject[kMaxDepth];              // written by Open before it is read
  TValue* fOpen[kBuild ? kMaxDepth : 1];  // likewise
  TValue fResult;
};

template <bool kBuild>
bool TParser<kBuild>::ParseDocument() {
  // The loop alternates between "a value is expected" and "a value was just
  // finished"; a finished value at depth 0 ends the document.
  for (;;) {
    // A value is expected here.
    if (fPos >= fEnd) return false;
    switch (*fPos) {
      case '{':
        ++fPos;
        if (!Open(true)) return false;
        SkipBlanks();
        if (fPos < fEnd && *fPos == '}') {
          ++fPos;
          Close();
          break;
        }
        if (!ParseName()) return false;
        continue;
      case '[':
        ++fPos;
        if (!Open(false)) return false;
        SkipBlanks();
        if (fPos < fEnd && *fPos == ']') {
          ++fPos;
          Close();
          break;
        }
        continue;
      case '"': {
        if constexpr (kBuild) {
          if (!ParseQuoted(&Slot().SetString())) return false;
        } else {
          if (!ParseQuoted(nullptr)) return false;
        }
        break;
      }
      case 't':
        if (!Literal("true", 4)) return false;
        Deliver(TValue::Bool(true));
        break;
      case 'f':
        if (!Literal("false", 5)) return false;
        Deliver(TValue::Bool(false));
        break;
      case 'n':
        if (!Literal("null", 4)) return false;
        Deliver(TValue::Null());
        break;
      default:
        if constexpr (kBuild) {
          if (!ParseNumber(&Slot())) return false;
        } else {
          if (!ParseNumber(nullptr)) return false;
        }
        break;
    }
    // A value was finished: close containers or move on to the next item.
    for (;;) {
      if (fDepth == 0) return true;
      SkipBlanks();
      if (fPos >= fEnd) return false;
      unsigned char c = *fPos++;
      if (fIsObject[fDepth - 1]) {
        if (c == '}') {
          Close();
          continue;
        }
        if (c != ',') return false;
        SkipBlanks();
        if (!ParseName()) return false;
        break;
      }
      if (c == ']') {
        Close();
        continue;
      }
      if (c != ',') return false;
      SkipBlanks();
      break;
    }
  }
}

// Member name (double-quoted, single-quoted or bare), the colon and the
// blanks after it. When building, the member is added to the open object
// with a null value that the next value replaces.
template <bool kBuild>
bool TParser<kBuild>::ParseName() {
  if (fPos >= fEnd) return false;
  std::string* out = nullptr;
  if constexpr (kBuild) {
    TObject& object = fOpen[fDepth - 1]->AsObject();
    if (object.empty()) object.reserve(kFirstMembers);
    out = &object.emplace_back().first;
  }
  unsigned char c = *fPos;
  if (c == '"' || c == '\'') {
    if (!ParseQuoted(out)) return false;
  } else {
    const unsigned char* start = fPos;
    while (fPos < fEnd && IsNameByte(*fPos)) ++fPos;
    if (fPos == start) return false;
    if constexpr (kBuild) out->assign(reinterpret_cast<const char*>(start), fPos - start);
  }
  SkipBlanks();
  if (fPos >= fEnd || *fPos != ':') return false;
  ++fPos;
  SkipBlanks();
  return true;
}

template <bool kBuild>
bool TParser<kBuild>::ParseQuoted(std::string* out) {
  const unsigned char quote = *fPos++;
  for (;;) {
    // Copy the run of plain bytes up to the next quote or backslash at once.
    const unsigned char* start = fPos;
    fPos = FindStringStop(fPos, fEnd, quote);
    if (fPos >= fEnd) return false;
    if constexpr (kBuild) out->append(reinterpret_cast<const char*>(start), fPos - start);
    if (*fPos++ == quote) return true;
    if (!ParseEscape(out)) return false;
  }
}

// One escape; the backslash is already consumed.
template <bool kBuild>
bool TParser<kBuild>::ParseEscape(std::string* out) {
  if (fPos >= fEnd) return false;
  char plain;
  switch (*fPos++) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case '\'':
      plain = '\'';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      auto read_hex4 = [this](uint32_t& code) {
        if (fEnd - fPos < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
          int digit = base::HexDigitValue(static_cast<char>(fPos[i]));
          if (digit < 0) return false;
          code = code << 4 | static_cast<uint32_t>(digit);
        }
        fPos += 4;
        return true;
      };
      uint32_t code;
      if (!read_hex4(code)) return false;
      // A high surrogate followed by an escaped low one is one character;
      // anything else is kept as the lone surrogate's own code.
      if (code >= 0xD800 && code < 0xDC00 && fEnd - fPos >= 6 && fPos[0] == '\\' && fPos[1] == 'u') {
        const unsigned char* mark = fPos;
        fPos += 2;
        uint32_t low;
        if (read_hex4(low) && low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else {
          fPos = mark;
        }
      }
      if constexpr (kBuild) AppendUtf8(*out, code);
      return true;
    }
    default:
      return false;
  }
  if constexpr (kBuild) out->push_back(plain);
  return true;
}

// Number grammar: '-'? digits ('.' digits)? ([eE] [+-]? digits)?
template <bool kBuild>
bool TParser<kBuild>::ParseNumber(TValue* out) {
  const unsigned char* start = fPos;
  if (fPos < fEnd && *fPos == '-') ++fPos;
  const unsigned char* digits = fPos;
  while (fPos < fEnd && IsDigit(*fPos)) ++fPos;
  if (fPos == digits) return false;
  const unsigned char* digitsEnd = fPos;
  bool isFloat = false;
  if (fPos < fEnd && *fPos == '.') {
    ++fPos;
    const unsigned char* fraction = fPos;
    while (fPos < fEnd && IsDigit(*fPos)) ++fPos;
    if (fPos == fraction) return false;
    isFloat = true;
  }
  if (fPos < fEnd && (*fPos == 'e' || *fPos == 'E')) {
    ++fPos;
    if (fPos < fEnd && (*fPos == '+' || *fPos == '-')) ++fPos;
    const unsigned char* exponent = fPos;
    while (fPos < fEnd && IsDigit(*fPos)) ++fPos;
    if (fPos == exponent) return false;
    isFloat = true;
  }
  if constexpr (!kBuild) {
    return true;
  } else {
    const char* first = reinterpret_cast<const char*>(start);
    const size_t length = static_cast<size_t>(fPos - start);
    const size_t digitCount = static_cast<size_t>(digitsEnd - digits);
    const bool leadingZero = digitCount > 1 && *digits == '0';
    // A leading zero is kept as text whatever follows: written back as a
    // number it would not be JSON.
    if (leadingZero) {
      *out = TValue::String(std::string(first, length));
      return true;
    }
    if (isFloat) {
      double value = 0;
      auto [ptr, ec] = std::from_chars(first, first + length, value);
      if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small gives zero; the text is kept.
        value = IsTooLarge(std::string_view(first, length)) ? std::numeric_limits<double>::infinity() : 0.0;
        if (*first == '-') value = -value;
      } else if (ec != std::errc() || ptr != first + length) {
        return false;
      }
      *out = TValue::Float(value, std::string(first, length));
      return true;
    }
    if (length <= kMaxIntegerChars) {
      uint64_t magnitude = 0;  // at most 19 digits: fits in 64 bits unsigned
      for (const unsigned char* p = digits; p < digitsEnd; ++p) magnitude = magnitude * 10 + (*p - '0');
      const bool negative = digits != start;
      const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
      if (magnitude <= limit) {
        int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        *out = TValue::Integer(value);
        return true;
      }
    }
    *out = TValue::String(std::string(first, length));
    return true;
  }
}

}  // namespace

std::optional<TValue> ParseValue(std::string_view text, size_t* consumed) {
  TParser<true> parser(text);
  parser.SkipLeadingBlanks();
  if (!parser.ParseDocument()) return std::nullopt;
  if (consumed != nullptr) *consumed = parser.Offset();
  return parser.TakeResult();
}

std::optional<std::string> ParseString(std::string_view text, size_t* consumed) {
  TParser<true> parser(text);
  parser.SkipLeadingBlanks();
  if (parser.Offset() >= text.size() || text[parser.Offset()] != '"') return std::nullopt;
  std::string out;
  if (!parser.ParseQuoted(&out)) return std::nullopt;
  if (consumed != nullptr) *consumed = parser.Offset();
  return out;
}

std::optional<size_t> SkipValue(std::string_view text) {
  TParser<false> parser(text);
  parser.SkipLeadingBlanks();
  if (!parser.ParseDocument()) return std::nullopt;
  return parser.Offset();
}

}  // namespace json

namespace json {
namespace {

size_t SkipBlankBytes(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// The end of the value that starts at `at` in a text already found
// well-formed.
size_t ValueEnd(std::string_view text, size_t at) {
  const std::optional<size_t> length = SkipValue(text.substr(at));
  return length ? at + *length : text.size();
}

// Scans the member name at `at` (quoted or bare, well-formed) and returns
// the offset just after it; `match`: the name, unescaped, equals `name`.
size_t NameEnd(std::string_view text, size_t at, std::string_view name, bool& match) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const unsigned char quote = begin[at];
  if (quote == '"' || quote == '\'') {
    const unsigned char* stop = FindStringStop(begin + at + 1, end, quote);
    if (stop < end && *stop == quote) {
      match = std::string_view(text.data() + at + 1, static_cast<size_t>(stop - begin) - at - 1) == name;
      return static_cast<size_t>(stop - begin) + 1;
    }
    // Written with escapes: rare enough to be unescaped for the comparison.
    TParser<true> parser(text.substr(at));
    std::string unescaped;
    parser.ParseQuoted(&unescaped);
    match = unescaped == name;
    return at + parser.Offset();
  }
  const size_t start = at;
  while (at < text.size() && IsNameByte(static_cast<unsigned char>(text[at]))) ++at;
  match = text.substr(start, at - start) == name;
  return at;
}

}  // namespace

std::optional<TValueView> TValueView::Of(std::string_view text) {
  const size_t start = SkipBlankBytes(text, 0);
  const std::optional<size_t> end = SkipValue(text);
  if (!end) return std::nullopt;
  return TValueView(text.substr(start, *end - start));
}

std::string_view TValueView::Text() const { return fText.substr(0, ValueEnd(fText, 0)); }

TKind TValueView::Kind() const {
  switch (fText.front()) {
    case '{':
      return TKind::kObject;
    case '[':
      return TKind::kArray;
    case '"':
      return TKind::kString;
    case 't':
    case 'f':
      return TKind::kBool;
    case 'n':
      return TKind::kNull;
    default: {
      // A number: integer, float, or text kept as written, by ParseValue's
      // own rules (an integer allocates nothing).
      const std::optional<TValue> number = ParseValue(fText);
      return number ? number->Kind() : TKind::kString;
    }
  }
}

bool TValueView::IsEmpty() const {
  const char open = fText.front();
  if (open != '{' && open != '[') return false;
  const char next = fText[SkipBlankBytes(fText, 1)];
  return next == '}' || next == ']';
}

std::optional<TValueView> TValueView::Find(std::string_view name) const {
  if (fText.front() != '{') return std::nullopt;
  size_t at = SkipBlankBytes(fText, 1);
  if (fText[at] == '}') return std::nullopt;
  while (true) {
    bool match = false;
    at = SkipBlankBytes(fText, NameEnd(fText, at, name, match));
    at = SkipBlankBytes(fText, at + 1);  // after the colon
    if (match) return TValueView(fText.substr(at));
    at = SkipBlankBytes(fText, ValueEnd(fText, at));
    if (at >= fText.size() || fText[at] == '}') return std::nullopt;
    at = SkipBlankBytes(fText, at + 1);  // after the comma
  }
}

std::optional<TValueView> TValueView::First() const {
  const char open = fText.front();
  if (open != '{' && open != '[') return std::nullopt;
  size_t at = SkipBlankBytes(fText, 1);
  if (fText[at] == '}' || fText[at] == ']') return std::nullopt;
  if (open == '{') {
    bool match = false;
    at = SkipBlankBytes(fText, NameEnd(fText, at, {}, match));
    at = SkipBlankBytes(fText, at + 1);  // after the colon
  }
  return TValueView(fText.substr(at));
}

}  // namespace json
