#include "store/rest_server_full_memory.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "diagnostics/log_interface.h"
#include "model/model_errors.h"
#include "ops/ops_counters.h"
#include "store/data_file.h"
#include "store/start_report.h"

namespace store {
namespace {

using diagnostics::TLogLevel;

}  // namespace

TRestServerFullMemory::TRestServerFullMemory(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model,
                                             std::string data_file_name, const base::TFileOps& file_ops,
                                             TJournalFactory journal)
    : fRouter(router), fModel(std::move(model)), fFileName(std::move(data_file_name)), fFileOps(file_ops) {
  fRouter.ServiceMethodRegister("Flush", [this](rest::TRestServerURIContext& ctxt) { Flush(ctxt); });
  for (int table = 0; table < fModel->TableCount(); ++table) {
    fStores.push_back(std::make_unique<TRestStorageInMemory>(fModel->Table(table), &fRouter.InternalStateCounter()));
  }
  if (!fFileName.empty() && journal) {
    const std::string folder = fFileName.substr(0, fFileName.find_last_of('/') + 1);
    fJournal = journal(*this, folder + "journal");
  }
  LoadFromFile();
  if (fJournal) fJournal->Replay();
  CreateMissingTables();
  if (fJournal) {
    fJournal->Start();
    if (fJournal->WritesGoThrough()) fRouter.SetWriteJournal(fJournal.get());
  }
}

TRestServerFullMemory::~TRestServerFullMemory() {
  // Changes made since the last Flush would otherwise be lost at a clean
  // stop. A destructor cannot raise: a failure is logged instead.
  if (fJournal) fJournal->Stop();
  try {
    UpdateToFile();
  } catch (const std::exception& error) {
    diagnostics::LogFormat(TLogLevel::sllError, "%.Destroy: UpdateToFile failed: %",
                           {fRouter.ClassName(), error.what()});
  }
}

TRestStorageInMemory* TRestServerFullMemory::StorageByName(std::string_view name) const {
  // An unknown name gives nullptr, which ends the file scan in LoadDataFileText.
  int index = fModel->TableIndex(name);
  return index < 0 ? nullptr : fStores[static_cast<size_t>(index)].get();
}

TRestStorageInMemory* TRestServerFullMemory::StorageOf(const model::TSQLRecordClass& record_class) const {
  for (const auto& store : fStores) {
    if (&store->RecordClass() == &record_class) return store.get();
  }
  return nullptr;
}

std::vector<TRestStorageInMemory*> TRestServerFullMemory::StoreList() const {
  std::vector<TRestStorageInMemory*> stores;
  stores.reserve(fStores.size());
  for (const auto& store : fStores) stores.push_back(store.get());
  return stores;
}

void TRestServerFullMemory::LoadFromFile() {
  if (fFileName.empty()) return;
  std::vector<std::string> removed;
  base::TStatus cleaned = base::RemoveStaleTempFiles(fFileName, removed);
  for (const std::string& path : removed)
    ReportToOperator(TLogLevel::sllWarning, "removed stale temporary file " + path);
  // A folder that cannot be listed is met again below, with its own error.
  if (!cleaned.IsOk() && cleaned.Code() != base::TStatus::TCode::kNotFound) {
    ReportToOperator(TLogLevel::sllWarning, "stale temporary files not removed: " + cleaned.Message());
  }
  TDataFileText file;
  base::TStatus status = file.Open(fFileName);
  fLoadReport = TDataFileLoadReport();
  if (status.Code() == base::TStatus::TCode::kNotFound) return;
  if (!status.IsOk()) throw model::EFOpenError(status.Message());
  DropDatabase();
  fLoadReport = LoadDataFileText(
      file.Text(), [this](std::string_view name) { return StorageByName(name); }, &file);
  const std::vector<std::string> lines = fLoadReport.Lines(fFileName);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool loaded = i < fLoadReport.fEntries.size() && fLoadReport.fEntries[i].fResult == TTableLoadResult::kLoaded;
    ReportToOperator(loaded ? TLogLevel::sllDB : TLogLevel::sllError, lines[i]);
  }
  base::TMutexLock file_lock(fFileLock);
  fKeepUnreadable = !fLoadReport.Complete();
  if (fKeepUnreadable) {
    ReportToOperator(TLogLevel::sllWarning, fFileName + " was not fully read: it is kept as " + fFileName +
                                                ".unreadable-<time> before it is next written");
  }
}

void TRestServerFullMemory::KeepUnreadableFileLocked() {
  std::string kept_as;
  base::TStatus status = base::KeepFileCopy(fFileName, fFileName + ".unreadable-" + UtcFileStamp(), kept_as);
  // Replacing the file without its copy would lose what could not be read.
  if (!status.IsOk()) throw model::EFCreateError(status.Message());
  if (!kept_as.empty())
    ReportToOperator(TLogLevel::sllWarning, "kept the data file it could not fully read as " + kept_as);
  fKeepUnreadable = false;
}

void TRestServerFullMemory::DropDatabase() {
  for (const auto& store : fStores) store->DropValues();
}

void TRestServerFullMemory::CreateMissingTables() {
  const model::TAddRecord add = [this](model::TSQLRecord& record) { return Add(record); };
  for (int table = 0; table < fModel->TableCount(); ++table) {
    if (fStores[static_cast<size_t>(table)]->Count() == 0) fModel->Table(table).InitializeTable(add);
  }
}

