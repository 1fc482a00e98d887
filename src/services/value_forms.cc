/*
 * Writes a JSON value as indented JSON or as XML by walking it recursively and appending to one
 * output string. Both walks pass numbers and booleans to json::AppendValue, so these look the same
 * in either form. The XML side cleans names and text separately, because the two allow different
 * characters. The recursion goes as deep as the value is nested.
 */
#include "services/value_forms.h"

#include <cstdint>

#include "base/text.h"
#include "json/writer.h"

namespace services {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth), '\t'); }

void AppendHumanReadable(std::string& out, const json::TValue& value, int depth) {
  // An empty object falls through to the last branch and stays "{}" on one line, as does an empty
  // array.
  if (value.IsObject() && !value.AsObject().empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : value.AsObject()) {
      // The comma goes before each member but the first, so none is left after the last.
      if (!first) out.push_back(',');
      first = false;
      out.append(kLineEnd);
      Indent(out, depth + 1);
      json::AppendQuoted(out, name);
      out.append(": ");
      // The value begins on the line of its name, and depth + 1 places its closing bracket under
      // that name. {"a":[1]} puts 1 behind two tabs and "]" behind one.
      AppendHumanReadable(out, member, depth + 1);
    }
    out.append(kLineEnd);
    Indent(out, depth);
    out.push_back('}');
  } else if (value.IsArray() && !value.AsArray().empty()) {
    out.push_back('[');
    bool first = true;
    for (const json::TValue& item : value.AsArray()) {
      if (!first) out.push_back(',');
      first = false;
      out.append(kLineEnd);
      Indent(out, depth + 1);
      AppendHumanReadable(out, item, depth + 1);
    }
    out.append(kLineEnd);
    Indent(out, depth);
    out.push_back(']');
  } else {
    json::AppendValue(out, value);  // scalars, {} and []
  }
}

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Element names stay ASCII so that no name can be refused.
std::string XmlName(std::string_view name) {
  std::string out;
  // The underscore is put in front and the bad character is still replaced below: "2xx" becomes
  // "_2xx", " a" becomes "__a", and an empty name becomes "_".
  if (name.empty() || !IsNameStart(static_cast<unsigned char>(name.front()))) out.push_back('_');
  // Works byte by byte, so a two-byte UTF-8 character turns into two underscores. Different names
  // can end up equal: "a b" and "a_b" both give "a_b".
  for (unsigned char c : name) out.push_back(IsNameChar(c) ? static_cast<char>(c) : '_');
  return out;
}

void AppendXmlText(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const char c = text.front();
    size_t length = 1;
    if (c == '<') {
      out.append("&lt;");
    } else if (c == '>') {
      out.append("&gt;");
    } else if (c == '&') {
      out.append("&amp;");
    } else if (c == '\r') {
      out.append("&#13;");  // a bare CR would read back as a line feed
    } else if ((length = base::XmlCharLength(text)) == 0) {
      out.append(kReplacement);
      // XmlCharLength returned 0, so one byte is skipped by hand; with 0 the loop would never
      // advance. The next byte is then judged afresh.
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

void AppendXml(std::string& out, const json::TValue& value) {
  switch (value.Kind()) {
    // Null leaves its element empty, which looks the same as an empty string.
    case json::TKind::kNull:
      break;
    case json::TKind::kString:
      AppendXmlText(out, value.AsString());
      break;
    case json::TKind::kObject:
      // {"a":[1,null]} gives <a><item>1</item><item></item></a>. An empty object or array adds
      // nothing between the tags around it.
      for (const auto& [name, member] : value.AsObject()) {
        const std::string element = XmlName(name);
        out.append("<").append(element).append(">");
        AppendXml(out, member);
        out.append("</").append(element).append(">");
      }
      break;
    case json::TKind::kArray:
      for (const json::TValue& item : value.AsArray()) {
        out.append("<item>");
        AppendXml(out, item);
        out.append("</item>");
      }
      break;
    default:
      json::AppendValue(out, value);  // numbers and booleans read the same
      break;
  }
}

}  // namespace

std::string HumanReadableJson(const json::TValue& value) {
  std::string out;
  AppendHumanReadable(out, value, 0);
  return out;
}

std::string XmlDocument(std::string_view root, const json::TValue& value) {
  // The root name goes through the same cleaning as member names, and the result serves both tags
  // so that they match.
  const std::string element = XmlName(root);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  out.append(kLineEnd).append("<").append(element).append(">");
  AppendXml(out, value);
  out.append("</").append(element).append(">");
  return out;
}

}  // namespace services
