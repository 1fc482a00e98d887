// TPgServer: the PostgreSQL engine of the tables (VELMARIN_STORE=postgres),
// one TPgTableStore per table of its model, answering every operation as
// the memory engine does, byte for byte.
//
// Connections: one writer, used under the router's write lock only, and a
// pool of readers for the reads of other threads. A write opens one
// transaction on the writer before it runs (BeginLocked: BEGIN,
// lock_timeout = what is left of the router's wait, then the schema's
// advisory lock as a statement of its own, READ COMMITTED; a wait that
// runs out is the router's 408), and the router's commit (this server is
// its TWriteJournal) ends it with a synchronous COMMIT before the reply: a batch is one
// transaction, and a write that raised commits what it ran, as the memory
// engine keeps it. A COMMIT whose outcome is unknown raises: 500, logged.
// A read on the thread that holds the open transaction goes through the
// writer, so that it sees its own writes.
//
// Construction connects (failing with libpq's reason, the password masked),
// creates or checks the schema, and adds the default rows of empty tables
// under the advisory lock. Failures raise EPgError.
//
// Thread-safety: every public member may be called from any thread; writes
// only under the router's write lock (the router guarantees it).
#ifndef VELMARIN_PG_PG_SERVER_H_
#define VELMARIN_PG_PG_SERVER_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cond_var.h"
#include "base/exceptions.h"
#include "base/mutex.h"
#include "base/time_log.h"
#include "model/data_model.h"
#include "model/store_access.h"
#include "pg/connection.h"
#include "pg/reachability.h"
#include "pg/settings.h"
#include "rest/rest_server.h"
#include "rest/write_journal.h"
#include "store/table_store.h"

namespace pg {

class EPgError : public base::ERestException {
 public:
  explicit EPgError(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : base::ERestException("EPgError", message, where) {}
};

// The database is out of reach (the connection was lost and could not be
// made again yet): table requests get 503 with Retry-After meanwhile.
class EPgUnavailable : public base::EUnavailable {
 public:
  static constexpr int kRetryAfterSeconds = 5;
  explicit EPgUnavailable(const std::string& message, base::TCodePlace where = base::TCodePlace::Here())
      : base::EUnavailable("EPgUnavailable", message, kRetryAfterSeconds, where) {}
};

// Raises for a failed statement on `connection`: EPgUnavailable when the
// connection is gone, else EPgError.
[[noreturn]] void RaiseFailure(const TPgConnection& connection, const std::string& reason);
// `result` when it succeeded, else RaiseFailure.
TPgResult Checked(const TPgConnection& connection, TPgResult result);

class TPgTableStore;

class TPgServer final : public model::TStoreServer,
                        public model::TServerClock,
                        public model::TRowLookup,
                        public rest::TWriteJournal {
 public:
  TPgServer(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model, TPgSettings settings);
  ~TPgServer() override;

  const model::TSQLModel& Model() const override { return *fModel; }
  model::TTableStore& Store(int index) const override;
  int StoreCount() const override { return static_cast<int>(fStores.size()); }
  int64_t Add(model::TSQLRecord& record) override;
  // The database holds every acknowledged write: nothing to save.
  bool SaveTables() override { return false; }
  // The latest answer of the reachability watch.
  std::string Unreachable() const override;

  // The router's time stamp, the same for up to 512 ms.
  base::TTimeLog GetServerTimestamp() override;
  int64_t FindFirstID(const model::TSQLRecordClass& record_class, int field, std::string_view value) const override;

  // Before the router's write runs: opens the write transaction, waiting
  // for the advisory lock until `deadline` at most (false: it ran out).
  bool BeginLocked(std::chrono::steady_clock::time_point deadline) override;
  // The router's commit: ends the open write transaction.
  uint64_t CommitLocked(rest::TWriteKind kind) override;
  void AwaitDurable(uint64_t) override {}
  void WhenDurable(uint64_t, rest::TDurableWaiter& waiter, bool) override { waiter.Durable(nullptr); }
  bool SyncWaiting() override { return false; }

  // --- For the stores. ---
  const std::string& Schema() const { return fSettings.fSchema; }
  // The writer, inside the open write transaction (opened when none is).
  TPgConnection& Writer();
  // One write operation began: the router's internal state counter.
  void CountWrite() { fRouter.IncrementInternalState(); }
  // Sets the modified flag of `table` (lower-case name) in the transaction.
  void NoteModified(const std::string& table);

  // A connection for one read: the writer on the thread of the open write
  // transaction, else a reader of the pool, returned when it goes.
  class TRead {
   public:
    explicit TRead(const TPgServer& server);
    ~TRead();
    TRead(const TRead&) = delete;
    TRead& operator=(const TRead&) = delete;
    TPgConnection& Connection() const { return *fConnection; }

   private:
    const TPgServer& fServer;
    TPgConnection* fConnection = nullptr;
    std::unique_ptr<TPgConnection> fBorrowed;
  };

 private:
  friend class TRead;
  // Opens the write transaction when none is open on this thread, waiting
  // `wait` at most for the advisory lock; false when it was not free.
  bool OpenWrite(std::chrono::milliseconds wait);
  void Commit();
  std::unique_ptr<TPgConnection> Connect() const;

  rest::TRestServer& fRouter;
  std::unique_ptr<model::TSQLModel> fModel;
  const TPgSettings fSettings;
  std::unique_ptr<TPgConnection> fWriter;
  std::vector<std::unique_ptr<TPgTableStore>> fStores;
  std::unique_ptr<TPgReachability> fReachability;

  // The thread whose write transaction is open (none: default id). Set and
  // cleared under the router's write lock; read by any thread.
  std::atomic<std::thread::id> fWriting{};

  mutable base::TMutex fPoolLock;
  mutable base::TCondVar fPoolFree;
  mutable std::vector<std::unique_ptr<TPgConnection>> fIdle GUARDED_BY(fPoolLock);
};

}  // namespace pg

#endif  // VELMARIN_PG_PG_SERVER_H_
