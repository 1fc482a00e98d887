/*
 * Builds the OpenAPI description of the REST interface as a tree of JSON values and returns it as
 * text. OpenApiDocument takes the root and the services from the server and the tables from the
 * model, and fills the paths in order: the root's SELECT, the tables, the services. Path entries
 * refer to schemas by name through Ref, and Components has to supply those names, since nothing
 * here checks that a reference resolves. The tree is built anew on each call.
 */
#include "ops_site/openapi_document.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace ops {

namespace {

using json::TValue;

// Members keep the order given and are not checked for duplicates. The elements of an initializer
// list are const, so the values are copied here even when the caller moved them in; the move
// spares only the copy into the list.
TValue Obj(std::initializer_list<std::pair<std::string_view, TValue>> members) {
  json::TObject object;
  object.reserve(members.size());
  for (const auto& [name, value] : members) object.emplace_back(std::string(name), value);
  return TValue::Object(std::move(object));
}

TValue Str(std::string_view text) { return TValue::String(std::string(text)); }

// For Envelope the reference reads #/components/schemas/Envelope.
TValue Ref(std::string_view component) { return Obj({{"$ref", Str("#/components/schemas/" + std::string(component))}}); }

// Appends without looking for an existing member, so adding one name twice would leave it in the
// object twice. The first argument must already hold an object.
void Add(TValue& object, std::string name, TValue value) {
  object.AsObject().emplace_back(std::move(name), std::move(value));
}

// The example stands beside the schema in the media type, not inside it. It is copied, so the
// caller keeps its value; null means no example.
TValue JsonContent(TValue schema, const TValue* example = nullptr) {
  TValue media = Obj({{"schema", std::move(schema)}});
  if (example != nullptr) Add(media, "example", *example);
  return Obj({{"application/json", std::move(media)}});
}

TValue Reply(std::string_view description, TValue schema) {
  return Obj({{"description", Str(description)}, {"content", JsonContent(std::move(schema))}});
}

// Points to the one response that Components adds under the name Error, so the error form is
// described in a single place.
TValue ErrorReply() { return Obj({{"$ref", Str("#/components/responses/Error")}}); }

// The default entry covers the statuses not listed, so an operation names only its success reply.
// Callers must not pass a default of their own, as it would then be there twice.
TValue Responses(std::initializer_list<std::pair<std::string_view, TValue>> replies) {
  TValue responses = Obj(replies);
  Add(responses, "default", ErrorReply());
  return responses;
}

// A path parameter comes out as required whatever the last argument says, because OpenAPI demands
// it; the others are optional unless the caller asks.
TValue Parameter(std::string_view name, std::string_view in, std::string_view description, TValue schema,
                 bool required = false) {
  return Obj({{"name", Str(name)},
              {"in", Str(in)},
              {"required", TValue::Bool(required || in == "path")},
              {"description", Str(description)},
              {"schema", std::move(schema)}});
}

// OpenAPI wants the id to be unique in the document, so callers build it from an action and the
// table's name, or use the service's name. Parameters and a request body are not set here; callers
// add them to the result.
TValue Operation(std::string_view tag, std::string_view id, std::string_view summary, TValue responses) {
  return Obj({{"tags", TValue::Array({Str(tag)})},
              {"operationId", Str(id)},
              {"summary", Str(summary)},
              {"responses", std::move(responses)}});
}

TValue StringSchema() { return Obj({{"type", Str("string")}}); }
TValue IntegerSchema() { return Obj({{"type", Str("integer")}}); }

// The JSON form of a field, as replies and the data file write it.
TValue FieldSchema(const model::TSQLFieldInfo& field) {
  using model::TSQLFieldKind;
  // Has no default label, so that a compiler can warn when a new kind is not handled. Such a kind
  // would reach the empty schema at the end, which allows any value.
  switch (field.fKind) {
    case TSQLFieldKind::kText: {
      TValue schema = StringSchema();
      // JSON Schema has no keyword for a value that is unique among rows, so the rule is told in
      // words.
      if (field.fUnique) Add(schema, "description", Str("unique (ignoring case)"));
      return schema;
    }
    case TSQLFieldKind::kInteger:
      return Obj({{"type", Str("integer")}, {"format", Str("int32")}});
    case TSQLFieldKind::kModTime:
      return Obj({{"type", Str("integer")},
                  {"format", Str("int64")},
                  {"readOnly", TValue::Bool(true)},
                  {"description", Str("packed time stamp of the last write, set by the server")}});
    case TSQLFieldKind::kCreateTime:
      return Obj({{"type", Str("integer")},
                  {"format", Str("int64")},
                  {"readOnly", TValue::Bool(true)},
                  {"description", Str("packed time stamp of the add, set by the server")}});
    // The bounds are those of an unsigned 32-bit number, 0 to 2^32 - 1, so an int32 format would
    // be too narrow here.
    case TSQLFieldKind::kReference:
      return Obj({{"type", Str("integer")},
                  {"minimum", TValue::Integer(0)},
                  {"maximum", TValue::Integer(4294967295)},
                  {"description", Str("RowID of a row of " + field.fReferenceTable + " (0: none)")}});
    case TSQLFieldKind::kVariant:
      return Obj({{"description", Str("any JSON value; null when unset")}});
    case TSQLFieldKind::kBlob:
      return Obj({{"type", Str("string")},
                  {"description", Str("BLOB: left out of reads and lists; read and written at its own path. "
                                      "In a batch or data file: U+FFF0 followed by Base64")}});
  }
  return TValue::Object();
}

// One schema serves replies and request bodies alike: RowID and the time stamps are marked
// readOnly, so they count for replies only. There is no required list, since a read may select
// some fields and an update names only those it changes.
TValue TableSchema(const model::TSQLRecordClass& table) {
  TValue properties = Obj({{"RowID", Obj({{"type", Str("integer")}, {"readOnly", TValue::Bool(true)}})}});
  for (const model::TSQLFieldInfo& field : table.Fields()) Add(properties, field.fName, FieldSchema(field));
  return Obj({{"type", Str("object")}, {"description", Str(table.ClassName())}, {"properties", std::move(properties)}});
}

// Parameter is called without its last argument, so none of these is required and a bare GET is a
// valid call.
TValue ListParameters() {
  return TValue::Array({
      Parameter("select", "query", "fields to return, comma-separated, or *; default: the IDs only", StringSchema()),
      Parameter("where", "query", "a SQL WHERE clause of the supported subset (may hold ORDER BY and LIMIT)",
                StringSchema()),
      Parameter("sort", "query", "field to order by", StringSchema()),
      Parameter("dir", "query", "ASC or DESC", Obj({{"type", Str("string")}, {"enum", TValue::Array({Str("ASC"), Str("DESC")})}})),
      Parameter("startIndex", "query", "rows to skip", IntegerSchema()),
      Parameter("results", "query", "rows to return at most", IntegerSchema()),
  });
}

// AddTablePaths sets this on the path and not on each operation, so the verbs of that path share
// it.
TValue IdParameter() {
  return Parameter("ID", "path", "RowID", Obj({{"type", Str("integer")}, {"minimum", TValue::Integer(0)}}));
}

// Adds two paths for the table and one more for each BLOB field. With root api, table Item and
// BLOB Photo they are /api/Item, /api/Item/{ID} and /api/Item/{ID}/Photo. The operations are moved
// into their path entry, so anything more to add to one has to come before that.
void AddTablePaths(TValue& paths, const std::string& root, const model::TSQLRecordClass& table) {
  const std::string& name = table.TableName();
  const std::string base = "/" + root + "/" + name;

  TValue list = Operation(name, "list" + name, "Lists rows (IDs only unless select names fields)",
                          Responses({{"200", Reply("the rows", Obj({{"type", Str("array")}, {"items", Ref(name)}}))}}));
  Add(list, "parameters", ListParameters());
  TValue add = Operation(name, "add" + name, "Adds a row; the reply's Location names it (" + name + "/<ID>)",
                         Responses({{"201", Obj({{"description", Str("added")},
                                                  {"headers", Obj({{"Location", Obj({{"schema", StringSchema()}})}})}})}}));
  Add(add, "requestBody", Obj({{"required", TValue::Bool(true)}, {"content", JsonContent(Ref(name))}}));
  TValue delete_where = Operation(name, "delete" + name + "Where", "Deletes the rows that where= selects",
                                  Responses({{"200", Obj({{"description", Str("deleted")}})}}));
  // Required here, unlike the where of the list: a delete on the table's own path has to say which
  // rows it means.
  Add(delete_where, "parameters",
      TValue::Array({Parameter("where", "query", "a SQL WHERE clause", StringSchema(), true)}));
  Add(paths, base, Obj({{"get", std::move(list)}, {"post", std::move(add)}, {"delete", std::move(delete_where)}}));

  TValue get = Operation(name, "get" + name, "Reads one row", Responses({{"200", Reply("the row", Ref(name))}}));
  TValue put = Operation(name, "update" + name, "Changes the fields the body names",
                         Responses({{"200", Obj({{"description", Str("changed")}})}}));
  Add(put, "requestBody", Obj({{"required", TValue::Bool(true)}, {"content", JsonContent(Ref(name))}}));
  TValue del = Operation(name, "delete" + name, "Deletes one row", Responses({{"200", Obj({{"description", Str("deleted")}})}}));
  Add(paths, base + "/{ID}",
      Obj({{"parameters", TValue::Array({IdParameter()})},
           {"get", std::move(get)},
           {"put", std::move(put)},
           {"delete", std::move(del)}}));

  // BlobFields gives field indexes, not names.
  for (int index : table.BlobFields()) {
    const std::string& blob = table.Field(index).fName;
    TValue octets = Obj({{"application/octet-stream", Obj({{"schema", Obj({{"type", Str("string")},
                                                                         {"contentMediaType",
                                                                          Str("application/octet-stream")}})}})}});
    // The content is copied into the read and moved into the write below, so the read has to be
    // built first.
    TValue read = Operation(name, "get" + name + blob, "Reads the " + blob + " BLOB",
                            Responses({{"200", Obj({{"description", Str("the bytes")}, {"content", octets}})}}));
    TValue write = Operation(name, "put" + name + blob, "Replaces the " + blob + " BLOB",
                             Responses({{"200", Obj({{"description", Str("replaced")}})}}));
    Add(write, "requestBody", Obj({{"required", TValue::Bool(true)}, {"content", std::move(octets)}}));
    Add(paths, base + "/{ID}/" + blob,
        Obj({{"parameters", TValue::Array({IdParameter()})}, {"get", std::move(read)}, {"put", std::move(write)}}));
  }
}

// What the router knows of a service by name: its verbs, request and reply.
struct TServiceForm {
  std::string_view fName;
  // Becomes the key of the operation in the path entry as it stands, so it has to be lower case,
  // as OpenAPI spells its verbs.
  std::string_view fVerb;  // "post", "get" or "put"
  std::string_view fSummary;
  std::string_view fRequestSchema;  // a component, or empty: no body
  std::string_view fReplySchema;    // a component, or empty: empty body
  // Text that does not parse raises no error: AddServicePath then takes a default TValue as the
  // example.
  std::string_view fExample;        // JSON of a request body, or empty
};

// Describes services but does not register them: an entry takes effect only when the server lists
// a service of that name, and a listed service without an entry gets a general form. The schema
// names must be among those that Components adds.
constexpr TServiceForm kServiceForms[] = {
    {"FaCeva", "post", "Checks an order document and answers a fixed sample list", "FaCevaRequest", "FaCevaReply",
     R"({"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]})"},
    {"SendSMS_Orange", "post", "Sends an SMS through the SOAP gateway with the caller's credentials",
     "SendSMSOrangeRequest", "Envelope",
     R"({"UserName":"user","Sender":"sender","Telefon":"0722000111","AuthKey":"key","Mesaj":"Salut"})"},
    {"SendSMS_Advert", "post", "Sends an SMS through the JSON gateway with the caller's key", "SendSMSAdvertRequest",
     "Envelope", R"({"Telefon":"0722000111","AuthKey":"key","Mesaj":"Salut"})"},
    {"UploadFile", "post", "Writes the base64 file member to the upload path", "UploadFileRequest", "Envelope",
     R"({"file":"SGVsbG8="})"},
    {"Batch", "post", "Many adds, updates and deletes in one request", "BatchRequest", "BatchReply",
     R"(["POST@QXV",{"Ident":"a"}])"},
    {"Flush", "put", "Saves the tables to the data file now", "", "", ""},
    {"Timestamp", "get", "The server's UTC time as a packed time stamp (text/plain); /Timestamp/info: figures", "",
     "", ""},
    {"Stat", "get", "Usage statistics (withtables, withmethods, withinterfaces, withsessions, withall, format)", "",
     "AnyObject", ""},
    {"CacheFlush", "get", "200: there is no read cache", "", "", ""},
    {"Auth", "get", "Always the error reply: no authentication scheme exists", "", "", ""},
};

