/*
 * Keeps one table's rows in ascending ID order, with a hash index from each unique text value to
 * the IDs holding it. Public operations take the table lock, turn an ID into a row position with
 * IDToIndexLocked, and work on that position until the lock goes. A change follows a fixed order:
 * take the old index entry out, keep the row's old text for a running snapshot, alter the rows,
 * index the new value, then set the modified flag and note the ID in the change log. The snapshot
 * writer merges the live rows with those kept texts, so it can release the lock between batches.
 */
#include "store/rest_storage_in_memory.h"

#include <algorithm>
#include <limits>

#include "json/reader.h"
#include "model/field_codec.h"
#include "model/model_errors.h"
#include "store/row_input.h"

namespace store {

TRestStorageInMemory::TRestStorageInMemory(const model::TSQLRecordClass& record_class,
                                           std::atomic<uint32_t>* internal_state)
    : fClass(&record_class), fInternalState(internal_state), fRows(record_class) {
  fSimpleColumns.fFields = record_class.SimpleFields();
  for (int field = 0; field < record_class.FieldCount(); ++field) fAllColumns.fFields.push_back(field);
  for (int field : record_class.UniqueFields()) {
    // Unique fields are texts in this model; only texts are indexed.
    if (record_class.Field(field).Storage() == model::TFieldStorage::kText) fUniques.push_back(TUnique{field, {}});
  }
}

// The counter goes up only once the lock is held. Relaxed order is enough because the table data
// is ordered by the lock itself; the counter only has to lose no increment.
TRestStorageInMemory::TWriteLock::TWriteLock(TRestStorageInMemory& store) : fStore(store) {
  fStore.fLock.Lock();
  if (fStore.fInternalState != nullptr) fStore.fInternalState->fetch_add(1, std::memory_order_relaxed);
}

TRestStorageInMemory::TWriteLock::~TWriteLock() { fStore.fLock.Unlock(); }

// Tries a guessed position first, then a scan or a bisection. With IDs 5, 6, 7, 9, looking for 7
// guesses 7 - 5 = 2 and hits; looking for 9 guesses 4, past the end, and the scan finds it at 3.
// Gaps cost only the failed guess, never a wrong answer, since the guessed slot is compared with
// the ID.
int TRestStorageInMemory::IDToIndexLocked(int64_t id) const {
  const TColumnValues<int64_t>& ids = fRows.IDs();
  // IDs are mostly given one after the other: the row with ID n usually
  // stands n - first ID places in, and one comparison finds it without the
  // dozen cache misses of bisecting a large table.
  if (!ids.empty() && id >= ids[0]) {
    // Subtracting as unsigned gives the true distance even where the signed difference would
    // overflow, because `id` is not below the first ID here.
    const uint64_t guess = static_cast<uint64_t>(id) - static_cast<uint64_t>(ids[0]);
    if (guess < ids.size() && ids[static_cast<size_t>(guess)] == id) return static_cast<int>(guess);
  }
  if (ids.size() <= kLinearSearchRows) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return static_cast<int>(i);
    }
    return -1;
  }
  // Correct only while the IDs ascend strictly, so each insertion has to pick its place by ID.
  auto found = std::lower_bound(ids.begin(), ids.end(), id);
  if (found == ids.end() || *found != id) return -1;
  return static_cast<int>(found - ids.begin());
}

int TRestStorageInMemory::IDToIndex(int64_t id) const {
  TTableReadLock lock(fLock);
  return IDToIndexLocked(id);
}

size_t TRestStorageInMemory::Count() const {
  TTableReadLock lock(fLock);
  return fRows.Count();
}

bool TRestStorageInMemory::Modified() const {
  TTableReadLock lock(fLock);
  return fModified;
}

// Equal values from a loaded file all get an entry, as the index is a multimap; nothing is refused
// here.
void TRestStorageInMemory::RebuildIndexes() {
  for (TUnique& unique : fUniques) {
    unique.fIndex.clear();
    unique.fIndex.reserve(fRows.Count());
  }
  for (size_t row = 0; row < fRows.Count(); ++row) IndexAdd(row);
}

