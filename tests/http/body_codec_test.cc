// Chunked bodies and the gzip coding on buffers.
#include <gtest/gtest.h>

#include <string>

#include "http/chunked_decoder.h"
#include "http/gzip.h"

namespace http {
namespace {

// Feeds `input` in pieces of `step` bytes, keeping unconsumed bytes the way
// the transport does; returns the final state.
TParseState FeedInPieces(std::string_view input, size_t step, uint64_t max_body, std::string& body, size_t& rest,
                         int& status, bool bare_lf = false) {
  TChunkedDecoder decoder;
  decoder.Reset(bare_lf);
  std::string pending;
  size_t offset = 0;
  while (true) {
    const size_t take = std::min(step, input.size() - offset);
    pending.append(input.substr(offset, take));
    offset += take;
    size_t consumed = 0;
    const TParseState state = decoder.Feed(pending, max_body, body, consumed, status);
    pending.erase(0, consumed);
    if (state != TParseState::kIncomplete || offset == input.size()) {
      rest = pending.size() + (input.size() - offset);
      return state;
    }
  }
}

TEST(ChunkedDecoderTest, DecodesTheSameInAnyPieces) {
  const std::string input =
      "5;ext=1\r\nhello\r\n1 ; a = \"q\\\"\" ;b\r\n,\r\nA\r\nworld12345\r\n0\r\nTrailer: a\r\n\r\nNEXT";
  for (size_t step : {1, 2, 3, 7, 64}) {
    std::string body;
    size_t rest = 0;
    int status = 0;
    EXPECT_EQ(FeedInPieces(input, step, 1000, body, rest, status), TParseState::kComplete) << step;
    EXPECT_EQ(body, "hello,world12345");
    EXPECT_EQ(rest, 4u) << "the next request stays unread";
  }
  // A message whose head ended its lines with lone LFs frames its body the same way.
  std::string body;
  size_t rest = 0;
  int status = 0;
  EXPECT_EQ(FeedInPieces("3\nabc\n0\nT: x\n\nNEXT", 2, 1000, body, rest, status, true), TParseState::kComplete);
  EXPECT_EQ(body, "abc");
  EXPECT_EQ(rest, 4u);
}

TEST(ChunkedDecoderTest, RefusesMalformedAndOversizedBodies) {
  struct TCase {
    std::string fInput;
    int fStatus;
  } errors[] = {
      {"g\r\n", 400},
      {"\r\n", 400},
      {"5 x\r\nhello\r\n", 400},
      {"5\r\nhelloX\r\n", 400},
      {"ffffffffffffffffff\r\n", 400},
      {std::string(5000, '1'), 400},
      {"3e9\r\n", 413},
      {"1f4\r\n" + std::string(500, 'a') + "\r\n1f5\r\n", 413},
      {"0\r\n" + std::string(70000, 'x'), 400},
      {"2;\r\nab\r\n0\r\n\r\n", 400},          // an extension without a name
      {"a \r\n0123456789\r\n0\r\n\r\n", 400},  // a blank after the size
      {" a\r\n", 400},                         // a blank before it
      {"1;a=\"\r\"\r\nx\r\n0\r\n\r\n", 400},   // a bare CR in an extension
      {"1;a=b c\r\n", 400},
      {"1;a=\"open\r\n", 400},
      {"1\nx\r\n0\r\n\r\n", 400},  // a lone LF in a CR LF message
      {"1\r\nx\n0\r\n\r\n", 400},
      {"1\r\nx\r\n0\r\nbad trailer\r\n\r\n", 400},
      {"1\r\nx\r\n0\r\nT: a\r\n folded\r\n\r\n", 400},
      {"1\r\nx\r\n0\r\nT: a\rb\r\n\r\n", 400},
      {"10000000000000000\r\n", 400},  // 2^64: the size overflows
  };
  for (const TCase& test : errors) {
    std::string body;
    size_t rest = 0;
    int status = 0;
    EXPECT_EQ(FeedInPieces(test.fInput, 4096, 1000, body, rest, status), TParseState::kError)
        << test.fInput.substr(0, 20);
    EXPECT_EQ(status, test.fStatus) << test.fInput.substr(0, 20);
  }
}

TEST(GzipTest, RoundTripsAndWritesAStandardStream) {
  const std::string input(5000, 'q');
  std::string coded;
  ASSERT_TRUE(GzipCompress(input, coded).IsOk());
  ASSERT_GE(coded.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(coded[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(coded[1]), 0x8b);
  // The last four bytes are the input length, little-endian.
  const auto* tail = reinterpret_cast<const unsigned char*>(coded.data() + coded.size() - 4);
  EXPECT_EQ(tail[0] | tail[1] << 8 | tail[2] << 16 | tail[3] << 24, 5000);
  std::string plain;
  ASSERT_TRUE(GzipDecompress(coded, 5000, plain).IsOk());
  EXPECT_EQ(plain, input);

  ASSERT_TRUE(GzipCompress("", coded).IsOk());
  ASSERT_TRUE(GzipDecompress(coded, 0, plain).IsOk());
  EXPECT_EQ(plain, "");
}

TEST(GzipTest, StopsAtTheLimitAndRejectsDamage) {
  std::string coded;
  ASSERT_TRUE(GzipCompress(std::string(1 << 20, 'b'), coded).IsOk());
  std::string plain;
  base::TStatus status = GzipDecompress(coded, (1 << 20) - 1, plain);
  EXPECT_EQ(status.Code(), base::TStatus::TCode::kTooLarge);
  EXPECT_LE(plain.size(), 1u << 20);
  // A bomb never makes the output hold more than the limit and one byte
  // (the string's own doubling would reach twice the limit).
  const uint64_t limit = (1 << 19) + 12345;
  std::string bounded;
  EXPECT_EQ(GzipDecompress(coded, limit, bounded).Code(), base::TStatus::TCode::kTooLarge);
  EXPECT_LE(bounded.capacity(), limit + 1);

  status = GzipDecompress(coded.substr(0, coded.size() / 2), 1 << 21, plain);
  EXPECT_EQ(status.Code(), base::TStatus::TCode::kInvalid);
  std::string damaged = coded;
  damaged[damaged.size() - 6] ^= 0x55;  // the CRC no longer matches
  EXPECT_FALSE(GzipDecompress(damaged, 1 << 21, plain).IsOk());
  EXPECT_FALSE(GzipDecompress("plain text", 1 << 21, plain).IsOk());
}

}  // namespace
}  // namespace http
