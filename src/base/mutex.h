// Mutexes whose locking rules the compiler checks. Under clang with
// -Wthread-safety the annotations below make a member declared
// GUARDED_BY(m) readable or writable only where m is held, a function
// declared REQUIRES(m) callable only with m held, and so on; under other
// compilers they expand to nothing and the types are thin wrappers over the
// standard ones.
//
//   TMutex        a plain mutex;              TMutexLock  its scoped locker
//   TTimedMutex   a mutex with a bounded wait (TryLockFor); TTimedMutexLock
//                 its scoped locker for a lock already taken
//   TMutexUnlock  lets go of a held TMutex for its scope (I/O, a sleep) and
//                 takes it again at the scope's end
//
// Thread-safety: as the standard mutexes they wrap.
#ifndef VELMARIN_BASE_MUTEX_H_
#define VELMARIN_BASE_MUTEX_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#if defined(__clang__)
#define VELMARIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMARIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELMARIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELMARIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELMARIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELMARIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELMARIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMARIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMARIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMARIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMARIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VELMARIN_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VELMARIN_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VELMARIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace base {

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() { fMutex.lock(); }
  void Unlock() RELEASE() { fMutex.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return fMutex.try_lock(); }
  // Tells the analysis that the caller holds the mutex (no run-time check).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class TCondVar;  // waits on fMutex (base/cond_var.h)
  std::mutex fMutex;
};

class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : fMutex(mutex) { fMutex.Lock(); }
  // Takes over a mutex its creator already holds (after TryLock).
  struct TAdopt {};
  TMutexLock(TMutex& mutex, TAdopt) REQUIRES(mutex) : fMutex(mutex) {}
  ~TMutexLock() RELEASE() { fMutex.Unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  TMutex& fMutex;
};

// The analysis sees the mutex released in the scope, so that guarded data
// touched there is an error, and held again after it. (The destructor's
// RELEASE is how the analysis spells "undo the constructor" for a scoped
// capability: here, taking the mutex back.)
class SCOPED_CAPABILITY TMutexUnlock {
 public:
  explicit TMutexUnlock(TMutex& mutex) RELEASE(mutex) : fMutex(mutex) { fMutex.Unlock(); }
  ~TMutexUnlock() RELEASE() { fMutex.Lock(); }
  TMutexUnlock(const TMutexUnlock&) = delete;
  TMutexUnlock& operator=(const TMutexUnlock&) = delete;

 private:
  TMutex& fMutex;
};

// A lock with a bounded wait, on one futex word: 0 free, 1 held, 2 held
// with waiters asleep. Taking a free lock is one atomic exchange, letting
// go of one nobody sleeps on is another; only a waiter that spun without
// luck sleeps (FUTEX_WAIT with the deadline, the kernel's own time-out),
// and only an Unlock that finds 2 wakes one. A write holds the lock for
// microseconds, so a waiter first spins about as long: most take it
// without a sleep or a wake-up (each a thread switch, dear on a
// paravirtualised guest), and none pauses beyond the moment it is let go.
// A thread that comes while the lock is free takes it at once, woken
// waiters or not, so no convoy forms. (A condition variable's hand-over
// cost three to five futex calls per write under 128 writers; sleeping
// between tries cost up to a millisecond.) The atomic exchanges order
// the data the lock guards, and ThreadSanitizer sees them.
class CAPABILITY("mutex") TTimedMutex {
 public:
  TTimedMutex() = default;
  TTimedMutex(const TTimedMutex&) = delete;
  TTimedMutex& operator=(const TTimedMutex&) = delete;

  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { (void)Take(nullptr); }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (fState.exchange(kFree, std::memory_order_release) == kContended) Wake();
  }
  // Takes the lock, waiting for at most `timeout`; true when it was taken.
  template <typename TRep, typename TPeriod>
  bool TryLockFor(std::chrono::duration<TRep, TPeriod> timeout) TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
    uint32_t free = kFree;
    if (fState.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
    if (timeout <= timeout.zero()) return false;  // a try, no wait
    // The clock is read only when there is a wait to bound.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return Take(&deadline);
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kContended = 2;
  // Spins, then sleeps until the lock is taken or `deadline` (none: null)
  // passed; false when it passed without the lock.
  bool Take(const std::chrono::steady_clock::time_point* deadline);
  // Sleeps while the word is kContended, until a Wake or `deadline`; false
  // when the deadline passed.
  bool Sleep(const std::chrono::steady_clock::time_point* deadline);
  void Wake();

  std::atomic<uint32_t> fState{kFree};
};

// Releases, when it goes away, a TTimedMutex its creator already holds
// (after a successful TryLockFor), so that every way out unlocks it.
class SCOPED_CAPABILITY TTimedMutexLock {
 public:
  struct TAdopt {};
  TTimedMutexLock(TTimedMutex& mutex, TAdopt) REQUIRES(mutex) : fMutex(mutex) {}
  ~TTimedMutexLock() RELEASE() { fMutex.Unlock(); }
  TTimedMutexLock(const TTimedMutexLock&) = delete;
  TTimedMutexLock& operator=(const TTimedMutexLock&) = delete;

 private:
  TTimedMutex& fMutex;
};

}  // namespace base

#endif  // VELMARIN_BASE_MUTEX_H_
