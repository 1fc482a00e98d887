// The request head parser on buffers: what it reads from each head, what it
// refuses, and that feeding a head in pieces gives the same result.
#include "http/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/constants.h"

namespace http {
namespace {

using namespace std::string_literals;

// The position in this list picks the bit in the accepted-codings mask: gzip is 1, br is 2, and
// both together give 3. Reordering the list changes the numbers expected in the cases below.
const std::vector<std::string> kCodings = {"gzip", "br"};

// The parsed head as one line, so a case compares everything at once.
std::string Render(const THttpRequestHead& head) {
  // Indexed by the numeric value of TBodyKind, so the order must follow the enum. A new enumerator
  // needs an entry here too, or the lookup reads past the end of the array.
  static const char* kBody[] = {"none", "length", "chunked", "until-close"};
  std::string out = std::string(head.fMethod) + "|" + std::string(head.fTarget) + "|" + std::string(head.fVersion) +
                    "|body=" + kBody[static_cast<int>(head.fBody)];
  // The length is shown only for a body framed by Content-Length. For the other kinds a case says
  // nothing about fContentLength.
  if (head.fBody == TBodyKind::kContentLength) out += ":" + std::to_string(head.fContentLength);
  out += head.fKeepAlive ? "|keep-alive" : "|close";
  if (head.fUpgrade) out += "|upgrade";
  out += "|codings=" + std::to_string(head.fAcceptedCodings);
  // Type and encoding appear only when they are not empty, so a case that leaves them out also
  // checks that the parser found none.
  if (!head.fContentType.empty()) out += "|type=" + std::string(head.fContentType);
  if (!head.fContentEncoding.empty()) out += "|encoding=" + std::string(head.fContentEncoding);
  return out;
}

// Each head is parsed whole and compared through Render. Several cases pin choices that are easy
// to break: an absolute target is cut down to its path, or to / when it has none; HTTP/1.0 closes
// even when the client asks for keep-alive; an upgrade request has no body despite Content-Length:
// 5; a zero length counts as no body; and POST or PUT without a length reads until close under
// HTTP/1.0 but has no body under HTTP/1.1. The last case cuts a content type of 200 bytes to
// kMaxContentTypeBytes.
TEST(RequestHeadTest, ReadsWhatTheTransportInterprets) {
  struct TCase {
    std::string fHead;
    std::string fParsed;
  } cases[] = {
      {"GET /root/x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", "GET|/root/x?a=1|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"GET / HTTP/1.0\r\n\r\n", "GET|/|HTTP/1.0|body=none|close|codings=0"},
      {"GET / HTTP/1.1\nHost: h\n\n", "GET|/|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"\n\nGET / HTTP/1.1\nHost: h\nA: b\n\n", "GET|/|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"GET http://h:80/root/x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET|/root/x?a=1|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"GET https://h HTTP/1.1\r\nHost: h\r\n\r\n", "GET|/|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS|*|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ,chunked ,\r\n\r\n",
       "POST|/p|HTTP/1.1|body=chunked|keep-alive|codings=0"},
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET|/|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "GET|/|HTTP/1.1|body=none|close|codings=0"},
      {"GET / HTTP/1.1\r\nHost: h\r\nCONNECTION: Close\r\n\r\n", "GET|/|HTTP/1.1|body=none|close|codings=0"},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET|/|HTTP/1.0|body=none|close|codings=0"},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nContent-Length: 5\r\n\r\n",
       "GET|/|HTTP/1.1|body=none|keep-alive|upgrade|codings=0"},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Upgrade\r\n\r\n",
       "GET|/|HTTP/1.1|body=none|keep-alive|upgrade|codings=0"},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n",
       "POST|/p|HTTP/1.1|body=length:12|keep-alive|codings=0"},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "POST|/p|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n",
       "POST|/p|HTTP/1.1|body=chunked|keep-alive|codings=0"},
      {"POST /p HTTP/1.1\r\nHost: h\r\n\r\n", "POST|/p|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"POST /p HTTP/1.0\r\n\r\n", "POST|/p|HTTP/1.0|body=until-close|close|codings=0"},
      {"GET /p HTTP/1.0\r\n\r\n", "GET|/p|HTTP/1.0|body=none|close|codings=0"},
      {"PUT /p HTTP/1.0\r\n\r\n", "PUT|/p|HTTP/1.0|body=until-close|close|codings=0"},
      {"head /p HTTP/1.0\r\n\r\n", "head|/p|HTTP/1.0|body=none|close|codings=0"},
      {"OPTIONS / HTTP/1.0\r\n\r\n", "OPTIONS|/|HTTP/1.0|body=none|close|codings=0"},
      {"DELETE /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "DELETE|/p|HTTP/1.1|body=none|close|codings=0"},
      {"TRACE /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "TRACE|/p|HTTP/1.1|body=none|close|codings=0"},
      {"GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n",
       "GET|/|HTTP/1.1|body=none|keep-alive|codings=3"},
      {"GET / HTTP/1.1\r\nHost: h\r\naccept-encoding: GZIP\r\n\r\n", "GET|/|HTTP/1.1|body=none|keep-alive|codings=0"},
      {"GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: br;q=0.5,gzip;q=0\r\n\r\n",
       "GET|/|HTTP/1.1|body=none|keep-alive|codings=3"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Type:  application/json \r\nContent-Encoding: gzip\r\n\r\n",
       "POST|/|HTTP/1.1|body=none|keep-alive|codings=0|type=application/json|encoding=gzip"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Type: " + std::string(200, 't') + "\r\n\r\n",
       "POST|/|HTTP/1.1|body=none|keep-alive|codings=0|type=" + std::string(kMaxContentTypeBytes, 't')},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fHead);
    THttpRequestHead head;
    int status = 0;
    // The scan position belongs to one buffer, so it starts at zero for each new head.
    size_t scan = 0;
    // A failed ASSERT leaves the whole test, so the cases after it do not run. The 1000 is the
    // limit on the body size.
    ASSERT_EQ(ParseRequestHead(test.fHead, scan, kCodings, 1000, head, status), TParseState::kComplete);
    EXPECT_EQ(Render(head), test.fParsed);
    // The size covers the blank lines skipped before the request line as well, because the caller
    // has to drop them together with the head.
    EXPECT_EQ(head.fSize, test.fHead.size());
  }
}

