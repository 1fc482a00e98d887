// The shard of a set of sharded counters that the calling thread updates:
// fixed on the thread's first call, given round robin, so that as long as
// there are no more busy threads than shards no two threads add to the same
// cache line. The one scheme of every sharded counter (the operational
// counters and the router's statistics). Thread-safe; no lock.
#ifndef VELMARIN_OPS_SHARD_H_
#define VELMARIN_OPS_SHARD_H_

#include <cstddef>

namespace ops {

// Enough for the 32 workers of the transport to keep a shard each.
inline constexpr size_t kShards = 32;

size_t ShardOfThisThread();

}  // namespace ops

#endif  // VELMARIN_OPS_SHARD_H_
