#include "diagnostics/secret_mask.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_marks.h"
#include "base/hex.h"
#include "base/text.h"
#include "diagnostics/line_format.h"

namespace diagnostics {
namespace {

constexpr std::string_view kMarks[] = {"KEY", "TOKEN", "SECRET", "PASS", "AUTH", "CREDENTIAL"};
constexpr std::string_view kMasked = "\"***\"";

// True when `text` holds a K, S, U or D (any case): every mark has one of
// them (KEY, TOKEN: K; SECRET, PASS: S; AUTH: U; CREDENTIAL: D), and most
// names have none, so they need no look at the marks themselves.
bool HasMarkLetter(std::string_view text) {
  bool found = false;
  for (const char c : text) {
    const char folded = static_cast<char>(c | 0x20);
    found |= folded == 'k' || folded == 's' || folded == 'u' || folded == 'd';
  }
  return found;
}

// One pass over `text` for all the marks: each starts with another letter,
// so a byte names the one mark that may begin there. Every name of every
// logged reply goes through here.
bool MayHoldSecret(std::string_view text) {
  if (!HasMarkLetter(text)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view mark;
    switch (text[i] | 0x20) {
      case 'k':
        mark = kMarks[0];
        break;
      case 't':
        mark = kMarks[1];
        break;
      case 's':
        mark = kMarks[2];
        break;
      case 'p':
        mark = kMarks[3];
        break;
      case 'a':
        mark = kMarks[4];
        break;
      case 'c':
        mark = kMarks[5];
        break;
      default:
        continue;
    }
    if (text.size() - i >= mark.size() && base::EqualsIgnoreCase(text.substr(i, mark.size()), mark)) return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// `text[i]` is '"': the index after the closing quote (the end of a cut
// text). The name is the string's content with \u escapes of ASCII letters
// decoded, so that an escaped letter does not hide a mark.
size_t ReadString(std::string_view text, size_t i, std::string* name) {
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c != '\\') {
      if (name != nullptr) name->push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) return text.size();
    if (text[i + 1] == 'u' && i + 5 < text.size()) {
      int code = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int digit = base::HexDigitValue(text[k]);
        hex = hex && digit >= 0;
        code = code * 16 + (digit < 0 ? 0 : digit);
      }
      if (hex && code < 0x80) {
        if (name != nullptr) name->push_back(static_cast<char>(code));
        i += 5;
        continue;
      }
    }
    if (name != nullptr) name->push_back(text[i + 1]);
    ++i;
  }
  return text.size();
}

// The index after the value that starts at `text[i]` (no blanks before it).
size_t SkipValue(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return ReadString(text, i, nullptr);
  if (text[i] == '{' || text[i] == '[') {
    size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = ReadString(text, i, nullptr);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !IsBlank(text[i])) ++i;
  return i;
}

class TMasker {
 public:
  TMasker(std::string_view text, std::string& out) : fText(text), fOut(out) {}

  // Copies the text, masking as it goes; true when anything was masked.
  bool Run() {
    size_t i = 0;
    while (i < fText.size()) {
      if (fText[i] != '"') {
        fOut.push_back(fText[i++]);
        continue;
      }
      std::string name;
      const size_t end = ReadString(fText, i, &name);
      fOut.append(fText.substr(i, end - i));
      i = end;
      const size_t colon = SkipBlanks(fText, i);
      if (colon >= fText.size() || fText[colon] != ':') continue;  // a string value
      fOut.append(fText.substr(i, colon + 1 - i));
      i = colon + 1;
      const size_t value = SkipBlanks(fText, i);
      fOut.append(fText.substr(i, value - i));
      i = value;
      if (IsSecretName(name)) {
        fOut.append(kMasked);
        i = SkipValue(fText, i);
        fMasked = true;
      } else if (name == "fieldCount") {
        fFieldCount = ReadCount(i);
      } else if (name == "values" && fFieldCount > 0 && i < fText.size() && fText[i] == '[') {
        i = Columns(i);
      }
    }
    return fMasked;
  }

 private:
  uint64_t ReadCount(size_t i) const {
    uint64_t count = 0;
    for (; i < fText.size() && fText[i] >= '0' && fText[i] <= '9' && count < (uint64_t{1} << 32); ++i) {
      count = count * 10 + static_cast<uint64_t>(fText[i] - '0');
    }
    return count;
  }

