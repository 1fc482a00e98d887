// TControlQueue: the service thread's queue of control requests. The
// control handler posts codes from any thread and returns at once; only the
// service thread takes them, so every control action runs there, one at a
// time. Thread-safe.
#ifndef VELMARIN_HOST_CONTROL_QUEUE_H_
#define VELMARIN_HOST_CONTROL_QUEUE_H_

#include <cstdint>
#include <deque>

#include "base/cond_var.h"
#include "base/mutex.h"

namespace host {

class TControlQueue {
 public:
  void Post(uint32_t code) EXCLUDES(fMutex);
  // Takes the oldest request; false when none is queued.
  bool TryTake(uint32_t& code) EXCLUDES(fMutex);
  // Waits until a request is queued, then takes it.
  uint32_t WaitTake() EXCLUDES(fMutex);

 private:
  base::TMutex fMutex;
  base::TCondVar fPosted;  // with fMutex
  std::deque<uint32_t> fCodes GUARDED_BY(fMutex);
};

}  // namespace host

#endif  // VELMARIN_HOST_CONTROL_QUEUE_H_
