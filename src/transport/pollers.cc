#include "transport/pollers.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace transport {

size_t AffinityCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  // A mask wider than cpu_set_t (over 1024 CPUs) or no answer: every CPU.
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

size_t PollerGroups(size_t requested, size_t workers) {
  if (requested != 0) return std::clamp<size_t>(requested, 1, std::max<size_t>(1, workers));
  // One per CPU, but two workers to a group at least: a group whose one
  // worker blocks in a handler waits for another group to lend it one, and
  // a follower of its own takes over sooner.
  return std::clamp<size_t>(AffinityCpuCount(), 1, std::max<size_t>(1, workers / 2));
}

}  // namespace transport
