#include "pg/pg_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "diagnostics/log_interface.h"
#include "ops/ops_counters.h"
#include "pg/pg_table_store.h"
#include "pg/row_codec.h"
#include "pg/schema.h"

namespace pg {

namespace {

using diagnostics::TLogLevel;

// The SQLSTATE of a lock wait that ran out (lock_timeout).
constexpr std::string_view kLockNotAvailable = "55P03";

int64_t NowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

uint64_t MicroSince(std::chrono::steady_clock::time_point started) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
}

// Makes a lost connection again, or raises EPgUnavailable.
void EnsureConnected(TPgConnection& connection) {
  if (!connection.Broken()) return;
  if (connection.Reconnect()) {
    ops::Counters().fDatabase.Reconnected();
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
    : fRouter(router),
      fModel(std::move(model)),
      fSettings(std::move(settings)),
      fStateTable(QuoteIdentifier(fSettings.fSchema) + ".velmarin_state"),
      fCounterSql("SELECT \"internal_state\" FROM " + fStateTable) {
  fNoted.assign(static_cast<size_t>(fModel->TableCount()), false);
  fWriter = Connect();
  base::TStatus schema = EnsureSchema(*fWriter, fSettings.fSchema, *fModel);
  if (!schema.IsOk()) throw EPgError(schema.Message());
  {
    base::TMutexLock lock(fPoolLock);
    for (int i = 0; i < std::max(1, fSettings.fReaders); ++i) {
      fIdle.push_back(Connect());
      fIdle.back()->SetTrailer(fCounterSql);
      fIdle.back()->PrepareStatements();
    }
  }
  fFlushSql =
      "SELECT pg_logical_emit_message(true, 'velmarin-flush', ''), (SELECT count(*) FROM unnest($1::bigint[]) AS x "
      "WHERE txid_status(x) IS DISTINCT FROM 'committed')";
  fFlusher = Connect();
  // The flush must wait for the disk whatever the server's default.
  if (!fFlusher->Exec("SET synchronous_commit = on").Ok()) throw EPgError("PostgreSQL: " + fFlusher->ErrorText());
  // The shared state and each table's highest ID, read once the gate is
  // taken: the first add of a transaction asks no more.
  fSharedSql = "SELECT \"internal_state\", \"transaction_mark\"";
  for (int table = 0; table < fModel->TableCount(); ++table) {
    fStores.push_back(std::make_unique<TPgTableStore>(*this, fModel->Table(table), table));
    fSharedSql +=
        ", (SELECT coalesce(max(\"id\"), 0) FROM " + QualifiedTable(fSettings.fSchema, fModel->Table(table)) + ")";
  }
  fSharedSql += " FROM " + fStateTable;
  // Flush has nothing to write: the database holds every acknowledged
  // write. It answers as the memory engine does (other verbs: the router's
  // default 400).
  fRouter.ServiceMethodRegister("Flush", [](rest::TRestServerURIContext& ctxt) {
    if (ctxt.Method == rest::TURIMethod::mPUT) ctxt.Success(200);
  });
  // The default rows, decided under the lock: two instances starting at
  // once add them once. The router is not serving yet, and its lock keeps
  // the group state's rule.
  {
    fRouter.WriteLock().Lock();
    base::TTimedMutexLock lock(fRouter.WriteLock(), base::TTimedMutexLock::TAdopt{});
    (void)Writer();
    const model::TAddRecord add = [this](model::TSQLRecord& record) { return Add(record); };
    for (int table = 0; table < fModel->TableCount(); ++table) {
      if (fStores[static_cast<size_t>(table)]->Count() == 0) fModel->Table(table).InitializeTable(add);
    }
    fWriting.store(std::thread::id());
    CommitGroup();
    fCurrentTicket = 0;
  }
  AwaitDurable(fGroup << kTicketShift);
  fTeller = std::thread([this] { TellWaiters(); });
  fRouter.SetWriteJournal(this);
  fReachability = std::make_unique<TPgReachability>(fSettings.fConnection);
}

std::string TPgServer::Unreachable() const {
  std::string problem = fReachability->Problem();
  if (!problem.empty()) return problem;
  const int64_t ran_out = fPoolRanOutNs.load(std::memory_order_relaxed);
  if (ran_out != 0 && NowNs() - ran_out < std::chrono::nanoseconds(kPoolWait).count()) {
    return "PostgreSQL: every reader connection (VELMARIN_PG_POOL=" + std::to_string(fSettings.fReaders) +
           ") stayed busy for " + std::to_string(kPoolWait.count()) + " ms";
  }
  return {};
}

TPgServer::~TPgServer() {
  {
    base::TMutexLock lock(fDurableLock);
    fStopping = true;
    fDurableChanged.NotifyAll();
  }
  if (fTeller.joinable()) fTeller.join();
}

std::unique_ptr<TPgConnection> TPgServer::Connect() const {
  auto connection = std::make_unique<TPgConnection>();
  TPgSessionOptions options;
  options.fStatementTimeoutMs = fSettings.fStatementTimeoutMs;
  options.fIdleInTransactionTimeoutMs = fSettings.fIdleInTransactionTimeoutMs;
  options.fKeepaliveIdleSeconds = 10;
  base::TStatus status = connection->Open(fSettings.fConnection, options);
  if (!status.IsOk()) throw EPgError(status.Message());
  return connection;
}

store::TTableStore& TPgServer::Store(int index) const { return *fStores[static_cast<size_t>(index)]; }

TPgConnection& TPgServer::Writer() {
  if (fWriting.load() != std::this_thread::get_id() && !OpenWrite(rest::kWriteLockTimeout)) {
    throw EPgError("PostgreSQL: the write lock was not free within " + std::to_string(rest::kWriteLockTimeout.count()) +
                   " ms");
  }
  SettleDeferred();
  return *fWriter;
}

void TPgServer::SettleWrites() {
  if (fWriting.load() == std::this_thread::get_id()) SettleDeferred();
}

std::string TPgServer::FailureOf(const std::vector<TPgResult>& results, size_t count) const {
  if (results.size() < count) return fWriter->ErrorText();
  for (const TPgResult& result : results) {
    if (result.Ok()) continue;
    return result.ErrorText().empty() ? fWriter->ErrorText() : result.ErrorText();
  }
  return {};
}

void TPgServer::Keep(std::span<const TPgStatement> statements) {
  for (const TPgStatement& statement : statements) {
    TPgOwnedStatement& kept = fKept.emplace_back();
    kept.fSql = statement.fSql;
    if (statement.fParams != nullptr) kept.fParams = *statement.fParams;
    fKeptBytes += kept.fSql.size();
    for (int i = 0; i < kept.fParams.Count(); ++i) fKeptBytes += static_cast<size_t>(kept.fParams.Lengths()[i]);
  }
}

std::vector<TPgResult> TPgServer::RunWrite(std::span<const TPgStatement> statements, bool changes) {
  TPgConnection& writer = Writer();
  std::vector<TPgResult> results = writer.Collect(writer.Send(statements));
  const std::string failure = FailureOf(results, statements.size());
  if (!failure.empty()) {
    (void)Recover();
    RaiseFailure(*fWriter, failure);
  }
  if (changes) {
    Keep(statements);
    MoveAnchorWhenLong();
  }
  return results;
}

void TPgServer::MoveAnchorWhenLong() {
  if (fKept.size() <= kMaxKeptStatements && fKeptBytes <= kMaxKeptBytes) return;
  // A long group (or a long batch of its first write) moves its anchor up
  // rather than keep everything: a failure after it undoes no more than
  // the statements since.
  const TPgStatement anchor[] = {{"RELEASE SAVEPOINT velmarin_anchor", nullptr},
                                 {"SAVEPOINT velmarin_anchor", nullptr}};
  const std::span<const TPgStatement> all(anchor);
  const std::span<const TPgStatement> statements = fAnchored ? all : all.subspan(1);
  const std::string why = FailureOf(fWriter->Collect(fWriter->Send(statements)), statements.size());
  if (!why.empty()) RaiseFailure(*fWriter, why);
  fAnchored = true;
  fKept.clear();
  fKeptBytes = 0;
}

void TPgServer::TakeAnchor() {
  // Sent without waiting, before the joining write's statements: its
  // outcome is read with theirs (a marker without a table or ticket).
  const TPgStatement anchor[] = {{"SAVEPOINT velmarin_anchor", nullptr}};
  fDeferred.push_back({fWriter->Send(anchor), 0, fCounter, -1, {}});
  fAnchored = true;
  // What ran before the anchor stays whatever fails after it.
  fKept.clear();
  fKeptBytes = 0;
}

void TPgServer::DeferWrite(std::vector<TPgOwnedStatement> statements, int table) {
  if (fWriting.load() != std::this_thread::get_id() && !OpenWrite(rest::kWriteLockTimeout)) {
    throw EPgError("PostgreSQL: the write lock was not free within " + std::to_string(rest::kWriteLockTimeout.count()) +
                   " ms");
  }
  if (fDeferred.size() >= kMaxDeferred) SettleDeferred();
  std::vector<TPgStatement> views;
  views.reserve(statements.size());
  for (const TPgOwnedStatement& statement : statements) views.push_back({statement.fSql.c_str(), &statement.fParams});
  const uint64_t segment = fWriter->Send(views);
  fDeferred.push_back({segment, fCurrentTicket, fCounter, table, std::move(statements)});
}

void TPgServer::SettleDeferred() {
  while (!fDeferred.empty()) {
    TDeferred entry = std::move(fDeferred.front());
    fDeferred.pop_front();
    const std::vector<TPgResult> results = fWriter->Collect(entry.fSegment);
    const bool anchor = entry.fTable < 0;
    const std::string failure = FailureOf(results, anchor ? 1 : entry.fStatements.size());
    if (failure.empty() && anchor) continue;
    if (failure.empty()) {
      for (TPgOwnedStatement& statement : entry.fStatements) {
        fKeptBytes += statement.fSql.size();
        for (int i = 0; i < statement.fParams.Count(); ++i) {
          fKeptBytes += static_cast<size_t>(statement.fParams.Lengths()[i]);
        }
        fKept.push_back(std::move(statement));
      }
      NoteModified(entry.fTable);
      continue;
    }
    // What was sent after it ran, if at all, in the failed transaction;
    // only the same write can have sent it (each write starts with a
    // settle), and it ends here.
    const int64_t read_before = fCounterRead;
    (void)Recover();
    // The anchor failed only with its transaction: the group's commit
    // tells every write of it.
    if (anchor) continue;
    if (entry.fTicket != 0 && entry.fTicket == fCurrentTicket) {
      // As if it had raised when it ran: nothing after it counted (on the
      // state read again when the group passed the gate again).
      fCounter = entry.fCounterAfter + (fCounterRead - read_before);
      fRouter.InternalStateCounter().store(static_cast<uint32_t>(fCounter), std::memory_order_relaxed);
      RaiseFailure(*fWriter, failure);
    }
    std::exception_ptr error;
    try {
      RaiseFailure(*fWriter, failure);
    } catch (...) {
      error = std::current_exception();
    }
    base::TMutexLock lock(fDurableLock);
    fWriteFailed[entry.fTicket] = error;
    // Kept for the writes that still wait; old ones are long told.
    while (fWriteFailed.size() > 4096) fWriteFailed.erase(fWriteFailed.begin());
  }
  MoveAnchorWhenLong();
}

bool TPgServer::Recover() {
  while (!fDeferred.empty()) {
    (void)fWriter->Collect(fDeferred.front().fSegment);
    fDeferred.pop_front();
  }
  // The highest IDs are asked again: the failed write may have moved them.
  for (const auto& store : fStores) store->KnowLastID(0, 0);
  if (fWriter->Broken()) return false;
  if (fAnchored) {
    const TPgStatement back[] = {{"ROLLBACK TO SAVEPOINT velmarin_anchor", nullptr}};
    if (!FailureOf(fWriter->Collect(fWriter->Send(back)), 1).empty()) return false;
  } else if (!Regate()) {
    return false;
  }
  // Again, in chunks, so that the server's answers never wait for a reader.
  constexpr size_t kChunk = 64;
  for (size_t at = 0; at < fKept.size(); at += kChunk) {
    std::vector<TPgStatement> views;
    for (size_t i = at; i < std::min(fKept.size(), at + kChunk); ++i) {
      views.push_back({fKept[i].fSql.c_str(), &fKept[i].fParams});
    }
    if (!FailureOf(fWriter->Collect(fWriter->Send(views)), views.size()).empty()) return false;
  }
  diagnostics::LogFormat(TLogLevel::sllWarning,
                         "PostgreSQL: a write failed; the % before it in its transaction ran again",
                         {std::to_string(fKept.size())});
  return true;
}

// The gate's statements, one round trip. The lock is a statement of its
// own: a snapshot taken before the wait would let max(id)+1 repeat an ID
// another instance just gave; the state after it is read with a snapshot
// taken after the wait. The COMMIT inside the lock does not wait for the
// disk; the flush after it does, once for every group committed meanwhile
// (Flush). No savepoint: a group of one write needs none (TakeAnchor).
class TPgServer::TGate {
 public:
  static constexpr size_t kLock = 3;
  static constexpr size_t kShared = 4;
  static constexpr size_t kCount = 5;
  TGate(const TPgServer& server, std::chrono::milliseconds wait)
      // Numbers of this process's own, never a request value.
      : fTimeout("SET LOCAL lock_timeout = '" + std::to_string(wait.count()) + "ms'"),
        fStatements{{{"BEGIN ISOLATION LEVEL READ COMMITTED", nullptr},
                     {fTimeout.c_str(), nullptr},
                     {"SET LOCAL synchronous_commit = off", nullptr},
                     {"SELECT pg_advisory_xact_lock($1::bigint)", &fKey},
                     {server.fSharedSql.c_str(), nullptr}}} {
    fKey.Int8(AdvisoryLockKey(server.fSettings.fSchema));
  }
  TGate(const TGate&) = delete;
  TGate& operator=(const TGate&) = delete;
  std::span<const TPgStatement> Statements() const { return fStatements; }

 private:
  const std::string fTimeout;
  TPgParams fKey;
  const std::array<TPgStatement, kCount> fStatements;
};

bool TPgServer::Regate() {
  // The group holds one write yet (the anchor comes with the second): it
  // starts again without it, under the gate again, in one round trip; the
  // state is read again, as another instance may have written meanwhile.
  const TPgStatement back[] = {{"ROLLBACK", nullptr}};
  const uint64_t rolled_back = fWriter->Send(back);
  TGate gate(*this, rest::kWriteLockTimeout);
  const uint64_t opened = fWriter->Send(gate.Statements());
  const std::string why = FailureOf(fWriter->Collect(rolled_back), 1);
  const std::vector<TPgResult> results = fWriter->Collect(opened);
  if (!why.empty() || !FailureOf(results, TGate::kCount).empty() || results[TGate::kShared].Rows() != 1) return false;
  const TPgResult& shared = results[TGate::kShared];
  // This group's own counts and mark carry over onto what is there now.
  const int64_t counted = fCounter - fCounterRead;
  fCounterRead = ReadInt8(shared.Value(0, 0));
  fCounter = fCounterRead + counted;
  const bool mark_read = ReadInt4(shared.Value(0, 1)) != 0;
  if (fMark == fMarkRead) fMark = mark_read;
  fMarkRead = mark_read;
  fRouter.InternalStateCounter().store(static_cast<uint32_t>(fCounter), std::memory_order_relaxed);
  return true;
}

void TPgServer::HealGroup() {
  SettleDeferred();
  // A statement that failed and raised (a read of the write's) left the
  // transaction failed: undone down to the writes before it.
  if (!fWriter->Broken() && PQtransactionStatus(fWriter->Get()) == PQTRANS_INERROR) (void)Recover();
}

bool TPgServer::FlushBusy() {
  base::TMutexLock lock(fDurableLock);
  return fFlushing || !fXids.empty();
}

namespace {
// Whether the request this thread runs has read or written the counter
// already (each reply takes it once: RefreshInternalState clears it).
thread_local bool tCounterSeen = false;
}  // namespace

void TPgServer::RefreshInternalState() {
  if (std::exchange(tCounterSeen, false)) return;
  if (fWriting.load() == std::this_thread::get_id()) return;  // this write knows it
  if (!fReachability->Problem().empty()) return;
  try {
    TRead read(*this);
    const TPgStatement counter[] = {{fCounterSql.c_str(), nullptr}};
    std::vector<TPgResult> results = read.Connection().ExecPipeline(counter);
    if (results.size() == 1 && results[0].Ok() && results[0].Rows() == 1) SeenCounter(ReadInt8(results[0].Value(0, 0)));
  } catch (const std::exception&) {
    // The reply does not depend on the database: it keeps the last value.
  }
  tCounterSeen = false;
}

void TPgServer::CountWrite() {
  tCounterSeen = true;
  ++fCounter;
  fRouter.InternalStateCounter().store(static_cast<uint32_t>(fCounter), std::memory_order_relaxed);
}

void TPgServer::SeenCounter(int64_t value) const {
  tCounterSeen = true;
  std::atomic<uint32_t>& counter = const_cast<rest::TRestServer&>(fRouter).InternalStateCounter();
  const auto seen = static_cast<uint32_t>(value);
  uint32_t current = counter.load(std::memory_order_relaxed);
  // Forward only, modulo 2^32 as the counter wraps.
  while (static_cast<int32_t>(seen - current) > 0 &&
         !counter.compare_exchange_weak(current, seen, std::memory_order_relaxed)) {
  }
}

bool TPgServer::BeginLocked(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // lock_timeout 0 would wait for ever: what is left is at least 1 ms.
  return OpenWrite(std::max(left, std::chrono::milliseconds(1)));
}

bool TPgServer::OpenWrite(std::chrono::milliseconds wait) {
  // The write before is answered by what it sent: known before this one
  // decides anything.
  if (fOpen) HealGroup();
  if (fOpen && !fWriter->Broken() && PQtransactionStatus(fWriter->Get()) == PQTRANS_INTRANS) {
    // The group of the writes before carries this one too; from here on a
    // failure undoes one write of several, so the group takes its anchor.
    if (!fAnchored) TakeAnchor();
    fWriting.store(std::this_thread::get_id());
    fCurrentTicket = (fGroup << kTicketShift) | static_cast<uint64_t>(fGroupWrites + 1);
    tCounterSeen = true;
    return true;
  }
  // A group its connection or an error ended: its writes hear of it.
  if (fOpen) CommitGroup();
  EnsureConnected(*fWriter);
  for (const auto& store : fStores) store->PrepareWrites(*fWriter);
  TGate gate(*this, wait);
  const auto started = std::chrono::steady_clock::now();
  std::vector<TPgResult> results = fWriter->ExecPipeline(gate.Statements());
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].Ok()) continue;
    const bool timed_out = results[i].SqlState() == kLockNotAvailable;
    if (i == TGate::kLock) ops::Counters().fDatabase.GateWaited(MicroSince(started), !timed_out);
    const std::string reason = results[i].ErrorText().empty() ? fWriter->ErrorText() : results[i].ErrorText();
    // The next write must not meet this transaction, aborted, still open.
    if (!fWriter->Broken()) (void)fWriter->Exec("ROLLBACK");
    if (timed_out) return false;
    RaiseFailure(*fWriter, reason);
  }
  ops::Counters().fDatabase.GateWaited(MicroSince(started), true);
  if (results[TGate::kShared].Rows() != 1) {
    (void)fWriter->Exec("ROLLBACK");
    throw EPgError("PostgreSQL: " + fStateTable + " holds no row");
  }
  const TPgResult& shared = results[TGate::kShared];
  fCounterRead = fCounter = ReadInt8(shared.Value(0, 0));
  fMarkRead = fMark = ReadInt4(shared.Value(0, 1)) != 0;
  fRouter.InternalStateCounter().store(static_cast<uint32_t>(fCounter), std::memory_order_relaxed);
  std::fill(fNoted.begin(), fNoted.end(), false);
  fOpen = true;
  ++fGroup;
  for (size_t table = 0; table < fStores.size(); ++table) {
    fStores[table]->KnowLastID(fGroup, ReadInt8(shared.Value(0, static_cast<int>(table) + 2)));
  }
  fGroupWrites = 0;
  fAnchored = false;
  fKept.clear();
  fKeptBytes = 0;
  fCurrentTicket = (fGroup << kTicketShift) | 1;
  fWriting.store(std::this_thread::get_id());
  tCounterSeen = true;
  return true;
}

