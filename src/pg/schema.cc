/*
 * Names the PostgreSQL objects of a model and sets up its schema, or checks the version of one
 * already there. EnsureSchema does it in one transaction: it takes an advisory lock, creates the
 * schema and the version table where absent, then reads the version. A row there decides the
 * outcome at once; an empty table leads to CreationStatements. ColumnName and QualifiedTable also
 * serve the statement builders, so that queries and tables agree on the names.
 */
#include "pg/schema.h"

#include <vector>

#include "base/crc32c.h"
#include "base/text.h"

namespace pg {

namespace {

// Quoted identifiers keep their case in PostgreSQL, so names are lowered before they are quoted.
std::string Lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = base::ToLowerAscii(c);
  return out;
}

// The types must fit the widths BindField sends and ReadRecord expects: 4 bytes for integer, 8 for
// bigint. Only a variant's column may be NULL, which is how a null variant is stored.
const char* ColumnType(model::TSQLFieldKind kind) {
  switch (kind) {
    case model::TSQLFieldKind::kText:
    case model::TSQLFieldKind::kBlob:
      return "bytea NOT NULL DEFAULT ''";
    case model::TSQLFieldKind::kInteger:
      return "integer NOT NULL DEFAULT 0";
    case model::TSQLFieldKind::kModTime:
    case model::TSQLFieldKind::kCreateTime:
    case model::TSQLFieldKind::kReference:
      return "bigint NOT NULL DEFAULT 0";
    case model::TSQLFieldKind::kVariant:
      return "bytea";
  }
  return "bytea";
}

// The statements that create the schema's tables, in order.
std::vector<std::string> CreationStatements(std::string_view schema, const model::TSQLModel& model) {
  const std::string s = QuoteIdentifier(schema);
  std::vector<std::string> statements;
  // Comes first, as the hash indexes below call it. The escape encoding turns arbitrary bytes into
  // valid text (byte FF becomes \377), and lower under the "C" collation changes ASCII letters
  // only. An index expression requires IMMUTABLE; STRICT makes NULL fold to NULL.
  statements.push_back("CREATE FUNCTION " + s +
                       ".fold(x bytea) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE "
                       "AS $$ SELECT lower(encode(x, 'escape') COLLATE \"C\") $$");
  for (int index = 0; index < model.TableCount(); ++index) {
    const model::TSQLRecordClass& record_class = model.Table(index);
    const std::string table = QualifiedTable(schema, record_class);
    std::string create = "CREATE TABLE " + table + " (\"id\" bigint PRIMARY KEY CHECK (\"id\" > 0)";
    // Held back until the table they refer to has been created.
    std::vector<std::string> indexes;
    for (int field = 0; field < record_class.FieldCount(); ++field) {
      const model::TSQLFieldInfo& info = record_class.Field(field);
      create += ", " + ColumnName(info) + " " + ColumnType(info.fKind);
      if (info.fKind == model::TSQLFieldKind::kVariant) create += ", " + ColumnName(info, true) + " bytea";
      const std::string index_name = QuoteIdentifier(Lower(record_class.TableName()) + "_" + Lower(info.fName));
      if (info.fKind == model::TSQLFieldKind::kReference) {
        indexes.push_back("CREATE INDEX " + index_name + " ON " + table + " (" + ColumnName(info) + ")");
      }
      // A hash index cannot be UNIQUE in PostgreSQL: it speeds up the search for duplicates but
      // refuses none, which leaves that to the store's own check.
      if (info.fUnique && info.fKind == model::TSQLFieldKind::kText) {
        indexes.push_back("CREATE INDEX " + index_name + " ON " + table + " USING hash (" + s + ".fold(" +
                          ColumnName(info) + "))");
      }
    }
    statements.push_back(create + ")");
    for (std::string& statement : indexes) statements.push_back(std::move(statement));
  }
  // The key is a boolean that must be true, so the table can hold one row at most.
  statements.push_back(
      "CREATE TABLE " + s +
      ".velmarin_state (\"singleton\" boolean PRIMARY KEY DEFAULT true CHECK (\"singleton\"), "
      "\"internal_state\" bigint NOT NULL DEFAULT 0, \"transaction_mark\" integer NOT NULL DEFAULT 0)");
  statements.push_back("INSERT INTO " + s + ".velmarin_state DEFAULT VALUES");
  statements.push_back(
      "CREATE TABLE " + s +
      ".velmarin_modified (\"table_name\" text PRIMARY KEY, \"modified\" boolean NOT NULL DEFAULT false)");
  for (int index = 0; index < model.TableCount(); ++index) {
    // Table names are the model's own constants, never a request's.
    statements.push_back("INSERT INTO " + s + ".velmarin_modified (\"table_name\") VALUES ('" +
                         Lower(model.Table(index).TableName()) + "')");
  }
  // An unlogged table skips the write-ahead log and is emptied after a server crash, so marks do
  // not outlive one.
  statements.push_back("CREATE UNLOGGED TABLE " + s +
                       ".velmarin_marks (\"table_name\" text NOT NULL, \"id\" bigint NOT NULL, "
                       "PRIMARY KEY (\"table_name\", \"id\"))");
  // This row is what tells a later EnsureSchema that the tables exist.
  statements.push_back("INSERT INTO " + s + ".velmarin_version VALUES (" + std::to_string(kSchemaVersion) + ")");
  return statements;
}

base::TStatus Failed(const TPgResult& result, std::string_view what) {
  return base::TStatus::IoError("PostgreSQL: " + std::string(what) + ": " + result.ErrorText());
}

}  // namespace

