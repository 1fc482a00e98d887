#include "json/writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace json {
namespace {

// For each byte: 0 when it is written unchanged, otherwise the letter of its
// short escape ('"', '\\', 'b', 't', 'n', 'f', 'r') or 'u' for \u00XX.
struct TEscapeTable {
  char fEscape[256] = {};
  constexpr TEscapeTable() {
    for (int c = 0; c < 0x20; ++c) fEscape[c] = 'u';
    fEscape[8] = 'b';
    fEscape[9] = 't';
    fEscape[10] = 'n';
    fEscape[12] = 'f';
    fEscape[13] = 'r';
    fEscape[static_cast<unsigned char>('"')] = '"';
    fEscape[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr TEscapeTable kEscape;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// First byte in [p, end) that needs an escape, or `end`. Eight bytes at a
// time on little-endian machines, since most text needs no escape at all.
inline const char* FindEscape(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // A high bit marks a byte below 0x20, a quote or a backslash; false
      // marks can only sit above a true one, so the lowest mark is exact.
      const uint64_t quotes = word ^ (kOnes * '"');
      const uint64_t backslashes = word ^ (kOnes * '\\');
      const uint64_t hits = ((word - kOnes * 0x20) & ~word & kHighs) | ((quotes - kOnes) & ~quotes & kHighs) |
                            ((backslashes - kOnes) & ~backslashes & kHighs);
      if (hits != 0) return p + std::countr_zero(hits) / 8;
      p += 8;
    }
  }
  while (p < end && kEscape.fEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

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

void AppendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  out.reserve(out.size() + text.size());
  while (p < end) {
    // Append the run of bytes that need no escape in one go.
    const char* run = p;
    p = FindEscape(p, end);
    if (p != run) out.append(run, p);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char letter = kEscape.fEscape[c];
    if (letter == 'u') {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out.append(escape, sizeof escape);
    } else {
      const char escape[2] = {'\\', letter};
      out.append(escape, sizeof escape);
    }
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendEscaped(out, text);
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