uint64_t TPgServer::CommitLocked(rest::TWriteKind) {
  fWriting.store(std::thread::id());
  if (!fOpen) return 0;
  ++fGroupWrites;
  const uint64_t group = fGroup;
  const uint64_t ticket = fCurrentTicket;
  // A write waits at the gate: it carries the group on and commits it, so
  // that one commit serves them all. A large group ends once the flush is
  // idle, so that its flush runs while the next group forms instead of
  // every client waiting for it.
  if (fRouter.WritesWaiting() > 0 && fGroupWrites < kMaxGroupWrites && !fWriter->Broken() &&
      (fGroupWrites < kSplitGroupWrites || FlushBusy())) {
    fCurrentTicket = 0;
    return ticket;
  }
  std::exception_ptr own;
  try {
    CommitGroup();
  } catch (...) {
    // This write's own statement failed: the others are committed.
    own = std::current_exception();
  }
  fCurrentTicket = 0;
  if (own) std::rethrow_exception(own);
  // A group of this write alone, committed synchronously, is answered at
  // once: nothing is left to wait for.
  base::TMutexLock lock(fDurableLock);
  auto failed = fFailed.find(group);
  if (failed != fFailed.end() && fGroupWrites <= 1) throw EPgError(failed->second);
  return fSelfDurable.contains(group) ? 0 : ticket;
}