// The match is exact, including case. Null is no error but selects the general form in
// AddServicePath.
const TServiceForm* FormOf(std::string_view name) {
  for (const TServiceForm& form : kServiceForms) {
    if (form.fName == name) return &form;
  }
  return nullptr;
}

// The form decides the shape: Flush becomes a PUT without a body, Batch a POST with a required
// body and an example, and a service without a form a POST with an optional body of type
// AnyObject.
void AddServicePath(TValue& paths, const std::string& root, const std::string& name) {
  const TServiceForm* form = FormOf(name);
  const std::string_view verb = form != nullptr ? form->fVerb : "post";
  const std::string summary = form != nullptr ? std::string(form->fSummary) : "Method service " + name;
  // With no form or no reply schema, the 200 reply has only a description and says nothing of its
  // content.
  TValue ok = form != nullptr && !form->fReplySchema.empty()
                  ? Reply("the answer", Ref(form->fReplySchema))
                  : Obj({{"description", Str("done")}});
  TValue operation = Operation("services", name, summary, Responses({{"200", std::move(ok)}}));
  // The null test comes first, so the form is read only when there is one. A form with an empty
  // request schema gets no requestBody at all.
  if (form == nullptr || !form->fRequestSchema.empty()) {
    TValue schema = form != nullptr ? Ref(form->fRequestSchema) : Ref("AnyObject");
    if (form != nullptr && !form->fExample.empty()) {
      // The example is what "try it" sends at first.
      const TValue example = json::ParseValue(form->fExample).value_or(TValue());
      Add(operation, "requestBody",
          Obj({{"required", TValue::Bool(true)}, {"content", JsonContent(std::move(schema), &example)}}));
    } else {
      // Leaving out required makes the body optional, which is OpenAPI's default; without a form
      // nothing is known of what the service takes.
      Add(operation, "requestBody", Obj({{"content", JsonContent(std::move(schema))}}));
    }
  }
  Add(paths, "/" + root + "/" + name, Obj({{std::string_view(verb), std::move(operation)}}));
}

