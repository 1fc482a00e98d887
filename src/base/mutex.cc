#include "base/mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// Tries of the spin before a waiter sleeps: with a pause each, some
// microseconds, about what a table write holds the lock. A spinner goes on
// while others sleep: it takes the lock only as it is let go, and the
// Unlock that let it go woke a sleeper, which marks the lock contended
// again when it finds it taken.
constexpr int kSpins = 200;

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

uint32_t* Word(std::atomic<uint32_t>& state) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  return reinterpret_cast<uint32_t*>(&state);
}

}  // namespace

bool TTimedMutex::Take(const std::chrono::steady_clock::time_point* deadline) {
  for (int spin = 0; spin < kSpins; ++spin) {
    uint32_t state = fState.load(std::memory_order_relaxed);
    if (state == kFree &&
        fState.compare_exchange_weak(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
    SpinPause();
  }
  // Marked contended from here on, whoever holds it: its Unlock wakes one
  // sleeper. Taken with that mark, the lock costs its Unlock a wake call
  // that may find no sleeper; that is the price of not losing one.
  while (fState.exchange(kContended, std::memory_order_acquire) != kFree) {
    if (!Sleep(deadline)) {
      // Let go at the same moment as the time ran out: taken after all.
      return fState.exchange(kContended, std::memory_order_acquire) == kFree;
    }
  }
  return true;
}

bool TTimedMutex::Sleep(const std::chrono::steady_clock::time_point* deadline) {
  timespec until{};
  if (deadline != nullptr) {
    // FUTEX_WAIT_BITSET takes an absolute time of CLOCK_MONOTONIC, the
    // clock of std::chrono::steady_clock.
    const auto since = deadline->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    if (seconds.count() < 0) return false;
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  }
  const long slept = ::syscall(SYS_futex, Word(fState), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, kContended,
                               deadline != nullptr ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  if (slept == 0) return true;
  if (errno == ETIMEDOUT) return false;
  // EAGAIN: the word changed before the sleep; EINTR: a signal. The caller
  // looks again, unless its time is up (a lock that changes hands all the
  // time would otherwise keep it past its deadline).
  return deadline == nullptr || std::chrono::steady_clock::now() < *deadline;
}

void TTimedMutex::Wake() {
  ::syscall(SYS_futex, Word(fState), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

}  // namespace base
