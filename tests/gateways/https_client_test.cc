// The libcurl client against the local HTTPS mock gateway: what goes out on
// the wire, what comes back, and how each kind of failure is reported.
#include <gtest/gtest.h>

#include <chrono>

#include "gateways/curl_https_client.h"
#include "support/mock_gateway.h"

namespace gateways {
namespace {

using testing_support::TMockGateway;
using testing_support::TMockGatewayOptions;

// Each test gets a fixture of its own, and with it a fresh mock gateway with no script or recorded
// requests from another test.
class HttpsClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
  // gateway that did not start.
  void SetUp() override { ASSERT_TRUE(fMock.Started()); }

  // The two header lines are part of what the tests expect: their names, in this order, are looked
  // for on the wire.
  THttpsRequest Post(std::string_view path, std::string body) {
    THttpsRequest request;
    request.fUrl = fMock.Url(path);
    request.fHeaderLines = {"Content-Type: application/json", "X-Trace: 1"};
    request.fBody = std::move(body);
    return request;
  }
  // The client trusts the mock's own CA file, without which its certificate would be refused. Each
  // call makes a separate client, with its own connection and cookies.
  TCurlHttpsClient NewClient() { return TCurlHttpsClient({fMock.CaFile()}); }

  TMockGateway fMock;
};

TEST_F(HttpsClientTest, SendsTheRequestAsGivenAndReadsTheWholeAnswer) {
  ASSERT_TRUE(fMock.AnswerAll(R"({"status":503,"reason":"Busy Right Now",
      "headers":[["Content-Type","text/plain; charset=ISO-8859-2"],["X-One","a"]],"body":"later"})"));
  TCurlHttpsClient client = NewClient();
  THttpsResponse response;
  // The length is given because the body holds zero bytes. The literal has 13 characters, and the
  // 14th byte is its own terminator. A length measured up to the first zero would send only 11
  // bytes.
  const std::string body("{\"a\":\"\xC8\x9B\"}\n\0z", 14);
  // A 503 is still a completed exchange: Execute succeeds, and the caller has to look at
  // fStatusCode to see that the gateway refused.
  ASSERT_TRUE(client.Execute(Post("/api/sms?x=1", body), response).IsOk());

  EXPECT_EQ(response.fStatusCode, 503);
  EXPECT_EQ(response.fVersion, THttpVersion::kHttp11);
  EXPECT_EQ(response.fReasonPhrase, "Busy Right Now");
  EXPECT_EQ(response.fStatusLine, "HTTP/1.1 503 Busy Right Now");
  EXPECT_EQ(response.fContentType, "text/plain; charset=ISO-8859-2");
  EXPECT_EQ(response.fBody, "later");
  // The lines come without the status line and without line ends, in the order received. The
  // script gives the first two; the length of "later" accounts for the 5.
  const std::vector<std::string> expected_headers = {"Content-Type: text/plain; charset=ISO-8859-2", "X-One: a",
                                                     "Content-Length: 5"};
  EXPECT_EQ(response.fHeaderLines, expected_headers);

  const auto requests = fMock.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.fMethod, "POST");
  EXPECT_EQ(sent.fPath, "/api/sms?x=1");
  EXPECT_EQ(sent.fBody, body);
  std::vector<std::string> names;
  for (const auto& header : sent.fHeaders) names.push_back(header.first);
  // Exactly what the caller gave, plus Host and the body's length: no
  // Accept-Encoding, no Expect, no User-Agent of the library's own.
  const std::vector<std::string> expected_names = {"Host", "Content-Type", "X-Trace", "Content-Length"};
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(sent.Header("Host"), fMock.HostPort());
  EXPECT_EQ(sent.Header("Content-Length"), "14");
}

TEST_F(HttpsClientTest, ConsecutiveCallsOnOneClientShareTheConnectionAndItsCookies) {
  // The first request takes the answer from the sequence, with its cookie; the later ones get the
  // default, which sets none.
  ASSERT_TRUE(fMock.Script(R"({"sequence":[{"headers":[["Set-Cookie","session=s1; Path=/"]],"body":"one"}],
      "default":{"body":"again"}})"));
  TCurlHttpsClient client = NewClient();
  THttpsResponse first, second, other;
  ASSERT_TRUE(client.Execute(Post("/a", "1"), first).IsOk());
  ASSERT_TRUE(client.Execute(Post("/b", "2"), second).IsOk());
  // The first client is still in scope here, so the second one has to open its own connection
  // instead of being handed a freed port.
  TCurlHttpsClient fresh = NewClient();
  ASSERT_TRUE(fresh.Execute(Post("/c", "3"), other).IsOk());
  EXPECT_EQ(first.fBody, "one");
  EXPECT_EQ(second.fBody, "again");

  const auto requests = fMock.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The same client port on both requests means that they travelled over one TCP connection.
  EXPECT_EQ(requests[0].fClientPort, requests[1].fClientPort);
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].Header("Cookie"), "session=s1");
  // A cookie never outlives the client object that received it.
  EXPECT_NE(requests[2].fClientPort, requests[0].fClientPort);
  EXPECT_FALSE(requests[2].HasHeader("Cookie"));
}

