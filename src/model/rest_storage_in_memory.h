// TRestStorageInMemory: the in-memory store of one table. It owns the rows
// (TTableRows, kept in strictly ascending ID order at all times), a hash
// index per unique field (values compared ignoring ASCII case), the
// modified flag and the table's row-lock list.
//
// Thread-safety: one re-entrant lock per table (fLock) guards everything
// above. Every Engine* operation takes it for its whole duration, so
// operations on one table are serialised and different tables work in
// parallel. Code that needs several steps under one lock (the SQL subset,
// reference resets, serialisation) takes Lock() itself and then uses the
// accessors marked "lock held" and may call Engine* operations again on the
// same thread. Lock order: router write lock, then the data file lock, then
// table locks one at a time.
//
// Every operation that may change rows (add, update, field update, BLOB
// update, delete, load, emptying) raises the owning server's internal state
// counter by one when it takes the lock, whether or not it changes anything.
// The modified flag is set by every change and cleared only by a load.
//
// Failures are return values (0 or false), except an add that forces an ID
// that exists, which raises ERestStorageException.
#ifndef VELMARIN_MODEL_REST_STORAGE_IN_MEMORY_H_
#define VELMARIN_MODEL_REST_STORAGE_IN_MEMORY_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "json/value.h"
#include "model/record.h"
#include "model/table_loader.h"
#include "model/table_rows.h"

namespace rest {
class TRestServer;
}

namespace model {

using TTableLock = std::unique_lock<std::recursive_mutex>;

class TRestStorageInMemory {
 public:
  static constexpr std::string_view kClassName = "TRestStorageInMemory";
  // Up to this many rows, IDToIndex scans instead of bisecting.
  static constexpr size_t kLinearSearchRows = 8;

  // `owner` receives the internal state increments; it may be null (tests)
  // and must outlive the store.
  TRestStorageInMemory(const TSQLRecordClass& record_class, rest::TRestServer* owner);
  TRestStorageInMemory(const TRestStorageInMemory&) = delete;
  TRestStorageInMemory& operator=(const TRestStorageInMemory&) = delete;

  const TSQLRecordClass& RecordClass() const { return *fClass; }
  const std::string& TableName() const { return fClass->TableName(); }

  // Takes the table lock (re-entrant).
  TTableLock Lock() const { return TTableLock(fLock); }

  // --- Row operations: each takes the lock itself. ---

  // Adds a row built from a JSON object (or the column form with one row).
  // An "ID"/"RowID" member greater than 0 forces the ID. Returns the new ID,
  // or 0 when refused (not an object, duplicate unique value). Throws
  // ERestStorageException when the forced ID exists.
  int64_t EngineAdd(std::string_view json);
  int64_t EngineAdd(json::TValue&& object);
  // Inserts a record object; `force_id` uses record.ID() (> 0). Same
  // results as EngineAdd.
  int64_t AddOne(TSQLRecord record, bool force_id);
  // The row with the ID and its simple fields, or nullopt.
  std::optional<std::string> EngineRetrieve(int64_t id) const;
  // Applies the members of a JSON object to the row; an empty body succeeds
  // without change. False when there is no such row, the body is not an
  // object, or a unique value would be duplicated (row unchanged). An ID
  // member in the body is ignored: IDs never change.
  bool EngineUpdate(int64_t id, std::string_view json);
  bool EngineUpdate(int64_t id, json::TValue&& object);
  bool EngineDelete(int64_t id);
  // Removes every listed row, or nothing when one of them does not exist.
  bool EngineDeleteWhere(std::span<const int64_t> ids);
  // Sets `set_field` of every row whose `where_field` (a field, ID or RowID)
  // equals `where_value`; values in double quotes are unquoted first. False
  // when a field is unknown, nothing matches, or a unique field would get a
  // duplicate (or be set on more than one row).
  bool EngineUpdateField(std::string_view set_field, std::string_view set_value, std::string_view where_field,
                         std::string_view where_value);
  // The bytes of a BLOB field; nullopt when there is no such row or the
  // field (any case) is not a BLOB field.
  std::optional<std::string> EngineRetrieveBlob(int64_t id, std::string_view blob_field) const;
  bool EngineUpdateBlob(int64_t id, std::string_view blob_field, std::string_view bytes);

  // Position of the row with `id`, or -1.
  int IDToIndex(int64_t id) const;
  size_t Count() const;
  bool Modified() const;

  // Row locks (LOCK / UNLOCK): an in-memory mark per ID, checked by nothing
  // else. Lock fails when already marked; Unlock when not marked.
  bool LockRow(int64_t id);
  bool UnlockRow(int64_t id);

  // The ID of a row whose `field` equals `value` as WHERE "=" compares it
  // (through the hash index for a unique field), or 0.
  int64_t FindFirstID(int field, std::string_view value) const;

  // --- Loading and saving (take the lock). ---

  // Empties the table and clears the modified flag, then reads `text` as
  // one table value (see table_loader.h). The table stays empty unless the
  // result is kLoaded. `consumed` and `window` as for LoadTableJson.
  TTableLoadResult LoadFromJSON(std::string_view text, size_t& consumed, TTextWindow* window = nullptr);
  // Removes every row; sets the modified flag when there were rows.
  void DropValues();
  // Appends the table's rows as the data file holds them: "[", each row on
  // its own line (CR LF before it) with every field, BLOBs included, "]" and
  // LF. `flush(out)` is called whenever `out` grows past `flush_size`, so a
  // big table streams through a bounded buffer; it empties `out` and
  // returns false to stop the writing, which SaveToJSON then returns.
  template <typename TFlush>
  bool SaveToJSON(std::string& out, size_t flush_size, TFlush&& flush) const;

  // --- Access for multi-step readers: lock held. ---
  const TTableRows& Rows() const { return fRows; }
  int IDToIndexLocked(int64_t id) const;

 private:
  using TUniqueIndex = std::unordered_multimap<std::string, int64_t, base::TCaseInsensitiveHash,
                                               base::TCaseInsensitiveEqual>;
  struct TUnique {
    int fField;
    TUniqueIndex fIndex;
  };

  // Takes the lock for an operation that may change rows.
  TTableLock WriteLock();
  void RebuildIndexes();
  void IndexAdd(size_t row);
  void IndexRemove(size_t row);
  // The first unique field whose value in `record` is held by a row other
  // than `except_id`, or kNoField; `holder` receives that row's ID.
  int FindDuplicate(const TSQLRecord& record, int64_t except_id, int64_t& holder) const;
  std::string Describe(const TSQLRecord& record) const;

  const TSQLRecordClass* fClass;
  rest::TRestServer* fOwner;
  TColumnSelection fSimpleColumns;
  TColumnSelection fAllColumns;

  mutable std::recursive_mutex fLock;
  // Guarded by fLock.
  TTableRows fRows;
  std::vector<TUnique> fUniques;
  bool fModified = false;
  std::set<int64_t> fLockedRows;
};

template <typename TFlush>
bool TRestStorageInMemory::SaveToJSON(std::string& out, size_t flush_size, TFlush&& flush) const {
  TTableLock lock = Lock();
  out.push_back('[');
  const size_t count = fRows.Count();
  for (size_t row = 0; row < count; ++row) {
    out += "\r\n";
    fRows.AppendRowJson(out, row, fAllColumns);
    if (row + 1 < count) out.push_back(',');
    if (out.size() >= flush_size && !flush(out)) return false;
  }
  out += "]\n";
  return true;
}

}  // namespace model

#endif  // VELMARIN_MODEL_REST_STORAGE_IN_MEMORY_H_
