// Reply compression and gzip request bodies through a real socket and the
// real router, with a service whose reply size the test chooses.
#include <gtest/gtest.h>

#include <string>

#include "http/gzip.h"
#include "rest/rest_server.h"
#include "rest/uri_context.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace wire {
namespace {

// /root/Sized?<n>[&<type>] answers n bytes of JSON-ish text; /root/Echo
// answers the body it received.
class TSizedServer : public rest::TRestServer {
 public:
  TSizedServer() : rest::TRestServer("TSizedServer", "root", {}) {
    ServiceMethodRegister("Sized", [](rest::TRestServerURIContext& ctxt) {
      const std::string& parameters = ctxt.Parameters;
      const size_t amp = parameters.find('&');
      const size_t size = std::stoul(parameters.substr(0, amp));
      std::string body(size, 'a');
      if (amp == std::string::npos) {
        ctxt.Returns(body);
      } else {
        ctxt.Returns(body, 200, "Content-Type: " + parameters.substr(amp + 1));
      }
    });
    ServiceMethodRegister("Echo", [](rest::TRestServerURIContext& ctxt) {
      ctxt.Returns(ctxt.Call.InBody, 200, "Content-Type: text/plain");
    });
  }
};

class CompressionTest : public ::testing::Test {
 protected:
  TReply Get(std::string_view query, std::string_view accept) {
    std::string request = "GET /root/Sized?" + std::string(query) + " HTTP/1.1\r\nHost: x\r\n";
    if (!accept.empty()) request += "Accept-Encoding: " + std::string(accept) + "\r\n";
    request += "\r\n";
    return Exchange(fServer.Port(), request);
  }
  TSizedServer fRest;
  TWireServer fServer{fRest};
};

TEST_F(CompressionTest, GzipFromOneKilobyteForCompressibleTypesAndExactNames) {
  struct TCase {
    const char* fQuery;
    const char* fAccept;
    bool fCompressed;
  } cases[] = {
      {"1024", "gzip, deflate", true},
      {"1023", "gzip, deflate", false},
      {"1024", "GZIP", false},              // coding names are compared case included
      {"1024", "deflate, gzip;q=0", true},  // quality values are ignored
      {"1024", "deflate,  gzip", true},     // blanks before a token are skipped
      {"1024", "gzip ;q=1", false},         // but not after it
      {"1024", "", false},
      {"4096&text/html", "gzip", true},
      {"4096&image/svg+xml", "gzip", true},
      {"4096&application/octet-stream", "gzip", false},
      {"4096&image/png", "gzip", false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.fQuery) + " / " + test.fAccept);
    const TReply reply = Get(test.fQuery, test.fAccept);
    ASSERT_EQ(reply.fStatus, 200);
    EXPECT_FALSE(reply.HasHeader("Server-InternalState")) << "this server's counter is 0";
    const size_t size = std::stoul(test.fQuery);
    if (test.fCompressed) {
      EXPECT_EQ(reply.Header("Content-Encoding"), "gzip");
      std::string plain;
      ASSERT_TRUE(http::GzipDecompress(reply.fBody, 1 << 20, plain).IsOk());
      EXPECT_EQ(plain, std::string(size, 'a'));
      EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.fBody.size()));
    } else {
      EXPECT_FALSE(reply.HasHeader("Content-Encoding"));
      EXPECT_EQ(reply.fBody, std::string(size, 'a'));
    }
  }
}

TEST_F(CompressionTest, GzipRequestBodyIsDecodedAndABrokenOneIsRefused) {
  std::string coded;
  ASSERT_TRUE(http::GzipCompress("hello, body", coded).IsOk());
  TReply reply = Exchange(fServer.Port(), Post("/root/Echo", coded, "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.fBody, "hello, body");

  // Never handled as an empty body: the client learns that its body was not understood.
  reply = Exchange(fServer.Port(), Post("/root/Echo", "not gzip at all", "Content-Encoding: gzip\r\n"));
  EXPECT_EQ(reply.fStatus, 400);

  // A coding that is not registered (or written in another case) is left alone.
  reply = Exchange(fServer.Port(), Post("/root/Echo", coded, "Content-Encoding: GZIP\r\n"));
  EXPECT_EQ(reply.fBody, coded);
}

}  // namespace
}  // namespace wire
