// SendSMS_Orange holds no transport worker either: while a slow SOAP gateway
// keeps 100 calls (each two exchanges) waiting, the rest of the service
// answers, and every caller then gets its own envelope.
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

// The same request serves both tests, which differ only in what the mock gateway answers.
constexpr std::string_view kOrangeRequest =
    R"({"UserName":"u","Sender":"s","Telefon":"0722000111","AuthKey":"k","Mesaj":"Salut"})";
constexpr std::string_view kOkEnvelope = R"({"result":"ok","erori":[]})";

// All calls are sent before any reply is read, so they wait on the gateway together. Only then are
// the other methods tried, and the envelopes are collected last.
TEST(SoapGatewayCallsTest, ASlowSoapGatewayHoldsNoWorker) {
  TMockGateway mock;
  ASSERT_TRUE(mock.Started());
  // Both calls of a request get this answer, each after the delay.
  ASSERT_TRUE(mock.AnswerAll(
      R"({"delay_ms":3000,"headers":[["Content-Type","text/xml"]],"body":"<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body><r><return>true</return></r></E:Body></E:Envelope>"})"));
  // Declared before the server and therefore destroyed after it, so the data folder's owner
  // outlives its user.
  testing_support::TTempFolder folder("velmarin-soap-calls");
  server::TORMServerOptions options;
  options.fSoapGateway.fUrl = mock.Url("/wsi/service.php");
  options.fSoapGateway.fCaFile = mock.CaFile();
  server::TORMServer orm(folder.File("data"), "root", options);
  // Port 0 lets the system choose a free port, which the clients then ask the listener for.
  rest::TRestHttpServer listener(0, orm, transport::kWorkerThreads, http::kDefaultMaxBody, 512);
  listener.Start();

  constexpr size_t kInFlight = 100;  // far more than the 32 workers
  // Keeps every connection open until its reply is read at the end.
  std::vector<std::unique_ptr<TWireClient>> clients;
  for (size_t i = 0; i < kInFlight; ++i) {
    clients.push_back(std::make_unique<TWireClient>(listener.Port()));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_TRUE(clients.back()->Send(Post("/root/SendSMS_Orange", kOrangeRequest)));
  }
  // Waits at most 200 times 50 ms, or 10 seconds, and stops as soon as the mock has counted 100
  // requests.
  for (int wait = 0; wait < 200 && mock.Requests().size() < kInFlight; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(mock.Requests().size(), kInFlight);

  // The rest of the service answers meanwhile.
  TReply reply = Exchange(listener.Port(), Post("/root/FaCeva", kFaCevaRequest));
  EXPECT_EQ(reply.fBody, kFaCevaReply);
  reply = Exchange(listener.Port(), "GET /root/Timestamp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(reply.fStatus, 200);

  // Counting the good replies instead of asserting each one lets the loop read all the clients
  // even when one fails. The 60 second limit leaves ample room for two exchanges of 3 seconds
  // each.
  size_t right = 0;
  for (auto& client : clients) {
    if (client->ReadReply(reply, false, 60000) && reply.fStatus == 200 && reply.fBody == kOkEnvelope) ++right;
  }
  EXPECT_EQ(right, kInFlight);
  // Exactly two exchanges for each call, 200 in all: a repeated or a skipped one would change the
  // total.
  EXPECT_EQ(mock.Requests().size(), 2 * kInFlight);
}

// Runs two calls against scripted answers, in which the first answer goes to the send and the
// second to closeSession. Only the first differs between the calls, so it alone decides between
// 200 and 500.
TEST(SoapGatewayCallsTest, ASentSmsIsAnsweredOkOverTheWireWhenCloseSessionFails) {
  TMockGateway mock;
  ASSERT_TRUE(mock.Started());
  testing_support::TTempFolder folder("velmarin-soap-close");
  server::TORMServerOptions options;
  options.fSoapGateway.fUrl = mock.Url("/wsi/service.php");
  options.fSoapGateway.fCaFile = mock.CaFile();
  server::TORMServer orm(folder.File("data"), "root", options);
  rest::TRestHttpServer listener(0, orm);
  listener.Start();
  const std::string sent =
      R"({"headers":[["Content-Type","text/xml"]],"body":"<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body><r><return>id-1</return></r></E:Body></E:Envelope>"})";
  // A SOAP fault in a well-formed envelope, unlike the plain 503 below, which is no envelope at
  // all.
  const std::string refused =
      R"({"headers":[["Content-Type","text/xml"]],"body":"<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body><E:Fault><faultstring>F</faultstring></E:Fault></E:Body></E:Envelope>"})";
  const std::string gone = R"({"status":503,"headers":[["Content-Type","text/html"]],"body":"down"})";
  // The send went out: ok, whatever closeSession answers. It did not:
  // closeSession's failure is the answer, as before.
  ASSERT_TRUE(mock.Script("{\"sequence\":[" + sent + "," + gone + "]}"));
  TReply reply = Exchange(listener.Port(), Post("/root/SendSMS_Orange", kOrangeRequest));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.fBody, kOkEnvelope);
  // The new script replaces the answers but not the mock's record of requests, which runs on
  // through both calls.
  ASSERT_TRUE(mock.Script("{\"sequence\":[" + refused + "," + gone + "]}"));
  reply = Exchange(listener.Port(), Post("/root/SendSMS_Orange", kOrangeRequest));
  EXPECT_EQ(reply.fStatus, 500);
  EXPECT_NE(reply.fBody.find("ESoapCallError"), std::string::npos) << reply.fBody;
  // Two calls of two exchanges each, so closeSession is attempted even after the send was refused.
  EXPECT_EQ(mock.Requests().size(), 4u);
}

}  // namespace
}  // namespace wire
