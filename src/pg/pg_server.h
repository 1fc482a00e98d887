// TPgServer: the PostgreSQL engine of the tables (VELMARIN_STORE=postgres),
// one TPgTableStore per table of its model, answering every operation as
// the memory engine does, byte for byte. Several instances may share one
// schema: every write of every instance passes one gate (the schema's
// advisory lock), and what the service reports of itself across requests
// (the internal state counter, the BEGIN/END/ABORT mark, the LOCK marks,
// the modified flags) lives in the database beside the rows.
//
// Connections: one writer, used under the router's write lock only; a pool
// of readers (TPgSettings::fReaders) whose wait is bounded (kPoolWait, then
// 503 with Retry-After); one for the flush. Each has TCP
// keepalives and the statement and idle-in-transaction time-outs.
//
// Writes: the router's BeginLocked opens the write transaction on the
// writer (BEGIN, lock_timeout = what is left of the router's 5000 ms,
// the advisory lock as a statement of its own, then the shared state: one
// round trip); a wait that runs out is the router's 408. When other writes
// wait at this instance's gate, CommitLocked leaves the transaction open
// and the next write carries on in it (a commit group, at most
// kMaxGroupWrites); the last of them commits the group inside the lock
// without waiting for the disk, and every write of the group is answered
// once one synchronous flush outside the lock, shared by every group
// committed meanwhile, has made it durable and found it committed. A group
// whose transaction fails answers each of its writes with a 500 (nothing
// of it is acknowledged).
// A read on the thread of the open write goes through the writer, so that
// it sees its own writes; other reads learn the counter in the same round
// trip as their data.
//
// Construction connects (failing with libpq's reason, the password masked),
// creates or checks the schema, and adds the default rows of empty tables
// under the advisory lock. Failures raise EPgError.
//
// Thread-safety: every public member may be called from any thread; writes
// only under the router's write lock (the router guarantees it). The group
// state is the write lock's: it is touched under that lock only.
#ifndef VELMARIN_PG_PG_SERVER_H_
#define VELMARIN_PG_PG_SERVER_H_

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
  explicit EPgUnavailable(const std::string& message, int retry_after_seconds = kRetryAfterSeconds,
                          base::TCodePlace where = base::TCodePlace::Here())
      : base::EUnavailable("EPgUnavailable", message, retry_after_seconds, where) {}
};

// Raises for a failed statement on `connection`: EPgUnavailable when the
// connection is gone, else EPgError.
[[noreturn]] void RaiseFailure(const TPgConnection& connection, const std::string& reason);
// `result` when it succeeded, else RaiseFailure.
TPgResult Checked(const TPgConnection& connection, TPgResult result);

class TPgTableStore;

