#include "diagnostics/thread_state.h"

#include <ctime>
#include <mutex>

namespace diagnostics {

namespace {

struct TNumberRegistry {
  std::mutex fLock;
  uint32_t fNext = 1;
  std::vector<uint32_t> fFreed;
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
  std::lock_guard<std::mutex> guard(registry.fLock);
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
  std::lock_guard<std::mutex> guard(registry.fLock);
  registry.fFreed.push_back(fNumber);
}

TThreadState& CurrentThread() {
  thread_local TThreadState state;
  return state;
}

uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace diagnostics
