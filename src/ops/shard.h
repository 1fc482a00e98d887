// The shard of a set of sharded counters that the calling thread updates:
// fixed on the thread's first call, given round robin, so that as long as
// there are no more busy threads than shards no two threads add to the same
// cache line. Thread-safe; no lock.
#ifndef VELMARIN_OPS_SHARD_H_
#define VELMARIN_OPS_SHARD_H_

#include <cstddef>

namespace ops {

inline constexpr size_t kShards = 16;

size_t ShardOfThisThread();

}  // namespace ops

#endif  // VELMARIN_OPS_SHARD_H_
