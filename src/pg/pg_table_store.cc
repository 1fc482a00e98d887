/*
 * Carries out one table's adds, reads, updates, deletes, row locks and queries as SQL on
 * PostgreSQL, with the results the memory store would give. Writes count themselves first, then
 * look up what they depend on through the server's writer. An INSERT or UPDATE whose outcome the
 * reply does not need is deferred, while a DELETE or blob update waits for its row count. Reads
 * borrow a connection through TRead for the length of the call. The cached highest ID holds for
 * one write transaction only, so it is always compared with the server's write serial before use.
 */
#include "pg/pg_table_store.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/text.h"
#include "json/reader.h"
#include "model/field_codec.h"
#include "model/model_errors.h"
#include "pg/plan_executor.h"
#include "pg/row_codec.h"
#include "pg/schema.h"
#include "sql/sql_parser.h"
#include "sql/sql_plan.h"
#include "sql/sql_reply.h"
#include "store/row_input.h"
#include "store/table_rows.h"

namespace pg {

namespace {

// The memory store's name, which its messages carry: the replies are the
// same whatever the engine.
constexpr std::string_view kStoreClassName = "TRestStorageInMemory";

// Folds ASCII letters only. The result becomes fName, the key of this table's rows in
// velmarin_marks and velmarin_modified, so changing the folding would orphan the rows already
// stored there.
std::string LowerCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = base::ToLowerAscii(c);
  return out;
}

// libpq gives the count as text. A missing or unparsable count becomes 0, which the callers take
// as "no such row".
int64_t AffectedRows(const TPgResult& result) {
  const char* tuples = PQcmdTuples(result.Get());
  int64_t count = 0;
  return tuples != nullptr && base::ParseInt64(tuples, count) ? count : 0;
}

// Parameter 1 is the ID and the fields follow from 2 in class order, a variant taking two. With
// fields A (text), B (variant) and C, A is $2, B is $3 and $4, and C is $5. BindRecord fills the
// parameters by position, so the numbering here and its order must change together.
std::string UpdateAllStatement(std::string_view schema, const model::TSQLRecordClass& record_class) {
  std::string sets;
  int next = 2;
  for (int field = 0; field < record_class.FieldCount(); ++field) {
    const model::TSQLFieldInfo& info = record_class.Field(field);
    if (!sets.empty()) sets += ", ";
    sets += ColumnName(info) + " = $" + std::to_string(next++);
    if (info.fKind == model::TSQLFieldKind::kVariant)
      sets += ", " + ColumnName(info, true) + " = $" + std::to_string(next++);
  }
  return "UPDATE " + QualifiedTable(schema, record_class) + " SET " + sets + " WHERE \"id\" = $1";
}

// The one-row reply of a record with `columns`.
std::string RowJson(const model::TSQLRecordClass& record_class, model::TSQLRecord&& record,
                    const model::TColumnSelection& columns) {
  // The record goes through a temporary one-row table so that the rows' own AppendRowJson writes
  // the text; position 0 is that single row.
  store::TTableRows rows(record_class);
  rows.Insert(0, std::move(record));
  std::string out;
  rows.AppendRowJson(out, 0, columns);
  return out;
}

}  // namespace

// The fixed statements are built once, here. fSelectAll and fSelectSimple read fTable, and members
// are initialised in the order of their declaration, so fTable must stay declared before both.
TPgTableStore::TPgTableStore(TPgServer& server, const model::TSQLRecordClass& record_class, int index)
    : fServer(server),
      fClass(record_class),
      fName(LowerCase(record_class.TableName())),
      fTable(QualifiedTable(server.Schema(), record_class)),
      fSelectAll("SELECT " + SelectList(record_class, AllFields(record_class)) + " FROM " + fTable +
                 " WHERE \"id\" = $1::bigint"),
      fSelectSimple("SELECT " + SelectList(record_class, record_class.SimpleFields()) + " FROM " + fTable +
                    " WHERE \"id\" = $1::bigint"),
      fInsert(InsertStatement(server.Schema(), record_class)),
      fUpdateAll(UpdateAllStatement(server.Schema(), record_class)),
      fIndex(index) {
  fSimpleColumns.fFields = record_class.SimpleFields();
  // Only text fields are kept, because DuplicateQueries compares fText. A unique field of another
  // storage is not checked by this class.
  for (int field : record_class.UniqueFields()) {
    if (record_class.Field(field).Storage() == model::TFieldStorage::kText) fUniques.push_back(field);
  }
}

