// GET /openapi.json against the model and the registered services: every
// table with exactly its fields, every service with a path, the error
// reply; and the document passes the OpenAPI 3.1 schema validator from the
// npm registry (tools/, installed by scripts/install-deps).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "json/reader.h"
#include "ops_fixture.h"
#include "server/orm_server.h"
#include "support/temp_folder.h"
#include "support/wire_server.h"

namespace ops_test {
namespace {

// Fetches the served OpenAPI document from a running server and compares it with the model and
// service list of that same server, then has an external validator judge the document as a file.
// This helper reduces a JSON object to the set of its member names, so a comparison with a literal
// set fails on an extra member as well as on a missing one. A null pointer or a non-object gives
// the empty set, so the result of a lookup can go straight in and an absent entry fails the
// comparison. The tests share no state, as each starts its own server.
std::set<std::string> Names(const json::TValue* object) {
  std::set<std::string> names;
  if (object == nullptr || !object->IsObject()) return names;
  for (const auto& [name, value] : object->AsObject()) names.insert(name);
  return names;
}

TEST(OpenApiTest, DescribesEveryTableWithItsFieldsAndEveryService) {
  wire::TWireServer server;
  const wire::TReply reply = Get(server.Port(), "/openapi.json");
  ASSERT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=UTF-8");
  // The parse result is optional, so the assertion after it has to stop the test before anything
  // is looked up in the document.
  const std::optional<json::TValue> document = json::ParseValue(reply.fBody);
  ASSERT_TRUE(document && document->IsObject());
  EXPECT_EQ(document->Find("openapi")->AsString(), "3.1.0");
  const json::TValue* paths = document->Find("paths");
  const json::TValue* schemas = document->Find("components")->Find("schemas");
  ASSERT_NE(paths, nullptr);
  ASSERT_NE(schemas, nullptr);

  // The downcast gives access to Model(). static_cast checks nothing at run time, so it holds only
  // while the wire server runs a TORMServer.
  const model::TSQLModel& model = static_cast<server::TORMServer&>(server.Server()).Model();
  // Pins the number of tables, so a change of the model has to be made here too. It also keeps the
  // loop below from passing on an empty model.
  ASSERT_EQ(model.TableCount(), 5);
  for (int i = 0; i < model.TableCount(); ++i) {
    const model::TSQLRecordClass& table = model.Table(i);
    const json::TValue* schema = schemas->Find(table.TableName());
    ASSERT_NE(schema, nullptr) << table.TableName();
    // RowID is put in by hand and the rest comes from Fields().
    std::set<std::string> fields = {"RowID"};
    for (const model::TSQLFieldInfo& field : table.Fields()) fields.insert(field.fName);
    EXPECT_EQ(Names(schema->Find("properties")), fields) << table.TableName();
    const std::string base = "/root/" + table.TableName();
    EXPECT_EQ(Names(paths->Find(base)), (std::set<std::string>{"get", "post", "put", "delete", "options"})) << base;
    EXPECT_EQ(Names(paths->Find(base + "/{ID}")), (std::set<std::string>{"parameters", "get", "put", "delete", "options"}));
    // BlobFields() gives indexes, which Field() turns into fields.
    for (int blob : table.BlobFields()) EXPECT_NE(paths->Find(base + "/{ID}/" + table.Field(blob).fName), nullptr);
  }
  // A fixed example, so that the BLOB check above cannot pass merely because no table lists a BLOB
  // field.
  EXPECT_NE(paths->Find("/root/User/{ID}/Data"), nullptr);
  for (const rest::TRestServer::TServiceEntry& service : server.Server().Services()) {
    EXPECT_NE(paths->Find("/root/" + service.fName), nullptr) << service.fName;
  }
  EXPECT_NE(paths->Find("/root"), nullptr);
  // The four methods send their request document and get their answer.
  const json::TValue* faceva = paths->Find("/root/FaCeva")->Find("post");
  ASSERT_NE(faceva, nullptr);
  EXPECT_NE(faceva->Find("requestBody"), nullptr);
  EXPECT_NE(schemas->Find("Envelope"), nullptr);
  EXPECT_EQ(Names(schemas->Find("Error")->Find("properties")),
            (std::set<std::string>{"errorCode", "errorText", "error"}));
}

TEST(OpenApiTest, PassesTheOpenApiSchemaValidator) {
  const std::filesystem::path validator =
      std::filesystem::path(VELMARIN_SOURCE_DIR) / "tools/node_modules/.bin/validate-api";
  if (::access(validator.c_str(), X_OK) != 0 || ::access("/usr/bin/node", X_OK) != 0) {
    OPS_SKIP_WITHOUT_TOOL("the validator is not installed (scripts/install-deps installs it under tools/)");
  }
  wire::TWireServer server;
  const wire::TReply reply = Get(server.Port(), "/openapi.json");
  ASSERT_EQ(reply.fStatus, 200);
  testing_support::TTempFolder folder("velmarin-openapi");
  const std::filesystem::path file = folder.Path() / "openapi.json";
  // The unnamed stream ends with this statement, which flushes and closes the file before the
  // validator opens it.
  std::ofstream(file) << reply.fBody;
  const std::filesystem::path out = folder.Path() / "validator.out";
  const std::string command = validator.string() + " " + file.string() + " > " + out.string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = testing_support::ReadWholeFile(out.string());
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("\"valid\": true"), std::string::npos) << said;
}

}  // namespace
}  // namespace ops_test
