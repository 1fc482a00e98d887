// Gateway calls hold no transport worker: with the gateway slow, the rest of
// the service still answers; past the bound of calls in flight the caller
// gets 503 with Retry-After; every waiting caller gets its own envelope.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "rest/listener.h"
#include "server/orm_server.h"
#include "support/mock_gateway.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace wire {
namespace {

using testing_support::TMockGateway;

constexpr std::string_view kSmsRequest = R"({"Telefon":"0722000111","AuthKey":"k","Mesaj":"Salut"})";
constexpr std::string_view kOkEnvelope = R"({"result":"ok","erori":[]})";

// The real TORMServer sending to `mock`, behind a listener with the
// production worker count and `gateway_calls` calls in flight at most.
class TGatewayServer {
 public:
  TGatewayServer(const TMockGateway& mock, size_t gateway_calls) {
    server::TORMServerOptions options;
    options.fAdvertGateway.fHost = mock.HostPort();
    options.fAdvertGateway.fCaFile = mock.CaFile();
    fServer = std::make_unique<server::TORMServer>(fFolder.File("data"), "root", options);
    fListener = std::make_unique<rest::TRestHttpServer>(0, *fServer, transport::kWorkerThreads, http::kDefaultMaxBody,
                                                        gateway_calls);
    fListener->SetAccessControlAllowOrigin("*");
    fListener->Start();
  }
  ~TGatewayServer() { fListener.reset(); }
  uint16_t Port() const { return fListener->Port(); }

 private:
  testing_support::TTempFolder fFolder{"velmarin-gateway-calls"};
  std::unique_ptr<server::TORMServer> fServer;
  std::unique_ptr<rest::TRestHttpServer> fListener;
};

// Opens `count` connections and sends one SMS request on each.
std::vector<std::unique_ptr<TWireClient>> SendSms(uint16_t port, size_t count) {
  std::vector<std::unique_ptr<TWireClient>> clients;
  for (size_t i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<TWireClient>(port));
    EXPECT_TRUE(clients.back()->Connected());
    EXPECT_TRUE(clients.back()->Send(Post("/root/SendSMS_Advert", kSmsRequest)));
  }
  return clients;
}

// The rest of the service answers now, while gateway calls wait: FaCeva, a
// table read, and a table write.
void ExpectServiceAnswers(uint16_t port) {
  TWireClient client(port);
  ASSERT_TRUE(client.Connected());
  TReply reply;
  ASSERT_TRUE(client.Send(Post("/root/FaCeva", kFaCevaRequest)));
  ASSERT_TRUE(client.ReadReply(reply, false, 5000));
  EXPECT_EQ(reply.fBody, kFaCevaReply);
  ASSERT_TRUE(client.Send(Post("/root/QXV", R"({"Ident":"a"})")));
  ASSERT_TRUE(client.ReadReply(reply, false, 5000));
  EXPECT_EQ(reply.fStatus, 201);
  ASSERT_TRUE(client.Send("GET /root/QXV/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(client.ReadReply(reply, false, 5000));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_NE(reply.fBody.find("\"Ident\":\"a\""), std::string::npos) << reply.fBody;
}

TEST(GatewayCallsTest, ASlowGatewayHoldsNoWorker) {
  TMockGateway mock;
  ASSERT_TRUE(mock.Started());
  ASSERT_TRUE(mock.AnswerAll(R"({"delay_ms":10000,"body":"{\"successMessage\":\"ok\"}"})"));
  TGatewayServer server(mock, 512);

  constexpr size_t kInFlight = 300;  // far more than the 32 workers
  auto clients = SendSms(server.Port(), kInFlight);
  // Every call has reached the gateway, which has not answered yet.
  for (int wait = 0; wait < 200 && mock.Requests().size() < kInFlight; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(mock.Requests().size(), kInFlight);
  ExpectServiceAnswers(server.Port());

  size_t right = 0;
  for (auto& client : clients) {
    TReply reply;
    if (client->ReadReply(reply, false, 30000) && reply.fStatus == 200 && reply.fBody == kOkEnvelope) ++right;
  }
  EXPECT_EQ(right, kInFlight);
}

TEST(GatewayCallsTest, PastTheBoundCallersGet503WithRetryAfter) {
  TMockGateway mock;
  ASSERT_TRUE(mock.Started());
  ASSERT_TRUE(mock.AnswerAll(R"({"hang":true})"));
  TGatewayServer server(mock, 2);

  auto waiting = SendSms(server.Port(), 2);
  for (int wait = 0; wait < 200 && mock.Requests().size() < 2; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(mock.Requests().size(), 2u);

  TReply refused = Exchange(server.Port(), Post("/root/sendsms_advert", kSmsRequest, "Origin: http://app\r\n"));
  EXPECT_EQ(refused.fStatus, 503);
  EXPECT_EQ(refused.Header("Retry-After"), "5");
  EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(refused.fBody,
            "{\r\n\"errorCode\":503,\r\n\"errorText\":\"Too many gateway calls in progress, retry later\"\r\n}");
  EXPECT_EQ(mock.Requests().size(), 2u);
  ExpectServiceAnswers(server.Port());

  // One caller leaves before its gateway call ends; the other gets its
  // envelope once the gateway gives up on the call.
  waiting[0].reset();
  mock.ReleaseHanging();
  TReply reply;
  ASSERT_TRUE(waiting[1]->ReadReply(reply, false, 30000));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_TRUE(reply.fBody.starts_with(R"({"result":"error","erori":["REST request failed: )")) << reply.fBody;

  // The places come back as the two calls end.
  ASSERT_TRUE(mock.AnswerAll(R"({"body":"{\"successMessage\":\"ok\"}"})"));
  for (int attempt = 0; attempt < 50; ++attempt) {
    reply = Exchange(server.Port(), Post("/root/SendSMS_Advert", kSmsRequest));
    if (reply.fStatus != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reply.fBody, kOkEnvelope);
}

}  // namespace
}  // namespace wire
