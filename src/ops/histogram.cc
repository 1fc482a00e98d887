/*
 * Sorts observed values into buckets spread over shards, and adds the shards up when the figures
 * are read.
 */
#include "ops/histogram.h"

#include <algorithm>
#include <cassert>

namespace ops {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

TLatencyHistogram::TLatencyHistogram(std::span<const uint64_t> bounds) : fBounds(bounds) {
  // A shard has room for kMaxHistogramBounds + 1 buckets; with more bounds Observe would index
  // past them.
  assert(bounds.size() <= kMaxHistogramBounds);
}

void TLatencyHistogram::Observe(uint64_t value) {
  // The first bound at or above the value; past the last one, the overflow bucket.
  const size_t bucket = static_cast<size_t>(std::lower_bound(fBounds.begin(), fBounds.end(), value) - fBounds.begin());
  TShard& shard = fShards[ShardOfThisThread()];
  // With the latency bounds, 250 falls into bucket 1 and 251 into bucket 2.
  shard.fBuckets[bucket].fetch_add(1, kRelaxed);
  shard.fSum.fetch_add(value, kRelaxed);
}

THistogramFigures TLatencyHistogram::Sum() const {
  THistogramFigures figures;
  figures.fBounds.assign(fBounds.begin(), fBounds.end());
  figures.fBuckets.assign(fBounds.size() + 1, 0);
  for (const TShard& shard : fShards) {
    for (size_t i = 0; i <= fBounds.size(); ++i) figures.fBuckets[i] += shard.fBuckets[i].load(kRelaxed);
    figures.fSum += shard.fSum.load(kRelaxed);
  }
  // Derived from the buckets just read, so the count matches them even while other threads
  // observe.
  for (uint64_t bucket : figures.fBuckets) figures.fCount += bucket;
  return figures;
}

}  // namespace ops
