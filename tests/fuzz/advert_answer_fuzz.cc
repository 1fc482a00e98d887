// Fuzz target: the JSON gateway's answer reader. The first byte picks the
// status; the text up to the first line end is the Content-Type (charset
// included), the rest the body. The reader must decide sent or not sent
// and never crash, whatever the charset names; a gateway error status is
// never read as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "server/advert_answer.h"

namespace {

constexpr int kStatuses[] = {200, 201, 400, 401, 404, 500, 503, 302};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t line_end = rest.find('\n');
  gateways::THttpsResponse response;
  response.fStatusCode = kStatuses[data[0] & 7];
  response.fVersion = gateways::THttpVersion::kHttp11;
  response.fReasonPhrase = "Reason";
  response.fStatusLine = "HTTP/1.1 " + std::to_string(response.fStatusCode) + " Reason";
  if (line_end == std::string_view::npos) {
    response.fContentType = "application/json";
    response.fBody = std::string(rest);
  } else {
    response.fContentType = std::string(rest.substr(0, line_end));
    response.fBody = std::string(rest.substr(line_end + 1));
  }
  response.fHeaderLines.push_back("Content-Type: " + response.fContentType);

  std::string error_text;
  const bool sent = server::ReadAdvertAnswer(response, error_text);
  if (sent) Require(error_text.empty());
  if (response.fStatusCode >= 500) Require(!sent);
  (void)server::AnswerText(response.fContentType, response.fBody);
  return 0;
}
