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
// round trip); a wait that runs out is the router's 408. When other
// writes wait at this instance's gate, CommitLocked leaves the transaction
// open and the next write carries on in it (a commit group, at most
// kMaxGroupWrites; one of kSplitGroupWrites or more ends once the flush is
// idle, so that it is flushed while the next group runs). The last write
// commits the group inside the lock without waiting for the disk, and
// every write of the group is answered once one synchronous flush outside
// the lock, shared by every group committed meanwhile, has made it durable
// and found it committed. A group whose commit fails answers each of its
// writes with a 500 (nothing of it is acknowledged).
// A write's statements go out together, one round trip; those whose
// results its reply does not need (an add's INSERT, an UPDATE of rows
// already read) go out without waiting at all (DeferWrite), and their
// outcome is read before anything depends on it: the next statement that
// waits, the end of a batch, the next write, the commit. A statement that
// fails undoes its own write alone: the transaction goes back to the
// anchor and the group's earlier writes run again (kept for it), so each
// write gets what it would have got run by itself, the others unharmed.
// The anchor is a savepoint that the second write of a group takes, sent
// with its statements: a write alone pays no subtransaction, and a failure
// of a group's first write rolls the transaction back and passes the gate
// again (Regate) before what it kept runs again.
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
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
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

// A statement that owns its text and parameters: kept to be sent again.
struct TPgOwnedStatement {
  std::string fSql;
  TPgParams fParams;
};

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
  // A group this large ends when the flush is idle.
  static constexpr int kSplitGroupWrites = 32;
  // A ticket is the group's number and the write's place in it.
  static constexpr int kTicketShift = 10;
  static_assert(kMaxGroupWrites < (1 << kTicketShift));
  static constexpr uint64_t GroupOf(uint64_t ticket) { return ticket >> kTicketShift; }
  // Statements sent without waiting, at most, before their outcome is read
  // (the server's answers must not fill the socket while nobody reads).
  static constexpr size_t kMaxDeferred = 128;
  // Kept statements past which the anchor moves up (one round trip).
  static constexpr size_t kMaxKeptStatements = 4096;
  static constexpr size_t kMaxKeptBytes = size_t{16} << 20;

  TPgServer(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model, TPgSettings settings);
  ~TPgServer() override;

  const model::TSQLModel& Model() const override { return *fModel; }
  store::TTableStore& Store(int index) const override;
  int StoreCount() const override { return static_cast<int>(fStores.size()); }
  int64_t Add(model::TSQLRecord& record) override;
  // The database holds every acknowledged write: nothing to save.
  bool SaveTables() override { return false; }
  // Reads the outcome of every statement the current write sent without
  // waiting; raises as RunWrite when one failed.
  void SettleWrites() override;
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
  // The writer, inside the open write transaction (opened when none is),
  // with the outcome of every statement sent before known (SettleWrites).
  TPgConnection& Writer();
  // Runs `statements` on the writer in one round trip and returns their
  // results. A failure undoes this write's statements (see the top) and
  // raises (RaiseFailure). `changes`: they change rows, and are kept.
  std::vector<TPgResult> RunWrite(std::span<const TPgStatement> statements, bool changes);
  // Sends `statements`, which change rows of table `table` and whose
  // results this write's reply does not need, without waiting; a failure
  // is found later and answers this write as RunWrite's would have.
  void DeferWrite(std::vector<TPgOwnedStatement> statements, int table);
  // Which write transaction is open: a store's cache of its highest ID
  // holds for one serial only (no other instance writes meanwhile).
  uint64_t WriteSerial() const { return fGroup; }
  // This thread runs the open write.
  bool InWrite() const { return fWriting.load() == std::this_thread::get_id(); }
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
  class TGate;
  // Opens the write transaction when none is open, waiting `wait` at most
  // for the advisory lock; false when it was not free.
  bool OpenWrite(std::chrono::milliseconds wait);
  // Ends the open group: the shared state, the flags, COMMIT; tells its
  // writes. Under the router's write lock.
  void CommitGroup();
  // CommitGroup's part after the settle.
  void EndGroup();
  // Reads the outcome of what DeferWrite sent. A failure of the current
  // write raises (after Recover), one of an earlier write is recorded for
  // its ticket.
  void SettleDeferred();
  // SettleDeferred, then Recover when a statement that raised left the
  // transaction failed.
  void HealGroup();
  // After a failed statement: the transaction back to the anchor and the
  // kept statements run again; false when that failed too (the group is
  // lost, and its commit says so).
  bool Recover();
  // The group's first write failed: the transaction rolled back and begun
  // again under the gate (waiting kWriteLockTimeout at most), the state
  // read again; false when that failed.
  bool Regate();
  // The second write joins the group: the savepoint a failure goes back
  // to, sent without waiting; what was kept before it goes.
  void TakeAnchor();
  void Keep(std::span<const TPgStatement> statements);
  // Past kMaxKeptStatements or kMaxKeptBytes kept: the anchor moves up to
  // here and the kept statements go (one round trip).
  void MoveAnchorWhenLong();
  // Why `results` of `count` statements failed, or "".
  std::string FailureOf(const std::vector<TPgResult>& results, size_t count) const;
  // A flush is running or wanted: a group may go on meanwhile.
  bool FlushBusy();
  // `durable`: committed synchronously, no flush needed.
  void GroupDone(uint64_t group, std::string failure, int64_t xid = 0, bool durable = false);
  // Makes every group committed so far durable, up to `group` at least;
  // a group found not durable is recorded as failed.
  void Flush(uint64_t group);
  // The flush itself, on fFlusher, for the transactions `xids`: "" when
  // they are all durably committed, else why not known.
  std::string FlushNow(const std::vector<int64_t>& xids);
  // Commits the open group up to `group` when no write is left to carry
  // it on (the one meant to gave up); never waits for the lock.
  void CommitAbandonedGroup(uint64_t group);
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
  std::vector<bool> fNoted;     // tables whose flag the open transaction sets
  uint64_t fCurrentTicket = 0;  // the write running now (0: none)
  // Sent without waiting, oldest first: the segment, the write's ticket,
  // the counter as that write left it, the table whose flag it sets (-1:
  // the anchor).
  struct TDeferred {
    uint64_t fSegment = 0;
    uint64_t fTicket = 0;
    int64_t fCounterAfter = 0;
    int fTable = 0;
    std::vector<TPgOwnedStatement> fStatements;
  };
  std::deque<TDeferred> fDeferred;
  bool fAnchored = false;  // the open group took its anchor
  // What changed rows since the anchor (or the gate), in order, to run again.
  std::vector<TPgOwnedStatement> fKept;
  size_t fKeptBytes = 0;

  // The groups ended so far; those that failed, with why; the writes that
  // wait for theirs without holding a thread (WhenDurable), told by
  // fTeller.
  mutable base::TMutex fDurableLock;
  base::TCondVar fDurableChanged;
  uint64_t fCommitted GUARDED_BY(fDurableLock) = 0;
  std::map<uint64_t, std::string> fFailed GUARDED_BY(fDurableLock);
  // Writes (by ticket) that failed alone, in a group that went on.
  std::map<uint64_t, std::exception_ptr> fWriteFailed GUARDED_BY(fDurableLock);
  std::map<uint64_t, int64_t> fXids GUARDED_BY(fDurableLock);  // committed, not yet flushed
  std::set<uint64_t> fSelfDurable GUARDED_BY(fDurableLock);    // committed synchronously
  uint64_t fFlushed GUARDED_BY(fDurableLock) = 0;
  bool fFlushing GUARDED_BY(fDurableLock) = false;  // the flushing thread alone uses fFlusher
  std::unique_ptr<TPgConnection> fFlusher;
  // By group: the write's ticket and its waiter.
  std::multimap<uint64_t, std::pair<uint64_t, rest::TDurableWaiter*>> fWaiters GUARDED_BY(fDurableLock);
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
