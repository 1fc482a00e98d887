/*
 * Converts field values between JSON and their stored form. The integer readers reduce their input
 * to 64 bits and pass it through Narrow, which cuts it to the width of the kind. The text, BLOB
 * and variant readers take the JSON value by rvalue so that a string can be moved out instead of
 * copied. Nothing here keeps state, and input that does not fit a special form falls back to plain
 * text or 0 rather than failing.
 */
#include "model/field_codec.h"

#include <string>

#include "base/base64.h"
#include "base/hex.h"
#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace model {
namespace {

// X'4142' (either case of X): the decoded bytes, or false when the text is
// not of that form.
bool DecodeHexBlob(std::string_view text, std::string& bytes) {
  // Three characters are the least, as in X'' for no bytes; with two, the opening quote would also
  // pass as the closing one.
  if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' || text.back() != '\'') return false;
  // Drops the X and both quotes: X'4142' has 7 characters and leaves the 4 digits 4142, which
  // decode to "AB".
  std::string_view digits = text.substr(2, text.size() - 3);
  if (digits.size() % 2 != 0) return false;
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = base::HexDigitValue(digits[i]);
    int low = base::HexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  // `bytes` is set only on success, so callers can go on to try the next form.
  bytes = std::move(out);
  return true;
}

// Works on unsigned bits so that excess digits wrap. 4294967295 becomes -1 as kInteger but stays
// 4294967295 as kReference.
int64_t Narrow(TSQLFieldKind kind, uint64_t bits) {
  switch (kind) {
    case TSQLFieldKind::kInteger:
      return static_cast<int32_t>(static_cast<uint32_t>(bits));
    case TSQLFieldKind::kReference:
      return static_cast<uint32_t>(bits);
    default:
      return static_cast<int64_t>(bits);
  }
}

}  // namespace

int64_t NarrowInteger(TSQLFieldKind kind, int64_t value) { return Narrow(kind, static_cast<uint64_t>(value)); }

int64_t IntegerFromText(TSQLFieldKind kind, std::string_view text) {
  return Narrow(kind, base::LeadingDecimalWrapped(text));
}

int64_t IntegerFromJson(TSQLFieldKind kind, const json::TValue& value) {
  switch (value.Kind()) {
    case json::TKind::kInteger:
      return Narrow(kind, static_cast<uint64_t>(value.AsInteger()));
    // Goes through the text, so the fraction is dropped and not rounded: 12.9 gives 12.
    case json::TKind::kFloat:
      return IntegerFromText(kind, value.AsFloat().fText);
    case json::TKind::kString:
      return IntegerFromText(kind, value.AsString());
    case json::TKind::kBool:
      return value.AsBool() ? 1 : 0;
    // Null, arrays and objects have no number to offer.
    default:
      return 0;
  }
}

std::string TextFromJson(json::TValue&& value) {
  switch (value.Kind()) {
    case json::TKind::kString:
      return std::move(value.AsString());
    case json::TKind::kNull:
      return std::string();
    default:
      return json::ToJson(value);
  }
}

// The hex form is tried first, then the marker. When the Base64 is invalid, the whole text is
// kept, marker included.
std::string BlobFromText(std::string_view text) {
  std::string bytes;
  if (DecodeHexBlob(text, bytes)) return bytes;
  if (text.starts_with(kBlobMarker)) {
    std::optional<std::string> decoded = base::Base64Decode(text.substr(kBlobMarker.size()));
    if (decoded) return std::move(*decoded);
  }
  return std::string(text);
}

std::string BlobFromJson(json::TValue&& value) {
  if (value.IsString()) {
    std::string bytes;
    if (DecodeHexBlob(value.AsString(), bytes)) return bytes;
    // This view points into the string of `value`, so it must not be used after the move below.
    std::string_view text = value.AsString();
    if (text.starts_with(kBlobMarker)) {
      std::optional<std::string> decoded = base::Base64Decode(text.substr(kBlobMarker.size()));
      if (decoded) return std::move(*decoded);
    }
    return std::move(value.AsString());
  }
  // A value that is not a string is stored as its JSON text, so the number 12 becomes the two
  // bytes "12".
  return TextFromJson(std::move(value));
}

json::TValue VariantFromJson(json::TValue&& value) {
  if (!value.IsString()) return std::move(value);
  const std::string& text = value.AsString();
  if (text.empty()) return json::TValue::Null();
  std::string_view trimmed = base::TrimLeft(text);
  if (!trimmed.empty() && (trimmed[0] == '[' || trimmed[0] == '{')) {
    size_t consumed = 0;
    std::optional<json::TValue> parsed = json::ParseValue(trimmed, &consumed);
    // Only a string that is wholly one JSON document becomes that document;
    // "{not json" or "[1] and more" stays the text the client sent.
    if (parsed && base::Trim(trimmed.substr(consumed)).empty()) return std::move(*parsed);
  }
  // The original string is returned, with its leading blanks.
  return std::move(value);
}

std::string VariantAsText(const json::TValue& value) {
  switch (value.Kind()) {
    case json::TKind::kString:
      return value.AsString();
    case json::TKind::kNull:
      return std::string();
    default:
      return json::ToJson(value);
  }
}

void AppendBlobJson(std::string& out, std::string_view bytes) {
  // An empty BLOB is written as null, which BlobFromJson reads back as no bytes.
  if (bytes.empty()) {
    out += "null";
    return;
  }
  out.push_back('"');
  out += kBlobMarker;
  base::AppendBase64(out, bytes);  // the Base64 alphabet needs no escaping
  out.push_back('"');
}

void AppendVariantJson(std::string& out, const json::TValue* value) {
  if (value == nullptr) {
    out += "null";
  } else {
    json::AppendValue(out, *value);
  }
}

}  // namespace model