TRestServerFullMemory::TFileWrite TRestServerFullMemory::WriteDataFile() {
  if (fFileName.empty()) return TFileWrite::kUnchanged;
  // One file at a time: a second writer waits for the first, then takes a
  // cut of its own, later than its call, and writes it.
  base::TMutexLock file_lock(fFileLock);
  // Within the limit every write waits, so a Flush behind a long write
  // fares as the writes do.
  if (!fRouter.WriteLock().TryLockFor(rest::kWriteLockTimeout)) return TFileWrite::kTimedOut;
  TCut cut;
  {
    base::TTimedMutexLock writes(fRouter.WriteLock(), base::TTimedMutexLock::TAdopt{});
    if (!TakeCutLocked(cut)) return TFileWrite::kUnchanged;
  }
  WriteCutLocked(cut);
  return TFileWrite::kWritten;
}

bool TRestServerFullMemory::UpdateToFile() {
  switch (WriteDataFile()) {
    case TFileWrite::kUnchanged:
      return false;
    case TFileWrite::kWritten:
      return true;
    case TFileWrite::kTimedOut:
      break;
  }
  throw model::EWriteError("the data file was not written: writes held their lock longer than " +
                           std::to_string(rest::kWriteLockTimeout.count()) + " ms");
}

bool TRestServerFullMemory::UpdateToFileLocked() {
  if (fFileName.empty()) return false;
  // The caller holds the write lock: waiting here for a writer that waits
  // for that lock would never end. Busy means a cut is being written; the
  // caller fails its request and a later one tries again.
  if (!fFileLock.TryLock()) return false;
  base::TMutexLock file_lock(fFileLock, base::TMutexLock::TAdopt{});
  TCut cut;
  if (!TakeCutLocked(cut)) return false;
  WriteCutLocked(cut);
  return true;
}

bool TRestServerFullMemory::TakeCutLocked(TCut& cut) {
  bool modified = false;
  for (const auto& store : fStores) modified = modified || store->Modified();
  if (!modified) return false;
  // No write runs now, so a delete and the resets of its references are
  // in every table's cut or in none.
  for (const auto& store : fStores) store->BeginSnapshot();
  if (fJournal) cut.fJournal = fJournal->MarkLocked();
  return true;
}

void TRestServerFullMemory::WriteCutLocked(const TCut& cut) {
  ops::TFlushTimer flush_timer;
  const auto started = std::chrono::steady_clock::now();
  std::vector<TRestStorageInMemory*> stores = StoreList();
  // Every way out ends the cut, so the stores keep no row for it.
  struct TEndCut {
    std::vector<TRestStorageInMemory*>& fStores;
    ~TEndCut() {
      for (TRestStorageInMemory* store : fStores) store->EndSnapshot();
    }
  } end_cut{stores};
  if (fKeepUnreadable) KeepUnreadableFileLocked();
  base::TAtomicFileWriter writer(fFileName, fFileOps);
  base::TStatus status = writer.Open();
  if (!status.IsOk()) {
    if (fJournal) fJournal->CheckpointFailed();
    throw model::EFCreateError(status.Message());
  }
  status = WriteDataFileText(stores, writer);
  if (status.IsOk()) status = writer.Commit();
  if (!status.IsOk()) {
    if (fJournal) fJournal->CheckpointFailed();
    throw model::EWriteError(status.Message());
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Only now, with the file renamed into place and its folder synced, may
  // the journal forget what the file holds: the records up to the cut.
  if (fJournal) fJournal->CheckpointWritten(static_cast<uint64_t>(elapsed.count()), cut.fJournal);
  diagnostics::LogFormat(TLogLevel::sllDB, "UpdateToFile done in %",
                         {diagnostics::FormatElapsed(static_cast<uint64_t>(elapsed.count()))});
  flush_timer.Succeeded();
}

void TRestServerFullMemory::Flush(rest::TRestServerURIContext& ctxt) {
  // Other verbs leave the reply unset: the router answers its default 400.
  if (ctxt.Method != rest::TURIMethod::mPUT) return;
  if (WriteDataFile() == TFileWrite::kTimedOut) {
    // As a write that did not get the lock in time is answered.
    diagnostics::LogFormat(
        TLogLevel::sllServer, "TimeOut %.Execute(%) after % ms",
        {"TRestServerURIContext", "execSOAByMethod", std::to_string(rest::kWriteLockTimeout.count())});
    ctxt.Error("Request Timeout", 408);
    return;
  }
  ctxt.Success(200);
}

int64_t TRestServerFullMemory::Add(model::TSQLRecord& record) {
  TRestStorageInMemory* store = StorageOf(record.RecordClass());
  if (store == nullptr) {
    const int index = fModel->TableIndexOfClass(record.RecordClass().ClassName());
    if (index < 0) return 0;
    store = fStores[static_cast<size_t>(index)].get();
  }
  record.ComputeFieldsBeforeWrite(*this, model::TSQLOccasion::soInsert);
  const int64_t id = store->EngineAdd(record.GetJSONValues(false, false));
  record.SetID(id);
  return id;
}

int64_t TRestServerFullMemory::FindFirstID(const model::TSQLRecordClass& record_class, int field,
                                           std::string_view value) const {
  const TRestStorageInMemory* store = StorageOf(record_class);
  return store == nullptr ? 0 : store->FindFirstID(field, value);
}

// The router's cache: rows are stamped with the very value that
// /root/Timestamp answers in the same interval.
base::TTimeLog TRestServerFullMemory::GetServerTimestamp() { return fRouter.ServerTimestamp(); }

}  // namespace store