// Asks the database once per write transaction, then answers from fLast. The caller passes
// Writer(), which is evaluated first: the transaction is then open and its serial current, and the
// rows of earlier deferred INSERTs are counted. An empty table gives 0, so its first ID is 1.
int64_t TPgTableStore::LastID(TPgConnection& connection) {
  if (fLastSerial == fServer.WriteSerial()) return fLast;
  const std::string last_sql = "SELECT coalesce(max(\"id\"), 0) FROM " + fTable;
  TPgParams none;
  fLast = ReadInt8(Checked(connection, connection.ExecParams(last_sql.c_str(), none)).Value(0, 0));
  fLastSerial = fServer.WriteSerial();
  return fLast;
}

std::string TPgTableStore::Describe(int64_t id) const { return fClass.ClassName() + "(" + std::to_string(id) + ")"; }

// The select and the field list given to ReadRecord must name the same fields, hence the same
// `simple` test in both places. Returns nullopt when there is no such row.
std::optional<model::TSQLRecord> TPgTableStore::ReadRow(TPgConnection& connection, int64_t id, bool simple) const {
  TPgParams params;
  params.Int8(id);
  TPgResult result =
      Checked(connection, connection.ExecParams(simple ? fSelectSimple.c_str() : fSelectAll.c_str(), params));
  if (result.Rows() == 0) return std::nullopt;
  return ReadRecord(result, 0, fClass, simple ? fSimpleColumns.fFields : AllFields(fClass));
}

// Builds one query per entry of fUniques, in that order, which FirstDuplicate relies on to tell
// the field from the position. Both sides pass through the schema's fold function, so values that
// fold alike count as duplicates. The row `except_id` is left out, so that a record never clashes
// with itself, and the lowest ID is the one reported.
std::vector<TPgOwnedStatement> TPgTableStore::DuplicateQueries(const model::TSQLRecord& record,
                                                               int64_t except_id) const {
  const std::string fold = QuoteIdentifier(fServer.Schema()) + ".fold";
  std::vector<TPgOwnedStatement> queries;
  for (int field : fUniques) {
    TPgOwnedStatement& query = queries.emplace_back();
    query.fSql = "SELECT \"id\" FROM " + fTable + " WHERE " + fold + "(" + ColumnName(fClass.Field(field)) +
                 ") = " + fold + "($1::bytea) AND \"id\" <> $2::bigint ORDER BY \"id\" LIMIT 1";
    query.fParams.Bytes(record.Value(field).fText);
    query.fParams.Int8(except_id);
  }
  return queries;
}

// Result i belongs to fUniques[i]. If the first result is empty and the second holds ID 7,
// `holder` becomes 7 and fUniques[1] is returned. Without a duplicate `holder` is left as it was.
int TPgTableStore::FirstDuplicate(std::span<const TPgResult> results, int64_t& holder) const {
  for (size_t i = 0; i < fUniques.size() && i < results.size(); ++i) {
    if (results[i].Rows() > 0) {
      holder = ReadInt8(results[i].Value(0, 0));
      return fUniques[i];
    }
  }
  return model::kNoField;
}