// HTTP/1.1 requires exactly one Host, whose value can only be a host and a
// port; HTTP/1.0 may leave it out.
TEST(RequestHeadTest, HostIsRequiredOnceAndWellFormed) {
  // An empty Host value is accepted, but a missing one is not, even when an absolute target names
  // the host. A second Host is refused also when it repeats the first, and under HTTP/1.0 too,
  // where the field is optional.
  struct TCase {
    std::string fHead;
    bool fAccepted;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: example.org:8085\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nhost: [::1]:8085\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET http://example.org/ HTTP/1.1\r\nHost: example.org\r\n\r\n", true},
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET http://example.org/ HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nHost: a\r\nHOST: b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: user@a\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nHost: a\"b\r\n\r\n", false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fHead);
    THttpRequestHead head;
    int status = 0;
    size_t scan = 0;
    const TParseState state = ParseRequestHead(test.fHead, scan, kCodings, 1000, head, status);
    // The status is checked only for a refusal; an accepted head is judged by its state alone.
    if (test.fAccepted) {
      EXPECT_EQ(state, TParseState::kComplete);
    } else {
      EXPECT_EQ(state, TParseState::kError);
      EXPECT_EQ(status, 400);
    }
  }
}

// The status tells the kinds of refusal apart. Broken syntax and contradictory framing give 400, a
// declared length of 1001 against the limit of 1000 gives 413, a transfer coding other than
// chunked gives 501, and a well-formed but unsupported version gives 505. So HTTP/1.2 is 505,
// while HTTP/1.10 is 400 because its form is wrong. The HTTP/1.1 cases about header fields carry a
// valid Host, since its absence alone would give 400 and hide the fault under test. Heads with a
// zero byte need the s suffix, or the string would end there.
TEST(RequestHeadTest, RefusesAmbiguousFramingAndOversizedRequests) {
  struct TCase {
    std::string fHead;
    int fStatus;
  } errors[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x10\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked;x=1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: \r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.2\r\n\r\n", 505},
      {"GET / http/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.10\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1 \r\n\r\n", 400},
      {"G:T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET http:/x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length : 5\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\n: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nNo colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA\0B: x\r\n\r\n"s, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\0y\r\n\r\n"s, 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\x7fy\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\ry\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\rB: y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\r\n y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\n y: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\nB: y\r\n\r\n", 400},
      {"GET / HTTP/1.1\nHost: h\nA: x\r\n\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nA: x\r\n\n\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(kMaxHeadBytes, 'x') + "\r\n\r\n", 400},
  };
  for (const TCase& test : errors) {
    // The trace is cut to 80 bytes because the last case is longer than kMaxHeadBytes.
    SCOPED_TRACE(test.fHead.substr(0, 80));
    THttpRequestHead head;
    int status = 0;
    size_t scan = 0;
    EXPECT_EQ(ParseRequestHead(test.fHead, scan, kCodings, 1000, head, status), TParseState::kError);
    EXPECT_EQ(status, test.fStatus);
  }
  // An unfinished head is refused as soon as it passes the limit.
  const std::string endless = "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(kMaxHeadBytes, 'x');
  THttpRequestHead head;
  int status = 0;
  size_t scan = 0;
  // No empty line has arrived, so a shorter head of this form would be kIncomplete and the caller
  // would go on reading.
  EXPECT_EQ(ParseRequestHead(endless, scan, kCodings, 1000, head, status), TParseState::kError);
  EXPECT_EQ(status, 400);
}

// A field value is checked several bytes at a time: every byte value must
// be judged the same at every offset of a long value, the last bytes too.
TEST(RequestHeadTest, FieldValueBytesAreJudgedAtEveryOffset) {
  // 21 is not a multiple of 4, 8 or 16, so a check that works in blocks of such a size also has
  // leftover bytes to judge. With blocks of 8, offsets 16 to 19 fall in the remainder.
  constexpr size_t kValueLength = 21;
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // CR and LF end or break the line and have their own cases above.
    if (c == '\r' || c == '\n') continue;
    // The rule is worked out on the int, not on c: where char is signed, byte 200 becomes negative
    // and would fail the comparison with 0x20, although it is allowed.
    const bool allowed = c == '\t' || (byte >= 0x20 && byte != 0x7f);
    // Offsets run from 1 to 19, so the value starts and ends with v. A tab or space under test
    // then lies inside the value and is not taken for the blanks around it.
    for (size_t offset = 1; offset + 1 < kValueLength; ++offset) {
      std::string value(kValueLength, 'v');
      value[offset] = c;
      const std::string text = "GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + value + "\r\n\r\n";
      THttpRequestHead head;
      int status = 0;
      size_t scan = 0;
      const TParseState state = ParseRequestHead(text, scan, kCodings, 1000, head, status);
      ASSERT_EQ(state, allowed ? TParseState::kComplete : TParseState::kError) << byte << " at " << offset;
    }
  }
}

