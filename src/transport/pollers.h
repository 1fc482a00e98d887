// How many poller groups the event loop runs: one per CPU the process may
// run on, unless the operator chose a number (VELMARIN_POLLERS).
//
// Pure functions; thread-safe.
#ifndef VELMARIN_TRANSPORT_POLLERS_H_
#define VELMARIN_TRANSPORT_POLLERS_H_

#include <cstddef>

namespace transport {

// CPUs in the calling thread's affinity mask (taskset, cgroup cpusets and
// systemd's CPUAffinity= narrow it); at least 1.
size_t AffinityCpuCount();

// The groups for `requested` pollers and `workers` worker threads: 0 gives
// AffinityCpuCount(), at most one group per two workers; a number gives
// that many, never more groups than workers; never fewer than one.
size_t PollerGroups(size_t requested, size_t workers);

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_POLLERS_H_