// The views point into `statements`, which must outlive the call. They are passed as not changing
// rows, so the server does not keep them for running again after a failure.
std::vector<TPgResult> TPgTableStore::Run(const std::vector<TPgOwnedStatement>& statements) const {
  std::vector<TPgStatement> views;
  views.reserve(statements.size());
  for (const TPgOwnedStatement& statement : statements) views.push_back({statement.fSql.c_str(), &statement.fParams});
  return fServer.RunWrite(views, false);
}

// Without unique fields this costs no round trip. Otherwise the queries run on the writer, so they
// also see rows written earlier in the open transaction.
int TPgTableStore::FindDuplicate(const model::TSQLRecord& record, int64_t except_id, int64_t& holder) const {
  if (fUniques.empty()) return model::kNoField;
  const std::vector<TPgResult> results = Run(DuplicateQueries(record, except_id));
  return FirstDuplicate(results, holder);
}

int64_t TPgTableStore::EngineAdd(std::string_view json) {
  std::optional<json::TValue> body = json::ParseValue(json);
  if (!body) {
    fServer.CountWrite();  // counted like any add that takes the lock
    return 0;
  }
  return EngineAdd(std::move(*body));
}

// Each path counts the write exactly once: here when the value is refused, otherwise in AddOne. A
// result of 0 means that nothing was added.
int64_t TPgTableStore::EngineAdd(json::TValue&& object) {
  json::TValue row = store::FirstRowOfColumnForm(std::move(object));
  if (!row.IsObject()) {
    fServer.CountWrite();
    return 0;
  }
  model::TSQLRecord record(fClass);
  int64_t id = record.FillFromJson(std::move(row));
  // An ID member of 0 or less counts as none.
  record.SetID(id > 0 ? id : 0);
  return AddOne(std::move(record), id > 0);
}

// Picks the ID, checks the unique fields, then sends the INSERT without waiting for it. Returns 0
// when the add is refused, but raises when a forced ID is already taken.
int64_t TPgTableStore::AddOne(model::TSQLRecord record, bool force_id) {
  fServer.CountWrite();
  // The highest ID is known under the lock for the open transaction; an
  // add that needs no answer of the database before its own (no forced
  // ID to look up, no unique field to check) does not wait for any.
  const bool known = fServer.InWrite() && fLastSerial == fServer.WriteSerial();
  // The InWrite test matters because WriteSerial keeps the last group's number after that group
  // has ended, so equal serials alone do not prove that the transaction is still open.
  const int64_t last = known ? fLast : LastID(fServer.Writer());
  int64_t id;
  bool below_last = false;
  int64_t holder = 0;
  int duplicate = model::kNoField;
  if (force_id) {
    id = record.ID();
    record.SetID(id);
    // The row of that ID and the unique checks in one round trip.
    std::vector<TPgOwnedStatement> queries(1);
    // Query 0 looks up the ID and the unique checks follow it, which is why FirstDuplicate gets
    // the results from position 1 on.
    queries[0].fSql = fSelectAll;
    queries[0].fParams.Int8(id);
    for (TPgOwnedStatement& query : DuplicateQueries(record, id)) queries.push_back(std::move(query));
    const std::vector<TPgResult> results = Run(queries);
    // A taken ID is reported before any duplicate field, even when both are found.
    if (results[0].Rows() > 0) store::RaiseForcedIDExists(kStoreClassName, fClass.ClassName(), id);
    // True for a forced ID under the highest one, say 5 when the last is 9. It only decides
    // whether the log line also names the row that holds the value.
    below_last = id < last;
    duplicate = FirstDuplicate(std::span(results).subspan(1), holder);
  } else {
    // The next ID would not fit: refuse rather than wrap to a negative ID.
    if (last == std::numeric_limits<int64_t>::max()) return 0;
    id = last + 1;
    record.SetID(id);
    duplicate = FindDuplicate(record, id, holder);
  }
  if (duplicate != model::kNoField) {
    const std::string& name = fClass.Field(duplicate).fName;
    const std::string existing = Describe(holder);
    store::LogDuplicatedField(name, Describe(id), below_last ? &existing : nullptr);
    return 0;
  }
  // The table's index goes along so that the server can set the modified flag for this statement;
  // that is why Changed() is not called here.
  std::vector<TPgOwnedStatement> insert(1);
  insert[0].fSql = fInsert;
  BindRecord(insert[0].fParams, record);
  fServer.DeferWrite(std::move(insert), fIndex);
  // A forced ID may lie below the highest: with 9 as the last, adding 5 leaves 9 and the next add
  // gets 10. Moving fLast on now lets the next add in this transaction choose its ID while the
  // INSERT is still unanswered.
  fLast = std::max(fLast, id);
  return id;
}