  // The column form: the first fFieldCount entries name the columns, and
  // entry k after them belongs to column k % fFieldCount.
  size_t Columns(size_t i) {
    fOut.push_back('[');
    ++i;
    std::vector<bool> secret;
    uint64_t index = 0;
    while (i < fText.size()) {
      const size_t start = SkipBlanks(fText, i);
      fOut.append(fText.substr(i, start - i));
      i = start;
      if (i >= fText.size()) break;
      if (fText[i] == ']') {
        fOut.push_back(']');
        return i + 1;
      }
      if (fText[i] == ',') {
        fOut.push_back(',');
        ++i;
        continue;
      }
      const size_t end = SkipValue(fText, i);
      if (end == i) {  // not JSON: copy the rest as it is
        fOut.push_back(fText[i]);
        ++i;
        continue;
      }
      if (index < fFieldCount) {
        std::string name;
        if (fText[i] == '"') ReadString(fText, i, &name);
        secret.push_back(IsSecretName(name));
        fOut.append(fText.substr(i, end - i));
      } else if (secret[index % fFieldCount]) {
        fOut.append(kMasked);
        fMasked = true;
      } else {
        fOut.append(fText.substr(i, end - i));
      }
      ++index;
      i = end;
    }
    return i;
  }

  std::string_view fText;
  std::string& fOut;
  uint64_t fFieldCount = 0;
  bool fMasked = false;
};

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// The end of the password in `value` when `at` starts a URL's user
// information holding one ("user:password@"); npos otherwise. `colon` is
// set to the ':' before the password.
size_t UserInfoPassword(std::string_view value, size_t at, size_t& colon) {
  const size_t authority_end = value.find_first_of("/?#", at);
  const std::string_view authority =
      value.substr(at, authority_end == std::string_view::npos ? value.npos : authority_end - at);
  const size_t sign = authority.rfind('@');
  if (sign == std::string_view::npos) return std::string_view::npos;
  const size_t first_colon = authority.find(':');
  if (first_colon == std::string_view::npos || first_colon > sign) return std::string_view::npos;
  colon = at + first_colon;
  return at + sign;
}

// The first '"' or '\\' of `text` from `i` on, else its size: eight bytes
// at a time, since a reply's strings are mostly plain letters.
[[gnu::always_inline]] inline size_t FindQuoteOrEscape(std::string_view text, size_t i) {
  namespace marks = base::byte_marks;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t word = marks::LoadWord(text.data() + i);
    const uint64_t found = marks::Equal(word, '"') | marks::Equal(word, '\\');
    if (found != 0) return i + static_cast<size_t>(__builtin_ctzll(found) / 8);
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\\') return i;
  }
  return text.size();
}

// Sixteen bytes in the compiler's vector type (SSE2 on x86-64, NEON on ARM).
using TBytes16 = uint8_t __attribute__((vector_size(16)));
// Bytes a window read at a text's place looks at: 16 starts, 4 bytes each.
constexpr size_t kWindowBytes = 16 + 3;