std::optional<bool> TPgServer::ExchangeTransactionMarkLocked(bool active) {
  if (!fOpen) return std::nullopt;
  return std::exchange(fMark, active);
}

void TPgServer::CommitGroup() {
  if (!fOpen) return;
  // What the group sent without waiting is known first; a failure of the
  // current write raises once the others are committed.
  std::exception_ptr own;
  try {
    HealGroup();
  } catch (...) {
    own = std::current_exception();
  }
  EndGroup();
  if (own) std::rethrow_exception(own);
}

void TPgServer::EndGroup() {
  fOpen = false;
  const uint64_t group = fGroup;
  ops::Counters().fDatabase.GroupCommitted(static_cast<uint64_t>(std::max(1, fGroupWrites)));
  // A transaction whose connection died before its COMMIT is gone with it:
  // nothing of it was committed.
  if (fWriter->Broken()) {
    return GroupDone(group, "PostgreSQL: connection lost before COMMIT: " + fWriter->ErrorText());
  }
  std::string tables;
  for (size_t table = 0; table < fNoted.size(); ++table) {
    if (!fNoted[table]) continue;
    if (!tables.empty()) tables += ',';
    tables += fStores[table]->LowerName();
  }
  const std::string state_sql =
      "UPDATE " + fStateTable + " SET \"internal_state\" = $1::bigint, \"transaction_mark\" = $2::integer";
  const std::string flags_sql = "UPDATE " + QuoteIdentifier(fSettings.fSchema) +
                                ".velmarin_modified SET \"modified\" = true WHERE \"table_name\" = "
                                "ANY(string_to_array($1::text, ',')) AND NOT \"modified\"";
  TPgParams state;
  state.Int8(fCounter);
  state.Int4(fMark ? 1 : 0);
  TPgParams flags;
  flags.Bytes(tables);
  // A write alone, with none waiting behind it, commits synchronously:
  // the flush after it would cost it one more round trip and gain nothing.
  const bool alone = fGroupWrites <= 1 && fRouter.WritesWaiting() == 0;
  std::vector<TPgStatement> statements;
  if (alone) statements.push_back({"SET LOCAL synchronous_commit = on", nullptr});
  if (fCounter != fCounterRead || fMark != fMarkRead) statements.push_back({state_sql.c_str(), &state});
  if (!tables.empty()) statements.push_back({flags_sql.c_str(), &flags});
  // The transaction's ID, for the flush to prove it durable.
  if (!alone) statements.push_back({"SELECT txid_current()", nullptr});
  statements.push_back({"COMMIT", nullptr});
  std::vector<TPgResult> results = fWriter->ExecPipeline(statements);
  const TPgResult& commit = results.back();
  if (!commit.Ok()) {
    // The writes may or may not be in the database: no reply may claim
    // either.
    const std::string reason = commit.ErrorText().empty() ? fWriter->ErrorText() : commit.ErrorText();
    diagnostics::LogFormat(TLogLevel::sllError, "PostgreSQL: COMMIT outcome unknown: %", {reason});
    if (!fWriter->Broken()) (void)fWriter->Exec("ROLLBACK");
    return GroupDone(group, "PostgreSQL: COMMIT outcome unknown: " + reason);
  }
  // A statement failed in the transaction: the server rolled it all back.
  if (std::string_view(PQcmdStatus(commit.Get())) != "COMMIT") {
    diagnostics::LogFormat(TLogLevel::sllError, "PostgreSQL: a write failed, its transaction was rolled back", {});
    return GroupDone(group, "PostgreSQL: a write failed, its transaction was rolled back");
  }
  if (alone) return GroupDone(group, {}, 0, true);
  const TPgResult& xid = results[results.size() - 2];
  GroupDone(group, {}, xid.Rows() == 1 ? ReadInt8(xid.Value(0, 0)) : 0);
}

