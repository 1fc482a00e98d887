#include "ops_site/openapi_services.h"

#include <string_view>
#include <utility>

#include "json/reader.h"
#include "ops_site/openapi_tables.h"

namespace ops_site::openapi {

namespace {

constexpr std::string_view kAnyVerb = " Any verb but OPTIONS reaches it alike; POST is the form described.";

// A program service: any verb, a JSON request document, one reply schema.
struct TMethodForm {
  std::string_view fName;
  std::string_view fSummary;
  std::string_view fRequestSchema;
  std::string_view fReplySchema;
  std::string_view fExample;    // JSON of a request body
  std::string_view fException;  // when a request of the schema gets the exception reply; empty: never
};

constexpr TMethodForm kMethodForms[] = {
    {"FaCeva", "Checks an order document and answers a fixed sample list", "FaCevaRequest", "FaCevaReply",
     R"({"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]})",
     "a member missing or of another shape than the sample's"},
    {"SendSMS_Orange", "Sends an SMS through the SOAP gateway with the caller's credentials", "SendSMSOrangeRequest",
     "Envelope", R"({"UserName":"user","Sender":"sender","Telefon":"0722000111","AuthKey":"key","Mesaj":"Salut"})",
     "the gateway's closeSession call failed (an unreachable gateway, for one)"},
    {"SendSMS_Advert", "Sends an SMS through the JSON gateway with the caller's key", "SendSMSAdvertRequest",
     "Envelope", R"({"Telefon":"0722000111","AuthKey":"key","Mesaj":"Salut"})", ""},
    {"UploadFile", "Writes the base64 file member to the upload path", "UploadFileRequest", "Envelope",
     R"({"file":"SGVsbG8="})", "the file cannot be written"},
};

TValue Example(std::string_view text) { return json::ParseValue(text).value_or(TValue()); }

TValue Path(std::string_view verb, TValue operation) { return Obj({{verb, std::move(operation)}}); }

void AddMethodService(TValue& paths, const std::string& base, const TMethodForm& form) {
  TValue operation =
      Operation("services", form.fName, form.fSummary,
                "Caller and gateway failures come back in the result envelope with 200; a body that is a JSON "
                "array gets the exception reply (500)." +
                    std::string(kAnyVerb),
                Responses({{"200", Reply("the answer", Ref(form.fReplySchema))}}));
  if (!form.fException.empty()) {
    AddReply(operation, "500", ErrorReply("the exception reply: " + std::string(form.fException)));
  }
  Add(operation, "requestBody", JsonBody(Ref(form.fRequestSchema), Example(form.fExample)));
  Add(paths, base, Path("post", std::move(operation)));
}

TValue TextReply(std::string_view description, std::string_view media_type, TValue schema) {
  return Reply(description, std::move(schema), media_type);
}

void AddTimestamp(TValue& paths, const std::string& base) {
  Add(paths, base,
      Path("get",
           Operation("services", "Timestamp", "The server's UTC time as a packed time stamp",
                     "Seconds, minutes, hours, day-1, month-1 and year from the lowest bits up, in decimal; "
                     "refreshed at most every 512 ms. Any verb answers alike.",
                     Responses({{"200", TextReply("the stamp", "text/plain",
                                                  Obj({{"type", Str("string")}, {"pattern", Str("^[0-9]+$")}}))}}))));
  Add(paths, base + "/info",
      Path("get", Operation("services", "TimestampInfo", "Server information (the segment info, any case)",
                            "A human-readable JSON object. Any verb answers alike.",
                            Responses({{"200", Reply("the information", Ref("ServerInfo"))}}))));
}

TValue StatParameters() {
  TValue parameters = TValue::Array();
  const std::pair<std::string_view, std::string_view> flags[] = {
      {"withtables", "adds tables (per-table read and write statistics)"},
      {"withmethods", "adds methods (per-service statistics)"},
      {"withinterfaces", "adds interfaces"},
      {"withsessions", "adds sessions"},
      {"withall", "adds all four"},
      {"format", "the human-readable form"},
  };
  for (const auto& [name, what] : flags) {
    parameters.AsArray().push_back(Parameter(name, "query",
                                             std::string("present: ") + std::string(what) + "; the value is ignored",
                                             Typed("string"), false, Str("1")));
  }
  parameters.AsArray().push_back(Parameter("findservice", "query",
                                           "an interface service name: the reply becomes the list of servers "
                                           "publishing it (none here: [])",
                                           Typed("string"), false, Str("Calculator")));
  return parameters;
}