// Reads the value from the stored row, so call it after the row is in place. The entry holds the
// ID, not the position, because positions shift when rows are inserted or erased.
void TRestStorageInMemory::IndexAdd(size_t row) {
  for (TUnique& unique : fUniques) unique.fIndex.emplace(fRows.Text(row, unique.fField), fRows.ID(row));
}

// Call it while the row still holds its old value, since that value is the key being looked up.
// Several rows may share the key, so only the entry with this row's ID goes.
void TRestStorageInMemory::IndexRemove(size_t row) {
  const int64_t id = fRows.ID(row);
  for (TUnique& unique : fUniques) {
    auto [first, last] = unique.fIndex.equal_range(fRows.Text(row, unique.fField));
    for (auto it = first; it != last; ++it) {
      if (it->second == id) {
        unique.fIndex.erase(it);
        break;
      }
    }
  }
}

// Pass the record's own ID as `except_id`, so a row may keep its value or change only its letter
// case. `holder` is left alone when nothing clashes.
int TRestStorageInMemory::FindDuplicate(const model::TSQLRecord& record, int64_t except_id, int64_t& holder) const {
  for (const TUnique& unique : fUniques) {
    auto [first, last] = unique.fIndex.equal_range(record.Value(unique.fField).fText);
    for (auto it = first; it != last; ++it) {
      if (it->second != except_id) {
        holder = it->second;
        return unique.fField;
      }
    }
  }
  return model::kNoField;
}

std::string TRestStorageInMemory::Describe(const model::TSQLRecord& record) const {
  return fClass->ClassName() + "(" + std::to_string(record.ID()) + ")";
}

// Parsing happens before the lock is taken, so a long body does not hold up other users of the
// table.
int64_t TRestStorageInMemory::EngineAdd(std::string_view json) {
  std::optional<json::TValue> body = json::ParseValue(json);
  if (!body) {
    TWriteLock lock(*this);  // counted like any add that takes the lock
    return 0;
  }
  return EngineAdd(std::move(*body));
}

int64_t TRestStorageInMemory::EngineAdd(json::TValue&& object) {
  json::TValue row = FirstRowOfColumnForm(std::move(object));
  if (!row.IsObject()) {
    TWriteLock lock(*this);
    return 0;
  }
  model::TSQLRecord record(*fClass);
  int64_t id = record.FillFromJson(std::move(row));
  // An ID member of 0 or less counts as none.
  record.SetID(id > 0 ? id : 0);
  return AddOne(std::move(record), id > 0);
}

int64_t TRestStorageInMemory::AddOne(model::TSQLRecord record, bool force_id) {
  TWriteLock lock(*this);
  return AddOneLocked(std::move(record), force_id);
}

// The last row holds the highest ID, so an unforced add takes that plus one, or 1 in an empty
// table. With rows 1, 2, 5 it gives 6, while a forced 3 is inserted at position 2. Deleting the
// last row makes its ID available again. Nothing is changed before the checks have passed, so a
// refusal or an exception leaves the table as it was.
int64_t TRestStorageInMemory::AddOneLocked(model::TSQLRecord record, bool force_id) {
  const int64_t last = fRows.Empty() ? 0 : fRows.ID(fRows.Count() - 1);
  int64_t id;
  bool below_last = false;
  if (force_id) {
    id = record.ID();
    if (IDToIndexLocked(id) >= 0) {
      RaiseForcedIDExists(kClassName, fClass->ClassName(), id);
    }
    below_last = id < last;
  } else {
    // The next ID would not fit: refuse rather than wrap to a negative ID.
    if (last == std::numeric_limits<int64_t>::max()) return 0;
    id = last + 1;
  }
  // Set before the duplicate check so that the log text built by Describe shows the ID the row
  // would have had.
  record.SetID(id);
  int64_t holder = 0;
  int duplicate = FindDuplicate(record, id, holder);
  if (duplicate != model::kNoField) {
    const std::string& name = fClass->Field(duplicate).fName;
    if (below_last) {
      const std::string existing = Describe(fRows.Get(static_cast<size_t>(IDToIndexLocked(holder))));
      LogDuplicatedField(name, Describe(record), &existing);
    } else {
      LogDuplicatedField(name, Describe(record), nullptr);
    }
    return 0;
  }
  // Appending is the usual case; only a forced ID below the last one needs a search for its place.
  size_t row = fRows.Count();
  if (id < last) {
    const TColumnValues<int64_t>& ids = fRows.IDs();
    row = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
  }
  // Must come before Insert: KeepRowAtCut looks the ID up, and would otherwise record the new row
  // as if it had existed at the cut.
  KeepForSnapshot(id);
  fRows.Insert(row, std::move(record));
  IndexAdd(row);
  fModified = true;
  NoteChange(id);
  return id;
}

