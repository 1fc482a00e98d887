/*
 * Counts work as it finishes and adds the counts up when someone asks for figures. An update
 * touches the calling thread's shard with relaxed atomics; a failed request also takes that
 * shard's error mutex to keep its text. Sum and Snapshot walk all shards and merge them: counts
 * are added, minimum and maximum compared, and the latest time and error picked by their finish
 * stamps. TServerStatistics passes each finished request on to its own TMonitorCounters, which has
 * a separate set of shards.
 */
#include "rest/statistics.h"

#include <algorithm>

namespace rest {

namespace {

// Relaxed order is enough because no counter publishes other data; the price is that figures read
// together may come from slightly different moments.
constexpr auto kRelaxed = std::memory_order_relaxed;

void Bump(std::atomic<uint64_t>& counter, uint64_t by = 1) { counter.fetch_add(by, kRelaxed); }

// Lowers (or raises) `target` to `value`; the loop only repeats when a
// thread sharing the shard changed it meanwhile.
void StoreMin(std::atomic<uint64_t>& target, uint64_t value) {
  uint64_t seen = target.load(kRelaxed);
  // A failed exchange reloads `seen`, so the loop also ends once another thread has stored a value
  // at least as low.
  while (value < seen && !target.compare_exchange_weak(seen, value, kRelaxed)) {
  }
}

void StoreMax(std::atomic<uint64_t>& target, uint64_t value) {
  uint64_t seen = target.load(kRelaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, kRelaxed)) {
  }
}

}  // namespace

void TMonitorCounters::Add(uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec, bool error,
                           int64_t finished_ns) {
  TShard& shard = fShards[ops::ShardOfThisThread()];
  Bump(shard.fTasks);
  if (error) Bump(shard.fErrors);
  Bump(shard.fInput, input_bytes);
  Bump(shard.fOutput, output_bytes);
  Bump(shard.fTotal, micro_sec);
  StoreMin(shard.fMinimal, micro_sec);
  StoreMax(shard.fMaximal, micro_sec);
  shard.fLast.store(micro_sec, kRelaxed);
  shard.fLastAt.store(finished_ns, kRelaxed);
}

TMonitorFigures TMonitorCounters::Sum() const {
  TMonitorFigures sum;
  // Matches the initial fMinimal of a shard, so shards without tasks never win the comparison.
  uint64_t minimal = UINT64_MAX;
  int64_t last_at = INT64_MIN;
  for (const TShard& shard : fShards) {
    sum.fTaskCount += shard.fTasks.load(kRelaxed);
    sum.fErrors += shard.fErrors.load(kRelaxed);
    sum.fInput += shard.fInput.load(kRelaxed);
    sum.fOutput += shard.fOutput.load(kRelaxed);
    sum.fTotalMicroSec += shard.fTotal.load(kRelaxed);
    minimal = std::min(minimal, shard.fMinimal.load(kRelaxed));
    sum.fMaximalMicroSec = std::max(sum.fMaximalMicroSec, shard.fMaximal.load(kRelaxed));
    const int64_t at = shard.fLastAt.load(kRelaxed);
    // A shard that never finished a task still holds INT64_MIN and is skipped; on equal stamps the
    // earlier shard wins.
    if (at > last_at) {
      last_at = at;
      sum.fLastMicroSec = shard.fLast.load(kRelaxed);
    }
  }
  // With no task recorded the minimum is reported as 0, not as the start value.
  sum.fMinimalMicroSec = minimal == UINT64_MAX ? 0 : minimal;
  return sum;
}

TServerStatistics::TServerStatistics() : fStartDate(std::time(nullptr)) {}

void TServerStatistics::RequestStarted() { Bump(fShards[ops::ShardOfThisThread()].fStarted); }

void TServerStatistics::RequestFinished(int status, uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec,
                                        bool service_method, std::string_view error_body, int64_t finished_ns) {
  // 304 counts as a success; 404, 500 and also 101 count as errors.
  const bool success = status >= 200 && status <= 399;
  TShard& shard = fShards[ops::ShardOfThisThread()];
  Bump(shard.fFinished);
  if (success) Bump(shard.fSuccess);
  if (service_method) Bump(shard.fServiceMethod);
  fRequests.Add(input_bytes, output_bytes, micro_sec, !success, finished_ns);
  if (!success) {
    base::TMutexLock lock(shard.fErrorMutex);
    shard.fLastError.assign(error_body);
    shard.fLastErrorAt = finished_ns;
  }
}

void TServerStatistics::TableWrite(TWriteKind kind) {
  TShard& shard = fShards[ops::ShardOfThisThread()];
  switch (kind) {
    case TWriteKind::kAdd:
      return Bump(shard.fCreated);
    case TWriteKind::kUpdate:
    case TWriteKind::kFieldUpdate:
    case TWriteKind::kBlobUpdate:
      return Bump(shard.fUpdated);
    case TWriteKind::kDelete:
    case TWriteKind::kDeleteWhere:
      return Bump(shard.fDeleted);
    case TWriteKind::kBatch:
    case TWriteKind::kOther:
      return;
  }
}

void TServerStatistics::TableRead() { Bump(fShards[ops::ShardOfThisThread()].fRead); }

void TServerStatistics::SetClientCounter(std::function<TClientCounts()> counter) {
  base::TMutexLock lock(fClientMutex);
  // Snapshot runs the counter under this same mutex, so once this returns the previous counter is
  // no longer running and won't be called again.
  fClientCounter = std::move(counter);
}

TStatisticsSnapshot TServerStatistics::Snapshot() const {
  TStatisticsSnapshot out;
  out.fStartDate = fStartDate;
  // Finished before started, so that a request ending between the two sums
  // is not seen as finished but not started.
  uint64_t finished = 0, started = 0;
  for (const TShard& shard : fShards) finished += shard.fFinished.load(kRelaxed);
  for (const TShard& shard : fShards) started += shard.fStarted.load(kRelaxed);
  // Only the totals are compared, since a request may start on one thread's shard and finish on
  // another's. 12 started and 9 finished give 3; the test keeps the unsigned subtraction from
  // wrapping.
  out.fCurrentRequestCount = started > finished ? started - finished : 0;
  int64_t last_error_at = INT64_MIN;
  for (const TShard& shard : fShards) {
    out.fSuccess += shard.fSuccess.load(kRelaxed);
    out.fServiceMethod += shard.fServiceMethod.load(kRelaxed);
    out.fCreated += shard.fCreated.load(kRelaxed);
    out.fRead += shard.fRead.load(kRelaxed);
    out.fUpdated += shard.fUpdated.load(kRelaxed);
    out.fDeleted += shard.fDeleted.load(kRelaxed);
    // Held for one shard at a time and released before the next, so a failing request waits at
    // most for one string copy.
    base::TMutexLock lock(shard.fErrorMutex);
    if (shard.fLastErrorAt > last_error_at) {
      last_error_at = shard.fLastErrorAt;
      out.fLastError = shard.fLastError;
    }
  }
  out.fRequests = fRequests.Sum();
  base::TMutexLock lock(fClientMutex);
  if (fClientCounter) {
    const TClientCounts clients = fClientCounter();
    out.fClientsCurrent = clients.fCurrent;
    out.fClientsMax = clients.fMax;
  }
  return out;
}

}  // namespace rest
