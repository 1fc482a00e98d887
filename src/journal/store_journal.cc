#include "journal/store_journal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

#include "base/atomic_file.h"
#include "diagnostics/log_interface.h"
#include "model/model_errors.h"
#include "ops/ops_counters.h"
#include "store/rest_server_full_memory.h"
#include "store/start_report.h"

namespace journal {
namespace {

using diagnostics::TLogLevel;
using rest::TWriteKind;

// The record kinds are the file's own numbers, kept apart from the
// router's names so that neither can move the other.
TRecordKind RecordKindOf(TWriteKind kind) {
  switch (kind) {
    case TWriteKind::kAdd:
      return TRecordKind::kAdd;
    case TWriteKind::kUpdate:
      return TRecordKind::kUpdate;
    case TWriteKind::kFieldUpdate:
      return TRecordKind::kFieldUpdate;
    case TWriteKind::kBlobUpdate:
      return TRecordKind::kBlobUpdate;
    case TWriteKind::kDelete:
      return TRecordKind::kDelete;
    case TWriteKind::kDeleteWhere:
      return TRecordKind::kDeleteWhere;
    case TWriteKind::kBatch:
      return TRecordKind::kBatch;
    case TWriteKind::kOther:
      break;
  }
  return TRecordKind::kOther;
}

}  // namespace

store::TJournalFactory JournalFactory(TJournalSettings settings) {
  return [settings](store::TRestServerFullMemory& server, std::string path) -> std::unique_ptr<store::TEngineJournal> {
    return std::make_unique<TStoreJournal>(server, std::move(path), settings);
  };
}

TStoreJournal::TStoreJournal(store::TRestServerFullMemory& server, std::string path, TJournalSettings settings)
    : fServer(server), fSettings(settings), fFile(std::move(path), fFigures) {}

TStoreJournal::~TStoreJournal() { Stop(); }

void TStoreJournal::Replay() {
  // A checkpoint killed while it copied the records after its cut leaves
  // its new journal unfinished beside the old one, which is whole.
  std::vector<std::string> removed;
  (void)base::RemoveStaleTempFiles(fFile.Path(), removed);
  for (const std::string& path : removed)
    store::ReportToOperator(TLogLevel::sllWarning, "removed stale temporary file " + path);
  std::string bytes;
  base::TStatus status = fFile.ReadAll(bytes);
  if (!status.IsOk()) throw model::EFOpenError(status.Message());
  fFileFound = !bytes.empty();
  if (bytes.empty()) return;
  TScanResult scan = ScanRecords(bytes);
  size_t applied = 0;
  for (const TRecord& record : scan.fRecords) {
    bool readable = true;
    for (const TTableChange& change : record.fTables) {
      readable = change.fTable < fServer.StorageCount() &&
                 fServer.Storage(change.fTable).ApplyRowImages(change.fImages, change.fDeleted);
      if (!readable) break;
    }
    if (!readable) {
      // A whole record the stores cannot take: damage all the same. What
      // it changed before the bad group stays; the rest is kept aside.
      scan.fEnd = TScanEnd::kCorrupt;
      scan.fReason = "record " + std::to_string(record.fSequence) + " holds rows that cannot be read";
      break;
    }
    fSequence = record.fSequence;
    ++applied;
  }
  // Where appends may go on: after the last record applied.
  size_t valid = 0;
  for (size_t i = 0; i < applied; ++i) {
    valid += kFrameHeaderSize + 10;
    for (const TTableChange& change : scan.fRecords[i].fTables) {
      valid += 1 + 4 + 8 * change.fDeleted.size() + 4 + change.fImages.size();
    }
  }
  fValidBytes = valid;
  if (applied > 0) {
    store::ReportToOperator(TLogLevel::sllDB, "journal " + fFile.Path() + ": replayed " + std::to_string(applied) +
                                                  " records up to sequence " + std::to_string(fSequence));
  }
  if (scan.fEnd == TScanEnd::kTornTail) {
    store::ReportToOperator(TLogLevel::sllWarning, "journal " + fFile.Path() + ": " + scan.fReason +
                                                       ": the write it held was never acknowledged; it is cut off");
  } else if (scan.fEnd == TScanEnd::kCorrupt) {
    std::string kept_as;
    status = base::KeepFileCopy(fFile.Path(), fFile.Path() + ".unreadable-" + store::UtcFileStamp(), kept_as);
    // Cutting the file without its copy would lose what could not be read.
    if (!status.IsOk()) throw model::EFCreateError(status.Message());
    // The copy may share the file's storage (a hard link): the journal is
    // replaced by a new file of its readable records, never cut in place.
    status = base::ReplaceFileAtomically(fFile.Path(), std::string_view(bytes).substr(0, valid));
    if (!status.IsOk()) throw model::EFCreateError(status.Message());
    store::ReportToOperator(TLogLevel::sllError, "journal " + fFile.Path() + " is damaged: " + scan.fReason +
                                                     "; replayed " + std::to_string(applied) +
                                                     " records before it and kept the file as " + kept_as);
  }
  if (fSettings.fDurability == TDurability::kFlush && applied == 0) {
    status = fFile.CloseAndRemove();
    if (!status.IsOk()) store::ReportToOperator(TLogLevel::sllWarning, "journal not removed: " + status.Message());
  }
}

void TStoreJournal::Start() {
  if (fSettings.fDurability != TDurability::kJournal) return;
  base::TStatus status = fFile.OpenForAppend(fValidBytes, fSequence);
  if (!status.IsOk()) throw model::EFCreateError(status.Message());
  for (int table = 0; table < fServer.StorageCount(); ++table) fServer.Storage(table).SetChangeLog(&fChangeLog, table);
  if (fSettings.fCheckpointBytes > 0) fCheckpointThread = std::thread([this] { CheckpointLoop(); });
  {
    base::TMutexLock lock(fWaitMutex);
    fSyncRunning = true;
  }
  for (int i = 0; i < TJournalFile::kSyncsInFlight; ++i) fSyncThreads.emplace_back([this] { SyncLoop(); });
}

void TStoreJournal::Stop() {
  {
    base::TMutexLock lock(fCheckpointMutex);
    if (fStopping) return;
    fStopping = true;
  }
  fCheckpointWake.NotifyAll();
  if (fCheckpointThread.joinable()) fCheckpointThread.join();
  {
    base::TMutexLock lock(fWaitMutex);
    fSyncStopping = true;
  }
  // The threads tell every waiter queued before they end; later ones wait
  // in place (WhenDurable).
  fWaitWake.NotifyAll();
  for (std::thread& thread : fSyncThreads) thread.join();
  fSyncThreads.clear();
  {
    // A caller's own sync under way (SyncWaiting) ends first.
    base::TMutexLock lock(fWaitMutex);
    while (fSyncsBusy != 0) fSyncsIdle.Wait(fWaitMutex);
  }
  if (fSettings.fDurability != TDurability::kJournal) return;
  char line[320];
  std::snprintf(line, sizeof(line),
                "journal: %llu records in %llu syncs (%.1f records per sync), a sync's write and fdatasync "
                "p50 %llu us p90 %llu us p99 %llu us, %llu sync failures, %llu checkpoints (%llu failed)",
                static_cast<unsigned long long>(fFigures.fRecords.load()),
                static_cast<unsigned long long>(fFigures.fSyncs.load()), fFigures.RecordsPerSync(),
                static_cast<unsigned long long>(fFigures.SyncMicrosAt(0.5)),
                static_cast<unsigned long long>(fFigures.SyncMicrosAt(0.9)),
                static_cast<unsigned long long>(fFigures.SyncMicrosAt(0.99)),
                static_cast<unsigned long long>(fFigures.fSyncFailures.load()),
                static_cast<unsigned long long>(fFigures.fCheckpoints.load()),
                static_cast<unsigned long long>(fFigures.fCheckpointFailures.load()));
  store::ReportToOperator(TLogLevel::sllDB, line);
}

void TStoreJournal::CheckpointLoop() {
  base::TMutexLock lock(fCheckpointMutex);
  for (;;) {
    while (!fCheckpointWanted && !fStopping) fCheckpointWake.Wait(fCheckpointMutex);
    if (fStopping) return;
    fCheckpointWanted = false;
    {
      base::TMutexUnlock unlock(fCheckpointMutex);
      try {
        fServer.UpdateToFile();
      } catch (const std::exception& error) {
        diagnostics::LogFormat(TLogLevel::sllError, "journal checkpoint failed: %", {error.what()});
      }
    }
    // Writes went on during the checkpoint and asked for one again as the
    // journal was still long; what they added is all the journal holds
    // now, so another is wanted only if that is long again.
    if (fCheckpointWanted && fSettings.fCheckpointBytes > 0 && fFile.Size() < fSettings.fCheckpointBytes) {
      fCheckpointWanted = false;
    }
  }
}

store::TJournalMark TStoreJournal::MarkLocked() const {
  const TJournalFile::TMark mark = fFile.Mark();
  return {mark.fSequence, mark.fBytes};
}

void TStoreJournal::CheckpointWritten(uint64_t micros, const store::TJournalMark& cut) {
  fFigures.fCheckpoints.fetch_add(1, std::memory_order_relaxed);
  fFigures.fCheckpointMicros.fetch_add(micros, std::memory_order_relaxed);
  fFigures.fLastCheckpointMicros.store(micros, std::memory_order_relaxed);
  base::TStatus status = base::TStatus::Ok();
  if (fFile.IsOpen()) {
    status = fFile.Restart({cut.fSequence, cut.fBytes});
  } else if (fFileFound) {
    status = fFile.CloseAndRemove();
    fFileFound = !status.IsOk();
  }
  ops::Counters().fJournal.CheckpointDone(micros, status.IsOk());
  if (!status.IsOk()) {
    fFigures.fCheckpointFailures.fetch_add(1, std::memory_order_relaxed);
    diagnostics::LogFormat(TLogLevel::sllError, "journal not restarted after the data file was written: %",
                           {status.Message()});
  }
}

void TStoreJournal::CheckpointFailed() {
  fFigures.fCheckpointFailures.fetch_add(1, std::memory_order_relaxed);
  ops::Counters().fJournal.CheckpointDone(0, false);
}

void TStoreJournal::AppendTableGroup(int table, size_t first, size_t end) {
  store::TRestStorageInMemory& store = fServer.Storage(table);
  fDeleted.clear();
  fImages.clear();
  fImages.push_back('[');
  size_t images = 0;
  {
    store::TTableLock lock(store.Mutex());
    for (size_t i = first; i < end; ++i) {
      const int64_t id = fChanges[i].fID;
      const size_t mark = fImages.size();
      if (images > 0) fImages.push_back(',');
      if (store.AppendRowImageLocked(id, fImages)) {
        ++images;
      } else {
        fImages.resize(mark);
        fDeleted.push_back(id);
      }
    }
  }
  if (images == 0) {
    fImages.clear();
  } else {
    fImages.push_back(']');
  }
  fWriter.AddTable(table, fDeleted, fImages);
}

uint64_t TStoreJournal::CommitLocked(TWriteKind kind) {
  fChangeLog.Take(fChanges);
  if (fChanges.empty()) return 0;
  if (fFile.Broken()) {
    // The data file holds this change and every earlier one once written.
    diagnostics::LogText(TLogLevel::sllWarning, "journal failed earlier: writing the data file to recover");
    if (fServer.UpdateToFileLocked() && !fFile.Broken()) return 0;
    throw model::EWriteError("journal " + fFile.Path() + " failed and the data file could not be written");
  }
  std::sort(fChanges.begin(), fChanges.end());
  fChanges.erase(std::unique(fChanges.begin(), fChanges.end()), fChanges.end());
  const uint64_t sequence = fSequence + 1;
  fWriter.Begin(sequence, RecordKindOf(kind));
  for (size_t first = 0; first < fChanges.size();) {
    size_t end = first + 1;
    while (end < fChanges.size() && fChanges[end].fTable == fChanges[first].fTable) ++end;
    AppendTableGroup(fChanges[first].fTable, first, end);
    first = end;
  }
  fWriter.Finish();
  fSequence = sequence;
  uint64_t size = 0;
  base::TStatus status = fFile.Append(fWriter.Bytes(), sequence, &size);
  if (!status.IsOk()) throw model::EWriteError(status.Message());
  if (fSettings.fCheckpointBytes > 0 && size >= fSettings.fCheckpointBytes) {
    {
      base::TMutexLock lock(fCheckpointMutex);
      fCheckpointWanted = true;
    }
    fCheckpointWake.NotifyOne();
  }
  return sequence;
}

void TStoreJournal::AwaitDurable(uint64_t ticket) {
  base::TStatus status = fFile.AwaitDurable(ticket);
  if (!status.IsOk()) throw model::EWriteError(status.Message());
}

void TStoreJournal::Tell(rest::TDurableWaiter& waiter, const base::TStatus& status) {
  if (status.IsOk()) return waiter.Durable(nullptr);
  // What AwaitDurable raises, so that the reply is the same either way.
  const model::EWriteError failure(status.Message());
  waiter.Durable(&failure);
}

void TStoreJournal::WhenDurable(uint64_t ticket, rest::TDurableWaiter& waiter, bool caller_syncs) {
  {
    base::TMutexLock lock(fWaitMutex);
    if (fSyncRunning && !fSyncStopping) {
      fWaiting.push_back({ticket, &waiter});
      fAnyWaiting.store(true, std::memory_order_relaxed);
      // One waiter is enough to start a sync; the others join the next.
      // While a sync runs on a fast disk, its owner takes them when it
      // ends: a second sync beside it would split them (see SyncsAreSlow).
      if (!caller_syncs && fWaiting.size() == 1 && (fSyncing == 0 || fFile.SyncsAreSlow())) {
        fWaitWake.NotifyOne();
      }
      return;
    }
  }
  Tell(waiter, fFile.AwaitDurable(ticket));
}

bool TStoreJournal::SyncWaiting() {
  // Most calls find nothing: a worker sees the waiters it queued itself.
  if (!fAnyWaiting.load(std::memory_order_relaxed)) return false;
  // While a sync runs on a fast disk its owner takes the waiters when it
  // ends (looked at again under the mutex below).
  if (fSyncing.load(std::memory_order_relaxed) != 0 && !fFile.SyncsAreSlow()) return false;
  base::TMutexLock lock(fWaitMutex);
  if (fWaiting.empty() || !fSyncRunning || fSyncStopping) return false;
  if (fFile.SyncsAreSlow()) {
    // A slow sync must not hold the caller (a worker others wait for).
    if (fSyncsBusy < TJournalFile::kSyncsInFlight) fWaitWake.NotifyOne();
    return false;
  }
  if (fSyncing != 0) return false;  // the running sync's owner takes them
  std::vector<TWaiting> batch;
  SyncQueuedLocked(batch);
  return true;
}

void TStoreJournal::SyncQueuedLocked(std::vector<TWaiting>& batch) {
  batch.swap(fWaiting);
  fAnyWaiting.store(false, std::memory_order_relaxed);
  ++fSyncsBusy;
  fSyncing.fetch_add(1, std::memory_order_relaxed);
  base::TStatus status = base::TStatus::Ok();
  {
    base::TMutexUnlock unlock(fWaitMutex);
    uint64_t target = 0;
    for (const TWaiting& waiting : batch) target = std::max(target, waiting.fTicket);
    // One write and one fdatasync cover every record appended so far, the
    // waiters' and those of writes still on their way here.
    status = fFile.AwaitDurable(target);
  }
  fSyncing.fetch_sub(1, std::memory_order_relaxed);
  // The writes that queued during the sync need not wait until this batch
  // is told: an idle worker may start their sync from now on, and for a
  // batch whose telling takes long a sync thread starts it at once.
  if (batch.size() >= kTellsWorthAWakeUp && !fWaiting.empty() && !fSyncStopping) fWaitWake.NotifyOne();
  {
    base::TMutexUnlock unlock(fWaitMutex);
    for (const TWaiting& waiting : batch) {
      // After a failure, a record an earlier sync covered is durable all
      // the same: each asks for its own (at once: nothing is synced again).
      Tell(*waiting.fWaiter, status.IsOk() ? status : fFile.AwaitDurable(waiting.fTicket));
    }
    batch.clear();
  }
  if (--fSyncsBusy == 0 && fSyncStopping) fSyncsIdle.NotifyAll();
}

void TStoreJournal::SyncLoop() {
  std::vector<TWaiting> batch;
  base::TMutexLock lock(fWaitMutex);
  for (;;) {
    // While syncs are fast, one at a time: waiters queued during a sync
    // are taken by its owner once it ends (or by the thread it wakes), and
    // a second sync beside it would split them.
    while ((fWaiting.empty() || (fSyncing != 0 && !fFile.SyncsAreSlow())) && !fSyncStopping) {
      fWaitWake.Wait(fWaitMutex);
    }
    if (fWaiting.empty()) return;
    SyncQueuedLocked(batch);
  }
}

}  // namespace journal
