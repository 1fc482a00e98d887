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
#include <mutex>
#include <vector>

#include "transport/connection.h"
#include "transport/memory_budget.h"

namespace rest::transport {

class TConnectionRegistry {
 public:
  // Takes ownership; the connection stays valid until Remove.
  TConnection& Add(std::shared_ptr<TConnection> connection);
  // Gives ownership back; the caller closes it. (A deferred reply's handle
  // may share it a while longer.)
  std::shared_ptr<TConnection> Remove(TConnection& connection);
  // Shuts down (both directions) the socket of every connection whose
  // deadline is at or before `now_ms` and marks it timed out, once. The
  // worker that then gets its hang-up event closes it.
  void ShutDownExpired(int64_t now_ms);
  size_t Size();
  // Shuts down the connection of the smallest eviction rank (as a time-out
  // would); false when every connection is busy with a request.
  bool EvictOne();
  // Shuts down the largest holders of budget bytes until what remains
  // would fit the limit.
  void ShedLargest(const TMemoryBudget& budget);
  // The most connections held at once so far.
  size_t MaxSize();
  // Closes every connection's socket and lets go of it. Only once no
  // thread serves any more.
  void Clear();

 private:
  std::mutex fMutex;
  std::vector<std::shared_ptr<TConnection>> fConnections;  // guarded by fMutex
  size_t fMaxSize = 0;                                      // guarded by fMutex
};

}  // namespace rest::transport

#endif  // VELMARIN_TRANSPORT_CONNECTION_REGISTRY_H_
