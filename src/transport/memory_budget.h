// TMemoryBudget: the process-wide bound on the bytes that client
// connections hold: request bodies being received and replies waiting to be
// sent. A new body must fit (else it is refused with 503); replies are
// counted as they are, and when the total passes the limit the largest
// holders are closed first (see TConnectionRegistry::ShedLargest).
//
// Thread-safety: every member may be called from any thread (atomics only).
#ifndef VELMARIN_TRANSPORT_MEMORY_BUDGET_H_
#define VELMARIN_TRANSPORT_MEMORY_BUDGET_H_

#include <atomic>
#include <cstdint>

namespace transport {

class TMemoryBudget {
 public:
  void SetLimit(uint64_t limit) { fLimit = limit; }
  uint64_t Limit() const { return fLimit; }
  uint64_t Used() const { return fUsed.load(std::memory_order_relaxed); }
  bool Over() const { return Used() > fLimit; }

  // Adds `bytes` when the total stays within the limit; false otherwise.
  bool TryCharge(uint64_t bytes) {
    uint64_t used = fUsed.load(std::memory_order_relaxed);
    do {
      if (bytes > fLimit || used > fLimit - bytes) return false;
    } while (!fUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  // Whether `bytes` more would stay within the limit, without adding them:
  // for a body that arrived whole with its head, which is never held
  // beyond the step that reads it. Only reads the total, so that the
  // cores serving small requests never write the one shared count.
  bool Fits(uint64_t bytes) const { return bytes <= fLimit && Used() <= fLimit - bytes; }
  // Adds `bytes` whatever the total (memory that exists already).
  void Charge(uint64_t bytes) { fUsed.fetch_add(bytes, std::memory_order_relaxed); }
  void Release(uint64_t bytes) { fUsed.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  uint64_t fLimit = UINT64_MAX;  // set before the server starts
  std::atomic<uint64_t> fUsed{0};
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_MEMORY_BUDGET_H_
