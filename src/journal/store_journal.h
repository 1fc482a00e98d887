// TStoreJournal: the write-ahead journal of an in-memory server, the file
// "journal" beside its data file (format: journal/record_format.h).
//
// Journal mode. Every store notes the rows it changes; after each table
// write or Batch, still under the router's write lock, CommitLocked
// appends one record holding the state of every row the request touched
// (rows gone are listed as deleted), and the request waits outside the
// lock (AwaitDurable) until a shared fdatasync covers it; only then is it
// answered. When the journal passes the checkpoint size a background
// thread asks the server to write its data file. The server takes a cut
// of the tables under the write lock, with the journal's mark, and writes
// it while writes go on; once that file is renamed into place and its
// folder synced, the records up to the mark are dropped and those after it
// kept (CheckpointWritten). A crash anywhere in between replays a journal
// whose records the data file may already hold: records are after-images,
// so that changes nothing, and the records after the cut bring the rows to
// where they were.
//
// A caller that can answer later (the listener, with a deferred reply)
// asks WhenDurable instead of waiting, and its waiter is queued. One write
// and one sync then cover every waiter queued, and each is told, in one go
// after the sync, whether its record is durable. Who syncs:
// - the caller's own thread once it has nothing else to do (SyncWaiting):
//   a transport worker after serving every request it took from a poll,
//   so that they all share the sync and no thread is woken for it; the
//   transport's sweeper too, every few milliseconds, in case that worker
//   went on to a long handler;
// - a sync thread of the journal, for callers that do not promise
//   SyncWaiting, and while syncs are slow: then a worker must not block,
//   and a second sync may run beside the first (there are as many sync
//   threads as syncs may overlap, see journal_file.h).
// While syncs are fast, a waiter that comes during a sync is left to that
// sync's owner, which takes it when the sync ends, unless the next sync
// starts first: from the end of a sync's fdatasync, while its owner still
// tells its waiters, an idle worker may start it, and after a batch of
// kTellsWorthAWakeUp or more a sync thread is woken for it. So a write
// waiting for the disk holds no request, and the more writers wait, the
// more records one sync covers. Stop tells every waiter left before it returns; after
// it, WhenDurable waits in place.
//
// A failed append or sync fails its request and every waiting one with the
// 500 error reply, loudly logged. The change stays in memory: it cannot be
// taken back safely (later writes may build on it, readers may have seen
// it), so the 500 means "not known to be durable", as a lost connection
// would. While the journal is failed, each write first tries to write the
// data file, which holds every change made so far; when that succeeds the
// journal restarts and serving goes on durably, when it fails the write is
// answered 500 (its change stays in memory, to be saved by the next data
// file write that succeeds).
//
// Start-up (both modes): Replay applies every whole record, cuts a torn
// last record off, and keeps a file damaged in the middle as
// "journal.unreadable-<UTC yyyymmddThhmmss>" before replaying what comes
// before the damage; it says so on standard error and in the log. In
// flush mode no record is written, and the journal of an earlier run is
// removed once the data file holds it.
//
// Thread-safety: CommitLocked only under the router's write lock (the
// server's WriteLock); AwaitDurable, WhenDurable and the figures from any
// thread.
#ifndef VELMARIN_JOURNAL_STORE_JOURNAL_H_
#define VELMARIN_JOURNAL_STORE_JOURNAL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "journal/journal_figures.h"
#include "journal/journal_file.h"
#include "journal/record_format.h"
#include "journal/settings.h"
#include "rest/write_journal.h"
#include "store/engine_journal.h"
#include "store/row_change_log.h"

namespace store {
class TRestServerFullMemory;
}

namespace journal {

class TStoreJournal : public store::TEngineJournal {
 public:
  // `path` is the journal file; `server` must outlive the journal.
  TStoreJournal(store::TRestServerFullMemory& server, std::string path, TJournalSettings settings);
  ~TStoreJournal() override;
  TStoreJournal(const TStoreJournal&) = delete;
  TStoreJournal& operator=(const TStoreJournal&) = delete;

  // Before serving: applies the journal to the loaded stores. Throws
  // EFOpenError when the file exists but cannot be read, EFCreateError when
  // a damaged file cannot be kept aside.
  void Replay() override;
  // Journal mode: opens the file for appends and starts noting changes.
  // Throws EFCreateError when the file cannot be opened.
  void Start() override;
  // Tells every waiter left (after a last sync) and ends the sync and
  // checkpoint threads; before the server goes.
  void Stop() override EXCLUDES(fCheckpointMutex, fWaitMutex);