void TPgServer::GroupDone(uint64_t group, std::string failure, int64_t xid, bool durable) {
  base::TMutexLock lock(fDurableLock);
  if (xid != 0) fXids.emplace(group, xid);
  if (durable) {
    fSelfDurable.insert(group);
    // Kept for the writes that still wait; old ones are long told.
    while (fSelfDurable.size() > 4096) fSelfDurable.erase(fSelfDurable.begin());
  }
  if (!failure.empty()) {
    fFailed.emplace(group, std::move(failure));
    // Kept for the writes that still wait; old ones are long told.
    while (fFailed.size() > 1024) fFailed.erase(fFailed.begin());
  }
  fCommitted = std::max(fCommitted, group);
  fDurableChanged.NotifyAll();
}

void TPgServer::CommitAbandonedGroup(uint64_t group) {
  if (!fRouter.WriteLock().TryLockFor(std::chrono::milliseconds(0))) return;
  base::TTimedMutexLock lock(fRouter.WriteLock(), base::TTimedMutexLock::TAdopt{});
  if (fOpen && fGroup <= group && fRouter.WritesWaiting() == 0) CommitGroup();
}

void TPgServer::AwaitDurable(uint64_t ticket) {
  if (ticket == 0) return;
  const uint64_t group = GroupOf(ticket);
  for (;;) {
    {
      base::TMutexLock lock(fDurableLock);
      if (fCommitted < group) (void)fDurableChanged.WaitFor(fDurableLock, std::chrono::milliseconds(2));
      if (fCommitted >= group) break;
    }
    // The write meant to carry the group on gave up (its wait ran out, or
    // it failed before its write): whoever gets the lock commits it.
    CommitAbandonedGroup(group);
  }
  Flush(group);
  std::exception_ptr own;
  {
    base::TMutexLock lock(fDurableLock);
    auto failed = fFailed.find(group);
    if (failed != fFailed.end()) throw EPgError(failed->second);
    auto write = fWriteFailed.find(ticket);
    if (write == fWriteFailed.end()) return;
    own = write->second;
    fWriteFailed.erase(write);
  }
  std::rethrow_exception(own);
}

