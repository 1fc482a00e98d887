// TJournalFile: the journal file of the data folder, appended to and made
// durable by group commit.
//
// Appends come one at a time (the router's write lock serialises them);
// each carries a sequence number one above the previous, and only goes to
// a buffer in memory: an append never waits for the disk, so the lock is
// never held across I/O (a write() to a page under writeback would wait
// for the sync in progress). AwaitDurable blocks until the record is
// written and an fdatasync after it has succeeded. No thread of its own:
// a waiter whose record no sync under way covers writes everything
// buffered so far in one write() and syncs it, the others wait for it; so
// one write and one fdatasync cover every record appended before they
// began, in append order. There is no waiting for company: while a sync
// runs, the records appended meanwhile gather for the next one. Up to
// kSyncsInFlight syncs may run at once, each on a descriptor of its own:
// the kernel overlaps their cache flushes (writes stay in append order).
//
// The file is written with zeros ahead of its records (kZeroAhead at a
// time, by the sync whose write comes near the end of them): a sync of
// records that land in space already on disk flushes those records alone,
// where an append would also write the file's grown size (the inode, or a
// commit of the file system's own journal) and wait for that. A reader
// takes zeros after the last record as the end of the journal.
//
// After a failed append or sync the file is not trusted any more (a later
// fdatasync may report success for pages the kernel already dropped):
// every waiter not yet covered fails, and so does every later append and
// wait, until Restart (after the data file was written) empties the file
// and clears the failure.
//
// Thread-safe. Figures go to the TJournalFigures given at construction.
#ifndef VELMARIN_JOURNAL_JOURNAL_FILE_H_
#define VELMARIN_JOURNAL_JOURNAL_FILE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/status.h"
#include "base/unique_fd.h"
#include "journal/journal_figures.h"

namespace journal {

class TJournalFile {
 public:
  // Syncs under way at once at most: see SyncsAreSlow.
  static constexpr int kSyncsInFlight = 2;
  static constexpr uint32_t kSlowSyncMicros = 1000;
  // Bytes of zeros written ahead of the records at a time: one sync in
  // this many bytes of records also writes the file's new size.
  static constexpr uint64_t kZeroAhead = 1u << 16;

  TJournalFile(std::string path, TJournalFigures& figures);
  ~TJournalFile();
  TJournalFile(const TJournalFile&) = delete;
  TJournalFile& operator=(const TJournalFile&) = delete;

  const std::string& Path() const { return fPath; }

  // Reads the whole file into `bytes` ("" when there is none), without
  // opening it for appends.
  [[nodiscard]] base::TStatus ReadAll(std::string& bytes) const;
  // Opens the file for appends (creating it), cut to its first `keep`
  // bytes (synced when that cut anything). `last_sequence` is the sequence
  // of the last record kept.
  [[nodiscard]] base::TStatus OpenForAppend(size_t keep, uint64_t last_sequence) EXCLUDES(fMutex);
  bool IsOpen() const EXCLUDES(fMutex);

  // Buffers a record whose sequence is `sequence` (one above the previous);
  // `size`, when given, receives Size() after it.
  [[nodiscard]] base::TStatus Append(std::string_view record, uint64_t sequence, uint64_t* size = nullptr)
      EXCLUDES(fMutex);
  // Returns once `sequence` is durable, or why it cannot be made so.
  [[nodiscard]] base::TStatus AwaitDurable(uint64_t sequence) EXCLUDES(fMutex);
  // True while recent syncs took over kSlowSyncMicros on average. Only
  // then should a second sync start beside a running one: the disk
  // overlaps the two flushes, and the records appended during a slow sync
  // need not wait the whole of it. On a fast disk they had better gather
  // for one sync after it, as each sync costs about as much CPU whatever
  // it covers.
  bool SyncsAreSlow() const;
  // True after a failed append or sync, until Restart. Lock-free (every
  // write asks it under the router's write lock); a failure that happens
  // meanwhile is still reported by Append or AwaitDurable.
  bool Broken() const;
  // Where the journal stands: the last record appended and the bytes up to
  // its end. Taken while no append runs (under the router's write lock),
  // it marks a cut of the tables.
  struct TMark {
    uint64_t fSequence = 0;
    uint64_t fBytes = 0;
  };
  TMark Mark() const EXCLUDES(fMutex);
  // Every record up to `cut` is durable elsewhere (the data file holds
  // the tables as they were at the cut): counts them as durable and drops
  // them from the file, keeping the records after the cut, which appends
  // and syncs go on adding meanwhile. With no record after the cut the
  // file is emptied and a failure cleared; otherwise the records after it
  // are copied to a new journal that replaces the file atomically (synced
  // before the rename, so a record durable in the old file is durable in
  // the new), most of it while appends go on, the last few records with
  // appends held back. After a failure, with records after the cut, the
  // file stays failed: they are not known to be in it.
  [[nodiscard]] base::TStatus Restart(const TMark& cut) EXCLUDES(fMutex);
  // Bytes in the file and buffered for it.
  uint64_t Size() const EXCLUDES(fMutex);
  // Closes the file and removes it (after a checkpoint in flush mode).
  [[nodiscard]] base::TStatus CloseAndRemove() EXCLUDES(fMutex);

