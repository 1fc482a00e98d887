// TTableStore: what the table resources, batches and deletes ask of the
// store of one table, whatever engine keeps its rows. TStoreServer: the
// model and its stores, the server's add and the save of every table.
//
// The operations and their results are those of the in-memory store
// (rest_storage_in_memory.h), which is the reference: every engine answers
// the same sequence of calls with the same results and the same bytes.
// Failures are return values (0, false, nullopt), except an add that
// forces an ID that exists, which raises ERestStorageException.
//
// Thread-safety: every member may be called from any thread; each takes
// whatever its engine needs for the whole operation. Writes run under the
// router's write lock. Lock annotations stay inside each engine: they do
// not cross a virtual call.
#ifndef VELMARIN_STORE_TABLE_STORE_H_
#define VELMARIN_STORE_TABLE_STORE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/data_model.h"
#include "model/record.h"
#include "model/record_class.h"
#include "sql/sql_ast.h"

namespace store {

// The outcome of LOCK on a row.
enum class TRowLockResult : uint8_t { kLocked, kNoRow, kAlreadyLocked };

class TTableStore {
 public:
  virtual ~TTableStore() = default;

  virtual const model::TSQLRecordClass& RecordClass() const = 0;
  const std::string& TableName() const { return RecordClass().TableName(); }

  // Adds a row from a JSON object (a "ID"/"RowID" member above 0 forces
  // the ID): the new ID, or 0 when refused.
  virtual int64_t EngineAdd(std::string_view json) = 0;
  virtual int64_t EngineAdd(json::TValue&& object) = 0;
  // The row with its simple fields, or nullopt.
  virtual std::optional<std::string> EngineRetrieve(int64_t id) const = 0;
  // The same row written over `out` (its room kept), or false with `out`
  // empty: an engine that can write the row in place saves a copy per read.
  virtual bool EngineRetrieveInto(int64_t id, std::string& out) const {
    std::optional<std::string> row = EngineRetrieve(id);
    out = row ? std::move(*row) : std::string();
    return row.has_value();
  }
  virtual bool EngineUpdate(int64_t id, std::string_view json) = 0;
  virtual bool EngineUpdate(int64_t id, json::TValue&& object) = 0;
  virtual bool EngineDelete(int64_t id) = 0;
  // Every listed row, or none when one of them does not exist.
  virtual bool EngineDeleteWhere(std::span<const int64_t> ids) = 0;
  virtual bool EngineUpdateField(std::string_view set_field, std::string_view set_value, std::string_view where_field,
                                 std::string_view where_value) = 0;
  virtual std::optional<std::string> EngineRetrieveBlob(int64_t id, std::string_view blob_field) const = 0;
  virtual bool EngineUpdateBlob(int64_t id, std::string_view blob_field, std::string_view bytes) = 0;

  // LOCK: reads the row and marks it in one step, so that a missing row
  // leaves no mark; `row` receives the row when it exists.
  virtual TRowLockResult RetrieveAndLockRow(int64_t id, std::string& row) = 0;
  // UNLOCK: false when the row is not marked.
  virtual bool UnlockRow(int64_t id) = 0;

  // The reply of one SELECT statement of the subset, parsed from `sql`
  // (empty: the store cannot answer it); see sql_engine_list.h.
  virtual std::string List(std::string_view sql, const sql::TSqlStatement& statement) const = 0;
  // The IDs a statement selects, in its order; nullopt when it is no row
  // list the store answers.
  virtual std::optional<std::vector<int64_t>> SelectIDs(std::string_view sql) const = 0;

  virtual size_t Count() const = 0;
  virtual bool Modified() const = 0;
};

class TStoreServer {
 public:
  virtual ~TStoreServer() = default;

  virtual const model::TSQLModel& Model() const = 0;
  // The store of table `index`, in model order.
  virtual TTableStore& Store(int index) const = 0;
  virtual int StoreCount() const = 0;

  // The server's add for a record object: stamps its time fields, adds
  // its simple fields and sets its ID to the result (0 when refused).
  virtual int64_t Add(model::TSQLRecord& record) = 0;
  // Saves every table where the engine keeps them (the "Flush" service);
  // true when something was written. Raises when it cannot.
  virtual bool SaveTables() = 0;
  // Why the engine cannot serve the tables now (its database is out of
  // reach), for the readiness probe; empty when it can. Never waits.
  virtual std::string Unreachable() const { return {}; }
  // Called by a write that made several store calls, before it answers:
  // an engine that lets a call return before its outcome is known (its
  // database still working on it) learns it now, and raises what the call
  // would have raised. Under the router's write lock.
  virtual void SettleWrites() {}
};

}  // namespace store

#endif  // VELMARIN_STORE_TABLE_STORE_H_