void TPgServer::Flush(uint64_t group) {
  for (;;) {
    std::vector<int64_t> xids;
    uint64_t target = 0;
    {
      base::TMutexLock lock(fDurableLock);
      if (fSelfDurable.contains(group)) return;
      while (fFlushed < group && fFlushing) fDurableChanged.Wait(fDurableLock);
      if (fFlushed >= group) return;
      fFlushing = true;
      target = fCommitted;
      for (auto it = fXids.begin(); it != fXids.end() && it->first <= target;) {
        xids.push_back(it->second);
        it = fXids.erase(it);
      }
    }
    const std::string failure = FlushNow(xids);
    base::TMutexLock lock(fDurableLock);
    fFlushing = false;
    if (!failure.empty()) {
      diagnostics::LogFormat(TLogLevel::sllError, "PostgreSQL: COMMIT outcome unknown: %", {failure});
      for (uint64_t each = fFlushed + 1; each <= target; ++each) {
        fFailed.emplace(each, "PostgreSQL: COMMIT outcome unknown: " + failure);
      }
    }
    fFlushed = std::max(fFlushed, target);
    fDurableChanged.NotifyAll();
  }
}

std::string TPgServer::FlushNow(const std::vector<int64_t>& xids) {
  if (xids.empty()) return {};
  // One statement of its own transaction that writes to the log (one that
  // wrote nothing would commit without waiting; a message locks no row that
  // a write transaction needs), committed
  // synchronously: its commit waits for the disk, and so does everything
  // the log holds before it. It also asks whether each group's transaction
  // is committed: a server that restarted since has lost those that never
  // reached the disk, and says so (or that their IDs are in its future).
  // So a connection lost on the way may be made again and the question
  // asked once more.
  TPgParams params;
  params.Bytes(Int8Array(xids));
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fFlusher->Broken()) {
      if (!fFlusher->Reconnect()) return "connection lost: " + fFlusher->ErrorText();
      ops::Counters().fDatabase.Reconnected();
    }
    TPgResult result = fFlusher->ExecParams(fFlushSql.c_str(), params);
    if (result.Ok()) {
      if (result.Rows() == 1 && ReadInt8(result.Value(0, 1)) == 0) return {};
      return "the database no longer holds a committed write";
    }
    failure = result.ErrorText().empty() ? fFlusher->ErrorText() : result.ErrorText();
    if (!fFlusher->Broken()) break;
  }
  return failure;
}