  // Where the journal stands, for a cut of the tables taken under the
  // router's write lock.
  store::TJournalMark MarkLocked() const override;
  // The data file was replaced and holds every change up to `cut`:
  // restarts the journal with the records after it (flush mode: removes
  // it). A failure is logged; the journal then stays as it was, or failed
  // (a replay of it would still be harmless).
  void CheckpointWritten(uint64_t micros, const store::TJournalMark& cut) override;
  void CheckpointFailed() override;

  uint64_t CommitLocked(rest::TWriteKind kind) override EXCLUDES(fCheckpointMutex);
  void AwaitDurable(uint64_t ticket) override;
  void WhenDurable(uint64_t ticket, rest::TDurableWaiter& waiter, bool caller_syncs) override EXCLUDES(fWaitMutex);
  bool SyncWaiting() override EXCLUDES(fWaitMutex);

  const TJournalFigures& Figures() const { return fFigures; }
  TDurability Durability() const { return fSettings.fDurability; }
  bool WritesGoThrough() const override { return fSettings.fDurability == TDurability::kJournal; }

 private:
  // A sync that covered this many waiters or more hands the next sync to a
  // sync thread as it ends: telling them (their replies built and posted)
  // takes longer than waking the thread.
  static constexpr size_t kTellsWorthAWakeUp = 8;
  void CheckpointLoop() EXCLUDES(fCheckpointMutex);
  void SyncLoop() EXCLUDES(fWaitMutex);
  struct TWaiting {
    uint64_t fTicket;
    rest::TDurableWaiter* fWaiter;
  };
  // Takes every waiter queued (into `batch`, left empty after), then with
  // fWaitMutex let go writes, syncs and tells them.
  void SyncQueuedLocked(std::vector<TWaiting>& batch) REQUIRES(fWaitMutex);
  // Tells `waiter` what AwaitDurable would have made of `status`.
  static void Tell(rest::TDurableWaiter& waiter, const base::TStatus& status);
  void AppendTableGroup(int table, size_t first, size_t end);

  store::TRestServerFullMemory& fServer;
  const TJournalSettings fSettings;
  TJournalFigures fFigures;
  TJournalFile fFile;
  store::TRowChangeLog fChangeLog;

  // Replay's findings, for Start.
  size_t fValidBytes = 0;
  bool fFileFound = false;

  // Under the router's write lock.
  uint64_t fSequence = 0;
  std::vector<store::TRowChange> fChanges;
  std::vector<int64_t> fDeleted;
  std::string fImages;
  TRecordWriter fWriter;

  base::TMutex fCheckpointMutex;
  base::TCondVar fCheckpointWake;  // with fCheckpointMutex: a checkpoint is wanted, or stop
  bool fCheckpointWanted GUARDED_BY(fCheckpointMutex) = false;
  bool fStopping GUARDED_BY(fCheckpointMutex) = false;
  std::thread fCheckpointThread;  // started by Start, joined by Stop

  base::TMutex fWaitMutex;
  base::TCondVar fWaitWake;  // with fWaitMutex: a waiter came, or stop
  std::vector<TWaiting> fWaiting GUARDED_BY(fWaitMutex);
  std::atomic<bool> fAnyWaiting{false};              // fWaiting is not empty; written under fWaitMutex
  bool fSyncRunning GUARDED_BY(fWaitMutex) = false;  // the threads take waiters
  bool fSyncStopping GUARDED_BY(fWaitMutex) = false;
  int fSyncsBusy GUARDED_BY(fWaitMutex) = 0;  // threads between taking waiters and telling them
  // Of them, those whose sync has not ended. Written under fWaitMutex;
  // SyncWaiting reads it without, so that the workers of every group, each
  // asking after every poll, do not queue on the mutex while a sync runs.
  std::atomic<int> fSyncing{0};
  base::TCondVar fSyncsIdle;              // with fWaitMutex: fSyncsBusy fell to 0 while stopping
  std::vector<std::thread> fSyncThreads;  // started by Start, joined by Stop: one per sync that may run at once
};

// The factory the memory engine makes its journal with, in the mode of
// `settings`.
store::TJournalFactory JournalFactory(TJournalSettings settings);

}  // namespace journal

#endif  // VELMARIN_JOURNAL_STORE_JOURNAL_H_