std::optional<std::string> TRestStorageInMemory::EngineRetrieve(int64_t id) const {
  TTableReadLock lock(fLock);
  return EngineRetrieveLocked(id);
}

std::optional<std::string> TRestStorageInMemory::EngineRetrieveLocked(int64_t id) const {
  std::string out;
  if (!AppendRowLocked(id, out)) return std::nullopt;
  return out;
}

// `out` is left empty when there is no such row, as AppendRowLocked adds nothing in that case.
bool TRestStorageInMemory::EngineRetrieveInto(int64_t id, std::string& out) const {
  out.clear();
  TTableReadLock lock(fLock);
  return AppendRowLocked(id, out);
}

bool TRestStorageInMemory::AppendRowLocked(int64_t id, std::string& out) const {
  int row = IDToIndexLocked(id);
  if (row < 0) return false;
  fRows.AppendSingleRowJson(out, static_cast<size_t>(row), fSimpleColumns);
  return true;
}

// An empty or blank body returns true before the ID is looked up, so this result does not show
// that the row exists.
bool TRestStorageInMemory::EngineUpdate(int64_t id, std::string_view json) {
  if (base::Trim(json).empty()) {
    TWriteLock lock(*this);
    return true;
  }
  std::optional<json::TValue> body = json::ParseValue(json);
  if (!body) {
    TWriteLock lock(*this);
    return false;
  }
  return EngineUpdate(id, std::move(*body));
}

// The members are applied to a copy of the row, and the copy is stored only after the unique
// check, so a refused update leaves the row and its index entries untouched.
bool TRestStorageInMemory::EngineUpdate(int64_t id, json::TValue&& object) {
  TWriteLock lock(*this);
  int row = IDToIndexLocked(id);
  if (row < 0 || !object.IsObject()) return false;
  const size_t at = static_cast<size_t>(row);
  model::TSQLRecord record = fRows.Get(at);
  record.FillFromJson(std::move(object));
  if (!fUniques.empty()) {
    int64_t holder = 0;
    if (FindDuplicate(record, id, holder) != model::kNoField) return false;
    // The old entry has to go before Set overwrites the value it is found by; IndexAdd then enters
    // the new one.
    IndexRemove(at);
  }
  KeepForSnapshot(id);
  fRows.Set(at, std::move(record));
  if (!fUniques.empty()) IndexAdd(at);
  fModified = true;
  NoteChange(id);
  return true;
}

// Both the index removal and the snapshot copy read the row, so they come before Erase.
bool TRestStorageInMemory::EngineDelete(int64_t id) {
  TWriteLock lock(*this);
  int row = IDToIndexLocked(id);
  if (row < 0) return false;
  IndexRemove(static_cast<size_t>(row));
  KeepForSnapshot(id);
  fRows.Erase(static_cast<size_t>(row));
  fModified = true;
  NoteChange(id);
  return true;
}