void TPgServer::WhenDurable(uint64_t ticket, rest::TDurableWaiter& waiter, bool) {
  {
    base::TMutexLock lock(fDurableLock);
    if (GroupOf(ticket) > fCommitted) {
      fWaiters.emplace(GroupOf(ticket), std::pair{ticket, &waiter});
      fDurableChanged.NotifyAll();
      return;
    }
  }
  // Known at once: told on the caller's own thread.
  try {
    AwaitDurable(ticket);
  } catch (const std::exception& error) {
    return waiter.Durable(&error);
  }
  waiter.Durable(nullptr);
}

void TPgServer::TellWaiters() {
  for (;;) {
    struct TTold {
      rest::TDurableWaiter* fWaiter;
      std::string fFailure;
      std::exception_ptr fOwn;  // the write's own failure
    };
    std::vector<TTold> told;
    uint64_t oldest = 0;
    uint64_t ready = 0;
    {
      base::TMutexLock lock(fDurableLock);
      while (!fStopping && fWaiters.empty()) fDurableChanged.Wait(fDurableLock);
      if (fWaiters.empty()) return;
      if (fWaiters.begin()->first > fCommitted && !fStopping) {
        (void)fDurableChanged.WaitFor(fDurableLock, std::chrono::milliseconds(2));
      }
      // The newest committed group that needs the flush.
      for (const auto& [group, waiter] : fWaiters) {
        if (group > fCommitted) break;
        if (!fSelfDurable.contains(group)) ready = group;
      }
    }
    if (ready != 0) Flush(ready);
    {
      base::TMutexLock lock(fDurableLock);
      for (auto it = fWaiters.begin(); it != fWaiters.end() && (it->first <= fCommitted || fStopping);) {
        const uint64_t group = it->first;
        if (!fStopping && group > fFlushed && !fSelfDurable.contains(group)) {
          ++it;
          continue;
        }
        auto failed = fFailed.find(group);
        const bool durable = group <= fCommitted && (group <= fFlushed || fSelfDurable.contains(group));
        std::string failure = failed != fFailed.end() ? failed->second
                              : durable               ? std::string()
                                        : "PostgreSQL: the engine stopped before the write was known durable";
        std::exception_ptr own;
        if (auto write = fWriteFailed.find(it->second.first); write != fWriteFailed.end()) {
          own = write->second;
          fWriteFailed.erase(write);
        }
        told.push_back({it->second.second, std::move(failure), std::move(own)});
        it = fWaiters.erase(it);
      }
      if (!fWaiters.empty()) oldest = fWaiters.begin()->first;
    }
    for (TTold& each : told) {
      if (!each.fFailure.empty()) {
        const EPgError error(each.fFailure);
        each.fWaiter->Durable(&error);
      } else if (each.fOwn) {
        try {
          std::rethrow_exception(each.fOwn);
        } catch (const std::exception& error) {
          each.fWaiter->Durable(&error);
        }
      } else {
        each.fWaiter->Durable(nullptr);
      }
    }
    if (told.empty() && oldest != 0) CommitAbandonedGroup(oldest);
  }
}