// Gives each name a plain string schema; a member of another type has to be written out with Obj.
TValue Properties(std::initializer_list<std::string_view> names) {
  TValue properties = TValue::Object();
  for (std::string_view name : names) Add(properties, std::string(name), StringSchema());
  return properties;
}

// Puts the tables first, then the fixed schemas that the service forms and replies refer to. A
// table must not share its name with a fixed schema, such as Error or Envelope, because Add does
// not look for duplicates. With a null model there are no table schemas, and OpenApiDocument then
// adds no table paths that would refer to them.
TValue Components(const model::TSQLModel* model) {
  TValue schemas = TValue::Object();
  if (model != nullptr) {
    for (int i = 0; i < model->TableCount(); ++i) Add(schemas, model->Table(i).TableName(), TableSchema(model->Table(i)));
  }
  Add(schemas, "Envelope",
      Obj({{"type", Str("object")},
           {"description", Str("the result envelope; caller and gateway failures come back here with status 200")},
           {"properties", Obj({{"result", Obj({{"type", Str("string")}, {"enum", TValue::Array({Str("ok"), Str("error")})}})},
                               {"erori", Obj({{"type", Str("array")}, {"items", StringSchema()}})}})},
           {"required", TValue::Array({Str("result"), Str("erori")})}}));
  Add(schemas, "Error",
      Obj({{"type", Str("object")},
           {"description", Str("the error reply; its errorCode is the HTTP status")},
           {"properties", Obj({{"errorCode", IntegerSchema()},
                               {"errorText", StringSchema()},
                               {"error", Obj({{"type", Str("object")}, {"description", Str("an exception, by class")}})}})}}));
  Add(schemas, "FaCevaRequest",
      Obj({{"type", Str("object")},
           {"description", Str("an order document")},
           {"properties", Obj({{"TipDocument", StringSchema()},
                               {"Documente", Obj({{"type", Str("array")}, {"items", Obj({{"type", Str("object")}})}})}})}}));
  Add(schemas, "FaCevaReply",
      Obj({{"type", Str("array")},
           {"items", Obj({{"type", Str("object")}, {"properties", Properties({"Mama", "Tata"})}})}}));
  Add(schemas, "SendSMSOrangeRequest",
      Obj({{"type", Str("object")}, {"properties", Properties({"UserName", "Sender", "Telefon", "AuthKey", "Mesaj"})}}));
  Add(schemas, "SendSMSAdvertRequest",
      Obj({{"type", Str("object")}, {"properties", Properties({"Telefon", "AuthKey", "Mesaj"})}}));
  Add(schemas, "UploadFileRequest",
      Obj({{"type", Str("object")}, {"properties", Properties({"file"})}, {"required", TValue::Array({Str("file")})}}));
  // States no type, because the body may be an array or an object; the form is told in words.
  Add(schemas, "BatchRequest",
      Obj({{"description", Str("an array of commands (\"POST@Table\", \"PUT@Table\", \"DELETE@Table\") each followed by "
                               "its row or ID; or an object whose one member, named like the table, holds it")}}));
  Add(schemas, "BatchReply",
      Obj({{"type", Str("array")}, {"description", Str("per item: the new ID, or the status")}, {"items", IntegerSchema()}}));
  // Stands in for the request of a service without a form, and is the reply schema of Stat.
  Add(schemas, "AnyObject", Obj({{"type", Str("object")}}));
  // The name Error has to match the reference that ErrorReply writes. It lies under responses,
  // apart from the schema of the same name, to which it refers in turn.
  TValue responses = Obj({{"Error", Reply("the error reply", Ref("Error"))}});
  return Obj({{"schemas", std::move(schemas)}, {"responses", std::move(responses)}});
}

}  // namespace