// Every ID is resolved before anything is touched, which makes the deletion all or nothing. The
// positions stay valid through the second loop because rows are erased only at the end, in one
// call. An empty list succeeds without setting the modified flag.
bool TRestStorageInMemory::EngineDeleteWhere(std::span<const int64_t> ids) {
  TWriteLock lock(*this);
  std::vector<size_t> rows;
  rows.reserve(ids.size());
  for (int64_t id : ids) {
    int row = IDToIndexLocked(id);
    if (row < 0) return false;
    rows.push_back(static_cast<size_t>(row));
  }
  if (rows.empty()) return true;
  std::sort(rows.begin(), rows.end());
  // An ID listed twice gives the same position twice: IDs 7, 3, 7 at positions 4, 1, 4 become 1,
  // 4, so each row is unindexed and noted once.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (size_t row : rows) {
    IndexRemove(row);
    KeepForSnapshot(fRows.ID(row));
    NoteChange(fRows.ID(row));
  }
  fRows.EraseRows(rows);
  fModified = true;
  return true;
}

// Finds the matching rows, checks a unique target, then writes. All refusals come before the first
// write, so false means that no row changed.
bool TRestStorageInMemory::EngineUpdateField(std::string_view set_field, std::string_view set_value,
                                             std::string_view where_field, std::string_view where_value) {
  TWriteLock lock(*this);
  const int target = fClass->FieldIndex(set_field);
  const int match = fClass->FieldIndexOrID(where_field);
  if (target == model::kNoField || match == model::kNoField) return false;
  bool set_quoted = false;
  bool where_quoted = false;
  std::string new_value = Unquote(set_value, set_quoted);
  const std::string match_value = Unquote(where_value, where_quoted);

  std::vector<size_t> rows;
  EqualRowsLocked(match, match_value, rows);
  if (rows.empty()) return false;

  const TUnique* unique = nullptr;
  for (const TUnique& candidate : fUniques) {
    if (candidate.fField == target) unique = &candidate;
  }
  if (unique != nullptr) {
    // Two rows given the same value would clash with each other, whatever the other rows hold.
    if (rows.size() > 1) return false;
    // Converts the new value to text the way a field value is read from JSON, so the lookup
    // compares stored form with stored form and not the caller's raw text.
    const std::string stored = model::TextFromJson(ValueFromText(new_value, set_quoted));
    auto [first, last] = unique->fIndex.equal_range(stored);
    for (auto it = first; it != last; ++it) {
      // The row being set may already hold this value; any other holder is a duplicate.
      if (it->second != fRows.ID(rows.front())) return false;
    }
  }
  for (size_t row : rows) {
    if (unique != nullptr) IndexRemove(row);
    KeepForSnapshot(fRows.ID(row));
    fRows.SetFieldFromJson(row, target, ValueFromText(new_value, set_quoted));
    if (unique != nullptr) IndexAdd(row);
    NoteChange(fRows.ID(row));
  }
  fModified = true;
  return true;
}

// The field is checked before locking because the record class is not guarded by the table lock.
// The bytes are returned as a copy, so they stay valid after the lock is released.
std::optional<std::string> TRestStorageInMemory::EngineRetrieveBlob(int64_t id, std::string_view blob_field) const {
  const int field = fClass->FieldIndex(blob_field);
  if (field == model::kNoField || fClass->Field(field).fKind != model::TSQLFieldKind::kBlob) return std::nullopt;
  TTableReadLock lock(fLock);
  int row = IDToIndexLocked(id);
  if (row < 0) return std::nullopt;
  return fRows.Text(static_cast<size_t>(row), field);
}

bool TRestStorageInMemory::EngineUpdateBlob(int64_t id, std::string_view blob_field, std::string_view bytes) {
  TWriteLock lock(*this);
  const int field = fClass->FieldIndex(blob_field);
  if (field == model::kNoField || fClass->Field(field).fKind != model::TSQLFieldKind::kBlob) return false;
  int row = IDToIndexLocked(id);
  if (row < 0) return false;
  KeepForSnapshot(id);
  fRows.SetText(static_cast<size_t>(row), field, std::string(bytes));
  fModified = true;
  NoteChange(id);
  return true;
}

