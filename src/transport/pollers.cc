#include "transport/pollers.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace rest::transport {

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
  const size_t wanted = requested == 0 ? AffinityCpuCount() : requested;
  return std::clamp<size_t>(wanted, 1, std::max<size_t>(1, workers));
}

}  // namespace rest::transport
