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
#include <string_view>
#include <tuple>

#include "json/reader.h"
#include "json/writer.h"
#include "ops_site/ops_fixture.h"
#include "server/orm_server.h"
#include "support/temp_folder.h"
#include "support/wire_server.h"

namespace ops_site_test {
namespace {

// Checks the served OpenAPI document from three sides: against the model and services of the
// running server, against a list of facts about the replies, and with an external schema
// validator. Names turns a JSON object into the set of its member names for exact comparisons, and
// gives the empty set for null or a non-object. At, further down, walks nested members and feeds
// both Names and the null checks. Each test starts its own server and fetches the document anew,
// so none depends on another.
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
  const std::optional<json::TValue> document = json::ParseValue(reply.fBody);
  ASSERT_TRUE(document && document->IsObject());
  EXPECT_EQ(document->Find("openapi")->AsString(), "3.1.0");
  const json::TValue* paths = document->Find("paths");
  const json::TValue* schemas = document->Find("components")->Find("schemas");
  ASSERT_NE(paths, nullptr);
  ASSERT_NE(schemas, nullptr);

  // Model() is reached through a downcast that is not checked at run time; the wire server has to
  // run a TORMServer for it to hold.
  const model::TSQLModel& model = static_cast<server::TORMServer&>(server.Server()).Model();
  // Fixes the table count, so a table added to the model needs a change here, and the loop cannot
  // pass over an empty model.
  ASSERT_EQ(model.TableCount(), 5);
  for (int i = 0; i < model.TableCount(); ++i) {
    const model::TSQLRecordClass& table = model.Table(i);
    const json::TValue* schema = schemas->Find(table.TableName());
    ASSERT_NE(schema, nullptr) << table.TableName();
    std::set<std::string> fields = {"RowID"};
    for (const model::TSQLFieldInfo& field : table.Fields()) fields.insert(field.fName);
    // Equality of sets works both ways: a field missing from the schema fails, and so does a
    // property the model does not have.
    EXPECT_EQ(Names(schema->Find("properties")), fields) << table.TableName();
    const std::string base = "/root/" + table.TableName();
    // The exact set also refuses a method that is documented but not expected here.
    EXPECT_EQ(Names(paths->Find(base)), (std::set<std::string>{"get", "post", "put", "delete", "options"})) << base;
    EXPECT_EQ(Names(paths->Find(base + "/{ID}")),
              (std::set<std::string>{"parameters", "get", "put", "delete", "options"}));
    // Turns each BLOB index into its field name, which is the last part of the path, as in
    // /root/User/{ID}/Data.
    for (int blob : table.BlobFields()) EXPECT_NE(paths->Find(base + "/{ID}/" + table.Field(blob).fName), nullptr);
  }
  // Names one BLOB path outright, since the loop above checks nothing for a table without BLOB
  // fields.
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

// Follows the names one level at a time and gives null as soon as a step starts from null or from
// something that is not an object. Arrays therefore end the walk, and callers loop over them
// instead, as for parameters. The last value found is returned unchecked: it may be null or of any
// JSON kind. An empty list gives the starting value back.
const json::TValue* At(const json::TValue* value, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (value == nullptr || !value->IsObject()) return nullptr;
    value = value->Find(name);
  }
  return value;
}

// What the wire shows and an older document got wrong: the paths it left
// out, bodies promised where none is sent, content types, the always-400
// Auth, "OK" in Batch replies, writes refused by the schema that the
// service takes, required parameters without an example.
TEST(OpenApiTest, SaysWhatTheWireShows) {
  wire::TWireServer server;
  const std::optional<json::TValue> document = json::ParseValue(Get(server.Port(), "/openapi.json").fBody);
  ASSERT_TRUE(document && document->IsObject());
  const json::TValue* paths = document->Find("paths");
  for (const char* path :
       {"/root/Stat/json", "/root/Stat/xml", "/root/Timestamp/info", "/root/CacheFlush/_ping_", "/root/QXV/Batch",
        "/root/User/Batch", "/health/live", "/health/ready", "/metrics", "/openapi.json", "/docs"}) {
    EXPECT_NE(paths->Find(path), nullptr) << path;
  }
  for (const auto& [path, item] : paths->AsObject()) {
    EXPECT_NE(At(&item, {"options", "responses", "204"}), nullptr) << path;
    for (const auto& [method, operation] : item.AsObject()) {
      // A path item holds its methods and, beside them, a "parameters" array shared by those
      // methods. That member is the array itself, while a method keeps its own array one level
      // down, so both kinds get checked.
      const json::TValue* parameters = method == "parameters" ? &operation : operation.Find("parameters");
      if (parameters == nullptr) continue;
      for (const json::TValue& parameter : parameters->AsArray()) {
        if (parameter.Find("required")->AsBool()) {
          // An optional parameter may go without an example; only the required ones are held to
          // it.
          EXPECT_NE(parameter.Find("example"), nullptr) << path << " " << json::ToJson(parameter);
        }
      }
    }
  }
  // No content where the wire sends no body (it keeps the JSON label).
  for (const auto& [path, method, status] :
       std::initializer_list<std::tuple<const char*, const char*, const char*>>{{"/root/QXV", "post", "201"},
                                                                                {"/root/QXV/{ID}", "put", "200"},
                                                                                {"/root/QXV/{ID}", "delete", "200"},
                                                                                {"/root/QXV", "delete", "200"},
                                                                                {"/root/Flush", "put", "200"},
                                                                                {"/root/CacheFlush", "get", "200"}}) {
    const json::TValue* reply = At(paths, {path, method, "responses", status});
    // Has to come before the content check: a null content means "no body" only once the status
    // itself is known to be documented.
    ASSERT_NE(reply, nullptr) << path << " " << method;
    EXPECT_EQ(reply->Find("content"), nullptr) << path << " " << method;
  }
  EXPECT_NE(At(paths, {"/root/Timestamp", "get", "responses", "200", "content", "text/plain"}), nullptr);
  EXPECT_NE(At(paths, {"/root/Stat/xml", "get", "responses", "200", "content", "text/xml"}), nullptr);
  EXPECT_NE(At(paths, {"/root/User/{ID}/Data", "get", "responses", "200", "content", "*/*"}), nullptr);
  // The exact set rules out a documented 200 for Auth.
  EXPECT_EQ(Names(At(paths, {"/root/Auth", "get", "responses"})), (std::set<std::string>{"400", "default"}));

  const json::TValue* schemas = At(&*document, {"components", "schemas"});
  // Searches the serialised text, so the constant may sit at any depth under items. The match
  // needs ToJson to write no spaces around the colon.
  EXPECT_NE(json::ToJson(*At(schemas, {"BatchReply", "items"})).find(R"({"const":"OK"})"), std::string::npos);
  EXPECT_EQ(At(schemas, {"BatchRequest", "type"})->AsString(), "array");
  // A table's own batch is keyed by the table name, hence a property QXV inside QXVBatch.
  EXPECT_NE(At(schemas, {"QXVBatch", "properties", "QXV"}), nullptr);
  // {"Name":5} and "Kind":-1 are taken: written members carry no type.
  for (const char* table : {"QXVKind", "QXV", "User"}) {
    // The joined name, such as QXVKindWrite, lives only until the loop is set up. That is enough,
    // because At returns a pointer into the document and not into the name.
    for (const auto& [name, member] : At(schemas, {(std::string(table) + "Write").c_str(), "properties"})->AsObject()) {
      EXPECT_EQ(member.Find("type"), nullptr) << table << "." << name;
    }
  }
  // The length rule has to be readable in the description of the field.
  EXPECT_NE(At(schemas, {"QXVKindWrite", "properties", "Name", "description"})->AsString().find("{MinLength:3}"),
            std::string::npos);
  for (const json::TValue& parameter : At(paths, {"/root/QXV", "get", "parameters"})->AsArray()) {
    // The result is null as well for a parameter that has no schema, so this only forbids an enum
    // and does not ask for a schema.
    EXPECT_EQ(At(&parameter, {"schema", "enum"}), nullptr) << json::ToJson(parameter);
  }
}

TEST(OpenApiTest, PassesTheOpenApiSchemaValidator) {
  const std::filesystem::path validator =
      std::filesystem::path(VELMARIN_SOURCE_DIR) / "tools/node_modules/.bin/validate-api";
  // Both the validator and node must be executable, otherwise the test ends here through the
  // macro.
  if (::access(validator.c_str(), X_OK) != 0 || ::access("/usr/bin/node", X_OK) != 0) {
    OPS_SKIP_WITHOUT_TOOL("the validator is not installed (scripts/install-deps installs it under tools/)");
  }
  wire::TWireServer server;
  const wire::TReply reply = Get(server.Port(), "/openapi.json");
  ASSERT_EQ(reply.fStatus, 200);
  testing_support::TTempFolder folder("velmarin-openapi");
  const std::filesystem::path file = folder.Path() / "openapi.json";
  // The file is complete after this line, because the unnamed stream is destroyed, and so closed,
  // at the end of the statement.
  std::ofstream(file) << reply.fBody;
  const std::filesystem::path out = folder.Path() / "validator.out";
  // The order of the redirections matters: stderr is sent to where stdout already points, so the
  // file gets both and a failure can show them.
  const std::string command = validator.string() + " " + file.string() + " > " + out.string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = testing_support::ReadWholeFile(out.string());
  EXPECT_EQ(status, 0) << said;
  // The exit status is not trusted alone; the output has to state validity in this exact spelling,
  // the space included.
  EXPECT_NE(said.find("\"valid\": true"), std::string::npos) << said;
}

}  // namespace
}  // namespace ops_site_test