// Only the simple fields are read and returned; a blob is fetched by EngineRetrieveBlob.
std::optional<std::string> TPgTableStore::EngineRetrieve(int64_t id) const {
  TPgServer::TRead read(fServer);
  std::optional<model::TSQLRecord> record = ReadRow(read.Connection(), id, true);
  if (!record) return std::nullopt;
  return RowJson(fClass, std::move(*record), fSimpleColumns);
}

bool TPgTableStore::EngineUpdate(int64_t id, std::string_view json) {
  // Blank text succeeds without looking for the row, so the answer is true even for an ID that
  // does not exist.
  if (base::Trim(json).empty()) {
    fServer.CountWrite();
    return true;
  }
  std::optional<json::TValue> body = json::ParseValue(json);
  if (!body) {
    fServer.CountWrite();
    return false;
  }
  return EngineUpdate(id, std::move(*body));
}

// Reads the row, lays the JSON over it and writes it back. All fields are read, not just the
// simple ones, because fUpdateAll sets every column and would otherwise overwrite the rest with
// blanks. The read uses the writer, inside the transaction that holds the gate, so no other
// instance's write can come between it and the UPDATE.
bool TPgTableStore::EngineUpdate(int64_t id, json::TValue&& object) {
  fServer.CountWrite();
  TPgConnection& connection = fServer.Writer();
  std::optional<model::TSQLRecord> record = ReadRow(connection, id);
  if (!record || !object.IsObject()) return false;
  record->FillFromJson(std::move(object));
  int64_t holder = 0;
  // The row's own ID is excepted, so an update that keeps a unique value is not refused.
  if (FindDuplicate(*record, id, holder) != model::kNoField) return false;
  // The row is there: the reply needs no answer of the UPDATE.
  std::vector<TPgOwnedStatement> update(1);
  update[0].fSql = fUpdateAll;
  BindRecord(update[0].fParams, *record);
  fServer.DeferWrite(std::move(update), fIndex);
  return true;
}

// Waits for the DELETE, since the reply depends on whether a row went. Only removing the highest
// ID drops the cache: with rows 1 to 9, deleting 9 makes the next add read 8 and give out 9 again,
// while deleting 4 changes nothing for it.
bool TPgTableStore::EngineDelete(int64_t id) {
  fServer.CountWrite();
  const std::string sql = "DELETE FROM " + fTable + " WHERE \"id\" = $1::bigint";
  TPgParams params;
  params.Int8(id);
  const TPgStatement statement[] = {{sql.c_str(), &params}};
  if (AffectedRows(fServer.RunWrite(statement, true)[0]) == 0) return false;
  // The next ID reuses the highest one deleted, as the memory store does.
  if (id == fLast) fLastSerial = 0;
  Changed();
  return true;
}