inline TBytes16 Load16(const char* at) {
  TBytes16 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

// True when some byte of a comparison's result (0 or all ones) is set.
template <typename TMarks>
inline bool AnyByte(TMarks marks) {
  static_assert(sizeof marks == 16);
  uint64_t halves[2];
  std::memcpy(halves, &marks, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// True when one of the 16 places from `at` starts a mark's first letters
// (KEY, TOKE, SECR, PASS, AUTH, CRED, any case) or holds a '\\'. Reads
// kWindowBytes bytes. Letters are folded to lower case by their 0x20 bit,
// which turns no other byte into a letter. The marks' first two letters
// come first: they are rare enough in replies that the last two are seldom
// looked at.
inline bool WindowMayHoldMark(const char* at) {
  const TBytes16 raw = Load16(at);
  const TBytes16 a = raw | 0x20;
  const TBytes16 b = Load16(at + 1) | 0x20;
  const auto starts = (raw == '\\') | (((a == 'k') | (a == 's')) & (b == 'e')) | ((a == 't') & (b == 'o')) |
                      ((a == 'p') & (b == 'a')) | ((a == 'a') & (b == 'u')) | ((a == 'c') & (b == 'r'));
  if (!AnyByte(starts)) return false;
  const TBytes16 c = Load16(at + 2) | 0x20;
  const TBytes16 d = Load16(at + 3) | 0x20;
  return AnyByte(
      (raw == '\\') | ((a == 'k') & (b == 'e') & (c == 'y')) | ((a == 't') & (b == 'o') & (c == 'k') & (d == 'e')) |
      ((a == 's') & (b == 'e') & (c == 'c') & (d == 'r')) | ((a == 'p') & (b == 'a') & (c == 's') & (d == 's')) |
      ((a == 'a') & (b == 'u') & (c == 't') & (d == 'h')) | ((a == 'c') & (b == 'r') & (c == 'e') & (d == 'd')));
}

// False only when no name in `text` can hold a secret: it has no escape
// (which could hide a letter of a mark) and no mark's first letters
// anywhere, in names, values or between them. Member names and the column
// form's names are pieces of the text, so a secret name shows here. A
// handful of vector steps per reply, without a branch per byte: most
// replies (and every FaCeva reply) end their masking here.
bool MayNameASecret(std::string_view text) {
  const char* const data = text.data();
  const size_t size = text.size();
  if (size < kWindowBytes) {
    // Read from a copy padded with zeros (no letter).
    char padded[16 + kWindowBytes] = {};
    if (size != 0) std::memcpy(padded, data, size);
    return WindowMayHoldMark(padded) || (size > 16 && WindowMayHoldMark(padded + 16));
  }
  for (size_t i = 0; i + kWindowBytes <= size; i += 16) {
    if (WindowMayHoldMark(data + i)) return true;
  }
  // The last window again from the end (looking at places twice is
  // harmless); it starts no look at the last three places, where only KEY
  // fits, or an escape.
  if (WindowMayHoldMark(data + size - kWindowBytes)) return true;
  const std::string_view last(data + size - 3, 3);
  return last.find('\\') != std::string_view::npos || base::EqualsIgnoreCase(last, "key");
}

// True when `json` has a member name that may hold a secret, one written
// with escapes, or the column form (whose names are values): only then is
// the text copied. One pass over the text; the marks are searched in the
// names alone.
bool NeedsMasking(std::string_view json) {
  size_t i = FindQuoteOrEscape(json, 0);
  while (i < json.size()) {
    if (json[i] != '"') {  // an escape outside a string: no JSON, look no further here
      i = FindQuoteOrEscape(json, i + 1);
      continue;
    }
    size_t end = FindQuoteOrEscape(json, i + 1);
    bool escaped = false;
    while (end < json.size() && json[end] == '\\') {
      escaped = true;
      end = end + 2 >= json.size() ? json.size() : FindQuoteOrEscape(json, end + 2);
    }
    if (end >= json.size()) return MayHoldSecret(json.substr(i));  // a text cut inside a string
    const std::string_view name = json.substr(i + 1, end - i - 1);
    const size_t next = SkipBlanks(json, end + 1);
    if (next < json.size() && json[next] == ':' && (escaped || name == "fieldCount" || MayHoldSecret(name))) {
      return true;
    }
    i = FindQuoteOrEscape(json, end + 1);
  }
  return false;
}

}  // namespace

bool IsSecretName(std::string_view name) { return MayHoldSecret(name); }

std::string_view MaskSecretFields(std::string_view json, std::string& storage) {
  if (!MayNameASecret(json) || !NeedsMasking(json)) return json;
  std::string out;
  out.reserve(json.size());
  if (!TMasker(json, out).Run()) return json;
  storage = std::move(out);
  return storage;
}

void AppendMaskedCredentials(std::string& out, std::string_view value) {
  size_t i = 0;
  while (i < value.size()) {
    // scheme://user:password@host
    if (value.substr(i, 3) == "://") {
      size_t colon = 0;
      const size_t sign = UserInfoPassword(value, i + 3, colon);
      if (sign != std::string_view::npos) {
        out.append(value.substr(i, colon + 1 - i)).append("***");
        i = sign;
        continue;
      }
      out.append("://");
      i += 3;
      continue;
    }
    // key=value, where the key is secret-named (or ODBC's "pwd")
    if (value[i] == '=' && i > 0 && IsKeyChar(value[i - 1])) {
      size_t key_start = i;
      while (key_start > 0 && IsKeyChar(value[key_start - 1])) --key_start;
      const std::string_view key = value.substr(key_start, i - key_start);
      if (IsSecretName(key) || base::EqualsIgnoreCase(key, "pwd")) {
        out.append("=***");
        size_t end = i + 1;
        if (end < value.size() && (value[end] == '\'' || value[end] == '"')) {
          const size_t close = value.find(value[end], end + 1);
          end = close == std::string_view::npos ? value.size() : close + 1;
        } else {
          while (end < value.size() && value[end] != ';' && value[end] != '&' && value[end] != ' ' &&
                 value[end] != '\t') {
            ++end;
          }
        }
        i = end;
        continue;
      }
    }
    out.push_back(value[i]);
    ++i;
  }
}

void LogBody(TLogLevel level, std::string_view body, size_t max_length) {
  TLogSink& log = Log();
  if (!log.IsEnabled(level)) return;
  const bool cut = body.size() > max_length;
  std::string storage;
  const std::string_view masked = MaskSecretFields(cut ? body.substr(0, max_length) : body, storage);
  if (!cut) {
    log.Write(level, masked);
    return;
  }
  std::string line;
  AppendTruncated(line, masked, masked.size());
  line += "... (truncated) length=";
  line += std::to_string(body.size());
  log.Write(level, line);
}

}  // namespace diagnostics