TPgServer::TRead::TRead(const TPgServer& server) : fServer(server) {
  if (server.fWriting.load() == std::this_thread::get_id()) {
    // The write's own statements come first (this thread holds the write
    // lock, and the server is the same one the store was given).
    const_cast<TPgServer&>(server).SettleDeferred();
    fConnection = server.fWriter.get();
    return;
  }
  {
    base::TMutexLock lock(server.fPoolLock);
    if (server.fIdle.empty()) {
      const auto until = std::chrono::steady_clock::now() + kPoolWait;
      while (server.fIdle.empty() && std::chrono::steady_clock::now() < until) {
        (void)server.fPoolFree.WaitFor(server.fPoolLock, until - std::chrono::steady_clock::now());
      }
      const bool timed_out = server.fIdle.empty();
      ops::Counters().fDatabase.PoolWaited(timed_out);
      if (timed_out) {
        server.fPoolRanOutNs.store(NowNs(), std::memory_order_relaxed);
        throw EPgUnavailable(
            "PostgreSQL: no reader connection free within " + std::to_string(kPoolWait.count()) + " ms",
            kPoolRetryAfterSeconds);
      }
    }
    fBorrowed = std::move(server.fIdle.back());
    server.fIdle.pop_back();
  }
  ops::Counters().fDatabase.Borrowed();
  fConnection = fBorrowed.get();
  // On failure the destructor does not run: the connection goes back here.
  try {
    EnsureConnected(*fConnection);
  } catch (...) {
    ops::Counters().fDatabase.Returned();
    base::TMutexLock back(server.fPoolLock);
    server.fIdle.push_back(std::move(fBorrowed));
    server.fPoolFree.NotifyOne();
    throw;
  }
}

TPgServer::TRead::~TRead() {
  if (!fBorrowed) return;
  if (std::optional<int64_t> counter = fBorrowed->TakeTrailer()) fServer.SeenCounter(*counter);
  ops::Counters().fDatabase.Returned();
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