bool TPgTableStore::EngineDeleteWhere(std::span<const int64_t> ids) {
  fServer.CountWrite();
  // Repeated IDs must go, because the statement compares the number of rows found with the length
  // of the list. For 3, 3, 5 the list is 3, 5 and the expected count 2; with a length of 3 the
  // count would never match and nothing would be deleted.
  const std::set<int64_t> distinct(ids.begin(), ids.end());
  // An empty list succeeds here; past this point, zero rows deleted can only mean that a listed
  // row was absent.
  if (distinct.empty()) return true;
  const std::vector<int64_t> list(distinct.begin(), distinct.end());
  TPgParams params;
  params.Bytes(Int8Array(list));
  params.Int8(static_cast<int64_t>(list.size()));
  // All or nothing in one statement: it deletes only when every listed
  // row is there.
  const std::string sql = "DELETE FROM " + fTable + " WHERE \"id\" = ANY($1::bigint[]) AND (SELECT count(*) FROM " +
                          fTable + " WHERE \"id\" = ANY($1::bigint[])) = $2::bigint";
  const TPgStatement statement[] = {{sql.c_str(), &params}};
  if (AffectedRows(fServer.RunWrite(statement, true)[0]) == 0) return false;
  // Any of the deleted rows may have been the highest, so the cached ID is dropped without
  // comparing.
  fLastSerial = 0;
  Changed();
  return true;
}

// Finds the matching rows first and then updates them by ID, so the reply is known before the
// UPDATE is sent. The condition may name the ID, but the field to set may not. Returns false for
// an unknown field, for no match and for a unique value that cannot be given.
bool TPgTableStore::EngineUpdateField(std::string_view set_field, std::string_view set_value,
                                      std::string_view where_field, std::string_view where_value) {
  fServer.CountWrite();
  const int target = fClass.FieldIndex(set_field);
  const int match = fClass.FieldIndexOrID(where_field);
  if (target == model::kNoField || match == model::kNoField) return false;
  bool set_quoted = false;
  bool where_quoted = false;
  // Whether the new value was quoted is kept, as ValueFromText needs it to build the JSON value.
  std::string new_value = store::Unquote(set_value, set_quoted);
  const std::string match_value = store::Unquote(where_value, where_quoted);

  TPgConnection& connection = fServer.Writer();
  const sql::TSqlPlan plan = sql::PlanFieldEquals(fClass, match, match_value);
  sql::TSqlAnswer answer;
  TPgRows rows(fClass);
  base::TStatus status = ExecutePlan(connection, fServer.Schema(), fClass, plan, answer, rows);
  if (!status.IsOk()) RaiseFailure(connection, status.Message());
  if (rows.RowCount() == 0) return false;

  // The new value as the field keeps it, through the same input rules.
  model::TSQLRecord updated(fClass);
  updated.SetFieldFromJson(target, store::ValueFromText(new_value, set_quoted));
  const bool unique = std::find(fUniques.begin(), fUniques.end(), target) != fUniques.end();
  if (unique) {
    // One unique value cannot go to several rows, so more than one match refuses the whole update.
    if (rows.RowCount() > 1) return false;
    int64_t holder = 0;
    if (FindDuplicate(updated, rows.RowID(0), holder) != model::kNoField) return false;
  }
  // The array of IDs is $1 and the value starts at $2, a variant also using $3. BindField
  // therefore has to come after the array is bound.
  std::vector<int64_t> ids;
  for (size_t row = 0; row < rows.RowCount(); ++row) ids.push_back(rows.RowID(row));
  const model::TSQLFieldInfo& info = fClass.Field(target);
  std::string sets = ColumnName(info) + " = $2";
  if (info.fKind == model::TSQLFieldKind::kVariant) sets += ", " + ColumnName(info, true) + " = $3";
  // The rows are known: the reply needs no answer of the UPDATE.
  std::vector<TPgOwnedStatement> update(1);
  update[0].fSql = "UPDATE " + fTable + " SET " + sets + " WHERE \"id\" = ANY($1::bigint[])";
  update[0].fParams.Bytes(Int8Array(ids));
  BindField(update[0].fParams, updated, target);
  fServer.DeferWrite(std::move(update), fIndex);
  return true;
}

