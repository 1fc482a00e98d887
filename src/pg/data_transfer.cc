/*
 * Carries rows through in-memory stores in both directions, one store per table of the model.
 * Import fills them from the file before it connects, so a file that cannot be opened leaves the
 * server untouched, then streams each store through CopyRows. Export fills them from SELECTs and
 * opens its output only when all of these have succeeded. Each direction moves its rows in one
 * transaction on one connection; an early return destroys the connection, and the server then
 * rolls back what was not committed.
 */
#include "pg/data_transfer.h"

#include <atomic>
#include <memory>
#include <vector>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/time_log.h"
#include "model/store_access.h"
#include "pg/connection.h"
#include "pg/row_codec.h"
#include "pg/schema.h"
#include "store/data_file.h"
#include "store/rest_storage_in_memory.h"
#include "store/start_report.h"

namespace pg {
namespace {

using diagnostics::TLogLevel;

// The stores of the memory engine for every table of `model`.
class TMemoryTables {
 public:
  // Stores are held by pointer, so their addresses stay put while the vector grows. fPointers
  // lists the same stores in model order without owning them.
  explicit TMemoryTables(const model::TSQLModel& model) {
    for (int table = 0; table < model.TableCount(); ++table) {
      fStores.push_back(std::make_unique<store::TRestStorageInMemory>(model.Table(table), &fState));
      fPointers.push_back(fStores.back().get());
    }
  }
  store::TRestStorageInMemory& Store(int table) { return *fStores[static_cast<size_t>(table)]; }
  std::span<store::TRestStorageInMemory* const> All() const { return fPointers; }
  store::TRestStorageInMemory* ByName(std::string_view name) {
    for (const auto& store : fStores) {
      if (base::EqualsIgnoreCase(store->TableName(), name)) return store.get();
    }
    return nullptr;
  }

