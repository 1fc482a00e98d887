/*
 * Counts answered requests in shards picked by the calling thread and adds the shards up only when
 * the figures are read. Add reduces verb, route and status to slots and bumps one cell of its
 * shard; Count and Totals walk the shards with relaxed loads, so a reading taken during traffic
 * may include part of a request that is still being counted.
 */
#include "ops/request_counters.h"

#include <algorithm>

namespace ops {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

size_t VerbSlot(int verb_ordinal) {
  return verb_ordinal > 0 && static_cast<size_t>(verb_ordinal) < kVerbSlots ? static_cast<size_t>(verb_ordinal) : 0;
}

size_t StatusSlot(int status) {
  // Starts at 1 because entry 0 is the catch-all: 404 gives slot 11, 418 gives 0.
  for (size_t i = 1; i < kStatusSlots.size(); ++i) {
    if (kStatusSlots[i] == status) return i;
  }
  return 0;
}

TRequestCounters::TRequestCounters() : fShards(std::make_unique<std::array<TShard, kShards>>()) {}

void TRequestCounters::Add(int verb_ordinal, size_t route, int status, uint64_t in_bytes, uint64_t out_bytes,
                           uint64_t micro_sec) {
  TShard& shard = (*fShards)[ShardOfThisThread()];
  shard.fCells[Cell(VerbSlot(verb_ordinal), std::min(route, kRouteSlots - 1), StatusSlot(status))].fetch_add(1,
                                                                                                             kRelaxed);
  shard.fInBytes.fetch_add(in_bytes, kRelaxed);
  shard.fOutBytes.fetch_add(out_bytes, kRelaxed);
  fLatency.Observe(micro_sec);
}

// Takes slots, not raw values, and does not clamp them.
uint64_t TRequestCounters::Count(size_t verb, size_t route, size_t status) const {
  uint64_t sum = 0;
  const size_t cell = Cell(verb, route, status);
  for (const TShard& shard : *fShards) sum += shard.fCells[cell].load(kRelaxed);
  return sum;
}

TRequestTotals TRequestCounters::Totals() const {
  TRequestTotals totals;
  for (const TShard& shard : *fShards) {
    totals.fInBytes += shard.fInBytes.load(kRelaxed);
    totals.fOutBytes += shard.fOutBytes.load(kRelaxed);
  }
  return totals;
}

}  // namespace ops