// An unknown field, or one that is not a blob, is answered before a connection is borrowed. A
// missing row gives nullopt too, so the caller cannot tell these cases apart.
std::optional<std::string> TPgTableStore::EngineRetrieveBlob(int64_t id, std::string_view blob_field) const {
  const int field = fClass.FieldIndex(blob_field);
  if (field == model::kNoField || fClass.Field(field).fKind != model::TSQLFieldKind::kBlob) return std::nullopt;
  TPgServer::TRead read(fServer);
  const std::string sql =
      "SELECT " + ColumnName(fClass.Field(field)) + " FROM " + fTable + " WHERE \"id\" = $1::bigint";
  TPgParams params;
  params.Int8(id);
  TPgResult result = Checked(read.Connection(), read.Connection().ExecParams(sql.c_str(), params));
  if (result.Rows() == 0) return std::nullopt;
  return std::string(result.Value(0, 0));
}

// The write is counted before the field is checked, so a refused one moves the counter as well.
// The bytes are bound as they come, without passing through JSON, and a missing row gives false.
bool TPgTableStore::EngineUpdateBlob(int64_t id, std::string_view blob_field, std::string_view bytes) {
  fServer.CountWrite();
  const int field = fClass.FieldIndex(blob_field);
  if (field == model::kNoField || fClass.Field(field).fKind != model::TSQLFieldKind::kBlob) return false;
  const std::string sql =
      "UPDATE " + fTable + " SET " + ColumnName(fClass.Field(field)) + " = $1::bytea WHERE \"id\" = $2::bigint";
  TPgParams params;
  params.Bytes(bytes);
  params.Int8(id);
  const TPgStatement statement[] = {{sql.c_str(), &params}};
  if (AffectedRows(fServer.RunWrite(statement, true)[0]) == 0) return false;
  Changed();
  return true;
}

// The row is read as r, and m inserts its mark only if r found it. An existing mark makes the
// INSERT return nothing, so the count from m is 1 when this call took the lock and 0 when the row
// was already locked. Splitting the statement would let two callers both believe they had locked
// the row. Nothing is counted as a write, and `row` is filled only on success.
store::TRowLockResult TPgTableStore::RetrieveAndLockRow(int64_t id, std::string& row) {
  TPgServer::TRead read(fServer);
  // One statement: the row and its mark seen in one state of the table.
  const std::string marks = QuoteIdentifier(fServer.Schema()) + ".velmarin_marks";
  const std::vector<int> fields = fClass.SimpleFields();
  const std::string sql = "WITH r AS (SELECT " + SelectList(fClass, fields) + " FROM " + fTable +
                          " WHERE \"id\" = $1::bigint), m AS (INSERT INTO " + marks +
                          " SELECT $2::text, \"id\" FROM r ON CONFLICT DO NOTHING RETURNING 1) "
                          "SELECT r.*, (SELECT count(*) FROM m) FROM r";
  TPgParams params;
  params.Int8(id);
  params.Bytes(fName);
  TPgResult result = Checked(read.Connection(), read.Connection().ExecParams(sql.c_str(), params));
  if (result.Rows() == 0) return store::TRowLockResult::kNoRow;
  // The ID comes first, then one column per field, then the count. With three simple fields, the
  // ID is column 0, the fields are 1 to 3 and the count is 4.
  const int marked_column = static_cast<int>(fields.size()) + 1;
  if (ReadInt8(result.Value(0, marked_column)) == 0) return store::TRowLockResult::kAlreadyLocked;
  row = RowJson(fClass, ReadRecord(result, 0, fClass, fields), fSimpleColumns);
  return store::TRowLockResult::kLocked;
}

