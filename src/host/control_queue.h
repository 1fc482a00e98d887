// TControlQueue: the service thread's queue of control requests. The
// control handler posts codes from any thread and returns at once; only the
// service thread takes them, so every control action runs there, one at a
// time. Thread-safe.
#ifndef VELMARIN_HOST_CONTROL_QUEUE_H_
#define VELMARIN_HOST_CONTROL_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace host {

class TControlQueue {
 public:
  void Post(uint32_t code);
  // Takes the oldest request; false when none is queued.
  bool TryTake(uint32_t& code);
  // Waits until a request is queued, then takes it.
  uint32_t WaitTake();

 private:
  std::mutex fMutex;
  std::condition_variable fPosted;  // with fMutex
  std::deque<uint32_t> fCodes;      // guarded by fMutex
};

}  // namespace host

#endif  // VELMARIN_HOST_CONTROL_QUEUE_H_