void AddStat(TValue& paths, const std::string& base) {
  TValue stat = Operation("services", "Stat", "Usage statistics", "Any verb answers alike.",
                          Responses({{"200", Reply("the statistics", Ref("Statistics"))}}));
  Add(stat, "parameters", StatParameters());
  Add(paths, base, Path("get", std::move(stat)));
  Add(paths, base + "/json",
      Path("get", Operation("services", "StatJson", "Usage statistics, human-readable", "Any verb answers alike.",
                            Responses({{"200", Reply("the statistics", Ref("Statistics"))}}))));
  Add(paths, base + "/xml",
      Path("get", Operation("services", "StatXml", "Usage statistics as XML",
                            "The same content under a root "
                            "element Stats. Any verb answers alike.",
                            Responses({{"200", TextReply("the statistics", "text/xml", Typed("string"))}}))));
}

void AddCacheFlush(TValue& paths, const std::string& base) {
  Add(paths, base,
      Path("get", Operation("services", "CacheFlush", "Empties the read cache (there is none: nothing to do)",
                            "Also under a table path (/<Table>/CacheFlush, /<Table>/<ID>/CacheFlush). Other verbs "
                            "than GET get 400, but POST of /CacheFlush/_ping_.",
                            Responses({{"200", Empty("done")}}))));
  Add(paths, base + "/_ping_",
      Path("post", Operation("services", "CacheFlushPing", "Renews sessions (there are none)", "Counts them.",
                             Responses({{"200", Reply("the count", Ref("PingReply"))}}))));
}

void AddAuth(TValue& paths, const std::string& base) {
  Add(paths, base,
      Path("get",
           Operation("services", "Auth", "No authentication scheme exists",
                     "Always the 400 error reply, whatever the verb.", Responses({{"400", ErrorReply("always")}}))));
}

void AddBatch(TValue& paths, const std::string& base) {
  TValue post = Operation(
      "services", "Batch", "Many adds, changes and deletes in one request (array form)",
      "Items run in order under the write lock; nothing is undone when a later item fails. "
      "/<Table>/Batch takes the object form.",
      Responses({{"200", Reply("[\"OK\"] when every item reports 200, else each item's result", Ref("BatchReply"))},
                 {"500", ErrorReply("the batch broke (the items before stay applied)")}}));
  Add(post, "requestBody", JsonBody(Ref("BatchRequest"), Example(R"(["POST@QXV",{"Ident":"abc"}])")));
  TValue put = post;
  put.AsObject()[1].second = Str("BatchPut");
  TValue get = Operation("services", "BatchGet", "Other verbs than POST and PUT", "Refused.",
                         Responses({{"400", ErrorReply("errorText: PUT/POST only")}}));
  Add(paths, base, Obj({{"get", std::move(get)}, {"post", std::move(post)}, {"put", std::move(put)}}));
}

void AddFlush(TValue& paths, const std::string& base) {
  TValue put = Operation("services", "Flush", "Saves the tables to the data file now",
                         "Written when some table changed since start.", Responses({{"200", Empty("saved")}}));
  TValue get = Operation("services", "FlushGet", "Other verbs than PUT", "Nothing is done.",
                         Responses({{"400", ErrorReply("always")}}));
  Add(paths, base, Obj({{"get", std::move(get)}, {"put", std::move(put)}}));
}

struct TBuiltIn {
  std::string_view fName;
  void (*fAdd)(TValue& paths, const std::string& base);
};

constexpr TBuiltIn kBuiltIns[] = {
    {"Timestamp", AddTimestamp}, {"Stat", AddStat},   {"CacheFlush", AddCacheFlush},
    {"Auth", AddAuth},           {"Batch", AddBatch}, {"Flush", AddFlush},
};

TValue Members(std::initializer_list<std::string_view> names, bool typed) {
  TValue properties = TValue::Object();
  for (std::string_view name : names) Add(properties, std::string(name), typed ? Typed("string") : TValue::Object());
  return properties;
}

TValue Required(std::initializer_list<std::string_view> names) {
  TValue required = TValue::Array();
  for (std::string_view name : names) required.AsArray().push_back(Str(name));
  return required;
}

}  // namespace