TEST_F(HttpsClientTest, FollowsRedirectsAndReportsTheFinalAnswer) {
  // A 307 tells the client to repeat the method and the body at the new place, so the mock must
  // see the payload twice, once on each path.
  ASSERT_TRUE(fMock.Script(R"({"paths":{"/api/sms":{"redirect":"/moved","status":307},
      "/moved":{"status":201,"reason":"Made","headers":[["Content-Type","application/json"]],"body":"{}"}}})"));
  TCurlHttpsClient client = NewClient();
  THttpsResponse response;
  ASSERT_TRUE(client.Execute(Post("/api/sms", "payload"), response).IsOk());
  EXPECT_EQ(response.fStatusLine, "HTTP/1.1 201 Made");
  EXPECT_EQ(response.fContentType, "application/json");
  EXPECT_EQ(response.fHeaderLines.size(), 2u);  // the redirect's lines are gone
  const auto requests = fMock.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].fPath, "/moved");
  EXPECT_EQ(requests[1].fBody, "payload");  // 307 repeats the POST
}

// Each failure of the exchange is a status whose message is the transport's
// own description, and the call ends within its time-outs.
TEST_F(HttpsClientTest, FailuresOfTheExchangeAreStatusValuesWithTheTransportsText) {
  TMockGateway untrusted(TMockGatewayOptions{.fUntrustedCertificate = true});
  ASSERT_TRUE(untrusted.Started());
  TMockGateway closed;
  ASSERT_TRUE(closed.Started());
  // The URL is taken while the mock still runs, then the mock is closed, which leaves a port that
  // nothing listens on.
  const std::string closed_url = closed.Url("/api/sms");
  closed.Close();
  ASSERT_TRUE(fMock.Script(R"({"paths":{"/hang":{"hang":true},"/big":{"body":"0123456789"},
      "/plain":{"redirect":"http://127.0.0.1:1/x"}}})"));

  // The default limit leaves the rows short: only the /big row sets its own, 4 bytes against an
  // answer of 10.
  struct TCase {
    std::string fUrl;
    std::string fExpectedStart;
    size_t fMaxAnswerBytes = kDefaultMaxAnswerBytes;
  };
  // The scheme is checked on redirects as well as on the first URL. The /plain row starts on HTTPS
  // and is sent to an http address, and it fails with the same message as the row that starts
  // there.
  const TCase cases[] = {
      {untrusted.Url("/api/sms"), "SSL certificate problem"},
      {closed_url, "Failed to connect to 127.0.0.1 port"},
      {fMock.Url("/hang"), "Operation timed out: no answer within 1500 milliseconds"},
      {fMock.Url("/big"), "The answer is larger than 4 bytes", 4},
      {fMock.Url("/plain"), "Protocol \"http\" not supported"},
      {"http://" + fMock.HostPort() + "/api/sms", "Protocol \"http\" not supported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fUrl);
    // The path given here does not matter, since the row's URL replaces it on the next line.
    THttpsRequest request = Post("/", "{}");
    request.fUrl = c.fUrl;
    // The message expected for /hang quotes this value, so the two must change together.
    request.fResponseTimeout = std::chrono::milliseconds(1500);
    request.fMaxAnswerBytes = c.fMaxAnswerBytes;
    TCurlHttpsClient client = NewClient();
    THttpsResponse response;
    const auto started = std::chrono::steady_clock::now();
    const base::TStatus status = client.Execute(request, response);
    // The bound is far above the 1.5 second time-out, so a slow machine passes and a call that
    // hangs does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(status.IsOk());
    EXPECT_TRUE(status.Message().starts_with(c.fExpectedStart)) << status.Message();
  }
}

TEST_F(HttpsClientTest, PlainHttpOnlyWhenAllowed) {
  // The mock speaks TLS only, so an allowed plain call reaches it and fails
  // there, after the scheme check has let it through.
  THttpsRequest request = Post("/", "{}");
  request.fUrl = "http://" + fMock.HostPort() + "/api/sms";
  request.fAllowPlainHttp = true;
  // Keeps the call short should the TLS side wait for more bytes instead of dropping the
  // connection.
  request.fResponseTimeout = std::chrono::milliseconds(1500);
  TCurlHttpsClient client = NewClient();
  THttpsResponse response;
  const base::TStatus status = client.Execute(request, response);
  ASSERT_FALSE(status.IsOk());
  // The scheme refusal in the failure test starts with "Protocol", so its absence shows that this
  // call failed later. The rest of the text is left open.
  EXPECT_EQ(status.Message().find("Protocol"), std::string::npos) << status.Message();
}

}  // namespace
}  // namespace gateways
