// TEngineJournal: what the memory engine asks of the write-ahead journal
// beside its data file (journal/store_journal.h implements it, in a library
// above the store). The engine is given a factory and never sees the
// journal's own types, so that the journal may build on the store.
//   Replay            before serving: applies a journal left by an earlier run
//   Start             then starts recording (journal mode)
//   Stop              before the engine goes: tells every waiter left
//   MarkLocked        where the journal stands, for a cut taken under the
//                     router's write lock
//   CheckpointWritten the data file now holds every change up to a cut
//   CheckpointFailed  a data file write failed
//   WritesGoThrough   true when every table write is acknowledged only once
//                     its record is durable: the router then commits through
//                     the journal (rest/write_journal.h)
#ifndef VELMARIN_STORE_ENGINE_JOURNAL_H_
#define VELMARIN_STORE_ENGINE_JOURNAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rest/write_journal.h"

namespace store {

class TRestServerFullMemory;

// A place in the journal: the records up to it, and their bytes.
struct TJournalMark {
  uint64_t fSequence = 0;
  uint64_t fBytes = 0;
};

class TEngineJournal : public rest::TWriteJournal {
 public:
  virtual void Replay() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual TJournalMark MarkLocked() const = 0;
  virtual void CheckpointWritten(uint64_t micros, const TJournalMark& cut) = 0;
  virtual void CheckpointFailed() = 0;
  virtual bool WritesGoThrough() const = 0;
};

// Makes the journal of `server` in the file `path`.
using TJournalFactory = std::function<std::unique_ptr<TEngineJournal>(TRestServerFullMemory& server, std::string path)>;

}  // namespace store

#endif  // VELMARIN_STORE_ENGINE_JOURNAL_H_
