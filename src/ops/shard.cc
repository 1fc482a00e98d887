/*
 * Numbers threads by their first call and wraps around: the seventeenth gets shard 0 again.
 */
#include "ops/shard.h"

#include <atomic>

namespace ops {

namespace {
std::atomic<size_t> gNextShard{0};
}  // namespace

size_t ShardOfThisThread() {
  thread_local const size_t shard = gNextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

}  // namespace ops
