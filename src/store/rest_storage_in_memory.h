// TRestStorageInMemory: the in-memory store of one table. It owns the rows
// (TTableRows, kept in strictly ascending ID order at all times), a hash
// index per unique field (values compared ignoring ASCII case), the
// modified flag and the table's row-lock list.
//
// Thread-safety: one readers-writer lock per table (fLock, not re-entrant,
// base/shared_mutex.h) guards everything above; the compiler checks it.
// Every Engine* operation takes it for its whole duration: operations that
// only read rows (retrieve, list, count) share it and run in parallel,
// every other one holds it alone; different tables work in parallel. Code
// that needs several steps under one lock (the SQL subset, LOCK of a row)
// holds a TTableReadLock or a TTableLock on Mutex() and calls the ...Locked
// members, never the Engine* ones. Lock order: the data file lock, the
// router write lock, then table locks one at a time.
//
// Every operation that may change rows (add, update, field update, BLOB
// update, delete, load, emptying) raises the owning server's internal state
// counter by one when it takes the lock, whether or not it changes anything.
// The modified flag is set by every change and cleared only by a load.
//
// Failures are return values (0 or false), except an add that forces an ID
// that exists, which raises ERestStorageException.
#ifndef VELMARIN_STORE_REST_STORAGE_IN_MEMORY_H_
#define VELMARIN_STORE_REST_STORAGE_IN_MEMORY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/shared_mutex.h"
#include "base/text.h"
#include "json/value.h"
#include "model/record.h"
#include "store/row_change_log.h"
#include "store/table_loader.h"
#include "store/table_rows.h"
#include "store/table_store.h"

namespace store {

// Holds one table's lock alone: TTableLock lock(store.Mutex());
using TTableLock = base::TSharedMutexLock;
// Holds it shared with other readers: TTableReadLock lock(store.Mutex());
using TTableReadLock = base::TSharedMutexReadLock;

class TRestStorageInMemory : public TTableStore {
 public:
  static constexpr std::string_view kClassName = "TRestStorageInMemory";
  // Up to this many rows, IDToIndex scans instead of bisecting.
  static constexpr size_t kLinearSearchRows = 8;

  // `internal_state` is raised by every write (the server's
  // Server-InternalState counter); it may be null (tests) and must outlive
  // the store.
  TRestStorageInMemory(const model::TSQLRecordClass& record_class, std::atomic<uint32_t>* internal_state);
  TRestStorageInMemory(const TRestStorageInMemory&) = delete;
  TRestStorageInMemory& operator=(const TRestStorageInMemory&) = delete;

  const model::TSQLRecordClass& RecordClass() const override { return *fClass; }
  const std::string& TableName() const { return fClass->TableName(); }

  // The table lock, for a TTableLock.
  base::TSharedMutex& Mutex() const RETURN_CAPABILITY(fLock) { return fLock; }

  // --- Row operations: each takes the lock itself. ---

  // Adds a row built from a JSON object (or the column form with one row).
  // An "ID"/"RowID" member greater than 0 forces the ID. Returns the new ID,
  // or 0 when refused (not an object, duplicate unique value). Throws
  // ERestStorageException when the forced ID exists.
  int64_t EngineAdd(std::string_view json) override EXCLUDES(fLock);
  int64_t EngineAdd(json::TValue&& object) override EXCLUDES(fLock);
  // Inserts a record object; `force_id` uses record.ID() (> 0). Same
  // results as EngineAdd.
  int64_t AddOne(model::TSQLRecord record, bool force_id) EXCLUDES(fLock);
  // The row with the ID and its simple fields, or nullopt.
  std::optional<std::string> EngineRetrieve(int64_t id) const override EXCLUDES(fLock);
  std::optional<std::string> EngineRetrieveLocked(int64_t id) const REQUIRES_SHARED(fLock);
  bool EngineRetrieveInto(int64_t id, std::string& out) const override EXCLUDES(fLock);
  // Applies the members of a JSON object to the row; an empty body succeeds
  // without change. False when there is no such row, the body is not an
  // object, or a unique value would be duplicated (row unchanged). An ID
  // member in the body is ignored: IDs never change.
  bool EngineUpdate(int64_t id, std::string_view json) override EXCLUDES(fLock);
  bool EngineUpdate(int64_t id, json::TValue&& object) override EXCLUDES(fLock);
  bool EngineDelete(int64_t id) override EXCLUDES(fLock);
  // Removes every listed row, or nothing when one of them does not exist.
  bool EngineDeleteWhere(std::span<const int64_t> ids) override EXCLUDES(fLock);
  // Sets `set_field` of every row whose `where_field` (a field, ID or RowID)
  // equals `where_value`; values in double quotes are unquoted first. False
  // when a field is unknown, nothing matches, or a unique field would get a
  // duplicate (or be set on more than one row).
  bool EngineUpdateField(std::string_view set_field, std::string_view set_value, std::string_view where_field,
                         std::string_view where_value) override EXCLUDES(fLock);
  // The bytes of a BLOB field; nullopt when there is no such row or the
  // field (any case) is not a BLOB field.
  std::optional<std::string> EngineRetrieveBlob(int64_t id, std::string_view blob_field) const override EXCLUDES(fLock);
  bool EngineUpdateBlob(int64_t id, std::string_view blob_field, std::string_view bytes) override EXCLUDES(fLock);