class TPgServer final : public store::TStoreServer,
                        public model::TServerClock,
                        public model::TRowLookup,
                        public rest::TWriteJournal {
 public:
  // How long a read waits for a reader connection before its 503.
  static constexpr std::chrono::milliseconds kPoolWait{2000};
  static constexpr int kPoolRetryAfterSeconds = 1;
  // The most writes one transaction carries.
  static constexpr int kMaxGroupWrites = 256;

  TPgServer(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model, TPgSettings settings);
  ~TPgServer() override;

  const model::TSQLModel& Model() const override { return *fModel; }
  store::TTableStore& Store(int index) const override;
  int StoreCount() const override { return static_cast<int>(fStores.size()); }
  int64_t Add(model::TSQLRecord& record) override;
  // The database holds every acknowledged write: nothing to save.
  bool SaveTables() override { return false; }
  // The latest answer of the reachability watch; or that the reader pool
  // ran out lately.
  std::string Unreachable() const override;

  // The router's time stamp, the same for up to 512 ms.
  base::TTimeLog GetServerTimestamp() override;
  int64_t FindFirstID(const model::TSQLRecordClass& record_class, int field, std::string_view value) const override;

  // Before the router's write runs: opens the write transaction (or joins
  // the open group), waiting for the advisory lock until `deadline` at most
  // (false: it ran out).
  bool BeginLocked(std::chrono::steady_clock::time_point deadline) override;
  // After it: commits the group, or leaves that to a write waiting; the
  // ticket is the group's.
  uint64_t CommitLocked(rest::TWriteKind kind) override;
  // Returns once the group of `ticket` is committed (durably); raises for
  // a group that failed.
  void AwaitDurable(uint64_t ticket) override;
  void WhenDurable(uint64_t ticket, rest::TDurableWaiter& waiter, bool caller_syncs) override;
  bool SyncWaiting() override { return false; }
  std::optional<bool> ExchangeTransactionMarkLocked(bool active) override;

  // --- For the stores. ---
  const std::string& Schema() const { return fSettings.fSchema; }
  // The writer, inside the open write transaction (opened when none is).
  TPgConnection& Writer();
  // Which write transaction is open: a store's cache of its highest ID
  // holds for one serial only (no other instance writes meanwhile).
  uint64_t WriteSerial() const { return fGroup; }
  // One write operation began: the internal state counter.
  void CountWrite();
  // Sets the modified flag of table `index` when the transaction commits.
  void NoteModified(int index) { fNoted[static_cast<size_t>(index)] = true; }

  // A connection for one read: the writer on the thread of the open write
  // transaction, else a reader of the pool (waiting kPoolWait at most, then
  // EPgUnavailable), returned when it goes.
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
  // Opens the write transaction when none is open, waiting `wait` at most
  // for the advisory lock; false when it was not free.
  bool OpenWrite(std::chrono::milliseconds wait);
  // Ends the open group: the shared state, the flags, COMMIT; tells its
  // writes. Under the router's write lock.
  void CommitGroup();
  // `durable`: committed synchronously, no flush needed.
  void GroupDone(uint64_t group, std::string failure, int64_t xid = 0, bool durable = false);
  // Makes every group committed so far durable, up to `ticket` at least;
  // a group found not durable is recorded as failed.
  void Flush(uint64_t ticket);
  // The flush itself, on fFlusher, for the transactions `xids`: "" when
  // they are all durably committed, else why not known.
  std::string FlushNow(const std::vector<int64_t>& xids);
  // Commits the open group up to `ticket` when no write is left to carry
  // it on (the one meant to gave up); never waits for the lock.
  void CommitAbandonedGroup(uint64_t ticket);
  // fTeller's loop: tells the waiters of WhenDurable.
  void TellWaiters();
  std::unique_ptr<TPgConnection> Connect() const;
  // A counter value read by a reader: the router's counter moves forward
  // to it (never back: a write of this instance may be ahead).
  void SeenCounter(int64_t value) const;
  // Reads the counter for a reply whose request did not (an error, a
  // service): another instance's writes show in it as in a read's. Keeps
  // the last value seen while the database is out of reach.
  void RefreshInternalState() override;
  const char* StateTable() const { return fStateTable.c_str(); }

  rest::TRestServer& fRouter;
  std::unique_ptr<model::TSQLModel> fModel;
  const TPgSettings fSettings;
  const std::string fStateTable;  // "schema".velmarin_state
  const std::string fCounterSql;  // the counter, for the readers' round trips
  std::string fFlushSql;          // the flush (FlushNow)
  std::string fSharedSql;         // what a write transaction reads first (set once, in the constructor)
  std::unique_ptr<TPgConnection> fWriter;
  std::vector<std::unique_ptr<TPgTableStore>> fStores;
  std::unique_ptr<TPgReachability> fReachability;

  // The thread whose write runs in the open transaction (none: default id).
  // Set and cleared under the router's write lock; read by any thread.
  std::atomic<std::thread::id> fWriting{};

  // The open group, under the router's write lock (see the top).
  bool fOpen = false;
  uint64_t fGroup = 0;  // the open group's number, or the last one's
  int fGroupWrites = 0;
  int64_t fCounter = 0;      // the counter as the open transaction leaves it
  int64_t fCounterRead = 0;  // as it began
  bool fMark = false;        // the transaction mark, as the open transaction leaves it
  bool fMarkRead = false;
  std::vector<bool> fNoted;  // tables whose flag the open transaction sets

  // The groups ended so far; those that failed, with why; the writes that
  // wait for theirs without holding a thread (WhenDurable), told by
  // fTeller.
  mutable base::TMutex fDurableLock;
  base::TCondVar fDurableChanged;
  uint64_t fCommitted GUARDED_BY(fDurableLock) = 0;
  std::map<uint64_t, std::string> fFailed GUARDED_BY(fDurableLock);
  std::map<uint64_t, int64_t> fXids GUARDED_BY(fDurableLock);  // committed, not yet flushed
  std::set<uint64_t> fSelfDurable GUARDED_BY(fDurableLock);    // committed synchronously
  uint64_t fFlushed GUARDED_BY(fDurableLock) = 0;
  bool fFlushing GUARDED_BY(fDurableLock) = false;  // the flushing thread alone uses fFlusher
  std::unique_ptr<TPgConnection> fFlusher;
  std::multimap<uint64_t, rest::TDurableWaiter*> fWaiters GUARDED_BY(fDurableLock);
  bool fStopping GUARDED_BY(fDurableLock) = false;
  std::thread fTeller;

  mutable base::TMutex fPoolLock;
  mutable base::TCondVar fPoolFree;
  mutable std::vector<std::unique_ptr<TPgConnection>> fIdle GUARDED_BY(fPoolLock);
  // When a read last found no reader in time (readiness fails a while).
  mutable std::atomic<int64_t> fPoolRanOutNs{0};
};

}  // namespace pg

#endif  // VELMARIN_PG_PG_SERVER_H_
