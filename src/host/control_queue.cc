/*
 * Hands codes over in arrival order through one locked deque.
 */
#include "host/control_queue.h"

namespace host {

void TControlQueue::Post(uint32_t code) {
  {
    std::lock_guard lock(fMutex);
    fCodes.push_back(code);
  }
  fPosted.notify_one();
}

bool TControlQueue::TryTake(uint32_t& code) {
  std::lock_guard lock(fMutex);
  if (fCodes.empty()) return false;
  code = fCodes.front();
  fCodes.pop_front();
  return true;
}

uint32_t TControlQueue::WaitTake() {
  std::unique_lock lock(fMutex);
  // The predicate is tested before sleeping and after each wake-up, so an earlier post is not
  // missed.
  fPosted.wait(lock, [this] { return !fCodes.empty(); });
  const uint32_t code = fCodes.front();
  fCodes.pop_front();
  return code;
}

}  // namespace host
