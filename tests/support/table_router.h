// A router over the service's model with the table resources installed,
// driven in-process through rest::TRestServer::URI, its tables on the
// engine of `store`: the memory engine over `data_file`, or PostgreSQL on
// the store's schema. A store that is Missing() gets the memory engine, so
// that a fixture can be built before its SetUp skips.
#ifndef VELMARIN_TESTS_SUPPORT_TABLE_ROUTER_H_
#define VELMARIN_TESTS_SUPPORT_TABLE_ROUTER_H_

#include <memory>
#include <string>

#include "resources/table_rest.h"
#include "rest/rest_server.h"
#include "store/table_store.h"
#include "support/test_store.h"

namespace testing_support {

class TTableRouter {
 public:
  TTableRouter(const std::string& data_file, const TTestStore& store);
  ~TTableRouter();
  TTableRouter(const TTableRouter&) = delete;
  TTableRouter& operator=(const TTableRouter&) = delete;

  rest::TRestServer& Router() { return *fRouter; }

 private:
  // Released in reverse: the resources, the engine, then the router.
  std::unique_ptr<rest::TRestServer> fRouter;
  std::unique_ptr<store::TStoreServer> fEngine;  // PostgreSQL's; the memory server is fRouter itself
  std::unique_ptr<resources::TTableRest> fTables;
};

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_TABLE_ROUTER_H_