 private:
  // Every store gets a pointer to this, so it is declared before fStores and destroyed after them.
  std::atomic<uint32_t> fState{0};
  std::vector<std::unique_ptr<store::TRestStorageInMemory>> fStores;
  std::vector<store::TRestStorageInMemory*> fPointers;
};

class TWallClock final : public model::TServerClock {
 public:
  base::TTimeLog GetServerTimestamp() override { return base::TimeLogNowUtc(); }
};

base::TStatus Failed(const TPgConnection& connection, const TPgResult& result, const std::string& what) {
  std::string reason = result.ErrorText();
  // When libpq could make no result, the result's text is empty and only the connection knows the
  // reason.
  if (reason.empty()) reason = connection.ErrorText();
  return base::TStatus::IoError("PostgreSQL: " + what + ": " + reason);
}

base::TStatus Connect(TPgConnection& connection, const model::TSQLModel& model, const TPgSettings& settings) {
  // No session options are passed, so no time-out set here can cut a long COPY short.
  base::TStatus status = connection.Open(settings.fConnection);
  if (!status.IsOk()) return status;
  return EnsureSchema(connection, settings.fSchema, model);
}

// Lowers A to Z only, whatever the locale. The flag update in ImportDataFile compares with this
// form; a name matching no row would raise no error and leave the flag false.
std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// High byte first, as binary COPY wants: -1 gives FF FF, which ends the stream where a field count
// would stand.
void AppendInt16(std::string& out, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  out.push_back(static_cast<char>(bits >> 8));
  out.push_back(static_cast<char>(bits & 0xff));
}

void AppendInt32(std::string& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
}

// Sends the rows of `store` through `copy` (a binary COPY FROM STDIN): each
// tuple holds the binary parameters an insert of the row would bind.
base::TStatus CopyRows(TPgConnection& connection, const std::string& copy, const store::TRestStorageInMemory& store) {
  TPgResult started = connection.Exec(copy.c_str());
  if (started.Status() != PGRES_COPY_IN) return Failed(connection, started, "COPY into " + store.TableName());
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";
  std::string chunk(kSignature, sizeof(kSignature));  // with its NUL
  AppendInt32(chunk, 0);                              // flags
  AppendInt32(chunk, 0);                              // header extension
  bool sent = true;
  const auto send = [&connection, &chunk, &sent] {
    // After a failed send the flag stays false and later chunks are dropped, so the walk over the
    // rows needs no test of its own.
    if (sent && PQputCopyData(connection.Get(), chunk.data(), static_cast<int>(chunk.size())) != 1) sent = false;
    chunk.clear();
  };
  TPgParams params;
  store.ForEachRecord([&](const model::TSQLRecord& record) {
    params = TPgParams();
    // COPY matches fields by position, so BindRecord has to bind in the column order that `copy`
    // names.
    BindRecord(params, record);
    const char* const* values = params.Values();
    // A tuple is its field count, then a length and the bytes of each field: an int4 of 5 goes out
    // as 00 00 00 04 00 00 00 05. A NULL is the length -1 and no bytes.
    AppendInt16(chunk, static_cast<int16_t>(params.Count()));
    for (int i = 0; i < params.Count(); ++i) {
      if (values[i] == nullptr) {
        AppendInt32(chunk, -1);
        continue;
      }
      AppendInt32(chunk, params.Lengths()[i]);
      chunk.append(values[i], static_cast<size_t>(params.Lengths()[i]));
    }
    // Tested between rows, so a chunk may outgrow the buffer size by part of a row.
    if (chunk.size() >= store::kDataFileBufferSize) send();
  });
  AppendInt16(chunk, -1);  // trailer
  send();
  // PQputCopyEnd without an error text asks the server to finish; whether it accepted the rows
  // shows only in the result read next.
  if (!sent || PQputCopyEnd(connection.Get(), nullptr) != 1) {
    return base::TStatus::IoError("PostgreSQL: COPY into " + store.TableName() + ": " + connection.ErrorText());
  }
  TPgResult ended(PQgetResult(connection.Get()));
  base::TStatus status = ended.Status() == PGRES_COMMAND_OK
                             ? base::TStatus::Ok()
                             : Failed(connection, ended, "COPY into " + store.TableName());
  // libpq ends a command with a null result; anything else is drained.
  while (PGresult* rest = PQgetResult(connection.Get())) PQclear(rest);
  return status;
}

}  // namespace

base::TStatus ImportDataFile(const model::TSQLModel& model, const TPgSettings& settings, const std::string& path) {
  store::TDataFileText file;
  base::TStatus status = file.Open(path);
  if (status.Code() == base::TStatus::TCode::kNotFound) return base::TStatus::IoError(path + " does not exist");
  if (!status.IsOk()) return status;
  TMemoryTables tables(model);
  const store::TDataFileLoadReport report = store::LoadDataFileText(
      file.Text(), [&tables](std::string_view name) { return tables.ByName(name); }, &file);
  const std::vector<std::string> lines = report.Lines(path);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line i speaks for entry i. A line past the last entry, or for a table not loaded, is
    // reported as an error.
    const bool loaded = i < report.fEntries.size() && report.fEntries[i].fResult == store::TTableLoadResult::kLoaded;
    store::ReportToOperator(loaded ? TLogLevel::sllDB : TLogLevel::sllError, lines[i]);
  }
  if (!report.Complete()) {
    store::ReportToOperator(TLogLevel::sllWarning, path + " was not fully read: only what was read is imported");
  }
  // The default rows of the tables left empty, as the memory engine adds
  // them after a load (they set the table's modified flag there too).
  TWallClock clock;
  for (int table = 0; table < model.TableCount(); ++table) {
    store::TRestStorageInMemory& store = tables.Store(table);
    if (store.Count() != 0) continue;
    model.Table(table).InitializeTable([&store, &clock](model::TSQLRecord& record) {
      record.ComputeFieldsBeforeWrite(clock, model::TSQLOccasion::soInsert);
      // Added to the store, the default rows reach the server by the same COPY as those of the
      // file.
      const int64_t id = store.AddOne(record, false);
      record.SetID(id);
      return id;
    });
  }

  TPgConnection connection;
  status = Connect(connection, model, settings);
  if (!status.IsOk()) return status;
  const auto run = [&connection](const std::string& sql, const char* what) {
    TPgResult result = connection.Exec(sql.c_str());
    return result.Ok() ? base::TStatus::Ok() : Failed(connection, result, what);
  };
  status = run("BEGIN ISOLATION LEVEL READ COMMITTED", "BEGIN");
  if (!status.IsOk()) return status;
  TPgParams key;
  key.Int8(AdvisoryLockKey(settings.fSchema));
  // Held until the transaction ends, so no unlock is needed. It comes before the TRUNCATE so that
  // nothing is emptied until the lock is granted.
  TPgResult locked = connection.ExecParams("SELECT pg_advisory_xact_lock($1::bigint)", key);
  if (!locked.Ok()) return Failed(connection, locked, "the write lock");

