// TRequestCounters: the requests the router answered, counted by verb, by
// route (the table or the service the path named) and by status, with the
// latency histogram and the body bytes received and sent.
//
// The label values are small numbers here (slots), so that counting costs
// no lookup and no allocation: the router passes the verb's ordinal and the
// route's slot, and whoever shows the figures turns slots back into names.
// Every counter set is split into shards, one cache line apart (shard.h).
//
// Thread-safety: every member may be called from any thread at any time.
#ifndef VELMARIN_OPS_REQUEST_COUNTERS_H_
#define VELMARIN_OPS_REQUEST_COUNTERS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ops/histogram.h"
#include "ops/shard.h"

namespace ops {

// Verb slots: 0 stands for every verb without a slot of its own; the
// router's verb ordinals 1..kVerbSlots-1 (GET, POST, PUT, DELETE, HEAD,
// BEGIN, END, ABORT, LOCK, UNLOCK, STATE) keep their ordinal as slot.
inline constexpr size_t kVerbSlots = 12;
// Route slots: 0 is the root itself (SQL, or no route at all), then the
// tables, then the services; what does not fit shares the last slot.
inline constexpr size_t kRouteSlots = 32;
// The statuses with a slot of their own; slot 0 takes every other one.
inline constexpr std::array<int, 20> kStatusSlots = {0,   200, 201, 204, 206, 301, 302, 304, 400, 401,
                                                     403, 404, 405, 406, 408, 409, 411, 413, 500, 503};

size_t VerbSlot(int verb_ordinal);
size_t StatusSlot(int status);

struct TRequestTotals {
  uint64_t fInBytes = 0, fOutBytes = 0;
};

class TRequestCounters {
 public:
  TRequestCounters();
  TRequestCounters(const TRequestCounters&) = delete;
  TRequestCounters& operator=(const TRequestCounters&) = delete;

  // One answered request. `route` is a route slot (clamped here).
  void Add(int verb_ordinal, size_t route, int status, uint64_t in_bytes, uint64_t out_bytes, uint64_t micro_sec);

  // The requests of one verb slot, route slot and status slot, all shards.
  uint64_t Count(size_t verb, size_t route, size_t status) const;
  TRequestTotals Totals() const;
  const TLatencyHistogram& Latency() const { return fLatency; }

 private:
  static constexpr size_t kCells = kVerbSlots * kRouteSlots * kStatusSlots.size();
  struct alignas(64) TShard {
    std::array<std::atomic<uint64_t>, kCells> fCells{};
    std::atomic<uint64_t> fInBytes{0}, fOutBytes{0};
  };
  static size_t Cell(size_t verb, size_t route, size_t status) {
    return (verb * kRouteSlots + route) * kStatusSlots.size() + status;
  }

  std::unique_ptr<std::array<TShard, kShards>> fShards;  // about 1 MB: on the heap
  TLatencyHistogram fLatency;
};

}  // namespace ops

#endif  // VELMARIN_OPS_REQUEST_COUNTERS_H_