// The model may be null: the document then holds the root and the services only.
std::string OpenApiDocument(const rest::TRestServer& server, const model::TSQLModel* model) {
  const std::string& root = server.Root();
  TValue paths = TValue::Object();
  // The rows are left without an item schema, since their columns depend on the SELECT.
  TValue sql = Operation("root", "selectSql", "Runs a SELECT of the supported subset",
                         Responses({{"200", Reply("the rows", Obj({{"type", Str("array")}}))}}));
  Add(sql, "parameters", TValue::Array({Parameter("sql", "query", "SELECT ...", StringSchema(), true)}));
  Add(paths, "/" + root, Obj({{"get", std::move(sql)}}));
  if (model != nullptr) {
    for (int i = 0; i < model->TableCount(); ++i) AddTablePaths(paths, root, model->Table(i));
  }
  for (const rest::TRestServer::TServiceEntry& service : server.Services()) AddServicePath(paths, root, service.fName);

  // The paths are moved in here, so they have to be complete by now. The server URL is a bare
  // slash because each path already begins with the root.
  TValue document =
      Obj({{"openapi", Str("3.1.0")},
           {"info", Obj({{"title", Str("Velmarin")},
                         {"version", Str(VELMARIN_VERSION)},
                         {"description", Str("The REST interface under /" + root +
                                             ". Every reply is JSON; errors are the error reply with the HTTP status.")}})},
           {"servers", TValue::Array({Obj({{"url", Str("/")}})})},
           {"paths", std::move(paths)},
           {"components", Components(model)}});
  return json::ToJson(document);
}

}  // namespace ops
