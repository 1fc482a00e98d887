#include "gateways/advert_request.h"

#include <cstdint>

#include "base/hex.h"

namespace gateways {
namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

base::TStatus Failure(std::string_view what, size_t position) {
  return base::TStatus::Invalid(std::string(what) + " at character " + std::to_string(position + 1));
}

// Reads the four characters after "\u" at `text[i]`; advances `i` past
// them. Characters, not bytes: a non-ASCII one counts once. -1 when one of
// them is no hexadecimal digit; -2 when the text ends first.
int32_t ReadHex4(std::string_view text, size_t& i) {
  int32_t code = 0;
  bool hex = true;
  for (int k = 0; k < 4; ++k) {
    if (i >= text.size()) return -2;
    const int digit = base::HexDigitValue(text[i]);
    if (digit < 0) hex = false;
    code = code * 16 + (digit < 0 ? 0 : digit);
    i += std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
  }
  return hex ? code : -1;
}

// Reads `escaped` as the inside of a JSON string. A \u escape naming half
// of a surrogate pair joins the other half when it follows as a \u escape
// too; an unpaired half, or \u with other than four hexadecimal digits,
// gives U+FFFD, since the text is sent as UTF-8 and neither has a form there.
base::TStatus Unescape(std::string_view escaped, std::string& decoded) {
  decoded.clear();
  decoded.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size();) {
    const char c = escaped[i];
    if (c == '"') return Failure("a double quote that ends the text early", i);
    if (c != '\\') {
      decoded.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= escaped.size()) return Failure("a backslash at the end of the text", i);
    const char kind = escaped[i + 1];
    switch (kind) {
      case '"':
        decoded.push_back('"');
        break;
      case '\\':
        decoded.push_back('\\');
        break;
      case '/':
        decoded.push_back('/');
        break;
      case 'b':
        decoded.push_back('\b');
        break;
      case 'f':
        decoded.push_back('\f');
        break;
      case 'n':
        decoded.push_back('\n');
        break;
      case 'r':
        decoded.push_back('\r');
        break;
      case 't':
        decoded.push_back('\t');
        break;
      case 'u': {
        const size_t start = i;
        size_t next = i + 2;
        int32_t code = ReadHex4(escaped, next);
        if (code == -2) return Failure("a \\u escape cut short", start);
        if (code >= 0xD800 && code <= 0xDBFF && next + 1 < escaped.size() && escaped[next] == '\\' &&
            escaped[next + 1] == 'u') {
          size_t after = next + 2;
          const int32_t low = ReadHex4(escaped, after);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            next = after;
          }
        }
        if (code < 0 || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacementCharacter;
        AppendUtf8(decoded, static_cast<uint32_t>(code));
        i = next;
        continue;
      }
      default:
        return Failure(std::string("an escape \\") + kind + " that JSON does not know", i);
    }
    i += 2;
  }
  return base::TStatus::Ok();
}

// A byte below 32 as JSON writes it inside a string: the short escapes
// where JSON has one, \u00XX otherwise.
void AppendControlEscape(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default:
      out.append("\\u00");
      out.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0x0F]);
      out.push_back(kHex[static_cast<unsigned char>(c) & 0x0F]);
  }
}

}  // namespace

base::TStatus AdvertMemberText(std::string_view value, std::string& written) {
  std::string escaped;
  escaped.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  std::string decoded;
  if (base::TStatus status = Unescape(escaped, decoded); !status.IsOk()) return status;

  written.clear();
  written.reserve(decoded.size() + 8);
  for (size_t i = 0; i < decoded.size();) {
    if (decoded[i] == '"') {
      written.append("\\\"");
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(decoded[i]) < 0x20) {
      // A raw control character makes the body no JSON at all.
      AppendControlEscape(written, decoded[i]);
      ++i;
      continue;
    }
    if (decoded[i] != '\\') {
      written.push_back(decoded[i]);
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < decoded.size() && decoded[i + run] == '\\') ++run;
    written.append(run, '\\');
    i += run;
    // Before the '"' (written as \") or the closing quote, an odd run would
    // swallow or close the string: one more backslash keeps it a text.
    const bool at_quote = i == decoded.size() || decoded[i] == '"';
    if (at_quote && run % 2 == 1) written.push_back('\\');
  }
  return base::TStatus::Ok();
}

base::TStatus BuildAdvertBody(std::string_view phone, std::string_view message, std::string& body) {
  std::string rewritten;
  rewritten.reserve(message.size() + 8);
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      rewritten.append("\\\\n");
      ++i;
    } else {
      rewritten.push_back(message[i]);
    }
  }
  std::string phone_text, message_text;
  if (base::TStatus status = AdvertMemberText(phone, phone_text); !status.IsOk()) {
    return base::TStatus::Invalid("phone: " + status.Message());
  }
  if (base::TStatus status = AdvertMemberText(rewritten, message_text); !status.IsOk()) {
    return base::TStatus::Invalid("shortTextMessage: " + status.Message());
  }
  body.clear();
  body.append("{\"phone\":\"").append(phone_text);
  body.append("\",\"shortTextMessage\":\"").append(message_text);
  body.append("\",\"sendAsShort\":\"true\"}");
  return base::TStatus::Ok();
}

std::string PercentEncodeKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(key.size() * 3);
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_';
    if (kept) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace gateways