std::string ColumnName(const model::TSQLFieldInfo& field, bool text_column) {
  return QuoteIdentifier(Lower(field.fName) + (text_column ? "_text" : ""));
}

std::string QualifiedTable(std::string_view schema, const model::TSQLRecordClass& record_class) {
  return QuoteIdentifier(schema) + "." + QuoteIdentifier(Lower(record_class.TableName()));
}

// The low half comes from the schema's name, so processes that set up the same schema compute the
// same key and wait for each other.
int64_t AdvisoryLockKey(std::string_view schema) {
  // A fixed tag in the high half keeps the key apart from other users of
  // advisory locks in the same database.
  return (static_cast<int64_t>(0x564C4D52) << 32) | base::Crc32c(schema);
}

base::TStatus EnsureSchema(TPgConnection& connection, std::string_view schema, const model::TSQLModel& model) {
  const std::string s = QuoteIdentifier(schema);
  TPgResult begin = connection.Exec("BEGIN");
  if (!begin.Ok()) return Failed(begin, "BEGIN");
  // Ends the transaction on every way out; a no-op after COMMIT.
  struct TRollback {
    TPgConnection& fConnection;
    ~TRollback() { (void)fConnection.Exec("ROLLBACK"); }
  } rollback{connection};

  TPgParams key;
  key.Int8(AdvisoryLockKey(schema));
  // Held until the transaction ends. A second process waits here and, at the default isolation
  // level, its next statements see what the first one committed.
  TPgResult locked = connection.ExecParams("SELECT pg_advisory_xact_lock($1)", key);
  if (!locked.Ok()) return Failed(locked, "advisory lock");
  // Looked up before anything is created: CREATE ... IF NOT EXISTS asks for
  // the right to create even when there is nothing to create, and a role
  // that owns its schema and nothing else (the README's) has no CREATE on
  // the database.
  TPgParams name;
  name.Bytes(schema);
  // to_regclass gives NULL for an absent table, where selecting from it would fail and abort the
  // transaction. It parses its argument as an identifier, hence quote_ident.
  TPgResult present = connection.ExecParams(
      "SELECT EXISTS (SELECT FROM pg_namespace WHERE nspname = $1::text)::int, "
      "(to_regclass(quote_ident($1::text) || '.velmarin_version') IS NOT NULL)::int",
      name, false);
  if (!present.Ok() || present.Rows() != 1) return Failed(present, "schema " + std::string(schema));
  std::vector<std::string> creation;
  if (present.Value(0, 0) != std::string_view("1")) creation.push_back("CREATE SCHEMA " + s);
  if (present.Value(0, 1) != std::string_view("1")) {
    creation.push_back("CREATE TABLE " + s + ".velmarin_version (\"version\" integer NOT NULL)");
  }
  for (const std::string& statement : creation) {
    TPgResult result = connection.Exec(statement.c_str());
    if (!result.Ok()) return Failed(result, "schema " + std::string(schema));
  }
  const std::string select_version = "SELECT \"version\" FROM " + s + ".velmarin_version";
  TPgResult version = connection.Exec(select_version.c_str());
  if (!version.Ok()) return Failed(version, "schema " + std::string(schema));
  // A version table without a row was made just above or never filled, so creation goes on below.
  if (version.Rows() > 0) {
    const std::string found(version.Value(0, 0));
    if (version.Rows() != 1 || found != std::to_string(kSchemaVersion)) {
      return base::TStatus::Invalid("PostgreSQL: schema " + std::string(schema) + " holds version " + found +
                                    " of the tables; this build needs version " + std::to_string(kSchemaVersion));
    }
    // Leaves by the rollback, which loses nothing: a version row means that the schema and its
    // table were there before, so this transaction created nothing.
    return base::TStatus::Ok();
  }
  // PostgreSQL's DDL is transactional: when a statement fails, the rollback also removes the
  // objects made before it, and the next start begins afresh.
  for (const std::string& statement : CreationStatements(schema, model)) {
    TPgResult result = connection.Exec(statement.c_str());
    if (!result.Ok()) return Failed(result, "schema " + std::string(schema));
  }
  TPgResult commit = connection.Exec("COMMIT");
  if (!commit.Ok()) return Failed(commit, "COMMIT");
  return base::TStatus::Ok();
}

}  // namespace pg
