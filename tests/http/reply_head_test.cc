// Reply framing and the error page, byte for byte.
#include "http/reply_head.h"

#include <gtest/gtest.h>

#include "http/content_coding.h"
#include "http/error_page.h"

namespace http {
namespace {

// Custom headers come before the identity lines, and the identity's extra line follows the content
// type.
TEST(ReplyHeadTest, FramesEachLineInItsPlace) {
  const TServerIdentity identity{"Sig 1.0", "Srv", "Accept-Encoding: gzip"};
  TReplyHead reply;
  reply.fStatus = 201;
  reply.fReason = "Created";
  // An empty line here would end the head early and leave X-A in the body. The expected text has
  // it dropped, and adds the CR LF that X-A lacks.
  reply.fCustomHeaders = "Location: /x\r\n\r\nX-A: 1";
  reply.fContentType = "text/plain";
  reply.fContentEncoding = "gzip";
  reply.fContentLength = 12;
  reply.fKeepAlive = true;
  // Text already in the buffer must survive, since the head is appended.
  std::string out = "kept|";
  AppendReplyHead(reply, identity, out);
  EXPECT_EQ(out,
            "kept|HTTP/1.1 201 Created\r\nLocation: /x\r\nX-A: 1\r\nX-Powered-By: Sig 1.0\r\nServer: Srv\r\n"
            "Content-Encoding: gzip\r\nContent-Length: 12\r\nContent-Type: text/plain\r\n"
            "Accept-Encoding: gzip\r\nConnection: Keep-Alive\r\n\r\n");

  out.clear();
  // Without keep-alive the status line says HTTP/1.0 and no Connection line follows. A zero length
  // is still written.
  AppendReplyHead({404, "Not Found", {}, {}, {}, 0, false}, identity, out);
  EXPECT_EQ(out, "HTTP/1.0 404 Not Found\r\nX-Powered-By: Sig 1.0\r\nServer: Srv\r\nContent-Length: 0\r\n\r\n");
}

TEST(ReplyHeadTest, ContentEncodingLineAndCompressibleTypes) {
  EXPECT_TRUE(HasContentEncodingLine("X: 1\r\ncontent-encoding: br"));
  EXPECT_FALSE(HasContentEncodingLine("X-Content-Encoding: br"));
  for (const char* type : {"text/html", "TEXT/plain", "image/svg+xml", "image/x-icon",
                           "application/json; charset=UTF-8", "application/xml", "application/javascript"}) {
    EXPECT_TRUE(IsCompressibleContentType(type)) << type;
  }
  // The prefix counts only at the start: video/text/x contains text/ and is still refused.
  for (const char* type : {"", "image/png", "application/octet-stream", "video/text/x"}) {
    EXPECT_FALSE(IsCompressibleContentType(type)) << type;
  }
}

// Angle brackets, quotes and ampersands from an exception must reach the page as entities, not as
// markup.
TEST(ErrorPageTest, EscapesClassAndMessage) {
  EXPECT_EQ(ExceptionErrorPage(500, "Internal Server Error", "E<x>", "a\"b&c", "Velmarin"),
            "<body style=\"font-family:verdana\">\n<h1>THttpServer Server Error 500</h1><hr><p>HTTP 500 "
            "Internal Server Error<p>E&lt;x&gt;: a&quot;b&amp;c<p><small>Velmarin");
}

}  // namespace
}  // namespace http
