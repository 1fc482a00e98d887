/*
 * Describes one model table as OpenAPI components and paths, all derived from its field
 * descriptions. AddTableSchemas registers components under the table's name and that name with
 * Write, List and Batch appended; AddTablePaths writes operations that refer to them by those
 * names, so a table needs both calls on the same document. Both only append to the caller's values
 * and keep no state between calls. The texts describe how the REST service treats requests but
 * nothing here runs it, so a change of its behaviour has to be carried into these strings by hand.
 */
#include "ops_site/openapi_tables.h"

#include <memory>
#include <utility>

#include "model/validators.h"

namespace ops_site::openapi {

// The extern declaration in the header gives this const external linkage; without it the name
// would be private to this file. Being built from a literal, it is initialised at compile time, so
// code that runs during static initialisation can read it too.
const std::string_view kSqlSubset =
    "The store answers this subset of SELECT and gives every other statement the empty answer: "
    "SELECT COUNT(*) FROM <Table> (with no WHERE, one `=` or one `<>` expression): [{\"Count(*)\":N}]; "
    "SELECT MAX(<field>) on the ID, an integer, reference or time field with no WHERE: [{\"Max()\":V}]; "
    "a field list (or *) with no WHERE: the rows, LIMIT n keeps the first n; "
    "with exactly one WHERE expression: `=` on any field or the ID (text and variant fields ignore case; "
    "numbers must be whole decimal numbers), with LIMIT and OFFSET; `IN (...)` on the ID only, in list order; "
    "`IS NULL` / `IS NOT NULL` on a BLOB field only. "
    "Two or more WHERE expressions, any other operator (`>`, `LIKE`, ...) and a statement that does not parse "
    "get the empty answer. ORDER BY and GROUP BY are accepted and do not sort or group: rows always come in "
    "ascending ID order (IN: list order). Aliases do not rename columns. Columns come in field order, "
    "whatever the order of the select list.";

namespace {

// The JSON form of a field in replies and the data file.
TValue FieldSchema(const model::TSQLFieldInfo& field) {
  using model::TSQLFieldKind;
  // There is no default case: each listed kind returns its own schema, and a new kind has to be
  // added both here and in WriteFieldSchema.
  switch (field.fKind) {
    case TSQLFieldKind::kText:
      return Typed("string", field.fUnique ? "unique (ignoring case)" : "");
    case TSQLFieldKind::kInteger:
      return Obj({{"type", Str("integer")}, {"format", Str("int32")}});
    case TSQLFieldKind::kModTime:
    case TSQLFieldKind::kCreateTime:
      return Obj({{"type", Str("integer")},
                  {"format", Str("int64")},
                  {"description", Str("packed time stamp (0: never stamped); REST writes store it as sent, "
                                      "only the default rows are stamped by the server")}});
    case TSQLFieldKind::kReference:
      // The bounds are those of an unsigned 32-bit number: 4294967295 is 2^32 - 1. The target
      // table is named only in the description, since a schema cannot say that a row must exist.
      return Obj({{"type", Str("integer")},
                  {"minimum", TValue::Integer(0)},
                  {"maximum", TValue::Integer(4294967295)},
                  {"description", Str("RowID of a row of " + field.fReferenceTable + " (0: none)")}});
    case TSQLFieldKind::kVariant:
      // Leaving out "type" is what makes the schema accept any JSON value, null included.
      return Obj({{"description", Str("any JSON value; null when unset")}});
    case TSQLFieldKind::kBlob:
      return Typed("string", "BLOB: left out of reads and lists; read and written at its own path");
  }
  // Reached only by a kind that no case lists; the empty object is a schema without limits.
  return TValue::Object();
}

// The rules the model declares on a field. Nothing in the service runs
// them, so they are words here, never schema limits.
std::string DeclaredRules(const model::TSQLFieldInfo& field) {
  // With two validators of class names A and B, B being a text validator with parameters p, the
  // result is "; declared rules, not checked by REST writes: A, B p".
  std::string rules;
  for (const std::shared_ptr<const model::TSynValidate>& validator : field.fValidators) {
    rules.append(rules.empty() ? "" : ", ").append(validator->ClassName());
    // The cast gives null for validators of other classes, so those appear by class name alone, as
    // do text validators without parameters.
    if (const auto* text = dynamic_cast<const model::TValidateText*>(validator.get());
        text != nullptr && !text->Parameters().empty()) {
      rules.append(" ").append(text->Parameters());
    }
  }
  // The leading "; " lets the caller append the result straight to its own sentence; a field
  // without validators yields an empty string and leaves that sentence as it is.
  return rules.empty() ? rules : "; declared rules, not checked by REST writes: " + rules;
}

// How the service reads a member of a written row.
TValue WriteFieldSchema(const model::TSQLFieldInfo& field) {
  using model::TSQLFieldKind;
  // Each kind only picks a sentence, and the schema returned has a description but no "type". A
  // type would declare bodies invalid that the service takes, such as a text with leading digits
  // for an integer field.
  std::string text;
  switch (field.fKind) {
    case TSQLFieldKind::kText:
      text = "text: a string; any other value is stored as its text";
      if (field.fUnique) text += "; unique (ignoring case): a duplicate is refused with 400";
      break;
    case TSQLFieldKind::kInteger:
      text = "signed 32-bit integer: a number, or a text whose leading decimal digits are taken";
      break;
    case TSQLFieldKind::kModTime:
    case TSQLFieldKind::kCreateTime:
      text = "packed time stamp, stored as sent (0 when absent on add)";
      break;
    case TSQLFieldKind::kReference:
      // The -1 example is the usual wrap to unsigned 32 bits: 4294967296 - 1 = 4294967295.
      text = "RowID of a row of " + field.fReferenceTable +
             " (0: none), kept as an unsigned 32-bit number (-1 is read as 4294967295); not checked";
      break;
    case TSQLFieldKind::kVariant:
      text = "any JSON value; a string holding a JSON object or array is stored as that object or array";
      break;
    case TSQLFieldKind::kBlob:
      text = "BLOB bytes: X'<hex>', or U+FFF0 followed by Base64, or any other text as the bytes themselves";
      break;
  }
  return Obj({{"description", Str(text + DeclaredRules(field))}});
}

// Used at path level for the row and for each BLOB path, so it covers every verb there. The name
// must equal the {ID} placeholder in those paths, and OpenAPI demands that a path parameter be
// required.
TValue IdParameter() {
  return Parameter("ID", "path", "RowID (decimal digits)",
                   Obj({{"type", Str("integer")}, {"minimum", TValue::Integer(0)}}), true, TValue::Integer(1));
}

// Every query parameter is typed as a string, even the decimal ones, because the service accepts
// any text for them; the example is therefore a string as well ("10", not 10).
TValue QueryText(std::string_view name, std::string_view description, bool required, std::string_view example) {
  return Parameter(name, "query", description, Typed("string"), required, Str(example));
}

// None of these is required: a list request without parameters is valid and returns RowIDs only.
// The examples use RowID rather than a field name, so the same list fits every table.
TValue ListParameters() {
  return TValue::Array({
      QueryText("select",
                "columns, comma-separated; * for the ID and every simple field; or COUNT(*) or "
                "MAX(field) alone (DISTINCT(field) parses and gets the empty answer). Default: RowID",
                false, "*"),
      QueryText("where",
                "a WHERE expression of the subset the store answers; may also begin with ORDER BY, "
                "GROUP BY, LIMIT or OFFSET",
                false, "RowID=1"),
      QueryText("sort", "field(s) for ORDER BY, which is accepted and does not sort", false, "RowID"),
      QueryText("dir", "DESC (any case) appends DESC to the ORDER BY; any other value is accepted and ignored", false,
                "DESC"),
      QueryText("startIndex", "OFFSET, with results; decimal (anything else counts as 0)", false, "0"),
      QueryText("results", "LIMIT; decimal (anything else counts as 0: no limit)", false, "10"),
  });
}

// An operation id: "list" + "QXV" -> "listQXV", "get" + "User" + "Data" -> "getUserData".
std::string Id(std::string_view verb, const std::string& name, std::string_view what = {}) {
  // OpenAPI wants operation ids to be unique in the whole document, which is why the table name is
  // part of each id and `what` separates operations that share a verb, as in "deleteUser" and
  // "deleteUserWhere".
  return std::string(verb) + name + std::string(what);
}

void AddBatchPath(TValue& paths, const std::string& base, const std::string& name) {
  // For a table User this is {"User":["POST",{}]}: one command followed by its argument, an empty
  // row.
  const TValue example = Obj({{name, TValue::Array({Str("POST"), TValue::Object()})}});
  TValue post = Operation(
      name, Id("batch", name), "Runs a batch of writes on " + name + " (object form)",
      "The body is an object whose one member, named like the table (any case), holds the "
      "array of commands and arguments of /Batch; commands without @Table act on " +
          name + ".",
      Responses({{"200", Reply("[\"OK\"] when every item reports 200, else each item's result", Ref("BatchReply"))},
                 {"500", ErrorReply("the batch broke (the items before stay applied)")}}));
  // Added before the copy below, so that PUT gets the same request body as POST.
  Add(post, "requestBody", JsonBody(Ref(name + "Batch"), example));
  TValue put = post;
  // PUT differs from POST only in its operation id, which may not repeat. The id is replaced by
  // position: this relies on Operation placing it as the second member, and a change of order
  // there would make this line overwrite something else.
  put.AsObject()[1].second = Str(Id("batchPut", name));
  Add(paths, base + "/Batch", Obj({{"post", std::move(post)}, {"put", std::move(put)}}));
}

}  // namespace

void AddTableSchemas(TValue& schemas, const model::TSQLRecordClass& table) {
  const std::string& name = table.TableName();
  // RowID is put in ahead of the loop so that it comes first, as it does in the replies.
  TValue properties = Obj({{"RowID", Typed("integer", "the row's ID")}});
  TValue writes = Obj({{"RowID", Obj({{"description", Str("on add: a value above 0 forces the ID (an existing ID "
                                                          "gives 500); \"ID\" is taken alike")}})}});
  // One pass fills both schemas, so they name the same fields in the same order. BLOB fields are
  // included, with a description that sends the reader to their own path.
  for (const model::TSQLFieldInfo& field : table.Fields()) {
    Add(properties, field.fName, FieldSchema(field));
    Add(writes, field.fName, WriteFieldSchema(field));
  }
  Add(schemas, name,
      Obj({{"type", Str("object")},
           {"description", Str(table.ClassName() + ": the columns selected, RowID first, in field order")},
           {"properties", std::move(properties)}}));
  Add(schemas, name + "Write",
      Obj({{"type", Str("object")},
           {"description", Str("members matched to fields ignoring case; unknown members are ignored; on change "
                               "only the members present change")},
           {"properties", std::move(writes)}}));
  // A list reply has two shapes: an array of rows, or the column form when nothing matched. NoRows
  // is common to all tables and is not added here, so the caller must put it among the same
  // components.
  Add(schemas, name + "List",
      Obj({{"anyOf", TValue::Array({Obj({{"type", Str("array")}, {"items", Ref(name)}}), Ref("NoRows")})}}));
  // Added whether or not the Batch path is: the `batch` flag of AddTablePaths governs the path
  // alone. BatchRequest, like NoRows, has to be added separately.
  Add(schemas, name + "Batch",
      Obj({{"type", Str("object")},
           {"description", Str("one member, named like the table (any case)")},
           {"properties", Obj({{name, Ref("BatchRequest")}})}}));
}

void AddTablePaths(TValue& paths, const std::string& root, const model::TSQLRecordClass& table, bool batch) {
  const std::string& name = table.TableName();
  const std::string base = "/" + root + "/" + name;
  // An empty object is a valid body for every table, whatever its fields, and as a PUT body it
  // changes nothing.
  const TValue row_example = TValue::Object();

  TValue list =
      Operation(name, Id("list", name), "Lists rows (RowID only unless select names columns)",
                "The parameters build one SELECT on the table. " + std::string(kSqlSubset),
                Responses({{"200", Reply("the rows, or the column form when none matched", Ref(name + "List"))},
                           {"404", ErrorReply("the store gives the statement the empty answer")}}));
  Add(list, "parameters", ListParameters());
  // The new ID is told in the Location header. It starts at the table name, not at the root: row 7
  // of User gives "User/7".
  TValue added = Empty("added");
  Add(added, "headers",
      Obj({{"Location", Obj({{"description", Str("the table name as written in the request, / and the new ID")},
                             {"schema", Typed("string")}})}}));
  TValue add = Operation(name, Id("add", name), "Adds a row",
                         "The body is stored as sent: no field is computed and the declared rules are not run.",
                         Responses({{"201", std::move(added)}}));
  // Only a table with unique fields can refuse an add for a duplicate, so the 400 is listed just
  // for those; the 500 for a forced ID applies to every table.
  if (!table.UniqueFields().empty()) AddReply(add, "400", ErrorReply("refused: a duplicate unique value"));
  AddReply(add, "500", ErrorReply("a forced ID that exists"));
  Add(add, "requestBody", JsonBody(Ref(name + "Write"), row_example));
  TValue set_field = Operation(name, Id("set", name, "Field"), "Sets one field in the rows that match",
                               "setname=<field>&set=<value>&wherename=<field, ID or RowID>&where=<value>: every row "
                               "whose field equals the value gets the new value.",
                               Responses({{"200", Empty("set")},
                                          {"400", ErrorReply("nothing set: a parameter missing, an unknown field, no "
                                                             "match or a unique conflict")}}));
  // The example for setname is the table's first simple field, so the table must have at least
  // one: front() on an empty list is undefined.
  Add(set_field, "parameters",
      TValue::Array({QueryText("setname", "the field to set", true, table.Field(table.SimpleFields().front()).fName),
                     QueryText("set", "its new value", true, "1"),
                     QueryText("wherename", "the field (or ID, RowID) to match", true, "RowID"),
                     QueryText("where", "the value to match", true, "1")}));
  TValue delete_where = Operation(name, Id("delete", name, "Where"), "Deletes the rows that where selects",
                                  "Runs SELECT RowID FROM <Table> WHERE <where> with the subset the store answers; "
                                  "a statement it does not answer deletes nothing and still gives 200. References to "
                                  "the deleted rows are reset to 0.",
                                  Responses({{"200", Empty("done")}, {"400", ErrorReply("where is blank")}}));
  // The parameter is required here, unlike the where of the list: a blank one is refused rather
  // than taken as "all rows".
  Add(delete_where, "parameters",
      TValue::Array({QueryText("where", "a WHERE expression (URL-encoded); blank: 400", true, "RowID=0")}));
  // Paths are keyed by their text, so the four verbs of the table's path go into one object; a
  // verb added later belongs in it, not in a second entry for the same path.
  Add(paths, base,
      Obj({{"get", std::move(list)},
           {"post", std::move(add)},
           {"put", std::move(set_field)},
           {"delete", std::move(delete_where)}}));

  TValue get = Operation(name, Id("get", name), "Reads one row", "The row with every simple field (no BLOB).",
                         Responses({{"200", Reply("the row", Ref(name))}, {"404", ErrorReply("no row has that ID")}}));
  // A missing ID is answered with 400 by PUT and DELETE but with 404 by GET, and the replies
  // listed here keep that difference.
  TValue put = Operation(name, Id("update", name), "Changes the fields the body names",
                         "Only the members present change; an empty object changes nothing. LOCK and UNLOCK on this "
                         "path mark and unmark the row (the mark has no effect on reads or writes).",
                         Responses({{"200", Empty("changed")},
                                    {"400", ErrorReply("no row has that ID, or a unique value would be duplicated")}}));
  Add(put, "requestBody", JsonBody(Ref(name + "Write"), row_example));
  TValue del = Operation(name, Id("delete", name), "Deletes one row", "References to it are reset to 0.",
                         Responses({{"200", Empty("deleted")}, {"400", ErrorReply("no row has that ID")}}));
  Add(paths, base + "/{ID}",
      Obj({{"parameters", TValue::Array({IdParameter()})},
           {"get", std::move(get)},
           {"put", std::move(put)},
           {"delete", std::move(del)}}));

  // Each BLOB field gets a path of its own below the row, for example /<root>/User/{ID}/Data; a
  // table without BLOB fields adds nothing here.
  for (int index : table.BlobFields()) {
    const std::string& blob = table.Field(index).fName;
    TValue bytes = Obj({{"*/*", Obj({{"schema", Obj({{"type", Str("string")}, {"format", Str("binary")}})}})}});
    TValue read = Operation(name, Id("get", name, blob), "Reads the " + blob + " BLOB",
                            "The bytes as they are, labelled with the type their leading signature shows "
                            "(image/png, image/gif, image/jpeg, application/pdf, application/zip, ...), or "
                            "application/octet-stream when none matches; an empty field gives an empty body.",
                            Responses({{"200", Obj({{"description", Str("the bytes")}, {"content", bytes}})},
                                       {"404", ErrorReply("no row has that ID")}}));
    TValue write = Operation(name, Id("put", name, blob), "Replaces the " + blob + " BLOB",
                             "The request body's bytes, whatever their content type, become the field.",
                             Responses({{"200", Empty("replaced")}, {"400", ErrorReply("no row has that ID")}}));
    // The content description is moved only now, after the read operation has taken its copy;
    // moving it earlier would leave the GET reply without its content.
    Add(write, "requestBody", Obj({{"required", TValue::Bool(true)}, {"content", std::move(bytes)}}));
    Add(paths, base + "/{ID}/" + blob,
        Obj({{"parameters", TValue::Array({IdParameter()})}, {"get", std::move(read)}, {"put", std::move(write)}}));
  }
  // Comes last and only on request, so that the document shows no Batch path when that service is
  // not registered.
  if (batch) AddBatchPath(paths, base, name);
}

}  // namespace ops_site::openapi
