// Fuzz target: the SOAP answer reader. The first byte picks the status and
// the Content-Type the answer came with; the rest is the body. The reader
// must give a result or a message and never crash; a redirect or a
// missing page is always a failure, whatever the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_require.h"
#include "gateways/soap_answer.h"

namespace {

constexpr int kStatuses[] = {200, 500, 404, 302};
constexpr std::string_view kTypes[] = {"text/xml; charset=utf-8",
                                       "text/xml",
                                       "text/html",
                                       "application/soap+xml; charset=iso-8859-1",
                                       "text/plain",
                                       "",
                                       "text/xml; charset=utf-16",
                                       "text/xml; charset=windows-1250"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  gateways::TSoapHttpAnswer answer;
  answer.fStatus = kStatuses[data[0] & 3];
  answer.fReason = "Reason";
  answer.fContentType = kTypes[(data[0] >> 2) & 7];
  answer.fBody = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto result = gateways::ReadSoapAnswer(answer, "https://127.0.0.1/sms");
  if (answer.fStatus == 404 || answer.fStatus == 302) {
    Require(!result.IsOk());
  }
  if (result.IsOk()) Require(result.ErrorMessage().empty());
  return 0;
}
