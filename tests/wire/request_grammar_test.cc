// The request grammar over a real socket, as a proxy in front of the
// server would test it: raw bytes in, the statuses answered out, and after
// a refusal nothing more is ever answered and the connection closes. Each
// row is one rule; the first ones are requests that a lenient parser framed
// differently from a strict proxy (request smuggling).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/gzip.h"
#include "support/wire_client.h"
#include "transport/socket_server.h"

namespace wire {
namespace {

using namespace std::string_literals;
using transport::THttpServerRequest;

// Runs the transport's socket server with a plain handler, without listener or router. A refusal
// in the table therefore comes from the request parser, since the handler only ever returns 200.
class RequestGrammarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport::TSocketServerOptions options;
    // Port 0 lets the system pick a free port; the test asks Port() for it afterwards.
    options.fPort = 0;
    options.fWorkerThreads = 2;
    // The bodies in the table stay far below this limit, so a row fails or passes on its grammar
    // and not on its size.
    options.fMaxBody = 1000;
    fServer = std::make_unique<transport::THttpSocketServer>(options);
    ASSERT_TRUE(fServer->Open().IsOk());
    // Echoes the target and the body, so that a row sees what was framed.
    fServer->SetRequestHandler([](THttpServerRequest& request) {
      // The colon separates target from body: a chunked "abc" sent to /a gives "/a:abc", and a GET
      // of /b without a body gives "/b:". Bytes framed into the wrong request would show up here.
      request.OutContent = request.URL + ":" + request.InContent;
      return 200;
    });
    fServer->RegisterCompress({"gzip", &http::GzipCompress, &http::GzipDecompress, 1024});
    // Started last, once the handler and the compression are in place, so no request can arrive
    // before them.
    ASSERT_TRUE(fServer->Start().IsOk());
  }

  std::unique_ptr<transport::THttpSocketServer> fServer;
};

// A fault followed by a request that must never be answered.
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";

