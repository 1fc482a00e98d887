/*
 * Serves a model whose tables live in memory and are kept in one data file. Construction makes one
 * store per model table, loads the file and then initialises the tables still empty; Flush and the
 * destructor write everything back through UpdateToFile. The store list runs parallel to the
 * model's table list, so a table index from the model is also the index of its store. Saving is
 * serialised by the file lock, and the cached time stamp has a lock of its own.
 */
#include "model/rest_server_full_memory.h"

#include <chrono>
#include <exception>

#include "diagnostics/log.h"
#include "model/data_file.h"
#include "model/model_errors.h"

namespace model {
namespace {

using diagnostics::TLogLevel;

// The router is built before the model is moved into the server, so its
// arguments are taken from the model first.
std::string RootOf(const std::unique_ptr<TSQLModel>& model) { return model->Root(); }
std::vector<std::string> TableNamesOf(const std::unique_ptr<TSQLModel>& model) { return model->TableNames(); }

}  // namespace

// The base class is initialised before any member, so the helpers read the model while the
// parameter still owns it; fModel takes it over afterwards.
TRestServerFullMemory::TRestServerFullMemory(std::string class_name, std::unique_ptr<TSQLModel> model,
                                             std::string data_file_name, const base::TFileOps& file_ops)
    : rest::TRestServer(std::move(class_name), RootOf(model), TableNamesOf(model)),
      fModel(std::move(model)),
      fFileName(std::move(data_file_name)),
      fFileOps(file_ops) {
  ServiceMethodRegister("Flush", [this](rest::TRestServerURIContext& ctxt) { Flush(ctxt); });
  for (int table = 0; table < fModel->TableCount(); ++table) {
    fStores.push_back(std::make_unique<TRestStorageInMemory>(fModel->Table(table), this));
  }
  // Loading must come before CreateMissingTables, which judges by row count which tables need
  // their initial rows. If either call throws, the destructor does not run, so a half-loaded
  // server is not written over the data file.
  LoadFromFile();
  CreateMissingTables();
}

TRestServerFullMemory::~TRestServerFullMemory() {
  // Changes made since the last Flush would otherwise be lost at a clean
  // stop. A destructor cannot raise: a failure is logged instead.
  try {
    UpdateToFile();
  } catch (const std::exception& error) {
    diagnostics::LogFormat(TLogLevel::sllError, "%.Destroy: UpdateToFile failed: %", {ClassName(), error.what()});
  }
}

TRestStorageInMemory* TRestServerFullMemory::StorageByName(std::string_view name) const {
  int index = fModel->TableIndex(name);
  return index < 0 ? nullptr : fStores[static_cast<size_t>(index)].get();
}

// Matches by the address of the class description, not by name. An equal description held in
// another object gives nullptr, and Add then falls back to the class name.
TRestStorageInMemory* TRestServerFullMemory::StorageOf(const TSQLRecordClass& record_class) const {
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
  TDataFileText file;
  base::TStatus status = file.Open(fFileName);
  // A file that does not exist yet is a normal first start: the stores stay empty and get their
  // initial rows. Other open errors throw.
  if (status.Code() == base::TStatus::TCode::kNotFound) return;
  if (!status.IsOk()) throw EFOpenError(status.Message());
  // Rows are dropped only once the file has opened, so a failed open leaves the stores as they
  // were.
  DropDatabase();
  LoadDataFileText(
      file.Text(), [this](std::string_view name) { return StorageByName(name); }, &file);
}

void TRestServerFullMemory::DropDatabase() {
  for (const auto& store : fStores) store->DropValues();
}

void TRestServerFullMemory::CreateMissingTables() {
  for (int table = 0; table < fModel->TableCount(); ++table) {
    if (fStores[static_cast<size_t>(table)]->Count() == 0) fModel->Table(table).InitializeTable(*this);
  }
}

bool TRestServerFullMemory::UpdateToFile() {
  if (fFileName.empty()) return false;
  // Held until the commit is done, so that two callers, such as two Flush requests, cannot write
  // the file at the same time.
  std::lock_guard<std::mutex> file_lock(fFileLock);
  bool modified = false;
  // One modified table is enough to write the whole file, since all stores are saved together.
  for (const auto& store : fStores) modified = modified || store->Modified();
  if (!modified) return false;
  const auto started = std::chrono::steady_clock::now();
  base::TAtomicFileWriter writer(fFileName, fFileOps);
  base::TStatus status = writer.Open();
  if (!status.IsOk()) throw EFCreateError(status.Message());
  std::vector<TRestStorageInMemory*> stores = StoreList();
  status = WriteDataFileText(stores, writer);
  // Commit is reached only when every table was written; a failed write skips it and raises
  // EWriteError below.
  if (status.IsOk()) status = writer.Commit();
  if (!status.IsOk()) throw EWriteError(status.Message());
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  diagnostics::LogFormat(TLogLevel::sllDB, "UpdateToFile done in %",
                         {diagnostics::FormatElapsed(static_cast<uint64_t>(elapsed.count()))});
  return true;
}

void TRestServerFullMemory::Flush(rest::TRestServerURIContext& ctxt) {
  // Other verbs leave the reply unset: the router answers its default 400.
  if (ctxt.Method != rest::TURIMethod::mPUT) return;
  // The result is ignored on purpose of the reply: 200 is sent even when nothing needed saving. A
  // failed save throws and never reaches Success.
  UpdateToFile();
  ctxt.Success(200);
}

int64_t TRestServerFullMemory::Add(TSQLRecord& record) {
  TRestStorageInMemory* store = StorageOf(record.RecordClass());
  if (store == nullptr) {
    const int index = fModel->TableIndexOfClass(record.RecordClass().ClassName());
    if (index < 0) return 0;
    store = fStores[static_cast<size_t>(index)].get();
  }
  // Must run before GetJSONValues, so that the computed fields are part of the JSON handed to the
  // store.
  record.ComputeFieldsBeforeWrite(*this, TSQLOccasion::soInsert);
  const int64_t id = store->EngineAdd(record.GetJSONValues(false, false));
  // A refused add returns 0, and the record's ID is then set to 0 too.
  record.SetID(id);
  return id;
}

base::TTimeLog TRestServerFullMemory::GetServerTimestamp() {
  // Numbers the current time slice. With an interval of 10 ms, for example, times 120 to 129 all
  // give tick 12 and share one stamp. The steady clock decides when to refresh, so setting the
  // system time does not disturb it.
  const int64_t tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count() /
                       kTimestampIntervalMs;
  std::lock_guard<std::mutex> lock(fTimestampLock);
  if (tick != fTimestampTick) {
    fTimestampTick = tick;
    fTimestamp = base::TimeLogNowUtc();
  }
  return fTimestamp;
}

}  // namespace model
