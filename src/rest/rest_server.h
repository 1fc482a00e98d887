// TRestServer: the router (URI) with its method-service registry, its
// statistics, the internal state counter and the ORM write lock.
//
// Thread-safety: URI may be called from any number of worker threads at
// once. Services are registered during construction only (by this class
// and its descendants) and read without a lock afterwards. Method services
// and table reads run without any router lock; table writes and Batch run
// under the write lock, waiting at most kWriteLockTimeout for it (then 408).
// Lock order: the write lock before any table lock. The transaction mark
// lives under the write lock, and the compiler checks that (base/mutex.h).
#ifndef VELMARIN_REST_REST_SERVER_H_
#define VELMARIN_REST_REST_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/name_index.h"
#include "base/text.h"
#include "rest/call_record.h"
#include "rest/route.h"
#include "rest/statistics.h"
#include "rest/table_resources.h"
#include "rest/timestamp_cache.h"
#include "rest/uri_context.h"
#include "rest/write_journal.h"

namespace rest {

inline constexpr std::chrono::milliseconds kWriteLockTimeout{5000};

// A table write or Batch whose reply waits for its journal record to be
// durable (see TRestServer::URI), with what the router needs to finish the
// request once it is: its reply, statistics and log lines.
struct TPendingWrite {
  uint64_t fTicket = 0;  // 0: nothing waits; the reply is final
  std::chrono::steady_clock::time_point fStarted;
  TURIMethod fMethod = TURIMethod::mNone;
  int fMethodIndex = -1;
  int fTableIndex = -1;
  TRestServerURIContextCommand fCommand = TRestServerURIContextCommand::execNone;
  std::string fURI;
  std::string fCustomErrorMsg;
};

// True when `url` (without its leading "/") starts with `root`, ignoring
// ASCII case, followed by the end, "/" or "?".
bool MatchesRoot(std::string_view url, std::string_view root);

class TRestServer {
 public:
  using TServiceHandler = std::function<void(TRestServerURIContext&)>;

  struct TServiceEntry {
    std::string fName;
    TServiceHandler fHandler;
    bool fByPassAuthentication = false;
    // Calls an outside gateway: may wait long, so the listener runs it off
    // the transport's workers, and its parameters (which may carry the
    // caller's credentials) are never logged.
    bool fGatewayCall = false;
    std::unique_ptr<TServiceStatistics> fStatistics;
  };

  // Publishes method services on a router being built.
  using TServicePublisher = void (*)(TRestServer&);

  // `class_name` names this server in messages ("TORMServer"); `table_names`
  // are the model's tables in model order. `publish_first` (the assembly's
  // choice, e.g. services::RegisterBuiltinServices) registers its services
  // ahead of the router's own Batch, so that they keep their place in the
  // registry's order, which the statistics follow.
  TRestServer(std::string class_name, std::string root, std::vector<std::string> table_names,
              TServicePublisher publish_first = nullptr);
  virtual ~TRestServer();
  TRestServer(const TRestServer&) = delete;
  TRestServer& operator=(const TRestServer&) = delete;

  // The router: decodes, dispatches and leaves the reply in `call`. Never
  // throws. A table write or Batch is answered once its journal record is
  // durable: without `pending` the call waits for that in place; with it, a
  // write that must wait returns at once with pending->fTicket set and the
  // reply not final, and the caller passes `pending` to WhenDurable (or
  // AwaitPendingWrite), then to FinishPendingWrite.
  // `route`: RouteOf(call.Url), when the caller decoded it already (it is
  // taken over).
  void URI(TRestURIParams& call, TPendingWrite* pending = nullptr, TRestRoute* route = nullptr);
  // Has the journal tell `waiter` when the record of `pending` is durable.
  // With `caller_syncs`, the caller calls SyncWaitingWrites once it has
  // nothing else to do (see TWriteJournal).
  void WhenDurable(const TPendingWrite& pending, TDurableWaiter& waiter, bool caller_syncs);
  bool SyncWaitingWrites() { return fJournal != nullptr && fJournal->SyncWaiting(); }
  bool HasWriteJournal() const { return fJournal != nullptr; }
  // Finishes the reply of a pending write as URI would have finished it
  // after waiting: the error reply for `failure` (what the wait raised;
  // null: durable), the statistics and the log lines. Never throws.
  void FinishPendingWrite(TRestURIParams& call, TPendingWrite& pending, const std::exception* failure);
  // Waits in place for the record of `pending`, then finishes the reply.
  void AwaitPendingWrite(TRestURIParams& call, TPendingWrite& pending);

  const std::string& ClassName() const { return fClassName; }
  const std::string& Root() const { return fRoot; }
  const std::vector<std::string>& TableNames() const { return fTableNames; }
  // Index of the table named `name` ignoring case, or -1.
  int TableIndexOf(std::string_view name) const;

