#include "transport/deferred_hub.h"

namespace rest::transport {

void TDeferredHub::Attach(TDeferredSink* sink) {
  std::lock_guard lock(fMutex);
  fSink = sink;
}

void TDeferredHub::Detach() {
  std::lock_guard lock(fMutex);
  fSink = nullptr;
}

void TDeferredHub::Opened() {
  std::lock_guard lock(fMutex);
  ++fUnderWay;
}

void TDeferredHub::Completed(uint64_t data) {
  std::unique_lock lock(fMutex);
  if (fSink != nullptr) {
    fSink->PostDeferred(data);  // Served() follows once a worker took it
    return;
  }
  Done(lock);
}

void TDeferredHub::Served() {
  std::unique_lock lock(fMutex);
  Done(lock);
}

void TDeferredHub::Done(std::unique_lock<std::mutex>& lock) {
  if (fUnderWay > 0 && --fUnderWay == 0) {
    lock.unlock();
    fIdle.notify_all();
  }
}

bool TDeferredHub::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(fMutex);
  return fIdle.wait_for(lock, limit, [this] { return fUnderWay == 0; });
}

}  // namespace rest::transport