// Returns true only if a mark was there, so a second unlock gives false. The key is the same fName
// that RetrieveAndLockRow stores.
bool TPgTableStore::UnlockRow(int64_t id) {
  TPgServer::TRead read(fServer);
  const std::string sql = "DELETE FROM " + QuoteIdentifier(fServer.Schema()) +
                          ".velmarin_marks WHERE \"table_name\" = $1::text AND \"id\" = $2::bigint";
  TPgParams params;
  params.Bytes(fName);
  params.Int8(id);
  return AffectedRows(Checked(read.Connection(), read.Connection().ExecParams(sql.c_str(), params))) > 0;
}

// A plan of kind kNone gives an empty string without using a connection.
std::string TPgTableStore::List(std::string_view sql, const sql::TSqlStatement& statement) const {
  const sql::TSqlPlan plan = sql::PlanSqlStatement(sql, statement, fClass);
  std::string out;
  if (plan.fKind == sql::TSqlPlan::TKind::kNone) return out;
  TPgServer::TRead read(fServer);
  base::TStatus status = AppendPlanReply(read.Connection(), fServer.Schema(), fClass, plan, out);
  if (!status.IsOk()) RaiseFailure(read.Connection(), status.Message());
  return out;
}

// Returns nullopt when the text does not parse or its plan does not select rows; a valid query
// that matches nothing gives an empty vector instead.
std::optional<std::vector<int64_t>> TPgTableStore::SelectIDs(std::string_view sql) const {
  std::optional<sql::TSqlStatement> statement = sql::ParseSqlStatement(sql);
  if (!statement) return std::nullopt;
  const sql::TSqlPlan plan = sql::PlanSqlStatement(sql, *statement, fClass);
  if (plan.fKind != sql::TSqlPlan::TKind::kRows && plan.fKind != sql::TSqlPlan::TKind::kAnyRow) return std::nullopt;
  TPgServer::TRead read(fServer);
  sql::TSqlAnswer answer;
  TPgRows rows(fClass);
  base::TStatus status = ExecutePlan(read.Connection(), fServer.Schema(), fClass, plan, answer, rows);
  if (!status.IsOk()) RaiseFailure(read.Connection(), status.Message());
  std::vector<int64_t> ids;
  for (size_t row = 0; row < rows.RowCount(); ++row) ids.push_back(rows.RowID(row));
  return ids;
}

size_t TPgTableStore::Count() const {
  TPgServer::TRead read(fServer);
  const std::string sql = "SELECT count(*) FROM " + fTable;
  TPgParams none;
  return static_cast<size_t>(
      ReadInt8(Checked(read.Connection(), read.Connection().ExecParams(sql.c_str(), none)).Value(0, 0)));
}

// The result is compared as a binary boolean, a single byte of 1 for true. A table without a row
// in velmarin_modified counts as not modified.
bool TPgTableStore::Modified() const {
  TPgServer::TRead read(fServer);
  const std::string sql = "SELECT \"modified\" FROM " + QuoteIdentifier(fServer.Schema()) +
                          ".velmarin_modified WHERE \"table_name\" = $1::text";
  TPgParams params;
  params.Bytes(fName);
  TPgResult result = Checked(read.Connection(), read.Connection().ExecParams(sql.c_str(), params));
  return result.Rows() > 0 && result.Value(0, 0) == std::string_view("\x01", 1);
}

int64_t TPgTableStore::FindFirstID(int field, std::string_view value) const {
  sql::TSqlPlan plan = sql::PlanFieldEquals(fClass, field, value);
  // Only the ID is wanted, so no field is fetched and one row is enough. The result is 0 when
  // nothing matches.
  plan.fColumns.fFields.clear();
  plan.fLimit = 1;
  TPgServer::TRead read(fServer);
  sql::TSqlAnswer answer;
  TPgRows rows(fClass);
  base::TStatus status = ExecutePlan(read.Connection(), fServer.Schema(), fClass, plan, answer, rows);
  if (!status.IsOk()) RaiseFailure(read.Connection(), status.Message());
  return rows.RowCount() == 0 ? 0 : rows.RowID(0);
}

}  // namespace pg