void AddServicePaths(TValue& paths, const std::string& root, const std::string& name) {
  const std::string base = "/" + root + "/" + name;
  for (const TMethodForm& form : kMethodForms) {
    if (form.fName == name) return AddMethodService(paths, base, form);
  }
  for (const TBuiltIn& built_in : kBuiltIns) {
    if (built_in.fName == name) return built_in.fAdd(paths, base);
  }
  TValue operation = Operation("services", name, "Method service " + name, std::string(kAnyVerb).substr(1),
                               Responses({{"200", Obj({{"description", Str("the answer")}})}}));
  Add(operation, "requestBody", Obj({{"content", Obj({{"application/json", Obj({{"schema", Ref("AnyObject")}})}})}}));
  Add(paths, base, Path("post", std::move(operation)));
}

void AddRootPath(TValue& paths, const std::string& root) {
  TValue sql = Operation("root", "selectSql", "Runs a SELECT of the supported subset",
                         "The statement (in sql, or as the body of a GET) is run by the store of the first table its "
                         "FROM clause names. " +
                             std::string(kSqlSubset),
                         Responses({{"200", Reply("the rows, or the column form when none matched", Ref("Rows"))},
                                    {"400", ErrorReply("no statement, not a SELECT, no table of the model, or the "
                                                       "empty answer")}}));
  Add(sql, "parameters",
      TValue::Array({Parameter("sql", "query", "a SELECT statement (URL-encoded)", Typed("string"), true,
                               Str("SELECT * FROM QXVKind"))}));
  Add(paths, "/" + root, Path("get", std::move(sql)));
}

void AddOperationsPaths(TValue& paths) {
  Add(paths, "/health/live",
      Path("get", Operation("operations", "healthLive", "Liveness", "200 while the process serves.",
                            Responses({{"200", Reply("live", Ref("Health"))}}))));
  Add(paths, "/health/ready",
      Path("get",
           Operation("operations", "healthReady", "Readiness",
                     "Ready when the listener serves, the data folder is writable and the tables' database (PostgreSQL "
                     "engine) can be reached.",
                     Responses({{"200", Reply("ready", Ref("Health"))},
                                {"503", Reply("not ready, with the reason", Ref("Health"))}}))));
  Add(paths, "/metrics",
      Path("get", Operation("operations", "metrics", "Prometheus metrics", "The text exposition format 0.0.4.",
                            Responses({{"200", TextReply("the samples", "text/plain", Typed("string"))}}))));
  Add(paths, "/openapi.json",
      Path("get", Operation("operations", "openapi", "This document",
                            "Built at start from the model and the "
                            "registered services.",
                            Responses({{"200", Reply("the document", Ref("AnyObject"))}}))));
  Add(paths, "/docs",
      Path("get", Operation("operations", "docs", "A page that renders this document",
                            "Its script and style sheet are served below /docs.",
                            Responses({{"200", TextReply("the page", "text/html", Typed("string"))}}))));
}

