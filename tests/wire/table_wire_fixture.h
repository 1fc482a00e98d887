// The table resources behind the real listener on a loopback port: the
// service's TORMServer over a data folder in a temporary folder, and a raw
// HTTP client for exact requests.
#ifndef VELMARIN_TESTS_WIRE_TABLE_WIRE_FIXTURE_H_
#define VELMARIN_TESTS_WIRE_TABLE_WIRE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "model/model_fixtures.h"
#include "server/orm_server.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace wire {

// One running server over the data folder `folder`; stopping it
// (destruction) stops the listener first, then releases the tables.
class TTableWireServer {
 public:
  explicit TTableWireServer(const std::string& folder, size_t workers = 4)
      : fServer(std::make_unique<server::TORMServer>(folder, "root", server::TORMServerOptions())) {
    TWireServerOptions options;
    options.fWorkers = workers;
    fWire = std::make_unique<TWireServer>(*fServer, options);
  }
  ~TTableWireServer() { fWire.reset(); }

  uint16_t Port() const { return fWire->Port(); }
  server::TORMServer& Server() { return *fServer; }

 private:
  std::unique_ptr<server::TORMServer> fServer;
  std::unique_ptr<TWireServer> fWire;
};

// "<method> <path> HTTP/1.1" with Host, Content-Length, `extra` header lines
// (each ending "\r\n") and `body`.
inline std::string Request(std::string_view method, std::string_view path, std::string_view body = {},
                           std::string_view extra = {}) {
  std::string out;
  out.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\n").append(extra).append("\r\n").append(body);
  return out;
}

class TableWireTest : public ::testing::Test {
 protected:
  TableWireTest() : fServer(fDir.File("data")) {}

  TReply Send(std::string_view method, std::string_view path, std::string_view body = {}) {
    return Exchange(fServer.Port(), Request(method, path, body), method == "HEAD");
  }

  model_test::TTempDir fDir;
  TTableWireServer fServer;
};

}  // namespace wire

#endif  // VELMARIN_TESTS_WIRE_TABLE_WIRE_FIXTURE_H_
