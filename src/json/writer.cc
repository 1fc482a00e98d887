#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_escape.h"

namespace json {
namespace {

// A float built in code rather than read has no text; write its shortest
// decimal form, and null for the values JSON cannot express.
void AppendFloat(std::string& out, const TFloat& number) {
  if (!number.fText.empty()) {
    out += number.fText;
    return;
  }
  if (!std::isfinite(number.fValue)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number.fValue);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  out.append(buffer, end);
}

// Bytes the compact text of `value` takes when no string needs escapes; a
// cheap walk that saves the copies of growing the output step by step.
size_t EstimateSize(const TValue& value) {
  switch (value.Kind()) {
    case TKind::kNull:
    case TKind::kBool:
      return 5;
    case TKind::kInteger:
      return 20;
    case TKind::kFloat:
      return value.AsFloat().fText.size() + 24;
    case TKind::kString:
      return value.AsString().size() + 2;
    case TKind::kObject: {
      size_t size = 2;
      for (const TMember& member : value.AsObject()) size += member.first.size() + 4 + EstimateSize(member.second);
      return size;
    }
    case TKind::kArray: {
      size_t size = 2;
      for (const TValue& item : value.AsArray()) size += 1 + EstimateSize(item);
      return size;
    }
  }
  return 0;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  base::AppendJsonEscaped(out, text);
  out.push_back('"');
}

void AppendInteger(std::string& out, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes always hold an int64
  out.append(buffer, end);
}

void AppendValue(std::string& out, const TValue& value) {
  switch (value.Kind()) {
    case TKind::kNull:
      out += "null";
      return;
    case TKind::kBool:
      out += value.AsBool() ? "true" : "false";
      return;
    case TKind::kInteger:
      AppendInteger(out, value.AsInteger());
      return;
    case TKind::kFloat:
      AppendFloat(out, value.AsFloat());
      return;
    case TKind::kString:
      AppendQuoted(out, value.AsString());
      return;
    case TKind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const TMember& member : value.AsObject()) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, member.first);
        out.push_back(':');
        AppendValue(out, member.second);
      }
      out.push_back('}');
      return;
    }
    case TKind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const TValue& item : value.AsArray()) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, item);
      }
      out.push_back(']');
      return;
    }
  }
}

std::string ToJson(const TValue& value) {
  std::string out;
  if (value.IsObject() || value.IsArray()) out.reserve(EstimateSize(value));
  AppendValue(out, value);
  return out;
}

}  // namespace json
