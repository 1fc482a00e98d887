#include "transport/deferred_hub.h"

#include <thread>

namespace transport {

void TDeferredHub::Attach(TDeferredSink* sink) { fSink.store(sink, std::memory_order_seq_cst); }

void TDeferredHub::Detach() {
  fSink.store(nullptr, std::memory_order_seq_cst);
  // A post that saw the sink lasts a queue push at most.
  while (fPosting.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void TDeferredHub::Opened() { fUnderWay.fetch_add(1, std::memory_order_relaxed); }

void TDeferredHub::Completed(uint64_t data, size_t group) {
  fPosting.fetch_add(1, std::memory_order_seq_cst);
  TDeferredSink* const sink = fSink.load(std::memory_order_seq_cst);
  if (sink != nullptr) sink->PostDeferred(data, group);  // Served() follows once a worker took it
  // Release: Detach, seeing the count fall, sees the post ended.
  fPosting.fetch_sub(1, std::memory_order_release);
  if (sink == nullptr) Done();
}

void TDeferredHub::Served() { Done(); }

void TDeferredHub::Done() {
  size_t under_way = fUnderWay.load(std::memory_order_relaxed);
  while (under_way > 1) {
    if (fUnderWay.compare_exchange_weak(under_way, under_way - 1, std::memory_order_acq_rel)) return;
  }
  // Perhaps the last: counted down under the mutex that WaitIdle looks
  // under, so that its wake-up is not lost between its look and its wait.
  base::TMutexLock lock(fMutex);
  under_way = fUnderWay.load(std::memory_order_relaxed);
  if (under_way == 0) return;
  if (fUnderWay.fetch_sub(1, std::memory_order_acq_rel) == 1) fIdle.NotifyAll();
}

bool TDeferredHub::WaitIdle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  base::TMutexLock lock(fMutex);
  while (fUnderWay.load(std::memory_order_acquire) != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    fIdle.WaitFor(fMutex, deadline - now);
  }
  return true;
}

}  // namespace transport
