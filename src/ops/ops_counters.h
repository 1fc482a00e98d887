// The operational figures of the process beside the router's statistics:
// requests by verb, route and status (request_counters.h); the router's
// write lock; data file writes (Flush); SMS gateway sends; and the figures
// of the write-ahead journal, which the journal reports through
// TJournalFigures (all zero while no journal reports).
//
// Like the log and the statistics, there is one set per process
// (Counters()): the places that count (router, store, gateway endpoints,
// journal) need not be handed an object. Counting never takes a lock and
// never allocates; /metrics reads the sums.
//
// Thread-safety: every member may be called from any thread at any time.
#ifndef VELMARIN_OPS_OPS_COUNTERS_H_
#define VELMARIN_OPS_OPS_COUNTERS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ops/histogram.h"
#include "ops/request_counters.h"

namespace ops {

// The router's write lock: every table write and batch waits for it.
class TWriteLockCounters {
 public:
  // One wait of `micro_sec`; `acquired` false when it ended in a 408.
  void Waited(uint64_t micro_sec, bool acquired);
  uint64_t Acquired() const { return fAcquired.load(std::memory_order_relaxed); }
  uint64_t TimedOut() const { return fTimedOut.load(std::memory_order_relaxed); }
  uint64_t WaitMicroSec() const { return fWaitMicro.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> fAcquired{0}, fTimedOut{0}, fWaitMicro{0};
};

// Writes of the data file (Flush, the save at stop, the first save).
class TFlushCounters {
 public:
  void Done(uint64_t micro_sec, bool ok);
  uint64_t Count() const { return fCount.load(std::memory_order_relaxed); }
  uint64_t Failures() const { return fFailures.load(std::memory_order_relaxed); }
  // True until a write fails, and again after the next one succeeds.
  bool LastOk() const { return fLastOk.load(std::memory_order_relaxed); }
  const TLatencyHistogram& Duration() const { return fDuration; }

 private:
  std::atomic<uint64_t> fCount{0}, fFailures{0};
  std::atomic<bool> fLastOk{true};
  TLatencyHistogram fDuration;
};

// Times one data file write and counts it when it ends: a failure unless
// Succeeded was called (an exception leaves it uncalled).
class TFlushTimer {
 public:
  TFlushTimer();
  ~TFlushTimer();
  TFlushTimer(const TFlushTimer&) = delete;
  TFlushTimer& operator=(const TFlushTimer&) = delete;
  void Succeeded() { fOk = true; }

 private:
  int64_t fStartedNs;
  bool fOk = false;
};

// What the write-ahead journal reports: its syncs (group commits) with the
// records each made durable, and its checkpoints. The journal calls these;
// nothing else does.
class TJournalFigures {
 public:
  void SyncDone(uint64_t records, bool ok);
  void CheckpointDone(uint64_t micro_sec, bool ok);
  // The journal works again (a new one was started after the data file was
  // written): readiness no longer reports the old failure.
  void Recovered() { fLastSyncOk.store(true, std::memory_order_relaxed); }

  uint64_t Syncs() const { return fSyncs.load(std::memory_order_relaxed); }
  uint64_t SyncFailures() const { return fSyncFailures.load(std::memory_order_relaxed); }
  // False only while the latest sync failed; true before the first.
  bool LastSyncOk() const { return fLastSyncOk.load(std::memory_order_relaxed); }
  uint64_t Checkpoints() const { return fCheckpoints.load(std::memory_order_relaxed); }
  uint64_t CheckpointFailures() const { return fCheckpointFailures.load(std::memory_order_relaxed); }
  const TLatencyHistogram& RecordsPerSync() const { return fRecordsPerSync; }
  const TLatencyHistogram& CheckpointDuration() const { return fCheckpointDuration; }

