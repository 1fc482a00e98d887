#include "transport/deferred_hub.h"

namespace transport {

void TDeferredHub::Attach(TDeferredSink* sink) {
  base::TMutexLock lock(fMutex);
  fSink = sink;
}

void TDeferredHub::Detach() {
  base::TMutexLock lock(fMutex);
  fSink = nullptr;
}

void TDeferredHub::Opened() {
  base::TMutexLock lock(fMutex);
  ++fUnderWay;
}

void TDeferredHub::Completed(uint64_t data, size_t group) {
  base::TMutexLock lock(fMutex);
  if (fSink != nullptr) {
    fSink->PostDeferred(data, group);  // Served() follows once a worker took it
    return;
  }
  Done();
}

void TDeferredHub::Served() {
  base::TMutexLock lock(fMutex);
  Done();
}

void TDeferredHub::Done() {
  if (fUnderWay > 0 && --fUnderWay == 0) fIdle.NotifyAll();
}

bool TDeferredHub::WaitIdle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  base::TMutexLock lock(fMutex);
  while (fUnderWay != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    fIdle.WaitFor(fMutex, deadline - now);
  }
  return true;
}

}  // namespace transport
