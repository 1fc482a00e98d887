// The listener through a real socket, in front of the real TORMServer:
// exact reply bytes for HTTP/1.0 and 1.1 clients, CORS, the root match and
// the answers the listener gives without calling the router.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rest/exceptions.h"
#include "support/test_store.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace wire {
namespace {

// Sits between the CORS lines, if any, and Content-Length in each expected reply below. The rows
// compare whole replies, so the place of these lines counts as much as their text.
constexpr std::string_view kSignature = "X-Powered-By: Velmarin 1.0 https://velmarin.invalid\r\nServer: Velmarin\r\n";
// Expected only where the request has an Origin and its target lies under the root. The rows for
// "/" and "/rooted/FaCeva" send an Origin too, yet expect none of these lines.
constexpr std::string_view kCors =
    "Access-Control-Allow-Methods: POST, PUT, GET, DELETE, LOCK, OPTIONS\r\n"
    "Access-Control-Max-Age: 1728000\r\n"
    "Access-Control-Expose-Headers: content-length,location,server-internalstate\r\n"
    "Access-Control-Allow-Origin: *\r\n";

// Appends the parts into a string of its own, so the result does not depend on the views passed
// in.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

// Computed from the reply itself, so a changed kFaCevaReply needs no edit here.
const std::string kFaCevaLength = "Content-Length: " + std::to_string(kFaCevaReply.size()) + "\r\n";
constexpr std::string_view kJsonType = "Content-Type: application/json; charset=UTF-8\r\n";
// Closes the head of replies on connections that stay open. The HTTP/1.0 and "Connection: close"
// rows expect neither line.
constexpr std::string_view kKeepAlive = "Accept-Encoding: gzip\r\nConnection: Keep-Alive\r\n";

// The tables on the engine of the run (support/test_store.h): the counter
// of the router's replies comes from them.
class ListenerTest : public ::testing::Test {
 protected:
  // The store has to be ready first, because its settings go into the server's constructor. That
  // is why fServer is an optional filled here.
  void SetUp() override {
    VELMARIN_NEED_TEST_STORE(fStore);
    fServer.emplace(TWireServerOptions{}, fStore.Settings());
  }
  // Declared before fServer, so it is destroyed after it and outlives the server that uses its
  // tables.
  testing_support::TTestStore fStore;
  std::optional<TWireServer> fServer;
};

// Whole replies, byte for byte, for one request on a fresh connection.
TEST_F(ListenerTest, RepliesByteForByte) {
  // fReply leaves out the Server-InternalState line, whose value is known only at run time. The
  // loop inserts it, which is why the array is not const.
  struct TCase {
    const char* fName;
    std::string fRequest;
    std::string fReply;
    bool fClosed;  // the server closes the connection after the reply
  } cases[] = {
      {"HTTP/1.1 keep-alive", Post("/root/FaCeva", kFaCevaRequest),
       Join({"HTTP/1.1 200 OK\r\n", kSignature, kFaCevaLength, kJsonType, kKeepAlive, "\r\n", kFaCevaReply}), false},
      {"HTTP/1.0", Post("/root/FaCeva", kFaCevaRequest, {}, "HTTP/1.0"),
       Join({"HTTP/1.0 200 OK\r\n", kSignature, kFaCevaLength, kJsonType, "\r\n", kFaCevaReply}), true},
      {"HTTP/1.1 Connection: close", Post("/root/FaCeva", kFaCevaRequest, "Connection: close\r\n"),
       Join({"HTTP/1.0 200 OK\r\n", kSignature, kFaCevaLength, kJsonType, "\r\n", kFaCevaReply}), true},
      {"root in another case", Post("/ROOT/FaCeva", kFaCevaRequest),
       Join({"HTTP/1.1 200 OK\r\n", kSignature, kFaCevaLength, kJsonType, kKeepAlive, "\r\n", kFaCevaReply}), false},
      {"POST with Origin", Post("/root/FaCeva", kFaCevaRequest, "Origin: http://other.example\r\n"),
       Join({"HTTP/1.1 200 OK\r\n", kCors, kSignature, kFaCevaLength, kJsonType, kKeepAlive, "\r\n", kFaCevaReply}),
       false},
      {"GET / is refused", "GET / HTTP/1.1\r\nHost: x\r\nOrigin: http://o\r\n\r\n",
       Join({"HTTP/1.1 400 Bad Request\r\n", kSignature, "Content-Length: 0\r\n", kKeepAlive, "\r\n"}), false},
      {"outside the root", "GET /rooted/FaCeva HTTP/1.1\r\nHost: x\r\nOrigin: http://o\r\n\r\n",
       Join({"HTTP/1.1 404 Not Found\r\n", kSignature, "Content-Length: 0\r\n", kKeepAlive, "\r\n"}), false},
      {"pre-flight with Origin",
       "OPTIONS /root/FaCeva HTTP/1.1\r\nHost: x\r\nOrigin: http://o\r\n"
       "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n",
       Join({"HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Headers: content-type\r\n", kCors, kSignature,
             "Content-Length: 0\r\n", kKeepAlive, "\r\n"}),
       false},
      {"pre-flight without Origin", "OPTIONS /anywhere HTTP/1.1\r\nHost: x\r\n\r\n",
       Join({"HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Headers: \r\n", kSignature, "Content-Length: 0\r\n",
             kKeepAlive, "\r\n"}),
       false},
  };
  // The TORMServer added its default rows: the counter is not 0.
  ASSERT_NE(fServer->Server().InternalState(), 0u);
  // Read once for the whole table, so no row may change the counter: the expected line of later
  // rows would be out of date.
  const std::string state = "Server-InternalState: " + std::to_string(fServer->Server().InternalState()) + "\r\n";
  for (TCase& test : cases) {
    SCOPED_TRACE(test.fName);
    // The offset just past the status line. For "HTTP/1.1 200 OK" the CR LF is found at 15, so the
    // counter goes in at 17, ahead of the CORS and signature lines.
    const size_t line_end = test.fReply.find("\r\n") + 2;
    // Both versions are tested because an HTTP/1.1 request with "Connection: close" is answered
    // with an HTTP/1.0 status line. The 204, 400 and 404 rows come from the listener alone and
    // carry no counter.
    if (test.fReply.starts_with("HTTP/1.1 200") || test.fReply.starts_with("HTTP/1.0 200")) {
      test.fReply.insert(line_end, state);  // replies that came from the router
    }
    TWireClient client(fServer->Port());
    ASSERT_TRUE(client.Send(test.fRequest));
    TReply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.fHead + reply.fBody, test.fReply);
    // An open connection has to be seen staying open, so such rows watch it for 300 ms, well below
    // the three-second idle time-out. Rows that close get up to 5 seconds to do so.
    EXPECT_EQ(client.WaitClosed(test.fClosed ? 5000 : 300), test.fClosed);
  }
}