  // Registers a method service. Throws ERestException on an empty name, a
  // name that is a table, or a duplicate.
  void ServiceMethodRegister(std::string_view name, TServiceHandler handler, bool by_pass_authentication = false,
                             bool gateway_call = false);
  const std::vector<TServiceEntry>& Services() const { return fServices; }
  // Index of the service named `name` ignoring case, or -1.
  int ServiceIndexOf(std::string_view name) const;
  // What `url` (a call record's Url) names, by the path rules of URI.
  TRestRoute RouteOf(std::string_view url) const;
  // True when `url` reaches a service registered as a gateway call.
  bool IsGatewayCall(std::string_view url) const { return RouteOf(url).fGatewayCall; }

  // Installs the model's table resources (not owned; must outlive the server).
  void SetTableResources(TTableResources* tables) { fTables = tables; }
  // Installs the write-ahead journal that every table write and Batch goes
  // through (not owned; must outlive the server; null: none). Set before
  // serving.
  void SetWriteJournal(TWriteJournal* journal) { fJournal = journal; }

  // The internal state counter reported as Server-InternalState.
  uint32_t InternalState() const { return fInternalState.load(std::memory_order_relaxed); }
  void IncrementInternalState() { fInternalState.fetch_add(1, std::memory_order_relaxed); }
  // The table writes and batches waiting for the write lock now: a journal
  // may leave its commit to the next of them.
  int WritesWaiting() const { return fWritesWaiting.load(std::memory_order_relaxed); }
  // The counter itself, for the stores that raise it on every write.
  std::atomic<uint32_t>& InternalStateCounter() { return fInternalState; }

  // The slot of a route in the request counters (ops/request_counters.h):
  // 0 for the root, 1 + table index for a table, 1 + table count + service
  // index for a service.
  size_t RouteSlot(int method_index, int table_index) const;

  TServerStatistics& Statistics() { return fStatistics; }
  const TServerStatistics& Statistics() const { return fStatistics; }
  // The requests that named table `index` (model order), as table reads
  // and writes; service calls under a table path are the service's.
  const TTableStatistics& TableStatistics(int index) const { return *fTableStatistics[static_cast<size_t>(index)]; }

  // The current UTC time, packed; the same value for up to 512 ms.
  base::TTimeLog ServerTimestamp() { return fTimestamp.Now(); }

  // The lock table writes and Batch run under; whole-store work (a data
  // file checkpoint of the engine the server holds) takes it to see no
  // write half done.
  base::TTimedMutex& WriteLock() RETURN_CAPABILITY(fWriteLock) { return fWriteLock; }

 private:
  // Fills the context from the route and the query (or a form body).
  void Decode(TRestServerURIContext& ctxt, TRestRoute& route);
  void ExecuteWriteLocked(TRestServerURIContext& ctxt) REQUIRES(fWriteLock);
  // `ticket`: where a write leaves its journal ticket instead of waiting
  // for it (null: it waits).
  void Execute(TRestServerURIContext& ctxt, uint64_t* ticket);
  void ExecuteWrite(TRestServerURIContext& ctxt, uint64_t* ticket) EXCLUDES(fWriteLock);
  // The 408 of a write whose wait for the write lock ran out, and its log line.
  static void AnswerWriteLockTimeout(TRestServerURIContext& ctxt);
  // BEGIN, END and ABORT on the transaction mark of the one session; false
  // for any other verb.
  bool AnswerTransactionVerbLocked(TRestServerURIContext& ctxt) REQUIRES(fWriteLock);
  // Sets the transaction mark to `active`; returns what it was.
  bool ExchangeTransactionMarkLocked(bool active) REQUIRES(fWriteLock);
  void ExecuteService(TRestServerURIContext& ctxt);
  // The 500 error reply for an exception that ended a request.
  static void AnswerFailure(TRestServerURIContext& ctxt, const std::exception& error);
  // What every request ends with: a body for a bare error, the internal
  // state, the header check, the statistics and the log lines.
  void FinishURI(TRestServerURIContext& ctxt, std::chrono::steady_clock::time_point started);

  // Constant after construction.
  const std::string fClassName;
  const std::string fRoot;
  const std::vector<std::string> fTableNames;
  base::TNameIndex fTableIndex;
  std::vector<TServiceEntry> fServices;
  base::TNameIndex fServiceIndex;
  // The services that call an outside gateway, by the same numbers.
  base::TNameIndex fGatewayServices;
  TTableResources* fTables = nullptr;
  TWriteJournal* fJournal = nullptr;

  std::atomic<uint32_t> fInternalState{0};
  std::atomic<int> fWritesWaiting{0};
  base::TTimedMutex fWriteLock;
  bool fTransactionActive GUARDED_BY(fWriteLock) = false;
  TServerStatistics fStatistics;
  std::vector<std::unique_ptr<TTableStatistics>> fTableStatistics;  // one per table, fixed at construction
  TTimestampCache fTimestamp;
};

}  // namespace rest

#endif  // VELMARIN_REST_REST_SERVER_H_
