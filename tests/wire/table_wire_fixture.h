// The table resources behind the real listener on a loopback port: the
// service's TORMServer over a data folder in a temporary folder, its tables
// on the engine of the run (support/test_store.h), and a raw HTTP client for
// exact requests.
#ifndef VELMARIN_TESTS_WIRE_TABLE_WIRE_FIXTURE_H_
#define VELMARIN_TESTS_WIRE_TABLE_WIRE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/orm_server.h"
#include "support/model_fixtures.h"
#include "support/test_store.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace wire {

// One running server over the data folder `folder` and the tables of
// `store`; stopping it (destruction) stops the listener first, then
// releases the tables.
class TTableWireServer {
 public:
  TTableWireServer(const std::string& folder, const pg::TStoreSettings& store, size_t workers = 4)
      : fServer(std::make_unique<server::TORMServer>(folder, "root", Options(store))) {
    TWireServerOptions options;
    options.fWorkers = workers;
    fWire = std::make_unique<TWireServer>(*fServer, options);
  }
  ~TTableWireServer() { fWire.reset(); }

  uint16_t Port() const { return fWire->Port(); }
  server::TORMServer& Server() { return *fServer; }

 private:
  static server::TORMServerOptions Options(const pg::TStoreSettings& store) {
    server::TORMServerOptions options;
    options.fStore = store;
    return options;
  }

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

// The server starts in SetUp, so that the PostgreSQL run without a cluster
// skips; a derived SetUp calls this one first and stops when it skipped.
class TableWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMARIN_NEED_TEST_STORE(fStore);
    fServer.emplace(fDir.File("data"), fStore.Settings());
  }

  TReply Send(std::string_view method, std::string_view path, std::string_view body = {}) {
    return Exchange(fServer->Port(), Request(method, path, body), method == "HEAD");
  }

  model_test::TTempDir fDir;
  testing_support::TTestStore fStore;
  std::optional<TTableWireServer> fServer;
};

}  // namespace wire

#endif  // VELMARIN_TESTS_WIRE_TABLE_WIRE_FIXTURE_H_
