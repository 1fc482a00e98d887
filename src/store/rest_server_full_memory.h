// TRestServerFullMemory: the memory engine, whose tables live in memory, one
// TRestStorageInMemory per table of its model (in model order), persisted
// to one JSON data file. It owns the model and the stores, and serves a
// router it is given (built for the model's tables; TMemoryRestServer of
// memory_rest_server.h is the two in one), which must outlive it.
//
// Construction registers the "Flush" service (PUT writes the data file and answers 200 with an empty
// body; other verbs leave the router's default 400), creates the stores,
// then runs LoadFromFile and CreateMissingTables. The caller decides when
// to write the file (UpdateToFile); the destructor writes it when a table
// is modified, so a clean stop loses nothing.
//
// Thread-safety: after construction every public member may be called from
// any thread. Stores lock themselves per table. Whole-file writes are
// serialised by fFileLock (two Flush requests never interleave their
// bytes); lock order: fFileLock, router write lock (taken only to cut the
// tables), then one table lock at a time. The journal's recovery, which
// holds the write lock, only tries fFileLock.
//
// The data file is written through a temporary file in its folder, synced
// and renamed over the old one, so a failed or interrupted write leaves the
// previous file whole; the start removes the temporary files a killed
// writer left. Failures raise: EFOpenError (file exists but cannot be
// read), EFCreateError / EWriteError (new file cannot be created or
// written); at construction they fail the server's construction.
//
// Loading reports what it read and skipped, table by table, to standard
// error and to the log. When it skipped anything, the first write keeps the
// file it could not fully read beside it as
// "data.json.unreadable-<UTC yyyymmddThhmmss>" before replacing it (never
// overwritten, never removed): no stored byte is lost without a copy.
#ifndef VELMARIN_STORE_REST_SERVER_FULL_MEMORY_H_
#define VELMARIN_STORE_REST_SERVER_FULL_MEMORY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/mutex.h"
#include "base/time_log.h"
#include "model/data_model.h"
#include "model/record.h"
#include "model/store_access.h"
#include "rest/rest_server.h"
#include "store/data_file.h"
#include "store/engine_journal.h"
#include "store/rest_storage_in_memory.h"
#include "store/table_store.h"

namespace store {

class TRestServerFullMemory : public TStoreServer, public model::TServerClock, public model::TRowLookup {
 public:
  // `router` serves the tables (its root and tables the model's) and names
  // the server in messages ("TORMServer"). `data_file_name` is the absolute path of "data.json" (empty:
  // no file is read or written). `file_ops` lets tests make writes fail; it
  // must outlive the server. With a data file, `journal` makes the
  // journal beside it (journal/store_journal.h: it replays a journal left
  // there, and in journal mode every write goes through it); without one
  // no journal is read or written.
  TRestServerFullMemory(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model, std::string data_file_name,
                        const base::TFileOps& file_ops = base::SystemFileOps(), TJournalFactory journal = {});
  // Writes the data file when a table is modified; a failure is logged.
  ~TRestServerFullMemory() override;

  const model::TSQLModel& Model() const override { return *fModel; }
  rest::TRestServer& Router() const { return fRouter; }
  const std::string& FileName() const { return fFileName; }

  // The store of table `index` (model order), of the table named `name`
  // (any case), or of a record class; nullptr when there is none.
  TRestStorageInMemory& Storage(int index) const { return *fStores[static_cast<size_t>(index)]; }
  TRestStorageInMemory* StorageByName(std::string_view name) const;
  TRestStorageInMemory* StorageOf(const model::TSQLRecordClass& record_class) const;
  int StorageCount() const { return static_cast<int>(fStores.size()); }
  // The same stores as the engine-neutral server sees them.
  TRestStorageInMemory& Store(int index) const override { return Storage(index); }
  int StoreCount() const override { return StorageCount(); }
  // UpdateToFile.
  bool SaveTables() override { return UpdateToFile(); }

  // When the data file exists: empties every table and reads the file,
  // after removing stale temporary files; reports what it loaded.
  void LoadFromFile();
  // What the last LoadFromFile read (empty when there was no file).
  const TDataFileLoadReport& LoadReport() const { return fLoadReport; }
  // Empties every table (sets the modified flag of the non-empty ones).
  void DropDatabase();
  // Calls InitializeTable of every table, in model order, that holds no row.
  void CreateMissingTables();
  // What WriteDataFile did.
  enum class TFileWrite { kUnchanged, kWritten, kTimedOut };
  // Writes the data file when some table is modified. Takes the router's
  // write lock (waiting at most rest::kWriteLockTimeout, as writes do:
  // kTimedOut) only to take a cut of every table, so that the file holds
  // no write half done; the rows are then written, synced and renamed
  // into place while writes go on, and the journal keeps the records
  // after the cut. One file is written at a time: a call made during
  // another's write waits for it, then writes a cut of its own. Logs
  // "UpdateToFile done in %" at database level. Throws EFCreateError /
  // EWriteError, leaving the previous file as it was.
  TFileWrite WriteDataFile() EXCLUDES(fFileLock);
  // The same; true when written. A write lock not obtained in time raises
  // EWriteError.
  bool UpdateToFile() EXCLUDES(fFileLock);
  // For a caller that holds the router's write lock: writes the file
  // without letting the lock go (writes wait for the whole of it; the
  // journal's recovery). False, writing nothing, when nothing changed or
  // another write of the file is under way.
  bool UpdateToFileLocked() EXCLUDES(fFileLock);
  // The journal (null without a data file).
  const TEngineJournal* Journal() const { return fJournal.get(); }
  // The "Flush" service.
  void Flush(rest::TRestServerURIContext& ctxt);

  // The server's add for a record object: stamps its time fields, hands its
  // simple fields as JSON to the table's EngineAdd and sets its ID to the
  // result (0 when refused).
  int64_t Add(model::TSQLRecord& record) override;
  // The router's current UTC time stamp (rest/timestamp_cache.h), so that
  // rows and /root/Timestamp never disagree within one interval.
  base::TTimeLog GetServerTimestamp() override;
  // The first row of `record_class`'s table whose field holds `value`.
  int64_t FindFirstID(const model::TSQLRecordClass& record_class, int field, std::string_view value) const override;

 private:
  std::vector<TRestStorageInMemory*> StoreList() const;
  // A cut of every table, being written.
  struct TCut {
    TJournalMark fJournal;
  };
  // With the write lock held: when some table is modified, begins the cut
  // of every store and notes the journal's mark; false when none is.
  bool TakeCutLocked(TCut& cut) REQUIRES(fFileLock);
  // Writes the cut begun by TakeCutLocked and ends it.
  void WriteCutLocked(const TCut& cut) REQUIRES(fFileLock);
  // Keeps the data file under its ".unreadable-" name; throws EFCreateError
  // when it cannot. fFileLock held.
  void KeepUnreadableFileLocked() REQUIRES(fFileLock);

  // Constant after construction.
  rest::TRestServer& fRouter;
  std::unique_ptr<model::TSQLModel> fModel;
  std::string fFileName;
  const base::TFileOps& fFileOps;
  std::vector<std::unique_ptr<TRestStorageInMemory>> fStores;

  base::TMutex fFileLock;  // serialises whole-file writes
  // Set by a load that skipped something: the next write keeps the file
  // first.
  bool fKeepUnreadable GUARDED_BY(fFileLock) = false;
  TDataFileLoadReport fLoadReport;  // written during construction only

  std::unique_ptr<TEngineJournal> fJournal;
};

}  // namespace store

#endif  // VELMARIN_STORE_REST_SERVER_FULL_MEMORY_H_
