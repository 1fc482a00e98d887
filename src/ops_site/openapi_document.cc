#include "ops_site/openapi_document.h"

#include <cctype>
#include <string_view>
#include <utility>

#include "json/writer.h"
#include "ops_site/openapi_json.h"
#include "ops_site/openapi_services.h"
#include "ops_site/openapi_tables.h"

namespace ops_site {

namespace {

using namespace openapi;

bool Registered(const rest::TRestServer& server, std::string_view name) {
  for (const rest::TRestServer::TServiceEntry& service : server.Services()) {
    if (service.fName == name) return true;
  }
  return false;
}

// "/root/QXV/{ID}" -> "preflightRootQXVID".
std::string PreflightId(std::string_view path) {
  std::string id = "preflight";
  bool upper = true;
  for (char c : path) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    id.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return id;
}

TValue Header(std::string_view description) {
  return Obj({{"description", Str(description)}, {"schema", Typed("string")}});
}

// The listener answers OPTIONS on every path itself, before any routing.
TValue Preflight(std::string_view path) {
  TValue operation = Operation(
      "CORS", PreflightId(path), "CORS pre-flight",
      "Answered by the listener for any path; the service is not called. With an Origin header the reply also "
      "carries Access-Control-Allow-Methods, -Max-Age, -Expose-Headers and -Allow-Origin: *.",
      Obj({{"204", Obj({{"description", Str("no body")},
                        {"headers", Obj({{"Access-Control-Allow-Headers", Header("the Access-Control-Request-Headers "
                                                                                 "value sent, or empty")},
                                         {"Access-Control-Allow-Methods",
                                          Header("POST, PUT, GET, DELETE, LOCK, OPTIONS (with Origin)")},
                                         {"Access-Control-Allow-Origin", Header("* (with Origin)")}})}})}}));
  Add(operation, "parameters",
      TValue::Array(
          {Parameter("Origin", "header", "the caller's origin", Typed("string"), false, Str("http://client.example")),
           Parameter("Access-Control-Request-Headers", "header", "echoed in Access-Control-Allow-Headers",
                     Typed("string"), false, Str("content-type"))}));
  return operation;
}

TValue Tags(const model::TSQLModel* model) {
  TValue tags = TValue::Array(
      {Obj({{"name", Str("root")}, {"description", Str("SELECT statements without a table path")}}),
       Obj({{"name", Str("services")}, {"description", Str("the method services, the program's and the built-in")}}),
       Obj({{"name", Str("operations")}, {"description", Str("health, metrics and this document, beside the root")}}),
       Obj({{"name", Str("CORS")}, {"description", Str("pre-flight requests, answered by the listener")}})});
  if (model != nullptr) {
    for (int i = 0; i < model->TableCount(); ++i) {
      const model::TSQLRecordClass& table = model->Table(i);
      tags.AsArray().push_back(
          Obj({{"name", Str(table.TableName())}, {"description", Str("the table " + table.TableName())}}));
    }
  }
  return tags;
}

TValue Components(const model::TSQLModel* model) {
  TValue schemas = TValue::Object();
  if (model != nullptr) {
    for (int i = 0; i < model->TableCount(); ++i) AddTableSchemas(schemas, model->Table(i));
  }
  AddServiceSchemas(schemas);
  TValue responses = Obj({{"Error", ErrorReply("the error reply")}});
  return Obj({{"schemas", std::move(schemas)}, {"responses", std::move(responses)}});
}

}  // namespace

std::string OpenApiDocument(const rest::TRestServer& server, const model::TSQLModel* model) {
  const std::string& root = server.Root();
  TValue paths = TValue::Object();
  AddRootPath(paths, root);
  if (model != nullptr) {
    const bool batch = Registered(server, "Batch");
    for (int i = 0; i < model->TableCount(); ++i) AddTablePaths(paths, root, model->Table(i), batch);
  }
  for (const rest::TRestServer::TServiceEntry& service : server.Services()) AddServicePaths(paths, root, service.fName);
  AddOperationsPaths(paths);
  for (auto& [path, item] : paths.AsObject()) Add(item, "options", Preflight(path));

  TValue document = Obj(
      {{"openapi", Str("3.1.0")},
       {"info",
        Obj({{"title", Str("Velmarin")},
             {"version", Str(VELMARIN_VERSION)},
             {"description", Str("The REST interface under /" + root +
                                 " and the operations endpoints beside it. Replies are JSON unless an operation says "
                                 "otherwise; a reply without a body still carries Content-Type: application/json; "
                                 "charset=UTF-8. Errors are the error reply with the HTTP status. No authentication; "
                                 "CORS open to every origin.")}})},
       {"servers", TValue::Array({Obj({{"url", Str("/")}})})},
       {"tags", Tags(model)},
       {"paths", std::move(paths)},
       {"components", Components(model)}});
  return json::ToJson(document);
}

}  // namespace ops_site
