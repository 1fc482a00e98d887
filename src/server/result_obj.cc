#include "server/result_obj.h"

#include <string_view>

#include "json/writer.h"

namespace server {
namespace {

void AppendTextProperty(std::string& out, std::string_view text) {
  // Texts of the envelope are NUL-terminated strings to their callers.
  json::AppendQuoted(out, text.substr(0, text.find('\0')));
}

}  // namespace

std::string TResultObj::ToJson() const {
  std::string out = "{\"result\":";
  AppendTextProperty(out, result);
  out.append(",\"erori\":[");
  for (size_t i = 0; i < erori.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendTextProperty(out, erori[i]);
  }
  out.append("]}");
  return out;
}

}  // namespace server
