// TLatencyHistogram: a Prometheus-style histogram of durations (or of any
// small count) with fixed bucket bounds, cheap enough for every request.
//
// Cost of Observe: one search over at most 20 bounds and three relaxed
// atomic additions on the calling thread's shard (see shard.h); no lock, no
// allocation. A read sums the shards, so a figure read while observations
// run may miss the ones in flight, never more.
//
// Thread-safety: every member may be called from any thread at any time.
#ifndef VELMARIN_OPS_HISTOGRAM_H_
#define VELMARIN_OPS_HISTOGRAM_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ops/shard.h"

namespace ops {

inline constexpr size_t kMaxHistogramBounds = 20;

// Bucket upper bounds in microseconds, from 100 us to 60 s: requests are
// mostly below a millisecond, gateway calls may wait 30 s twice.
inline constexpr std::array<uint64_t, 19> kLatencyBoundsMicro = {
    100,    250,    500,     1000,    2500,    5000,     10000,    25000,    50000,   100000,
    250000, 500000, 1000000, 2500000, 5000000, 10000000, 20000000, 30000000, 60000000};
// Bucket upper bounds for counts (records per journal sync).
inline constexpr std::array<uint64_t, 12> kCountBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 4096};

struct THistogramFigures {
  std::vector<uint64_t> fBounds;   // upper bounds, ascending
  std::vector<uint64_t> fBuckets;  // per bound, NOT cumulative; one more for above the last bound
  uint64_t fCount = 0;
  uint64_t fSum = 0;  // in the unit of the bounds
};

class TLatencyHistogram {
 public:
  // `bounds` (at most kMaxHistogramBounds, ascending) must outlive the object.
  explicit TLatencyHistogram(std::span<const uint64_t> bounds = kLatencyBoundsMicro);
  TLatencyHistogram(const TLatencyHistogram&) = delete;
  TLatencyHistogram& operator=(const TLatencyHistogram&) = delete;

  void Observe(uint64_t value);
  THistogramFigures Sum() const;

 private:
  struct alignas(64) TShard {
    std::array<std::atomic<uint64_t>, kMaxHistogramBounds + 1> fBuckets{};
    std::atomic<uint64_t> fSum{0};
  };
  const std::span<const uint64_t> fBounds;
  std::array<TShard, kShards> fShards;
};

}  // namespace ops

#endif  // VELMARIN_OPS_HISTOGRAM_H_