// Takes the plain table lock and not TWriteLock: marking a row changes no data, so the internal
// state counter stays as it is.
bool TRestStorageInMemory::LockRow(int64_t id) {
  TTableLock lock(fLock);
  return LockRowLocked(id);
}

bool TRestStorageInMemory::LockRowLocked(int64_t id) { return fLockedRows.insert(id).second; }

bool TRestStorageInMemory::UnlockRow(int64_t id) {
  TTableLock lock(fLock);
  return fLockedRows.erase(id) > 0;
}

// Reading and marking happen under one lock, so the returned text is the row as it stood when the
// mark was set. `row` is written only on kLocked, and a missing row gets no mark.
TRowLockResult TRestStorageInMemory::RetrieveAndLockRow(int64_t id, std::string& row) {
  TTableLock lock(fLock);
  std::optional<std::string> found = EngineRetrieveLocked(id);
  if (!found) return TRowLockResult::kNoRow;
  if (!LockRowLocked(id)) return TRowLockResult::kAlreadyLocked;
  row = std::move(*found);
  return TRowLockResult::kLocked;
}

// Matches come in ascending ID order, so the front one has the lowest ID.
int64_t TRestStorageInMemory::FindFirstID(int field, std::string_view value) const {
  TTableReadLock lock(fLock);
  std::vector<size_t> rows;
  EqualRowsLocked(field, value, rows);
  return rows.empty() ? 0 : fRows.ID(rows.front());
}

// Appends to `rows` and keeps what the caller already had there.
void TRestStorageInMemory::EqualRowsLocked(int field, std::string_view value, std::vector<size_t>& rows) const {
  if (field == model::kRowIDField) {
    int64_t id;
    // A value that is not a number matches no row; `id` is read only after a successful parse.
    const int row = base::ParseInt64(value, id) ? IDToIndexLocked(id) : -1;
    if (row >= 0) rows.push_back(static_cast<size_t>(row));
    return;
  }
  const size_t first_match = rows.size();
  // Only fields of kind kText use the index; others are compared by FieldEquals in the scan, even
  // when they are unique.
  if (fClass->Field(field).fKind == model::TSQLFieldKind::kText) {
    for (const TUnique& unique : fUniques) {
      if (unique.fField != field) continue;
      // Compares as FieldEquals does (ignoring ASCII case). Loaded files may
      // hold equal values: every holder is listed, in ID order, as a scan
      // would list them.
      auto [begin, end] = unique.fIndex.equal_range(value);
      for (auto it = begin; it != end; ++it) {
        const int row = IDToIndexLocked(it->second);
        if (row >= 0) rows.push_back(static_cast<size_t>(row));
      }
      // The index yields equal keys in no useful order. Sorting positions gives ID order, and
      // starting at `first_match` leaves earlier entries where they were.
      std::sort(rows.begin() + static_cast<std::ptrdiff_t>(first_match), rows.end());
      return;
    }
  }
  for (size_t row = 0; row < fRows.Count(); ++row) {
    if (fRows.FieldEquals(row, field, value)) rows.push_back(row);
  }
}

// The old rows are dropped before reading starts, and the text is read into a separate table that
// is swapped in only on success. A failed load therefore leaves an empty table, never a partly
// filled one.
TTableLoadOutcome TRestStorageInMemory::LoadFromJSON(std::string_view text, TTextWindow* window) {
  TWriteLock lock(*this);
  // Has to run before Clear, while the rows can still be formatted for a snapshot under way.
  KeepAllForSnapshot();
  fRows.Clear();
  for (TUnique& unique : fUniques) unique.fIndex = TUniqueIndex();
  fModified = false;
  TTableRows loaded(*fClass);
  TTableLoadOutcome result = LoadTableJson(text, loaded, window);
  if (result.fResult == TTableLoadResult::kLoaded) {
    fRows.Swap(loaded);
    RebuildIndexes();
  }
  return result;
}