TEST_F(RequestGrammarTest, EachRuleAnswersOnceAndNothingAfterAFault) {
  // Some rows depend on exact bytes. The NUL row needs its s suffix, as a plain literal would end
  // at the NUL when made into a string. In the overflow row the size has 17 hex digits, 2^64 + 1;
  // a 64-bit counter that wrapped would read it as 1, which fits the single "x" that follows, so
  // only an overflow check refuses it.
  struct TCase {
    const char* fRule;
    std::string fBytes;
    // A refused row lists one status, although kSmuggled follows it as a well-formed request: were
    // it framed, a second entry "200 /smuggled:" would appear. Accepted rows list one entry for
    // each request, and their last request asks for "Connection: close", because the loop below
    // waits for the server to close.
    std::vector<std::string> fAnswers;  // "status" or "status body"
  } cases[] = {
      // What a lenient parser got wrong.
      {"blank before the colon", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length : 5\r\n\r\n" + kSmuggled, {"400"}},
      {"blank before the colon of Transfer-Encoding",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"NUL in a field name", "GET /a HTTP/1.1\r\nHost: h\r\nX\0Y: 1\r\n\r\n"s + kSmuggled, {"400"}},
      {"bare CR in a field value", "GET /a HTTP/1.1\r\nHost: h\r\nX: 1\r2\r\n\r\n" + kSmuggled, {"400"}},
      {"bare CR between field lines",
       "GET /a HTTP/1.1\r\nHost: h\r\nX: 1\rContent-Length: 3\r\n\r\nabc" + kSmuggled,
       {"400"}},
      {"obs-fold after Transfer-Encoding",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n folded\r\n\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"chunk extension without a name",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2;\r\nab\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"blank after the chunk size",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\na \r\n0123456789\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"bare CR in a chunk extension",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1;a=\"\r\"\r\nx\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"request line without a version", "GET /a\r\n\r\n" + kSmuggled, {"400"}},
      {"method holding a colon", "GE:T /a HTTP/1.1\r\nHost: h\r\n\r\n" + kSmuggled, {"400"}},
      {"transfer coding other than chunked",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: deflate, chunked\r\n\r\n0\r\n\r\n" + kSmuggled,
       {"501"}},
      {"lone-LF head with CR LF chunk lines",
       "POST /a HTTP/1.1\nHost: h\nTransfer-Encoding: chunked\n\n3\r\nabc\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"lone LF inside a CR LF head",
       "POST /a HTTP/1.1\r\nHost: h\r\nX: 1\nContent-Length: 3\r\n\r\nabc" + kSmuggled,
       {"400"}},
      // The rest of the grammar.
      {"unknown HTTP version", "GET /a HTTP/2.0\r\n\r\n" + kSmuggled, {"505"}},
      {"version in lower case", "GET /a http/1.1\r\n\r\n" + kSmuggled, {"400"}},
      {"two blanks in the request line", "GET  /a HTTP/1.1\r\nHost: h\r\n\r\n" + kSmuggled, {"400"}},
      {"asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n" + kSmuggled, {"400"}},
      {"control byte in the target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n" + kSmuggled, {"400"}},
      {"field line without a colon", "GET /a HTTP/1.1\r\nHost: h\r\nNo colon\r\n\r\n" + kSmuggled, {"400"}},
      {"DEL in a field value", "GET /a HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n" + kSmuggled, {"400"}},
      {"Transfer-Encoding on HTTP/1.0",
       "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"chunked twice",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + kSmuggled,
       {"400"}},
      {"chunk size overflow",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000001\r\nx\r\n" + kSmuggled,
       {"400"}},
      {"invalid trailer field",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nBad trailer\r\n\r\n" +
           kSmuggled,
       {"400"}},
      // Accepted forms: each request is answered, in order.
      {"lone LF throughout",
       "POST /a HTTP/1.1\nHost: h\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\nGET /b HTTP/1.1\nHost: h\nConnection: "
       "close\n\n",
       {"200 /a:abc", "200 /b:"}},
      {"extensions and trailer",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=1;y=\"q;\\\"\"\r\nabc\r\n0\r\nT: v\r\n\r\n"
       "GET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       {"200 /a:abc", "200 /b:"}},
      {"absolute form and leading empty line",
       "\r\nGET http://example.test/root/x?y=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       {"200 /root/x?y=1:"}},
      {"absolute form with an empty path",
       "GET http://example.test?x=1 HTTP/1.1\r\nHost: h\r\n\r\nGET http://example.test:1234?x=1&y HTTP/1.1\r\n"
       "Host: h\r\n\r\nGET http://example.test:1234 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       {"200 /?x=1:", "200 /?x=1&y:", "200 /:"}},
      {"absolute form with a fragment", "GET http://example.test#f HTTP/1.1\r\nHost: h\r\n\r\n" + kSmuggled, {"400"}},
      {"asterisk for OPTIONS",
       "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       {"200 *:", "200 /b:"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fRule);
    // A new connection for each row, since every row ends with the server closing it.
    TWireClient client(fServer->Port());
    client.Send(test.fBytes);  // the server may close before it took everything
    // Waiting for the close before reading means that all the answers have been sent by the time
    // they are counted. A connection left open after a fault fails here, and ASSERT then ends the
    // whole test, skipping the rows that remain.
    ASSERT_TRUE(client.WaitClosed(5000));
    std::vector<std::string> answers;
    TReply reply;
    // Reads until no further complete reply is found. The connection is already closed, so 100 ms
    // is enough and nothing can arrive later.
    while (client.ReadReply(reply, false, 100)) {
      // Only a 200 adds its body, the handler's echo. For a refusal the status alone is the rule,
      // so the wording of error bodies can change without touching the table.
      answers.push_back(std::to_string(reply.fStatus) + (reply.fStatus == 200 ? " " + reply.fBody : ""));
    }
    // Comparing the whole lists checks number, order and content together, so an extra answer
    // after a fault fails just as a missing one does.
    EXPECT_EQ(answers, test.fAnswers);
  }
}

}  // namespace
}  // namespace wire
