#include "server/request_document.h"

#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace server {

TRequestDocument TRequestDocument::Parse(std::string_view body) {
  TRequestDocument doc;
  std::string_view text = base::TrimLeft(body);
  if (text.empty()) return doc;
  char first = text.front();
  if (first == '{' || first == '[') {
    std::optional<json::TValue> value = json::ParseValue(text);
    if (!value || !(value->IsObject() || value->IsArray())) return doc;
    // The state is taken before the next line moves the value away.
    doc.fState = value->IsObject() ? TState::kObject : TState::kArray;
    doc.fRoot = std::move(*value);
  } else if (base::StartsWithIgnoreCase(text, "null")) {
    doc.fState = TState::kObject;
    doc.fRoot = json::TValue::Object();
  }
  return doc;
}

namespace {
// Lives as long as the process, so a reference to it may be returned for any document.
const json::TValue kNull;
}  // namespace

const json::TValue& TRequestDocument::ReadFrom(const json::TValue& document, std::string_view name) {
  if (document.IsObject()) {
    const json::TValue* found = document.Find(name);
    return found ? *found : kNull;
  }
  if (document.IsArray()) {
    if (document.AsArray().empty()) return kNull;
    throw EDocumentError(base::FormatPercent("Impossible to find \"%\" property in an array", {name}));
  }
  throw EDocumentError(std::string(kInvalidVariantOperation));
}

const json::TValue& TRequestDocument::Read(std::string_view name) const {
  if (fState == TState::kNone) throw EDocumentError(std::string(kInvalidVariantOperation));
  return ReadFrom(fRoot, name);
}

bool IsEmptyOrNull(const json::TValue& value) {
  return value.IsNull() || (value.IsString() && value.AsString().empty());
}

std::string GetStringValue(const json::TValue& value) {
  if (IsEmptyOrNull(value)) return {};
  switch (value.Kind()) {
    case json::TKind::kString:
      return value.AsString();
    case json::TKind::kInteger:
      return std::to_string(value.AsInteger());
    case json::TKind::kFloat:
      return value.AsFloat().fText;
    case json::TKind::kBool:
      return value.AsBool() ? "true" : "false";
    default:
      return json::ToJson(value);
  }
}

std::string GetBLOBValue(const json::TValue& value) {
  std::string text = GetStringValue(value);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // One character, one byte: decode the UTF-8 sequence to its code point.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The shift leaves the payload bits of the lead byte. For C3 A9 the length is 2 and the mask
    // 0x1F, so the code starts at 3 and becomes (3 << 6) | 0x29 = 0xE9, one byte.
    uint32_t code = length == 1 ? lead : (lead & (0x7F >> length));
    size_t k = 1;
    for (; k < length && i + k < text.size(); ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      // The byte that breaks the sequence is not consumed; it starts the next character.
      if ((next & 0xC0) != 0x80) break;
      code = (code << 6) | (next & 0x3F);
    }
    // A cut sequence or a code above 0xFF gives one '?', as E2 82 AC (U+20AC) does. A stray byte
    // 0x80 to 0xBF has length 1 and passes unchanged.
    bytes.push_back(k == length && code < 0x100 ? static_cast<char>(code) : '?');
    i += k;
  }
  return bytes;
}

}  // namespace server