void AddServiceSchemas(TValue& schemas) {
  Add(schemas, "Envelope",
      Obj({{"type", Str("object")},
           {"description", Str("the result envelope; caller and gateway failures come back here with status 200")},
           {"properties",
            Obj({{"result", Obj({{"type", Str("string")}, {"enum", TValue::Array({Str("ok"), Str("error")})}})},
                 {"erori", Obj({{"type", Str("array")}, {"items", Typed("string")}})}})},
           {"required", Required({"result", "erori"})}}));
  Add(schemas, "Error",
      Obj({{"type", Str("object")},
           {"description", Str("the error reply; its errorCode is the HTTP status")},
           {"properties", Obj({{"errorCode", Typed("integer")},
                               {"errorText", Typed("string")},
                               {"error", Typed("object", "an exception, by class")}})},
           {"required", Required({"errorCode"})}}));
  Add(schemas, "FaCevaRequest",
      Obj({{"type", Str("object")},
           {"description",
            Str("an order document: TipDocument any value but null; Documente a non-empty object or array "
                "whose first value is an object holding Items, itself a non-empty object or array whose "
                "first value is an object (Cant and HH optional); other members ignored. Anything else "
                "gets the exception reply")},
           {"properties", Members({"TipDocument", "Documente"}, false)}}));
  Add(schemas, "FaCevaReply",
      Obj({{"type", Str("array")},
           {"items", Obj({{"type", Str("object")}, {"properties", Members({"Mama", "Tata"}, true)}})}}));
  Add(schemas, "SendSMSOrangeRequest",
      Obj({{"type", Str("object")},
           {"description", Str("each member missing or empty adds its message to erori (names are case-sensitive)")},
           {"properties", Members({"UserName", "Sender", "Telefon", "AuthKey", "Mesaj"}, false)}}));
  Add(schemas, "SendSMSAdvertRequest",
      Obj({{"type", Str("object")},
           {"description", Str("each member missing or empty adds its message to erori (names are case-sensitive)")},
           {"properties", Members({"Telefon", "AuthKey", "Mesaj"}, false)}}));
  Add(schemas, "UploadFileRequest",
      Obj({{"type", Str("object")},
           {"description", Str("file: base64 text; missing or empty writes nothing and still answers ok")},
           {"properties", Members({"file"}, false)}}));
  Add(schemas, "BatchRequest",
      Obj({{"type", Str("array")},
           {"description", Str("optionally \"automaticTransactionPerRow\", N, \"options\", N (32: a failed item breaks "
                               "the batch); then commands, each followed by its argument: \"POST\" and a row object, "
                               "\"SIMPLE\" and the array of all simple field values, \"PUT\" and an object whose first "
                               "member is RowID, \"DELETE\" and the RowID. A command may end with @<Table>; "
                               "without it the path's table is used")},
           {"items", Obj({{"description", Str("a command string, or its argument")}})}}));
  Add(schemas, "BatchReply",
      Obj({{"type", Str("array")},
           {"description", Str("[\"OK\"] when every item reports 200; otherwise per item: the new ID (0: refused) of "
                               "an add, 200 or 304 of a change or delete")},
           {"items", Obj({{"anyOf", TValue::Array({Typed("integer"), Obj({{"const", Str("OK")}})})}})}}));
  Add(schemas, "NoRows",
      Obj({{"type", Str("object")},
           {"description", Str("the column form of an answer without rows")},
           {"properties", Obj({{"fieldCount", Typed("integer")},
                               {"values", Obj({{"type", Str("array")}, {"items", Typed("string")}})},
                               {"rowCount", Typed("integer")}})},
           {"required", Required({"fieldCount", "values"})}}));
  Add(schemas, "Rows",
      Obj({{"anyOf", TValue::Array({Obj({{"type", Str("array")}, {"items", Typed("object")}}), Ref("NoRows")})}}));
  Add(schemas, "ServerInfo",
      Obj({{"type", Str("object")},
           {"required",
            Required({"nowutc", "timestamp", "exe", "version", "host", "cpu", "mem", "memused", "memfree", "diskfree",
                      "exception", "started", "clients", "methods", "interfaces", "total", "time"})}}));
  Add(schemas, "Statistics",
      Obj({{"anyOf", TValue::Array({Obj({{"type", Str("object")},
                                         {"required", Required({"StartDate",
                                                                "Success",
                                                                "ServiceMethod",
                                                                "ServiceInterface",
                                                                "OutcomingFiles",
                                                                "CurrentThreadCount",
                                                                "Created",
                                                                "Read",
                                                                "Updated",
                                                                "Deleted",
                                                                "ClientsCurrent",
                                                                "ClientsMax",
                                                                "CurrentRequestCount",
                                                                "Input",
                                                                "Output",
                                                                "InputThroughput",
                                                                "OutputThroughput",
                                                                "Processing",
                                                                "TaskCount",
                                                                "TotalTime",
                                                                "LastTime",
                                                                "MinimalTime",
                                                                "AverageTime",
                                                                "MaximalTime",
                                                                "PerSec",
                                                                "Errors",
                                                                "LastError"})}}),
                                    Obj({{"type", Str("array")},
                                         {"description", Str("the findservice answer")},
                                         {"items", TValue::Object()}})})}}));
  Add(schemas, "PingReply",
      Obj({{"type", Str("object")},
           {"properties", Obj({{"count", Typed("integer")}})},
           {"required", Required({"count"})}}));
  Add(schemas, "Health",
      Obj({{"type", Str("object")},
           {"properties", Obj({{"status", Typed("string")}, {"reason", Typed("string")}})},
           {"required", Required({"status"})}}));
  Add(schemas, "AnyObject", Typed("object"));
}

}  // namespace ops_site::openapi
