// TWriteJournal: what the router asks of a write-ahead journal around every
// table write and Batch. Both calls come from the request's own thread:
//   CommitLocked  under the router's write lock, right after the write ran
//                 (also when it raised): records what it changed and
//                 returns a ticket (0: nothing to wait for). Raises when the
//                 change cannot be recorded; the router then answers 500.
//   AwaitDurable  after the lock is released: returns once the record of
//                 `ticket` is on stable storage; raises when it cannot be
//                 made so (the reply becomes the 500 error reply).
// Implementations are thread-safe.
#ifndef VELMARIN_REST_WRITE_JOURNAL_H_
#define VELMARIN_REST_WRITE_JOURNAL_H_

#include <cstdint>

namespace rest {

class TRestServerURIContext;

class TWriteJournal {
 public:
  virtual ~TWriteJournal() = default;
  virtual uint64_t CommitLocked(const TRestServerURIContext& ctxt) = 0;
  virtual void AwaitDurable(uint64_t ticket) = 0;
};

}  // namespace rest

#endif  // VELMARIN_REST_WRITE_JOURNAL_H_