  const std::string schema = QuoteIdentifier(settings.fSchema);
  std::string truncate = "TRUNCATE ";
  for (int table = 0; table < model.TableCount(); ++table) {
    if (table > 0) truncate += ", ";
    truncate += QualifiedTable(settings.fSchema, model.Table(table));
  }
  // TRUNCATE locks the tables exclusively, so their readers wait until the transaction ends.
  status = run(truncate, "TRUNCATE");
  // The marks name rows of the data replaced.
  if (status.IsOk()) status = run("DELETE FROM " + schema + ".velmarin_marks", "clearing the marks");
  // Cleared for every table first, then set below only for the stores that report a change.
  if (status.IsOk()) status = run("UPDATE " + schema + ".velmarin_modified SET \"modified\" = false", "the flags");
  for (int table = 0; status.IsOk() && table < model.TableCount(); ++table) {
    store::TRestStorageInMemory& store = tables.Store(table);
    status = CopyRows(connection, CopyStatement(settings.fSchema, model.Table(table)), store);
    if (status.IsOk() && store.Modified()) {
      TPgParams name;
      name.Bytes(LowerName(store.TableName()));
      TPgResult flag = connection.ExecParams(
          ("UPDATE " + schema + ".velmarin_modified SET \"modified\" = true WHERE \"table_name\" = $1::text").c_str(),
          name);
      if (!flag.Ok()) status = Failed(connection, flag, "the flags");
    }
  }
  // PostgreSQL answers COMMIT in a failed transaction with a rollback, not an error, so a failed
  // step must return here or it would pass for success.
  if (!status.IsOk()) return status;
  // A COMMIT that fails leaves the outcome unknown: said as it is.
  TPgResult commit = connection.Exec("COMMIT");
  if (!commit.Ok()) return Failed(connection, commit, "COMMIT outcome unknown");
  return base::TStatus::Ok();
}

base::TStatus ExportDataFile(const model::TSQLModel& model, const TPgSettings& settings, const std::string& path) {
  TPgConnection connection;
  base::TStatus status = Connect(connection, model, settings);
  if (!status.IsOk()) return status;
  TPgResult begin = connection.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (!begin.Ok()) return Failed(connection, begin, "BEGIN");
  TMemoryTables tables(model);
  for (int table = 0; table < model.TableCount(); ++table) {
    const model::TSQLRecordClass& record_class = model.Table(table);
    // One list serves both SelectList and ReadRecord, so the columns asked for are the ones
    // decoded.
    const std::vector<int> fields = AllFields(record_class);
    const std::string select = "SELECT " + SelectList(record_class, fields) + " FROM " +
                               QualifiedTable(settings.fSchema, record_class) + " ORDER BY \"id\"";
    // libpq buffers the whole table before the loop starts, so for a while memory holds both this
    // result and the rows made from it.
    TPgResult result = connection.ExecParams(select.c_str(), TPgParams());
    if (!result.Ok()) return Failed(connection, result, "reading " + record_class.TableName());
    store::TTableRows rows(record_class);
    for (int row = 0; row < result.Rows(); ++row) {
      rows.Insert(rows.Count(), ReadRecord(result, row, record_class, fields));
    }
    tables.Store(table).ReplaceRows(rows);
  }
  (void)connection.Exec("COMMIT");

  // The rows are all in memory by now, so how the read-only transaction ended no longer matters. A
  // failed read has returned before the file is opened.
  base::TAtomicFileWriter writer(path);
  status = writer.Open();
  if (!status.IsOk()) return status;
  for (store::TRestStorageInMemory* store : tables.All()) store->BeginSnapshot();
  status = store::WriteDataFileText(tables.All(), writer);
  // Ended before the status is tested, so a failed write also ends each snapshot begun.
  for (store::TRestStorageInMemory* store : tables.All()) store->EndSnapshot();
  if (!status.IsOk()) return status;
  return writer.Commit();
}

}  // namespace pg
