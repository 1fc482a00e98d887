// Fuzz target: the chunked decoder. The first byte picks the line ends and
// a split point; the rest is the body. Decoding in two pieces must give
// exactly what decoding at once gives: state, body and bytes used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_require.h"
#include "http/chunked_decoder.h"

namespace {

struct TResult {
  http::TParseState fState;
  std::string fBody;
  size_t fUsed;
  int fStatus;
};

// Feeds the pieces the way the transport does: unconsumed bytes are kept
// and offered again with the next piece.
TResult Decode(std::string_view input, size_t split, bool bare_lf) {
  http::TChunkedDecoder decoder;
  decoder.Reset(bare_lf);
  TResult result{http::TParseState::kIncomplete, {}, 0, 0};
  std::string pending;
  size_t offset = 0;
  for (const size_t end : {split, input.size()}) {
    pending.append(input.substr(offset, end - offset));
    offset = end;
    size_t consumed = 0;
    result.fState = decoder.Feed(pending, 4096, result.fBody, consumed, result.fStatus);
    Require(consumed <= pending.size());
    result.fUsed += consumed;
    pending.erase(0, consumed);
    if (result.fState != http::TParseState::kIncomplete) break;
  }
  Require(result.fBody.size() <= 4096);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool bare_lf = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = input.empty() ? 0 : (data[0] >> 1) % (input.size() + 1);
  const TResult whole = Decode(input, input.size(), bare_lf);
  const TResult pieces = Decode(input, split, bare_lf);
  Require(whole.fState == pieces.fState);
  if (whole.fState == http::TParseState::kComplete) {
    Require(whole.fBody == pieces.fBody && whole.fUsed == pieces.fUsed);
  }
  if (whole.fState == http::TParseState::kError) Require(whole.fStatus == pieces.fStatus);
  return 0;
}
