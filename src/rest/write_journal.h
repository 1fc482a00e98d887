// TWriteJournal: what the router asks of a write-ahead journal around every
// table write and Batch. The first two calls come from the request's own
// thread:
//   BeginLocked   under the router's write lock, before the write runs: a
//                 journal shared with other processes takes its own gate,
//                 waiting until `deadline` at most; false when that wait
//                 ran out (the router then answers the write lock's 408).
//                 Raises when the gate cannot be asked.
//   CommitLocked  under the router's write lock, right after the write ran
//                 (also when it raised): records what it changed, under the
//                 kind of write the router names, and returns a ticket (0: nothing to wait for). Raises when the
//                 change cannot be recorded; the router then answers 500.
//   AwaitDurable  after the lock is released: returns once the record of
//                 `ticket` is on stable storage; raises when it cannot be
//                 made so (the reply becomes the 500 error reply).
//   WhenDurable   instead of AwaitDurable, for a caller that can answer
//                 later: returns at once, and the waiter hears once, from
//                 a thread of the journal (or from the caller's own, when
//                 the answer is known at once), what AwaitDurable would
//                 have returned or raised. With `caller_syncs` the caller
//                 promises to call SyncWaiting once it has nothing else to
//                 do, and the journal starts no sync for the waiter before.
//   SyncWaiting   makes the records of the waiters queued so far durable
//                 and tells them: in the calling thread while the disk is
//                 fast (true: it told some), else through a journal thread.
//   ExchangeTransactionMarkLocked
//                 under the router's write lock, inside the write that
//                 BeginLocked opened: a journal shared with other processes
//                 keeps the one session's BEGIN/END/ABORT mark where all of
//                 them see it; sets it to `active` and returns what it was
//                 (nullopt: the router keeps the mark itself).
//   RefreshInternalState  before a reply takes the router's internal-state
//                 counter: an engine that shares the counter with other
//                 instances brings it up to date when the request did not
//                 read it already.
// Implementations are thread-safe.
#ifndef VELMARIN_REST_WRITE_JOURNAL_H_
#define VELMARIN_REST_WRITE_JOURNAL_H_

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

namespace rest {

class TRestServerURIContext;

// The kind of a table write, as a journal records it.
enum class TWriteKind : uint8_t {
  kAdd,          // POST of a row
  kUpdate,       // PUT of a row
  kFieldUpdate,  // PUT ?setname=&set=&wherename=&where=
  kBlobUpdate,   // PUT of a BLOB field
  kDelete,       // DELETE of a row
  kDeleteWhere,  // DELETE ?where=
  kBatch,        // the Batch service
  kOther
};

// The kind of the write `ctxt` asks for.
TWriteKind WriteKindOf(const TRestServerURIContext& ctxt);

// Told once whether a journal record became durable.
class TDurableWaiter {
 public:
  // `failure`: null when the record is durable, otherwise what
  // AwaitDurable would have raised (valid during the call only).
  virtual void Durable(const std::exception* failure) = 0;

 protected:
  ~TDurableWaiter() = default;
};

class TWriteJournal {
 public:
  virtual ~TWriteJournal() = default;
  virtual bool BeginLocked(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
  virtual uint64_t CommitLocked(TWriteKind kind) = 0;
  virtual void AwaitDurable(uint64_t ticket) = 0;
  virtual void WhenDurable(uint64_t ticket, TDurableWaiter& waiter, bool caller_syncs) = 0;
  virtual bool SyncWaiting() = 0;
  virtual std::optional<bool> ExchangeTransactionMarkLocked(bool /*active*/) { return std::nullopt; }
  virtual void RefreshInternalState() {}
};

}  // namespace rest

#endif  // VELMARIN_REST_WRITE_JOURNAL_H_
