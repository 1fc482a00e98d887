// The data file "data.json": one JSON array holding, per table in model
// order, an object {"<Table>":<rows>}, the rows in the expanded table form,
// each row on its own line:
//   [{"AuthGroup":[]\n},{"QXVKind":[\r\n{"RowID":1,...},\r\n{"RowID":2,...}]\n},...]
// This file reads that text leniently and writes it exactly.
//
// Thread-safety: the functions take each store's table lock while they read
// or fill that table, one table at a time (the file writer a few hundred
// rows at a time). Callers serialise whole-file writes themselves
// (TRestServerFullMemory holds its file lock).
#ifndef VELMARIN_STORE_DATA_FILE_H_
#define VELMARIN_STORE_DATA_FILE_H_

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/status.h"
#include "base/unique_fd.h"
#include "store/rest_storage_in_memory.h"

namespace store {

// Bytes collected before they are handed to the file.
inline constexpr size_t kDataFileBufferSize = 256 * 1024;

// The store of the table named `name` (any case), or nullptr.
using TTableLookup = std::function<TRestStorageInMemory*(std::string_view name)>;

// One table entry of the file as the load met it.
struct TTableLoadEntry {
  std::string fTable;  // the store's table name
  size_t fOffset = 0;  // byte offset of the entry's value in the file
  TTableLoadResult fResult = TTableLoadResult::kLoaded;
  size_t fRows = 0;          // rows loaded (kLoaded)
  std::string_view fReason;  // why it was skipped (not kLoaded)
};

// What a load read and what it skipped, so that nothing is lost unseen.
struct TDataFileLoadReport {
  std::vector<TTableLoadEntry> fEntries;  // in file order
  // Set when the scan ended before the closing ']' of the file: where and why.
  bool fStopped = false;
  size_t fStopOffset = 0;
  std::string fStopReason;

  // True when every table entry was loaded and the scan reached the end of
  // the list (or the file held nothing but blanks).
  bool Complete() const;
  // One line per entry, then one for the stop, each starting with `file`.
  std::vector<std::string> Lines(std::string_view file) const;
};

// Scans the file text: everything before the first '[' is skipped (a
// byte-order mark included); then, entry after entry, the scan skips to the
// next '{' (or stops at ']' or the end), reads the table name as a JSON
// string, and hands the value after the ':' (which must start with '[' or
// '{') to that table's LoadFromJSON. The scan stops for good at a name that
// is not a string or not a table, a value of another kind, or a value whose
// end cannot be found (truncated or broken JSON); the tables read before
// stay loaded. A value that is JSON but no readable table leaves its table
// empty and the scan goes on after it. `window` (may be null) is told as
// reading advances.
TDataFileLoadReport LoadDataFileText(std::string_view text, const TTableLookup& lookup, TTextWindow* window = nullptr);

// The whole data file in memory, read once at start. The bytes live in an
// anonymous mapping of their own, so the loader can give back what it has
// read (Release) and, should it have to go back, have those bytes read
// from the file again (Restore): loading a big file then needs little more
// memory than its rows. Owns the mapping and the open file; not
// thread-safe.
class TDataFileText final : public TTextWindow {
 public:
  TDataFileText() = default;
  ~TDataFileText() override;
  TDataFileText(const TDataFileText&) = delete;
  TDataFileText& operator=(const TDataFileText&) = delete;

  // Reads the file. kNotFound when it does not exist; kIoError (message
  // naming the path) when it cannot be opened or read.
  [[nodiscard]] base::TStatus Open(const std::string& path);
  std::string_view Text() const { return std::string_view(fData, fSize); }

  void Release(const char* upto) override;
  bool Restore(const char* from) override;

 private:
  std::string fPath;
  base::TUniqueFd fFd;
  char* fData = nullptr;
  size_t fSize = 0;
  size_t fMapped = 0;
  size_t fReleased = 0;  // bytes before this offset may have been given back
};

// Writes every store's cut (the caller began one on every store, under the
// lock that keeps writes out, and ends it after) in the data file form
// through `writer` (already opened), streaming through a buffer of about
// kDataFileBufferSize; the tables go on serving meanwhile. Returns the
// first failure of the writer; the caller commits on success.
[[nodiscard]] base::TStatus WriteDataFileText(std::span<TRestStorageInMemory* const> stores,
                                              base::TAtomicFileWriter& writer);

// The same text of the rows as they are, in memory (tests and tools): each
// table is read under its lock, one after the other.
std::string DataFileText(std::span<TRestStorageInMemory* const> stores);

}  // namespace store

#endif  // VELMARIN_STORE_DATA_FILE_H_
