#include "pg/pg_server.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "diagnostics/log_interface.h"
#include "pg/pg_table_store.h"
#include "pg/schema.h"

namespace pg {

namespace {

using diagnostics::TLogLevel;

// The SQLSTATE of a lock wait that ran out (lock_timeout).
constexpr std::string_view kLockNotAvailable = "55P03";

void Run(TPgConnection& connection, const char* sql) { (void)Checked(connection, connection.Exec(sql)); }

// Makes a lost connection again, or raises EPgUnavailable.
void EnsureConnected(TPgConnection& connection) {
  if (!connection.Broken()) return;
  if (connection.Reconnect()) {
    diagnostics::LogFormat(TLogLevel::sllWarning, "PostgreSQL: connected again", {});
    return;
  }
  throw EPgUnavailable("PostgreSQL: the database is out of reach: " + connection.ErrorText());
}

}  // namespace

void RaiseFailure(const TPgConnection& connection, const std::string& reason) {
  if (connection.Broken()) {
    diagnostics::LogFormat(TLogLevel::sllError, "PostgreSQL: connection lost: %", {reason});
    throw EPgUnavailable("PostgreSQL: connection lost: " + reason);
  }
  throw EPgError("PostgreSQL: " + reason);
}

TPgResult Checked(const TPgConnection& connection, TPgResult result) {
  if (!result.Ok()) RaiseFailure(connection, result.ErrorText().empty() ? connection.ErrorText() : result.ErrorText());
  return result;
}

TPgServer::TPgServer(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model, TPgSettings settings)
    : fRouter(router), fModel(std::move(model)), fSettings(std::move(settings)) {
  fWriter = Connect();
  base::TStatus schema = EnsureSchema(*fWriter, fSettings.fSchema, *fModel);
  if (!schema.IsOk()) throw EPgError(schema.Message());
  {
    base::TMutexLock lock(fPoolLock);
    for (int i = 0; i < std::max(1, fSettings.fReaders); ++i) fIdle.push_back(Connect());
  }
  for (int table = 0; table < fModel->TableCount(); ++table) {
    fStores.push_back(std::make_unique<TPgTableStore>(*this, fModel->Table(table)));
  }
  // Flush has nothing to write: the database holds every acknowledged
  // write. It answers as the memory engine does (other verbs: the router's
  // default 400).
  fRouter.ServiceMethodRegister("Flush", [](rest::TRestServerURIContext& ctxt) {
    if (ctxt.Method == rest::TURIMethod::mPUT) ctxt.Success(200);
  });
  // The default rows, decided under the lock: two instances starting at
  // once add them once.
  (void)Writer();
  const model::TAddRecord add = [this](model::TSQLRecord& record) { return Add(record); };
  for (int table = 0; table < fModel->TableCount(); ++table) {
    if (fStores[static_cast<size_t>(table)]->Count() == 0) fModel->Table(table).InitializeTable(add);
  }
  Commit();
  fRouter.SetWriteJournal(this);
  fReachability = std::make_unique<TPgReachability>(fSettings.fConnection);
}

std::string TPgServer::Unreachable() const { return fReachability->Problem(); }

TPgServer::~TPgServer() = default;

std::unique_ptr<TPgConnection> TPgServer::Connect() const {
  auto connection = std::make_unique<TPgConnection>();
  base::TStatus status = connection->Open(fSettings.fConnection);
  if (!status.IsOk()) throw EPgError(status.Message());
  return connection;
}

model::TTableStore& TPgServer::Store(int index) const { return *fStores[static_cast<size_t>(index)]; }

TPgConnection& TPgServer::Writer() {
  if (!OpenWrite(rest::kWriteLockTimeout)) {
    throw EPgError("PostgreSQL: the write lock was not free within " + std::to_string(rest::kWriteLockTimeout.count()) +
                   " ms");
  }
  return *fWriter;
}

bool TPgServer::BeginLocked(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // lock_timeout 0 would wait for ever: what is left is at least 1 ms.
  return OpenWrite(std::max(left, std::chrono::milliseconds(1)));
}

bool TPgServer::OpenWrite(std::chrono::milliseconds wait) {
  if (fWriting.load() == std::this_thread::get_id()) return true;
  EnsureConnected(*fWriter);
  Run(*fWriter, "BEGIN ISOLATION LEVEL READ COMMITTED");
  // A number of this process's own, never a request value.
  const std::string timeout = "SET LOCAL lock_timeout = '" + std::to_string(wait.count()) + "ms'";
  TPgResult set = fWriter->Exec(timeout.c_str());
  if (!set.Ok()) {
    // The next write must not meet this transaction, aborted, still open.
    const std::string reason = set.ErrorText();
    if (!fWriter->Broken()) (void)fWriter->Exec("ROLLBACK");
    RaiseFailure(*fWriter, reason);
  }
  // Its own statement: a snapshot taken before the wait would let max(id)+1
  // repeat an ID another instance just gave.
  TPgParams key;
  key.Int8(AdvisoryLockKey(fSettings.fSchema));
  TPgResult locked = fWriter->ExecParams("SELECT pg_advisory_xact_lock($1::bigint)", key);
  if (!locked.Ok()) {
    const std::string reason = locked.ErrorText();
    if (!fWriter->Broken()) (void)fWriter->Exec("ROLLBACK");
    if (locked.SqlState() == kLockNotAvailable) return false;
    RaiseFailure(*fWriter, reason);
  }
  fWriting.store(std::this_thread::get_id());
  return true;
}

void TPgServer::Commit() {
  if (fWriting.load() != std::this_thread::get_id()) return;
  fWriting.store(std::thread::id());
  // A transaction whose connection died before its COMMIT is gone with it:
  // nothing of it was committed, and the statement that met the loss has
  // raised already.
  if (fWriter->Broken()) return;
  TPgResult result = fWriter->Exec("COMMIT");
  if (!result.Ok()) {
    // The write may or may not be in the database: the reply must not
    // claim either.
    diagnostics::LogFormat(TLogLevel::sllError, "PostgreSQL: COMMIT outcome unknown: %", {result.ErrorText()});
    throw EPgError("PostgreSQL: COMMIT outcome unknown: " + result.ErrorText());
  }
}

uint64_t TPgServer::CommitLocked(rest::TWriteKind) {
  Commit();
  return 0;
}

void TPgServer::NoteModified(const std::string& table) {
  const std::string sql = "UPDATE " + QuoteIdentifier(fSettings.fSchema) +
                          ".velmarin_modified SET \"modified\" = true WHERE \"table_name\" = $1::text AND NOT \"modified\"";
  TPgParams params;
  params.Bytes(table);
  TPgConnection& writer = Writer();
  (void)Checked(writer, writer.ExecParams(sql.c_str(), params));
}

TPgServer::TRead::TRead(const TPgServer& server) : fServer(server) {
  if (server.fWriting.load() == std::this_thread::get_id()) {
    fConnection = server.fWriter.get();
    return;
  }
  {
    base::TMutexLock lock(server.fPoolLock);
    while (server.fIdle.empty()) server.fPoolFree.Wait(server.fPoolLock);
    fBorrowed = std::move(server.fIdle.back());
    server.fIdle.pop_back();
  }
  fConnection = fBorrowed.get();
  // On failure the destructor does not run: the connection goes back here.
  try {
    EnsureConnected(*fConnection);
  } catch (...) {
    base::TMutexLock back(server.fPoolLock);
    server.fIdle.push_back(std::move(fBorrowed));
    server.fPoolFree.NotifyOne();
    throw;
  }
}

TPgServer::TRead::~TRead() {
  if (!fBorrowed) return;
  base::TMutexLock lock(fServer.fPoolLock);
  fServer.fIdle.push_back(std::move(fBorrowed));
  fServer.fPoolFree.NotifyOne();
}

int64_t TPgServer::Add(model::TSQLRecord& record) {
  const int index = fModel->TableIndexOfClass(record.RecordClass().ClassName());
  if (index < 0) return 0;
  record.ComputeFieldsBeforeWrite(*this, model::TSQLOccasion::soInsert);
  const int64_t id = fStores[static_cast<size_t>(index)]->EngineAdd(record.GetJSONValues(false, false));
  record.SetID(id);
  return id;
}

int64_t TPgServer::FindFirstID(const model::TSQLRecordClass& record_class, int field, std::string_view value) const {
  const int index = fModel->TableIndexOfClass(record_class.ClassName());
  return index < 0 ? 0 : fStores[static_cast<size_t>(index)]->FindFirstID(field, value);
}

base::TTimeLog TPgServer::GetServerTimestamp() { return fRouter.ServerTimestamp(); }

}  // namespace pg
