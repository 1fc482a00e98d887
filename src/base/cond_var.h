// TCondVar: a condition variable that waits on a base::TMutex the caller
// holds, so that the data a wait looks at can stay GUARDED_BY that mutex
// and the analysis still sees the lock held across the wait. Wait and
// WaitFor release the mutex while they sleep and hold it again on return
// (which may be spurious: callers test their condition in a loop).
//
// Thread-safety: as std::condition_variable.
#ifndef VELMARIN_BASE_COND_VAR_H_
#define VELMARIN_BASE_COND_VAR_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/mutex.h"

namespace base {

class TCondVar {
 public:
  TCondVar() = default;
  TCondVar(const TCondVar&) = delete;
  TCondVar& operator=(const TCondVar&) = delete;

  void Wait(TMutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.fMutex, std::adopt_lock);
    fCondition.wait(lock);
    lock.release();  // still held: the caller's lock owns it
  }
  // False when `timeout` passed without a notification.
  template <typename TRep, typename TPeriod>
  bool WaitFor(TMutex& mutex, std::chrono::duration<TRep, TPeriod> timeout) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.fMutex, std::adopt_lock);
    const bool notified = fCondition.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void NotifyOne() { fCondition.notify_one(); }
  void NotifyAll() { fCondition.notify_all(); }

 private:
  std::condition_variable fCondition;
};

}  // namespace base

#endif  // VELMARIN_BASE_COND_VAR_H_