  // Position of the row with `id`, or -1.
  int IDToIndex(int64_t id) const EXCLUDES(fLock);
  size_t Count() const override EXCLUDES(fLock);
  bool Modified() const override EXCLUDES(fLock);

  // Row locks (LOCK / UNLOCK): an in-memory mark per ID, checked by nothing
  // else. Lock fails when already marked; Unlock when not marked.
  bool LockRow(int64_t id) EXCLUDES(fLock);
  bool LockRowLocked(int64_t id) REQUIRES(fLock);
  bool UnlockRow(int64_t id) override EXCLUDES(fLock);
  TRowLockResult RetrieveAndLockRow(int64_t id, std::string& row) override EXCLUDES(fLock);

  // The SQL subset (sql_engine_list.h), under the table lock.
  std::string List(std::string_view sql, const sql::TSqlStatement& statement) const override EXCLUDES(fLock);
  std::optional<std::vector<int64_t>> SelectIDs(std::string_view sql) const override EXCLUDES(fLock);

  // The ID of a row whose `field` equals `value` as WHERE "=" compares it
  // (through the hash index for a unique field), or 0.
  int64_t FindFirstID(int field, std::string_view value) const EXCLUDES(fLock);
  // The positions of every row whose `field` (or kRowIDField) equals
  // `value` as WHERE "=" compares it, in ascending ID order: a binary search
  // for the ID, the hash index for a unique text field (several rows when a
  // loaded file held equal values), else a scan.
  void EqualRowsLocked(int field, std::string_view value, std::vector<size_t>& rows) const REQUIRES_SHARED(fLock);

  // --- Loading and saving (take the lock). ---

  // Empties the table and clears the modified flag, then reads `text` as
  // one table value (see table_loader.h). The table stays empty unless the
  // result is kLoaded. `window` as for LoadTableJson.
  TTableLoadOutcome LoadFromJSON(std::string_view text, TTextWindow* window = nullptr) EXCLUDES(fLock);
  // Replaces every row with `rows` (ascending IDs, taken) and clears the
  // modified flag, as a load of those rows does; unique values are not
  // checked, a loaded file may hold equal ones.
  void ReplaceRows(TTableRows& rows) EXCLUDES(fLock);
  // Calls `visit` with each row as a record, in ID order, under the lock.
  void ForEachRecord(const std::function<void(const model::TSQLRecord&)>& visit) const EXCLUDES(fLock);
  // Removes every row; sets the modified flag when there were rows.
  void DropValues() EXCLUDES(fLock);
  // Appends the table's rows as the data file holds them: "[", each row on
  // its own line (CR LF before it) with every field, BLOBs included, "]" and
  // LF. `flush(out)` is called whenever `out` grows past `flush_size`, so a
  // big table streams through a bounded buffer; it empties `out` and
  // returns false to stop the writing, which SaveToJSON then returns.
  template <typename TFlush>
  bool SaveToJSON(std::string& out, size_t flush_size, TFlush&& flush) const EXCLUDES(fLock);

  // --- A cut of the table, written while operations go on. ---

  // Starts a cut: SaveSnapshotToJSON then writes the rows as they are now,
  // however operations change them meanwhile. Each operation that changes
  // a row the writing has not passed yet first keeps that row's text as it
  // was at the cut (or notes that the row did not exist then), so the cut
  // costs no copy of the table, and only the rows changed during the
  // writing are held twice. One cut at a time (the data file writer's
  // lock); a later BeginSnapshot replaces an unfinished one.
  void BeginSnapshot() EXCLUDES(fLock);
  // Forgets the cut and the rows kept for it.
  void EndSnapshot() EXCLUDES(fLock);
  // The rows of the cut in the form of SaveToJSON. The table lock is held
  // for a few hundred rows at a time, never while `flush` runs, so readers
  // and writers of the table wait microseconds, not the whole table.
  bool SaveSnapshotToJSON(std::string& out, size_t flush_size, const std::function<bool(std::string&)>& flush)
      EXCLUDES(fLock);

  // --- Write-ahead journal. ---

