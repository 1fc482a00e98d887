#include "diagnostics/thread_state.h"

#include <chrono>
#include <ctime>

#include "base/mutex.h"
#include "diagnostics/log_interface.h"

namespace diagnostics {

namespace {

struct TNumberRegistry {
  base::TMutex fLock;
  uint32_t fNext GUARDED_BY(fLock) = 1;
  std::vector<uint32_t> fFreed GUARDED_BY(fLock);
};

// Lives until the process ends: threads may end after static objects are
// destroyed.
TNumberRegistry& Registry() {
  static TNumberRegistry* registry = new TNumberRegistry;
  return *registry;
}

}  // namespace

uint32_t TThreadState::Number() {
  if (fNumber != 0) return fNumber;
  TNumberRegistry& registry = Registry();
  base::TMutexLock guard(registry.fLock);
  if (!registry.fFreed.empty()) {
    fNumber = registry.fFreed.back();
    registry.fFreed.pop_back();
  } else {
    fNumber = registry.fNext++;
  }
  return fNumber;
}

TThreadState::~TThreadState() {
  if (fNumber == 0) return;
  TNumberRegistry& registry = Registry();
  base::TMutexLock guard(registry.fLock);
  registry.fFreed.push_back(fNumber);
}

TThreadState& CurrentThread() {
  thread_local TThreadState state;
  return state;
}

uint64_t MonotonicMicroseconds() { return LineClockMicros(std::chrono::steady_clock::now()); }

}  // namespace diagnostics