// Parses every prefix of the text, from the empty one to the whole, as if one more byte had
// arrived each time. The head takes 48 of the 51 bytes, so lengths 0 to 47 must be incomplete and
// 48 to 51 complete.
TEST(RequestHeadTest, HeadFedByteByByteEndsExactlyOnce) {
  const std::string text = "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  const size_t head_size = text.find("abc");
  // Declared outside the loop so that each call gets the position the last one left, while head
  // and status start afresh. A position that moved too far would miss an end of head split between
  // two calls.
  size_t scan = 0;
  for (size_t length = 0; length <= text.size(); ++length) {
    THttpRequestHead head;
    int status = 0;
    const TParseState state =
        ParseRequestHead(std::string_view(text).substr(0, length), scan, kCodings, 1000, head, status);
    if (length < head_size) {
      ASSERT_EQ(state, TParseState::kIncomplete) << length;
    } else {
      ASSERT_EQ(state, TParseState::kComplete) << length;
      // Body bytes that arrive after the head must not change its size, which stays 48 when the
      // buffer holds 49 to 51 bytes.
      EXPECT_EQ(head.fSize, head_size);
      EXPECT_EQ(head.fContentLength, 3u);
      std::string lines;
      AppendHeaderLines(head, lines);
      EXPECT_EQ(lines, "Host: h\r\nContent-Length: 3\r\n");
    }
  }
}

// The lines come back without the request line, the closing empty line or the body. Lone LFs turn
// into CR LF, and a head without fields adds nothing.
TEST(RequestHeadTest, HeaderLinesComeBackEachWithCrLf) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nA: b c\r\n\r\nbody", "Host: h\r\nA: b c\r\n"},
      {"GET / HTTP/1.1\nHost: h\nA: b c\n\nbody", "Host: h\r\nA: b c\r\n"},
      {"\r\nGET / HTTP/1.0\r\n\r\n", ""},
      {"GET / HTTP/1.0\n\n", ""},
  };
  for (const auto& [text, expected] : cases) {
    THttpRequestHead head;
    int status = 0;
    size_t scan = 0;
    ASSERT_EQ(ParseRequestHead(text, scan, kCodings, 1000, head, status), TParseState::kComplete) << text;
    // The prefix shows that the lines are appended and earlier content is kept.
    std::string lines = "before|";
    AppendHeaderLines(head, lines);
    EXPECT_EQ(lines, "before|" + std::string(expected)) << text;
  }
}

// Matching is exact and narrow: Gzip and x-gzip do not count as gzip, and a wildcard adds nothing.
// Parameters are not weighed, so gzip;q=0 still sets its bit. Blanks matter as well: in the value
// with spaces around gzip only br is found, which gives 2 and not 3. Empty list items are skipped.
TEST(RequestHeadTest, AcceptedCodingsFollowTheTokenRule) {
  struct TCase {
    const char* fValue;
    uint32_t fAccepted;
  } cases[] = {
      {"gzip", 1},   {"br", 2},   {"gzip,br", 3}, {" gzip , br", 2}, {"gzip;q=0", 1},
      {"x-gzip", 0}, {"Gzip", 0}, {"", 0},        {",,gzip", 1},     {"deflate, gzip;q=1.0, *;q=0.5", 1},
  };
  for (const TCase& test : cases) {
    EXPECT_EQ(AcceptedCodings(test.fValue, kCodings), test.fAccepted) << test.fValue;
  }
}

}  // namespace
}  // namespace http
