/*
 * Reduces the gateway's HTTP response to a yes or no plus one error text. ReadAdvertAnswer settles
 * a status of 500 or more from the status line alone; otherwise AnswerText decodes the body, the
 * JSON reader parses it, and successMessage, errors and errorMessage are looked at in that order
 * until one decides. MemberText puts a member's value or its conversion error into the same
 * string, so a caller can move that string straight into the error text.
 */
#include "server/advert_answer.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "json/reader.h"

namespace server {
namespace {

constexpr std::string_view kBadRequest = "Bad request";
constexpr std::string_view kInvalidTypecast = "Invalid class typecast";

// The value of parameter `name` in a Content-Type value, unquoted; nullopt
// when absent.
std::optional<std::string> Parameter(std::string_view content_type, std::string_view name) {
  size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const size_t next = rest.find(';');
    std::string_view parameter = base::Trim(rest.substr(0, next));
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && base::EqualsIgnoreCase(base::Trim(parameter.substr(0, equals)), name)) {
      std::string_view value = base::Trim(parameter.substr(equals + 1));
      // The size check keeps a lone quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // `next` counts from the character after the semicolon, so both offsets are added: in
    // "a;b=1;charset=x" the semicolon is at 1 and `next` is 3, which gives 5, the second
    // semicolon.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return std::nullopt;
}

bool IsBinaryMediaType(std::string_view content_type) {
  const std::string_view type = base::Trim(content_type.substr(0, content_type.find(';')));
  for (std::string_view prefix : {"image", "video", "audio", "application/pdf", "application/zip"}) {
    if (base::StartsWithIgnoreCase(type, prefix)) return true;
  }
  return false;
}

// Closes the handle on each way out of ToUtf8, also when growing the output throws. It is made
// after the check for -1, so iconv_close gets an open handle.
struct TIconvCloser {
  iconv_t fHandle;
  ~TIconvCloser() { iconv_close(fHandle); }
};

// `body` from `charset` to UTF-8; a byte sequence the charset does not
// have becomes U+FFFD. An unknown charset leaves the bytes as they are.
std::string ToUtf8(std::string_view charset, std::string_view body) {
  if (base::EqualsIgnoreCase(charset, "utf-8") || base::EqualsIgnoreCase(charset, "utf8") || body.empty()) {
    return std::string(body);
  }
  const iconv_t handle = iconv_open("UTF-8", std::string(charset).c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::string(body);
  TIconvCloser closer{handle};
  std::string out;
  out.resize(body.size() * 4 + 16);
  char* in_ptr = const_cast<char*>(body.data());
  size_t in_left = body.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    // iconv moves the pointers and counts past what it has converted even when it fails, so the
    // next round resumes where this one stopped.
    if (iconv(handle, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Growing may move the buffer, so the write position is kept as an offset and the pointer
      // rebuilt from it.
      const size_t used = static_cast<size_t>(out_ptr - out.data());
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: one byte that the charset cannot read.
    if (out_left < 3) {
      const size_t used = static_cast<size_t>(out_ptr - out.data());
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
    }
    std::memcpy(out_ptr, "\xEF\xBF\xBD", 3);
    out_ptr += 3;
    out_left -= 3;
    // Stepping over one input byte makes sure the loop ends. In a single-byte charset, "A", an
    // unreadable byte and "B" become "A", the three bytes of U+FFFD and "B": five bytes.
    ++in_ptr;
    --in_left;
  }
  out.resize(static_cast<size_t>(out_ptr - out.data()));
  return out;
}

// True when some string or member name anywhere in `value` holds a '"':
// such an answer has never been readable, and callers get "Bad request".
bool HoldsDoubleQuote(const json::TValue& value) {
  switch (value.Kind()) {
    case json::TKind::kString:
      return value.AsString().find('"') != std::string::npos;
    case json::TKind::kObject:
      for (const auto& [name, member] : value.AsObject()) {
        if (name.find('"') != std::string::npos || HoldsDoubleQuote(member)) return true;
      }
      return false;
    case json::TKind::kArray:
      for (const json::TValue& item : value.AsArray()) {
        if (HoldsDoubleQuote(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

// kText and kWrongKind both mean that `text` was written; kMissing leaves it as the caller set it.
enum class TRead { kMissing, kText, kWrongKind };

// Member `name` of `object` as text: null counts as missing; an object or
// an array gives the conversion error in `text`.
TRead MemberText(const json::TValue& object, std::string_view name, std::string& text) {
  const json::TValue* member = object.Find(name);
  if (member == nullptr || member->IsNull()) return TRead::kMissing;
  switch (member->Kind()) {
    case json::TKind::kString:
      text = member->AsString();
      return TRead::kText;
    case json::TKind::kInteger:
      text = std::to_string(member->AsInteger());
      return TRead::kText;
    case json::TKind::kFloat:
      text = member->AsFloat().fText;
      return TRead::kText;
    case json::TKind::kBool:
      text = member->AsBool() ? "true" : "false";
      return TRead::kText;
    default:
      text = std::string("Conversion from ") + (member->IsObject() ? "TJSONObject" : "TJSONArray") +
             " to string is not supported";
      return TRead::kWrongKind;
  }
}

std::string_view VersionPrefix(gateways::THttpVersion version) {
  switch (version) {
    case gateways::THttpVersion::kHttp10:
      return "HTTP/1.0 ";
    case gateways::THttpVersion::kHttp11:
      return "HTTP/1.1 ";
    case gateways::THttpVersion::kHttp2:
      return "HTTP/2.0 ";
    default:
      return "";
  }
}

}  // namespace

std::string AnswerText(std::string_view content_type, std::string_view body) {
  const std::optional<std::string> charset = Parameter(content_type, "charset");
  // The media type matters only without a charset: "application/pdf" gives empty text, while the
  // same type with a charset is decoded.
  if (!charset) return IsBinaryMediaType(content_type) ? std::string() : std::string(body);
  return ToUtf8(*charset, body);
}

bool ReadAdvertAnswer(const gateways::THttpsResponse& response, std::string& error_text) {
  // Decided before the body is read. Lower codes, 4xx included, are judged by their body.
  if (response.fStatusCode >= 500) {
    error_text.assign(VersionPrefix(response.fVersion));
    error_text.append(std::to_string(response.fStatusCode)).append(" ").append(response.fReasonPhrase);
    return false;
  }
  const std::string text = AnswerText(response.fContentType, response.fBody);
  size_t consumed = 0;
  std::optional<json::TValue> answer = text.empty() ? std::nullopt : json::ParseValue(text, &consumed);
  // The order matters: `consumed` and `*answer` are used only once a value was parsed. Blanks may
  // follow that value, but {"a":1} x is a bad request.
  if (!answer || !base::Trim(std::string_view(text).substr(consumed)).empty() || HoldsDoubleQuote(*answer)) {
    error_text = kBadRequest;
    return false;
  }
  if (!answer->IsObject()) {
    error_text = kInvalidTypecast;
    return false;
  }
  if (answer->AsObject().empty()) {
    error_text = kBadRequest;
    return false;
  }

  std::string success;
  switch (MemberText(*answer, "successMessage", success)) {
    case TRead::kWrongKind:
      error_text = std::move(success);
      return false;
    case TRead::kText:
      // An empty successMessage does not settle the answer; the error members are read next.
      if (!success.empty()) return true;
      break;
    case TRead::kMissing:
      break;
  }
  if (const json::TValue* errors = answer->Find("errors"); errors != nullptr && !errors->IsNull()) {
    if (!errors->IsObject()) {
      error_text = kInvalidTypecast;
      return false;
    }
    std::string phone, message;
    if (MemberText(*errors, "phone", phone) == TRead::kWrongKind) {
      error_text = std::move(phone);
      return false;
    }
    if (MemberText(*errors, "shortTextMessage", message) == TRead::kWrongKind) {
      error_text = std::move(message);
      return false;
    }
    // The blank is added even when a part is missing: with only a shortTextMessage of "Too long"
    // the text is " Too long", and an empty errors object gives a single blank.
    error_text = phone + " " + message;
    return false;
  }
  std::string error_message;
  // The outcome needs no check, since the string is right in each case: the message, the
  // conversion error, or empty when the member is missing.
  MemberText(*answer, "errorMessage", error_message);
  error_text = std::move(error_message);
  return false;
}

}  // namespace server
