// Mutexes whose locking rules the compiler checks. Under clang with
// -Wthread-safety the annotations below make a member declared
// GUARDED_BY(m) readable or writable only where m is held, a function
// declared REQUIRES(m) callable only with m held, and so on; under other
// compilers they expand to nothing and the types are thin wrappers over the
// standard ones.
//
//   TMutex        a plain mutex;              TMutexLock  its scoped locker
//   TTimedMutex   a mutex with a bounded wait; TTimedMutexLock scoped locker
//                 for a lock already taken by TryLockFor
//   TMutexUnlock  lets go of a held TMutex for its scope (I/O, a sleep) and
//                 takes it again at the scope's end
//
// Thread-safety: as the standard mutexes they wrap.
#ifndef VELMARIN_BASE_MUTEX_H_
#define VELMARIN_BASE_MUTEX_H_

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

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

class CAPABILITY("mutex") TTimedMutex {
 public:
  TTimedMutex() = default;
  TTimedMutex(const TTimedMutex&) = delete;
  TTimedMutex& operator=(const TTimedMutex&) = delete;

  void Lock() ACQUIRE() { fMutex.lock(); }
  void Unlock() RELEASE() { fMutex.unlock(); }
  // Tries at once, then after pauses growing from 10 us to 1 ms, for at
  // most `timeout`; true when the mutex was taken. (Polling rather than a
  // timed wait: the timed wait of std::timed_mutex is invisible to
  // ThreadSanitizer. Short first pauses: a lock held for microseconds, as
  // table writes hold it, must not cost its waiters a whole millisecond.)
  template <typename TRep, typename TPeriod>
  bool TryLockFor(std::chrono::duration<TRep, TPeriod> timeout) TRY_ACQUIRE(true) {
    if (fMutex.try_lock()) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::microseconds pause{10};
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(pause);
      if (fMutex.try_lock()) return true;
      pause = std::min(pause * 2, std::chrono::microseconds{1000});
    }
    return false;
  }

 private:
  std::mutex fMutex;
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
