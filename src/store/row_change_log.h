// TRowChangeLog: the rows that store operations changed since it was last
// emptied, as (table index, ID) pairs in the order of the changes (a row
// may appear more than once). The write journal installs one on every
// store, then, after a write request, reads each listed row's state to
// record it. Thread-safe: stores of different tables may note changes at
// once; the lock is never held while a table lock is taken.
#ifndef VELMARIN_MODEL_ROW_CHANGE_LOG_H_
#define VELMARIN_MODEL_ROW_CHANGE_LOG_H_

#include <cstdint>
#include <vector>

#include "base/mutex.h"

namespace store {

struct TRowChange {
  int fTable;
  int64_t fID;
  friend bool operator==(const TRowChange&, const TRowChange&) = default;
  friend auto operator<=>(const TRowChange&, const TRowChange&) = default;
};

class TRowChangeLog {
 public:
  void Note(int table, int64_t id) EXCLUDES(fLock) {
    base::TMutexLock lock(fLock);
    fChanges.push_back(TRowChange{table, id});
  }
  // Moves the noted changes into `out` (cleared first) and empties the log;
  // the two vectors swap storage, so neither allocates in the steady state.
  void Take(std::vector<TRowChange>& out) EXCLUDES(fLock) {
    out.clear();
    base::TMutexLock lock(fLock);
    fChanges.swap(out);
  }

 private:
  base::TMutex fLock;
  std::vector<TRowChange> fChanges GUARDED_BY(fLock);
};

}  // namespace store

#endif  // VELMARIN_MODEL_ROW_CHANGE_LOG_H_
