/*
 * A mutex-guarded FIFO of codes, in which each post wakes one thread blocked in WaitTake.
 */
#include "host/control_queue.h"

namespace host {

void TControlQueue::Post(uint32_t code) {
  {
    base::TMutexLock lock(fMutex);
    fCodes.push_back(code);
  }
  fPosted.NotifyOne();
}

bool TControlQueue::TryTake(uint32_t& code) {
  base::TMutexLock lock(fMutex);
  if (fCodes.empty()) return false;
  code = fCodes.front();
  fCodes.pop_front();
  return true;
}

uint32_t TControlQueue::WaitTake() {
  base::TMutexLock lock(fMutex);
  while (fCodes.empty()) fPosted.Wait(fMutex);
  // The loop ends with the mutex still held, so front() has an element.
  const uint32_t code = fCodes.front();
  fCodes.pop_front();
  return code;
}

}  // namespace host