TEST_F(ListenerTest, RouterErrorsKeepTheirJsonAndTheConnection) {
  TWireClient client(fServer->Port());
  // An unknown verb and a body FaCeva cannot read: both answered by the
  // router with its JSON error reply; the connection serves on.
  ASSERT_TRUE(client.Send("FOO /root/FaCeva HTTP/1.1\r\nHost: x\r\n\r\n"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 400);
  EXPECT_EQ(reply.fBody, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Unknown Verb FOO\"\r\n}");
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=UTF-8");

  // An empty body passes the listener and fails inside FaCeva, hence 500 where the unknown verb
  // got 400.
  ASSERT_TRUE(client.Send(Post("/root/FaCeva", "")));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 500);
  EXPECT_NE(reply.fBody.find("Invalid variant operation"), std::string::npos) << reply.fBody;

  // A good call on the same connection shows that neither error left stray bytes behind or closed
  // it.
  ASSERT_TRUE(client.Send(Post("/root/FaCeva", kFaCevaRequest)));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody, kFaCevaReply);
}

TEST_F(ListenerTest, HeadCarriesHeadersWithoutBody) {
  TWireClient client(fServer->Port());
  ASSERT_TRUE(client.Send("HEAD /root/NoSuchName HTTP/1.1\r\nHost: x\r\n\r\n"));
  TReply reply;
  // Content-Length announces a body that HEAD must not send, so the client is told to stop after
  // the head.
  ASSERT_TRUE(client.ReadReply(reply, /*head_only=*/true));
  EXPECT_EQ(reply.fStatus, 400);
  EXPECT_NE(reply.Header("Content-Length"), "0");
  // Nothing but the next reply may follow: a body here would be read as one.
  ASSERT_TRUE(client.Send(Post("/root/FaCeva", kFaCevaRequest)));
  ASSERT_TRUE(client.ReadReply(reply));
  // If the 400 had brought its JSON along, those bytes would stand here in front of the status
  // line.
  EXPECT_EQ(reply.fHead.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.fBody, kFaCevaReply);
}

TEST(ListenerShutdownTest, AnswersNotFoundOnceShuttingDown) {
  TWireServer server;
  // Shutdown() leaves the port open: the connection below is still accepted, but a request that
  // normally gets 200 now gets an empty 404.
  server.Listener().Shutdown();
  const TReply reply = Exchange(server.Port(), Post("/root/FaCeva", kFaCevaRequest));
  EXPECT_EQ(reply.fStatus, 404);
  EXPECT_EQ(reply.fBody, "");
}

TEST(ListenerCorsTest, EmptyOriginSettingSendsNoCorsLines) {
  TWireServerOptions options;
  options.fAllowOrigin = "";
  TWireServer server(options);
  const TReply reply = Exchange(server.Port(), Post("/root/FaCeva", kFaCevaRequest, "Origin: http://o\r\n"));
  // The request is served all the same. Without the header it is the browser that keeps the reply
  // from the calling page.
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Origin"));
}

TEST(ListenerCorsTest, OriginListAnswersWithTheMatchingOrigin) {
  TWireServerOptions options;
  options.fAllowOrigin = "http://a.example, http://b.example";
  TWireServer server(options);
  TReply reply = Exchange(server.Port(), Post("/root/FaCeva", kFaCevaRequest, "Origin: http://B.example\r\n"));
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "http://B.example");
  // An origin outside the list gets no header at all, not one of the listed origins.
  reply = Exchange(server.Port(), Post("/root/FaCeva", kFaCevaRequest, "Origin: http://c.example\r\n"));
  EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Origin"));
}

TEST(ListenerBindTest, TakenPortFailsWithTheBindMessage) {
  // Has to stay alive to the end of the test, as it holds the port the second listener tries to
  // bind.
  TWireServer first;
  rest::TRestServer second_server("TSecond", "root", {});
  try {
    // The constructor itself binds, so the error is thrown here without any call to Start().
    rest::TRestHttpServer second(first.Port(), second_server);
    FAIL() << "bound twice";
  } catch (const rest::TNamedException& error) {
    // The whole text is compared, including 98, the Linux number of EADDRINUSE, so this
    // expectation is tied to that platform.
    EXPECT_EQ(std::string(error.what()), "OpenBind(0.0.0.0:" + std::to_string(first.Port()) +
                                             ",bind) failed: Another process may be currently listening to this port! "
                                             "[98 EADDRINUSE \"Address already in use\"]");
  }
}

}  // namespace
}  // namespace wire