// Since the table is cleared before the swap, the caller's `rows` comes back empty. The indexes
// are rebuilt last because they read the new rows.
void TRestStorageInMemory::ReplaceRows(TTableRows& rows) {
  TWriteLock lock(*this);
  KeepAllForSnapshot();
  fRows.Clear();
  fRows.Swap(rows);
  fModified = false;
  RebuildIndexes();
}

// `visit` runs with the table lock held, and that lock is not re-entrant, so it must not call a
// member of this store that takes the lock.
void TRestStorageInMemory::ForEachRecord(const std::function<void(const model::TSQLRecord&)>& visit) const {
  TTableReadLock lock(fLock);
  for (size_t row = 0; row < fRows.Count(); ++row) visit(fRows.Get(row));
}

// An already empty table returns early and keeps its modified flag, though the internal state has
// been raised. The IDs are noted before Clear, which removes them.
void TRestStorageInMemory::DropValues() {
  TWriteLock lock(*this);
  if (fRows.Empty()) return;
  for (int64_t id : fRows.IDs()) NoteChange(id);
  KeepAllForSnapshot();
  fRows.Clear();
  for (TUnique& unique : fUniques) unique.fIndex = TUniqueIndex();
  fModified = true;
}

void TRestStorageInMemory::SetChangeLog(TRowChangeLog* log, int table) {
  TTableLock lock(fLock);
  fChangeLog = log;
  fTableIndex = table;
}

// The images are parsed in full before the lock is taken, so an unreadable record is rejected with
// the table untouched.
bool TRestStorageInMemory::ApplyRowImages(std::string_view images, std::span<const int64_t> deleted) {
  TTableRows loaded(*fClass);
  if (!images.empty() && LoadTableJson(images, loaded).fResult != TTableLoadResult::kLoaded) return false;
  TWriteLock lock(*this);
  for (int64_t id : deleted) {
    // Looked up afresh for each ID, because every Erase moves the rows behind it.
    const int row = IDToIndexLocked(id);
    if (row < 0) continue;
    IndexRemove(static_cast<size_t>(row));
    KeepForSnapshot(id);
    fRows.Erase(static_cast<size_t>(row));
    NoteChange(id);
  }
  for (size_t image = 0; image < loaded.Count(); ++image) {
    const int64_t id = loaded.ID(image);
    model::TSQLRecord record = loaded.Get(image);
    // Done before the row is replaced or inserted; it covers both cases, keeping the old text or
    // the fact that no row existed.
    KeepForSnapshot(id);
    const int found = IDToIndexLocked(id);
    if (found >= 0) {
      const size_t at = static_cast<size_t>(found);
      IndexRemove(at);
      fRows.Set(at, std::move(record));
      IndexAdd(at);
    } else {
      const TColumnValues<int64_t>& ids = fRows.IDs();
      // The first position whose ID is not lower keeps the order: ID 4 among 1, 3, 7 goes to
      // position 2.
      const size_t at = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
      fRows.Insert(at, std::move(record));
      IndexAdd(at);
    }
    NoteChange(id);
  }
  fModified = true;
  return true;
}

// The first change after the cut decides the entry, and later ones find it and stop. If row 8 is
// deleted and then added again, the entry still holds the text row 8 had at the cut.
void TRestStorageInMemory::KeepRowAtCut(int64_t id) {
  auto [at, added] = fSnapshot.fBefore.try_emplace(id);
  if (!added) return;  // the text at the cut is kept already
  const int row = IDToIndexLocked(id);
  if (row < 0) return;  // no row at the cut: nullopt
  at->second.emplace();
  fRows.AppendRowJson(*at->second, static_cast<size_t>(row), fAllColumns);
}

void TRestStorageInMemory::KeepAllForSnapshot() {
  if (!fSnapshot.fActive) return;
  for (int64_t id : fRows.IDs()) KeepForSnapshot(id);
}

