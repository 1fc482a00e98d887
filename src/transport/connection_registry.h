// TConnectionRegistry: owns every open connection of the transport, and
// finds the ones whose deadline passed.
//
// Thread-safety: every member function may be called from any thread; one
// mutex guards the list. A connection leaves the registry (Remove) before
// its socket is closed, so the sweep never touches a closed descriptor.
#ifndef VELMARIN_TRANSPORT_CONNECTION_REGISTRY_H_
#define VELMARIN_TRANSPORT_CONNECTION_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "transport/connection.h"
#include "transport/memory_budget.h"

namespace transport {

class TConnectionRegistry {
 public:
  // Takes ownership; the connection stays valid until Remove.
  TConnection& Add(std::shared_ptr<TConnection> connection) EXCLUDES(fMutex);
  // Gives ownership back; the caller closes it. (A deferred reply's handle
  // may share it a while longer.)
  std::shared_ptr<TConnection> Remove(TConnection& connection) EXCLUDES(fMutex);
  // Shuts down (both directions) the socket of every connection whose
  // deadline is at or before `now_ms` and marks it timed out, once. The
  // worker that then gets its hang-up event closes it.
  void ShutDownExpired(int64_t now_ms) EXCLUDES(fMutex);
  size_t Size() EXCLUDES(fMutex);
  // Shuts down the connection of the smallest eviction rank (as a time-out
  // would); false when every connection is busy with a request.
  bool EvictOne() EXCLUDES(fMutex);
  // Shuts down the largest holders of budget bytes until what remains
  // would fit the limit.
  void ShedLargest(const TMemoryBudget& budget) EXCLUDES(fMutex);
  // The most connections held at once so far.
  size_t MaxSize() EXCLUDES(fMutex);
  // Closes every connection's socket and lets go of it. Only once no
  // thread serves any more.
  void Clear() EXCLUDES(fMutex);

 private:
  base::TMutex fMutex;
  std::vector<std::shared_ptr<TConnection>> fConnections GUARDED_BY(fMutex);
  size_t fMaxSize GUARDED_BY(fMutex) = 0;
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_CONNECTION_REGISTRY_H_
