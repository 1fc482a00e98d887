// A readers-writer mutex whose locking rules the compiler checks, as those of
// base/mutex.h: data GUARDED_BY it may be read where it is held shared and
// written only where it is held exclusively.
//
//   TSharedMutex          many readers or one writer
//   TSharedMutexLock      holds it exclusively for a scope
//   TSharedMutexReadLock  holds it shared for a scope
//
// A waiting writer goes before readers that come after it, so a steady
// stream of reads cannot keep a write waiting for ever. The price is that
// a reader must never take it again while it holds it (a writer queued in
// between would wait for the first hold and the second hold for the writer).
//
// Thread-safety: as pthread_rwlock_t, which it wraps.
#ifndef VELMARIN_BASE_SHARED_MUTEX_H_
#define VELMARIN_BASE_SHARED_MUTEX_H_

#include <pthread.h>

#include <cstdlib>

#include "base/mutex.h"

#define REQUIRES_SHARED(...) VELMARIN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VELMARIN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VELMARIN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))

namespace base {

class CAPABILITY("mutex") TSharedMutex {
 public:
  TSharedMutex() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    if (pthread_rwlock_init(&fLock, &attributes) != 0) std::abort();
    pthread_rwlockattr_destroy(&attributes);
  }
  ~TSharedMutex() { pthread_rwlock_destroy(&fLock); }
  TSharedMutex(const TSharedMutex&) = delete;
  TSharedMutex& operator=(const TSharedMutex&) = delete;

  void Lock() ACQUIRE() { pthread_rwlock_wrlock(&fLock); }
  void Unlock() RELEASE() { pthread_rwlock_unlock(&fLock); }
  void LockShared() ACQUIRE_SHARED() { pthread_rwlock_rdlock(&fLock); }
  void UnlockShared() RELEASE_SHARED() { pthread_rwlock_unlock(&fLock); }

 private:
  pthread_rwlock_t fLock;
};

class SCOPED_CAPABILITY TSharedMutexLock {
 public:
  explicit TSharedMutexLock(TSharedMutex& mutex) ACQUIRE(mutex) : fMutex(mutex) { fMutex.Lock(); }
  ~TSharedMutexLock() RELEASE() { fMutex.Unlock(); }
  TSharedMutexLock(const TSharedMutexLock&) = delete;
  TSharedMutexLock& operator=(const TSharedMutexLock&) = delete;

 private:
  TSharedMutex& fMutex;
};

class SCOPED_CAPABILITY TSharedMutexReadLock {
 public:
  explicit TSharedMutexReadLock(TSharedMutex& mutex) ACQUIRE_SHARED(mutex) : fMutex(mutex) { fMutex.LockShared(); }
  ~TSharedMutexReadLock() RELEASE() { fMutex.UnlockShared(); }
  TSharedMutexReadLock(const TSharedMutexReadLock&) = delete;
  TSharedMutexReadLock& operator=(const TSharedMutexReadLock&) = delete;

 private:
  TSharedMutex& fMutex;
};

}  // namespace base

#endif  // VELMARIN_BASE_SHARED_MUTEX_H_