 private:
  // One sync, from taking the bytes appended so far to telling the
  // waiters it covers; the mutex is let go around the I/O.
  void SyncLocked() REQUIRES(fMutex);
  void FailLocked(const base::TStatus& status, uint64_t through) REQUIRES(fMutex);
  // Writes all of `bytes` at `offset`; 0 or the errno.
  static int WriteAt(int fd, std::string_view bytes, uint64_t offset);
  void NoteSyncTime(std::chrono::steady_clock::duration took);
  // Writes zeros after `written_end` when fewer than kZeroAhead / 2 of
  // them are left there. Best effort; called in a sync's write turn.
  void ZeroAhead(int fd, uint64_t written_end);
  // Waits, with the mutex let go, until syncs end or the journal restarts
  // (a raise of fGeneration after `generation`, read under the mutex).
  void AwaitGenerationLocked(uint32_t generation) REQUIRES(fMutex);

  const std::string fPath;
  TJournalFigures& fFigures;

  void CloseLocked() REQUIRES(fMutex);
  void SetBrokenLocked(bool broken) REQUIRES(fMutex);
  // Raises fDurable to `sequence` and wakes the waiters it covers.
  void MarkDurableLocked(uint64_t sequence) REQUIRES(fMutex);
  // Opens the descriptors on the file at fPath, closing those open;
  // `create` is O_CREAT or 0 (the file was just put in place).
  base::TStatus OpenDescriptorsLocked(int create) REQUIRES(fMutex);

  mutable base::TMutex fMutex;
  base::TCondVar fSynced;     // with fMutex: a sync ended (Restart waits for it)
  base::TCondVar fWriteTurn;  // with fMutex: a sync's write ended, the next may write
  // Raised, under fMutex, whenever a sync ends or the journal restarts:
  // waiters sleep on it without the mutex, and those a sync covered return
  // without taking the mutex again (no convoy of woken waiters).
  std::atomic<uint32_t> fGeneration{0};
  // The descriptors change only while no sync runs (Restart waits for
  // that); a sync copies the ones it uses under the mutex.
  base::TUniqueFd fFd GUARDED_BY(fMutex);
  // One read-only descriptor per sync under way: a write-back error is
  // reported to every descriptor, so no sync can miss one another saw.
  base::TUniqueFd fSyncFds[kSyncsInFlight] GUARDED_BY(fMutex);
  uint32_t fFreeSyncs GUARDED_BY(fMutex) = 0;  // bit i: fSyncFds[i] and fWriting[i] are free
  int fSyncsRunning GUARDED_BY(fMutex) = 0;
  std::atomic<uint32_t> fSyncMicros{0};  // average time of a write and sync
  uint64_t fSize GUARDED_BY(fMutex) = 0;
  uint64_t fWriteEnd GUARDED_BY(fMutex) = 0;  // where the next sync's bytes go
  // Where the zeros written ahead end. Not under the mutex: touched only
  // in a write turn (ZeroAhead) or while no sync runs, so the turns order it.
  uint64_t fZeroedEnd = 0;
  std::string fPending GUARDED_BY(fMutex);  // records appended, not yet taken by a sync
  // What each sync writes (their buffers kept). Not under the mutex: the
  // sync holding slot i owns fWriting[i] until it frees the slot.
  std::string fWriting[kSyncsInFlight];
  uint64_t fAppended GUARDED_BY(fMutex) = 0;       // sequence of the last record appended
  uint64_t fTaken GUARDED_BY(fMutex) = 0;          // records up to this one are taken by a sync
  uint64_t fWritesTaken GUARDED_BY(fMutex) = 0;    // syncs that took their bytes, in order
  uint64_t fWritesDone GUARDED_BY(fMutex) = 0;     // of them, those whose write() ended
  std::atomic<uint64_t> fDurable{0};               // every record up to this one is durable; written under fMutex
  uint64_t fFailedThrough GUARDED_BY(fMutex) = 0;  // records up to this one failed
  bool fSyncsHeld GUARDED_BY(fMutex) = false;      // a restart is replacing the file: no sync starts
  bool fBroken GUARDED_BY(fMutex) = false;
  std::atomic<bool> fBrokenSeen{false};  // fBroken, for Broken(); written with it
  base::TStatus fFailure GUARDED_BY(fMutex) = base::TStatus::Ok();
};

}  // namespace journal

#endif  // VELMARIN_JOURNAL_JOURNAL_FILE_H_