 private:
  std::atomic<uint64_t> fSyncs{0}, fSyncFailures{0}, fCheckpoints{0}, fCheckpointFailures{0};
  std::atomic<bool> fLastSyncOk{true};
  TLatencyHistogram fRecordsPerSync{kCountBounds};
  TLatencyHistogram fCheckpointDuration;
};

// What the PostgreSQL engine reports: its reader pool, the gate shared by
// every instance (the advisory lock), its commit groups and reconnects.
class TDatabaseFigures {
 public:
  void Borrowed() { fPoolInUse.fetch_add(1, std::memory_order_relaxed); }
  void Returned() { fPoolInUse.fetch_sub(1, std::memory_order_relaxed); }
  // A borrower found no reader free; `timed_out` when none came in time.
  void PoolWaited(bool timed_out);
  // One wait at the gate; `acquired` false when it ended in a 408.
  void GateWaited(uint64_t micro_sec, bool acquired);
  void GroupCommitted(uint64_t writes);
  void Reconnected() { fReconnects.fetch_add(1, std::memory_order_relaxed); }

  int64_t PoolInUse() const { return fPoolInUse.load(std::memory_order_relaxed); }
  uint64_t PoolWaits() const { return fPoolWaits.load(std::memory_order_relaxed); }
  uint64_t PoolTimeouts() const { return fPoolTimeouts.load(std::memory_order_relaxed); }
  uint64_t GateWaits() const { return fGateWaits.load(std::memory_order_relaxed); }
  uint64_t GateTimeouts() const { return fGateTimeouts.load(std::memory_order_relaxed); }
  uint64_t GateWaitMicroSec() const { return fGateWaitMicro.load(std::memory_order_relaxed); }
  uint64_t Groups() const { return fGroups.load(std::memory_order_relaxed); }
  uint64_t Reconnects() const { return fReconnects.load(std::memory_order_relaxed); }
  const TLatencyHistogram& WritesPerGroup() const { return fWritesPerGroup; }

 private:
  std::atomic<int64_t> fPoolInUse{0};
  std::atomic<uint64_t> fPoolWaits{0}, fPoolTimeouts{0}, fGateWaits{0}, fGateTimeouts{0}, fGateWaitMicro{0};
  std::atomic<uint64_t> fGroups{0}, fReconnects{0};
  TLatencyHistogram fWritesPerGroup{kCountBounds};
};

enum class TGateway : uint8_t { kSoap = 0, kAdvert = 1 };
inline constexpr size_t kGatewayCount = 2;
// How a send ended: the gateway took the message; it answered with a
// refusal; no usable answer (connection, TLS, HTTP status, unreadable
// answer); no answer in time.
enum class TGatewayOutcome : uint8_t { kOk = 0, kRefused = 1, kTransportError = 2, kTimeout = 3 };
inline constexpr size_t kOutcomeCount = 4;

// The outcome of a send that got no usable answer, from the failure's text:
// a time-out when it says it timed out, a transport error otherwise.
TGatewayOutcome OutcomeOfFailure(std::string_view message);

// Times one gateway send and counts it with the outcome set last (a
// transport error unless set: an exception then leaves it so).
class TGatewaySendTimer {
 public:
  explicit TGatewaySendTimer(TGateway gateway);
  ~TGatewaySendTimer();
  TGatewaySendTimer(const TGatewaySendTimer&) = delete;
  TGatewaySendTimer& operator=(const TGatewaySendTimer&) = delete;
  void SetOutcome(TGatewayOutcome outcome) { fOutcome = outcome; }

 private:
  const TGateway fGateway;
  const int64_t fStartedNs;
  TGatewayOutcome fOutcome;
};

class TGatewayCounters {
 public:
  void Sent(TGateway gateway, TGatewayOutcome outcome, uint64_t micro_sec);
  uint64_t Count(TGateway gateway, TGatewayOutcome outcome) const;
  const TLatencyHistogram& Latency(TGateway gateway) const { return fLatency[static_cast<size_t>(gateway)]; }

 private:
  std::array<std::array<std::atomic<uint64_t>, kOutcomeCount>, kGatewayCount> fCounts{};
  std::array<TLatencyHistogram, kGatewayCount> fLatency;
};

struct TOpsCounters {
  TRequestCounters fRequests;
  TWriteLockCounters fWriteLock;
  TFlushCounters fFlush;
  TJournalFigures fJournal;
  TDatabaseFigures fDatabase;
  TGatewayCounters fGateways;
};

// The process's counters (built at the first call; never destroyed).
TOpsCounters& Counters();

// When the process started, in seconds since the Unix epoch.
double ProcessStartSeconds();

}  // namespace ops

#endif  // VELMARIN_OPS_OPS_COUNTERS_H_