// An empty table gives a last ID of 0, so no positive ID falls within the cut and the snapshot is
// written as an empty array.
void TRestStorageInMemory::BeginSnapshot() {
  TTableLock lock(fLock);
  fSnapshot.fActive = true;
  fSnapshot.fLastID = fRows.Empty() ? 0 : fRows.ID(fRows.Count() - 1);
  fSnapshot.fWrittenThrough = 0;
  fSnapshot.fBefore.clear();
}

// Resetting the state also stops a writing still in progress: its next turn finds the cut inactive
// and returns false.
void TRestStorageInMemory::EndSnapshot() {
  TTableLock lock(fLock);
  fSnapshot = TSnapshot();
}

// Merges two ID-ordered sources: the live rows up to the cut's last ID, and the texts kept in
// fBefore. Say the cut held 1 to 5, then 2 was changed, 4 deleted and 9 added. The writer takes 1
// live, 2 from the kept text, 3 live, 4 from the kept text and 5 live, and leaves 9 out because it
// is above the last ID.
bool TRestStorageInMemory::SaveSnapshotToJSON(std::string& out, size_t flush_size,
                                              const std::function<bool(std::string&)>& flush) {
  // Rows per turn of the table lock: about 100 us of formatting.
  constexpr size_t kRowsPerTurn = 512;
  out.push_back('[');
  bool first = true;
  bool done = false;
  while (!done) {
    {
      // Exclusive although rows are only read: the turn erases kept texts and moves
      // fWrittenThrough.
      TTableLock lock(fLock);
      if (!fSnapshot.fActive) return false;  // the cut was given up
      const TColumnValues<int64_t>& ids = fRows.IDs();
      const int64_t last = fSnapshot.fLastID;
      int64_t through = fSnapshot.fWrittenThrough;
      // Rows are found again by ID each turn: positions move as rows come
      // and go.
      size_t live = static_cast<size_t>(std::upper_bound(ids.begin(), ids.end(), through) - ids.begin());
      auto kept = fSnapshot.fBefore.begin();  // every entry at or below `through` is erased
      // Counts only rows written. Entries without text are dropped on the way and do not use up
      // the turn.
      for (size_t rows = 0; rows < kRowsPerTurn;) {
        // 0 stands for "none left" on either side, which relies on row IDs being above 0.
        const int64_t live_id = live < ids.size() && ids[live] <= last ? ids[live] : 0;
        const int64_t kept_id = kept != fSnapshot.fBefore.end() ? kept->first : 0;
        if (live_id == 0 && kept_id == 0) {
          done = true;
          break;
        }
        // On equal IDs the kept text wins, since the live row already holds the newer values; the
        // live row is then skipped so that the ID is not written twice.
        if (kept_id != 0 && (live_id == 0 || kept_id <= live_id)) {
          // Changed since the cut: its text then, or nothing when it was
          // added after it.
          if (kept->second) {
            if (!first) out.push_back(',');
            first = false;
            out += "\r\n";
            out += *kept->second;
            ++rows;
          }
          through = kept_id;
          if (live_id == kept_id) ++live;
          kept = fSnapshot.fBefore.erase(kept);
          continue;
        }
        if (!first) out.push_back(',');
        first = false;
        out += "\r\n";
        fRows.AppendRowJson(out, live++, fAllColumns);
        through = live_id;
        ++rows;
      }
      // Stored before the lock is released, because KeepForSnapshot compares with it: changes to
      // rows at or below this ID no longer need their old text, later ones do.
      fSnapshot.fWrittenThrough = through;
    }
    // Runs outside the lock's scope, so a slow flush does not block the table. What remains in
    // `out` after the last turn is left for the caller to write.
    if (out.size() >= flush_size && !flush(out)) return false;
  }
  out += "]\n";
  return true;
}

// Writes all columns, unlike AppendRowLocked, which gives only the simple ones. `out` is untouched
// when the row is missing.
bool TRestStorageInMemory::AppendRowImageLocked(int64_t id, std::string& out) const {
  const int row = IDToIndexLocked(id);
  if (row < 0) return false;
  fRows.AppendRowJson(out, static_cast<size_t>(row), fAllColumns);
  return true;
}

}  // namespace store
