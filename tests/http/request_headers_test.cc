// The header fields a parsed head hands on: split where the parser split
// them, found by name as the text block would give them, and the text
// built from them byte for byte as the lines arrived plus the client's
// address.
#include "http/request_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_head.h"

namespace http {
namespace {

TRequestHeaders Parsed(const std::string& bytes, std::string_view remote_ip) {
  THttpRequestHead head;
  std::vector<THeaderField> fields;
  size_t scan = 0;
  int status = 0;
  EXPECT_EQ(ParseRequestHead(bytes, scan, {}, 1000, head, status, &fields), TParseState::kComplete) << bytes;
  TRequestHeaders headers;
  headers.Assign(head, fields, remote_ip);
  return headers;
}

TEST(RequestHeadersTest, FieldsLookupsAndTextMatchTheLinesAsReceived) {
  // The same head with both line ends: the text always has CR LF.
  for (const std::string line_end : {"\r\n", "\n"}) {
    SCOPED_TRACE(line_end.size());
    const std::string bytes = "POST /root/x HTTP/1.1" + line_end + "Host: h" + line_end +
                              "content-type:  text/plain \t" + line_end + "X-Empty:" + line_end + "Origin: a" +
                              line_end + "origin: b" + line_end + line_end;
    const TRequestHeaders headers = Parsed(bytes, "10.0.0.7");
    ASSERT_EQ(headers.FieldCount(), 5u);
    EXPECT_EQ(headers.Name(1), "content-type");
    EXPECT_EQ(headers.Value(1), "text/plain");
    EXPECT_EQ(headers.Value(2), "");
    EXPECT_EQ(headers.Find("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(headers.Find("Origin"), "a");  // the first of two
    EXPECT_EQ(headers.Find("Missing"), "");
    EXPECT_EQ(headers.RemoteIP(), "10.0.0.7");
    EXPECT_EQ(headers.Find("RemoteIP"), "10.0.0.7");
    EXPECT_EQ(
        headers.Text(),
        "Host: h\r\ncontent-type:  text/plain \t\r\nX-Empty:\r\nOrigin: a\r\norigin: b\r\nRemoteIP: 10.0.0.7\r\n");
  }
}

TEST(RequestHeadersTest, AClientsRemoteIPLineIsNotTakenForTheAddress) {
  const TRequestHeaders parsed = Parsed("GET / HTTP/1.1\r\nHost: h\r\nRemoteIP: 1.2.3.4\r\n\r\n", "10.0.0.7");
  TRequestHeaders given;
  given = parsed.Text();
  for (const TRequestHeaders* headers : std::vector<const TRequestHeaders*>{&parsed, &given}) {
    EXPECT_EQ(headers->RemoteIP(), "10.0.0.7");
    EXPECT_EQ(headers->Find("remoteip"), "1.2.3.4");
  }
  EXPECT_EQ(given.Text(), parsed.Text());
}

}  // namespace
}  // namespace http
