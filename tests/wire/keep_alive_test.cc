// Connection handling through a real socket: keep-alive, pipelining,
// chunked and read-to-the-end bodies, idle time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "support/wire_client.h"
#include "support/wire_server.h"

namespace wire {
namespace {

class KeepAliveTest : public ::testing::Test {
 protected:
  TWireServer fServer;
};

TEST_F(KeepAliveTest, PipelinedRequestsAreAnsweredInOrder) {
  TWireClient client(fServer.Port());
  // Three requests in one write: a 404, a FaCeva, a pre-flight; then a
  // request split across writes.
  std::string batch = "GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n";
  batch += Post("/root/FaCeva", kFaCevaRequest);
  batch += "OPTIONS /root/FaCeva HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(client.Send(batch));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 404);
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.fBody, kFaCevaReply);
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 204);

  const std::string request = Post("/root/FaCeva", kFaCevaRequest);
  for (size_t i = 0; i < request.size(); i += 7) {
    ASSERT_TRUE(client.Send(request.substr(i, 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody, kFaCevaReply);
  EXPECT_FALSE(client.WaitClosed(200));
}

TEST_F(KeepAliveTest, ChunkedBodyReachesTheService) {
  TWireClient client(fServer.Port());
  const std::string_view body = kFaCevaRequest;
  std::string request = "POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  request += "10;name=value\r\n" + std::string(body.substr(0, 16)) + "\r\n";
  char size[16];
  std::snprintf(size, sizeof(size), "%zx", body.size() - 16);
  request += std::string(size) + "\r\n" + std::string(body.substr(16)) + "\r\n0\r\nTrailer: x\r\n\r\n";
  // Sent in two halves, the cut falling inside a chunk.
  ASSERT_TRUE(client.Send(request.substr(0, 40)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(client.Send(request.substr(40)));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.fBody, kFaCevaReply);
  // The connection goes on after a chunked body.
  ASSERT_TRUE(client.Send(Post("/root/FaCeva", kFaCevaRequest)));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody, kFaCevaReply);
}

TEST_F(KeepAliveTest, HttpTenBodyWithoutLengthRunsToTheEnd) {
  // Neither Content-Length nor chunked from a client that is not keep-alive:
  // the body is everything up to the end of its sending side.
  TWireClient client(fServer.Port());
  ASSERT_TRUE(client.Send("POST /root/FaCeva HTTP/1.0\r\n\r\n{\"TipDocument\":\"F\",\n\"Documente\":"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(client.Send("[{\"Items\":[[]]}]}\n"));
  client.ShutdownWrite();
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fHead.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.fBody, kFaCevaReply);
  EXPECT_TRUE(client.WaitClosed(2000));
}

TEST_F(KeepAliveTest, BodilessMethodsOfAClosingClientAreAnsweredAtOnce) {
  // No length, not keep-alive, and a method without content: answered
  // without waiting for the client to close its side.
  for (const char* request : {"OPTIONS /root/Timestamp HTTP/1.0\r\n\r\n", "HEAD /root/Timestamp HTTP/1.0\r\n\r\n",
                              "DELETE /root/QXV/99 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}) {
    SCOPED_TRACE(request);
    TWireClient client(fServer.Port());
    ASSERT_TRUE(client.Send(request));
    TReply reply;
    const bool head_only = std::string_view(request).starts_with("HEAD");
    ASSERT_TRUE(client.ReadReply(reply, head_only, 3000));
    EXPECT_EQ(reply.fHead.substr(0, 9), "HTTP/1.0 ");
    EXPECT_TRUE(client.WaitClosed(2000));
  }
}

TEST_F(KeepAliveTest, KeepAliveClientWithoutLengthHasAnEmptyBody) {
  TWireClient client(fServer.Port());
  ASSERT_TRUE(client.Send("POST /root/FaCeva HTTP/1.1\r\nHost: x\r\n\r\n"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 500);  // FaCeva fails on an empty body
  EXPECT_NE(reply.fBody.find("Invalid variant operation"), std::string::npos);
}

TEST_F(KeepAliveTest, IdleConnectionIsClosedAfterThreeSeconds) {
  TWireClient client(fServer.Port());
  ASSERT_TRUE(client.Send(Post("/root/FaCeva", kFaCevaRequest)));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.WaitClosed(2500));
  EXPECT_TRUE(client.WaitClosed(2000));
  const auto idle = std::chrono::steady_clock::now() - start;
  EXPECT_GE(idle, std::chrono::milliseconds(2900));
}

}  // namespace
}  // namespace wire
