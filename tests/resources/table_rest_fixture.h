// A REST server over the service's model with the table resources
// installed, on a data file in a temporary folder or, in the PostgreSQL run
// of these tests (support/test_store.h), on a schema of its own, driven
// in-process through the router (rest::TRestServer::URI) with real call
// records.
#ifndef VELMARIN_TESTS_MODEL_TABLE_REST_FIXTURE_H_
#define VELMARIN_TESTS_MODEL_TABLE_REST_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "rest/call_record.h"
#include "support/model_fixtures.h"
#include "support/table_router.h"
#include "support/test_store.h"

namespace resources_test {

class TableRestTest : public ::testing::Test {
 protected:
  TableRestTest() : fRouter(fDir.File("data.json"), fStore) {}
  void SetUp() override { VELMARIN_NEED_TEST_STORE(fStore); }

  rest::TRestURIParams Call(std::string_view method, std::string_view url, std::string_view body = {},
                            std::string_view head = {}) {
    rest::TRestURIParams call;
    call.Method = std::string(method);
    call.Url = std::string(url);
    call.InBody = std::string(body);
    call.InHead = std::string(head) + "RemoteIP: 127.0.0.1";
    fRouter.Router().URI(call);
    return call;
  }

  // The store's list of one table, for checking what a request changed.
  std::string Rows(std::string_view table, std::string_view select = "*") {
    rest::TRestURIParams call = Call("GET", "root/" + std::string(table) + "?select=" + std::string(select));
    return call.OutBody;
  }

  // The "Message" line the error reply of an exception of the framework's
  // family carries for `message`.
  static std::string MessageLine(std::string_view message) {
    std::string line = "\"Message\": ";
    json::AppendQuoted(line, message);
    return line;
  }

  model_test::TTempDir fDir;
  model_test::TCapturingLog fLog;
  testing_support::TTestStore fStore;
  testing_support::TTableRouter fRouter;
};

}  // namespace resources_test

#endif  // VELMARIN_TESTS_MODEL_TABLE_REST_FIXTURE_H_