  // Every later change of a row notes (`table`, ID) in `log` (not owned;
  // null: none). Set before serving.
  void SetChangeLog(TRowChangeLog* log, int table) EXCLUDES(fLock);
  // Applies a journal record to the table: removes the rows of `deleted`
  // (missing ones are skipped), then puts each row of `images` (a table
  // value in the data file's form, every field included) in place of the
  // row with its ID, or inserts it. Unique fields are not checked, as in
  // loading. Applying the same record twice leaves the same rows. False,
  // changing nothing, when `images` cannot be read.
  bool ApplyRowImages(std::string_view images, std::span<const int64_t> deleted) EXCLUDES(fLock);
  // Appends the row with `id` as the data file holds it (every field), or
  // returns false when there is none.
  bool AppendRowImageLocked(int64_t id, std::string& out) const REQUIRES_SHARED(fLock);

  // --- Access for multi-step readers: lock held. ---
  const TTableRows& Rows() const REQUIRES_SHARED(fLock) { return fRows; }
  int IDToIndexLocked(int64_t id) const REQUIRES_SHARED(fLock);
  // Appends the row with `id` and its simple fields, or returns false.
  bool AppendRowLocked(int64_t id, std::string& out) const REQUIRES_SHARED(fLock);

 private:
  using TUniqueIndex =
      std::unordered_multimap<std::string, int64_t, base::TCaseInsensitiveHash, base::TCaseInsensitiveEqual>;
  struct TUnique {
    int fField;
    TUniqueIndex fIndex;
  };

  // Holds the lock for an operation that may change rows, raising the
  // owner's internal state as it takes it.
  class SCOPED_CAPABILITY TWriteLock {
   public:
    explicit TWriteLock(TRestStorageInMemory& store) ACQUIRE(store.fLock);
    ~TWriteLock() RELEASE();
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

   private:
    TRestStorageInMemory& fStore;
  };

  void RebuildIndexes() REQUIRES(fLock);
  void IndexAdd(size_t row) REQUIRES(fLock);
  void IndexRemove(size_t row) REQUIRES(fLock);
  // The first unique field whose value in `record` is held by a row other
  // than `except_id`, or kNoField; `holder` receives that row's ID.
  int FindDuplicate(const model::TSQLRecord& record, int64_t except_id, int64_t& holder) const REQUIRES_SHARED(fLock);
  int64_t AddOneLocked(model::TSQLRecord record, bool force_id) REQUIRES(fLock);
  std::string Describe(const model::TSQLRecord& record) const;
  // Before row `id` changes (or is added): keeps its text for the cut
  // under way, when the writing of the cut has not passed it yet.
  void KeepForSnapshot(int64_t id) REQUIRES(fLock) {
    if (fSnapshot.fActive && id > fSnapshot.fWrittenThrough && id <= fSnapshot.fLastID) KeepRowAtCut(id);
  }
  void KeepRowAtCut(int64_t id) REQUIRES(fLock);
  // Every row, before the whole table is emptied or replaced.
  void KeepAllForSnapshot() REQUIRES(fLock);
  void NoteChange(int64_t id) REQUIRES(fLock) {
    if (fChangeLog != nullptr) fChangeLog->Note(fTableIndex, id);
  }

  const model::TSQLRecordClass* fClass;
  std::atomic<uint32_t>* fInternalState;
  model::TColumnSelection fSimpleColumns;
  model::TColumnSelection fAllColumns;

  mutable base::TSharedMutex fLock;
  TTableRows fRows GUARDED_BY(fLock);
  std::vector<TUnique> fUniques GUARDED_BY(fLock);
  bool fModified GUARDED_BY(fLock) = false;
  std::set<int64_t> fLockedRows GUARDED_BY(fLock);
  TRowChangeLog* fChangeLog GUARDED_BY(fLock) = nullptr;
  int fTableIndex GUARDED_BY(fLock) = -1;

  // The cut being written (BeginSnapshot ... EndSnapshot).
  struct TSnapshot {
    bool fActive = false;
    // The highest ID at the cut: rows above it were added after it.
    int64_t fLastID = 0;
    // Rows of the cut up to this ID are written already.
    int64_t fWrittenThrough = 0;
    // Rows changed since the cut and not written yet: their text at the
    // cut, or nullopt for a row that did not exist then.
    std::map<int64_t, std::optional<std::string>> fBefore;
  };
  TSnapshot fSnapshot GUARDED_BY(fLock);
};

template <typename TFlush>
bool TRestStorageInMemory::SaveToJSON(std::string& out, size_t flush_size, TFlush&& flush) const {
  TTableReadLock lock(fLock);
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

}  // namespace store

#endif  // VELMARIN_STORE_REST_STORAGE_IN_MEMORY_H_
