// Fuzz target: the request head parser. Whatever the bytes, it must not
// read outside them, and what it accepts must be consistent: the head
// lies within the input, its parts are well-formed, and parsing the same
// bytes as a growing prefix ends at the same place. The split fields
// find what a search of the header text finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_require.h"
#include "http/field_syntax.h"
#include "http/header_value.h"
#include "http/request_head.h"
#include "http/request_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kCodings = {"gzip"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  http::THttpRequestHead head;
  int status = 0;
  size_t scan = 0;
  std::vector<http::THeaderField> fields;
  const http::TParseState state = http::ParseRequestHead(input, scan, kCodings, 1 << 20, head, status, &fields);
  if (state == http::TParseState::kError) {
    Require(status == 400 || status == 413 || status == 501 || status == 505);
    return 0;
  }
  if (state == http::TParseState::kIncomplete) return 0;
  Require(head.fSize <= size);
  Require(http::IsToken(head.fMethod));
  Require(!head.fTarget.empty());
  Require(head.fVersion == "HTTP/1.0" || head.fVersion == "HTTP/1.1");
  // No line of the head may hold a bare CR or a control byte the grammar refuses.
  std::string lines;
  http::AppendHeaderLines(head, lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\r') Require(i + 1 < lines.size() && lines[i + 1] == '\n');
    Require(lines[i] != '\0');
  }
  http::TRequestHeaders headers;
  headers.Assign(head, fields, "192.0.2.1");
  const std::string& text = headers.Text();
  Require(text == lines + "RemoteIP: 192.0.2.1\r\n");
  for (size_t i = 0; i < headers.FieldCount(); ++i) {
    const std::string_view name = headers.Name(i);
    Require(http::IsToken(name));
    Require(headers.Find(name) == http::FindHeaderValue(text, name));
  }
  // Fed as growing prefixes (a byte at a time), the same head ends at the same offset.
  size_t resumed = 0;
  for (size_t length = 0; length <= head.fSize; ++length) {
    http::THttpRequestHead again;
    int again_status = 0;
    const http::TParseState partial =
        http::ParseRequestHead(input.substr(0, length), resumed, kCodings, 1 << 20, again, again_status);
    if (length < head.fSize) {
      Require(partial == http::TParseState::kIncomplete);
    } else {
      Require(partial == http::TParseState::kComplete && again.fSize == head.fSize);
    }
  }
  return 0;
}
