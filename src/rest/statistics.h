// Usage counters of the server, of each method service and of each table.
// The router updates them once per request; the Stat and Timestamp/info
// services read them.
//
// Cost on the request path: no lock and no shared cache line. Every counter
// set is split into shards, one cache line apart; a thread always updates
// the shard it was given on its first update (round robin), with relaxed
// atomic operations that nobody else contends for as long as there are no
// more busy threads than shards. A read sums the shards, so a figure read
// while requests run may miss the requests in flight, never more.
//
// Thread-safety: every member may be called from any thread at any time.
#ifndef VELMARIN_REST_STATISTICS_H_
#define VELMARIN_REST_STATISTICS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "ops/shard.h"
#include "rest/write_journal.h"

namespace rest {

// The sum over all shards of one set of task counters.
struct TMonitorFigures {
  uint64_t fTaskCount = 0, fErrors = 0, fInput = 0, fOutput = 0;
  uint64_t fTotalMicroSec = 0, fLastMicroSec = 0, fMinimalMicroSec = 0, fMaximalMicroSec = 0;
};

// Counters of tasks (requests, calls of one service, reads of one table):
// count, errors, bytes in and out, and times.
class TMonitorCounters {
 public:
  // One finished task; `finished_ns` (any monotonic clock) orders the tasks
  // of different shards so that LastTime is the latest one's.
  void Add(uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec, bool error, int64_t finished_ns);
  TMonitorFigures Sum() const;

 private:
  struct alignas(64) TShard {
    std::atomic<uint64_t> fTasks{0}, fErrors{0}, fInput{0}, fOutput{0}, fTotal{0};
    std::atomic<uint64_t> fLast{0}, fMinimal{UINT64_MAX}, fMaximal{0};
    std::atomic<int64_t> fLastAt{INT64_MIN};
  };
  std::array<TShard, ops::kShards> fShards;
};

// The figures of the whole server at one moment.
struct TStatisticsSnapshot {
  std::time_t fStartDate = 0;  // UTC, when the statistics started
  uint64_t fSuccess = 0, fServiceMethod = 0, fServiceInterface = 0, fOutcomingFiles = 0;
  uint64_t fCreated = 0, fRead = 0, fUpdated = 0, fDeleted = 0;
  uint64_t fClientsCurrent = 0, fClientsMax = 0, fCurrentRequestCount = 0;
  TMonitorFigures fRequests;
  std::string fLastError;
};

// The open client connections, as the transport counts them.
struct TClientCounts {
  uint64_t fCurrent = 0, fMax = 0;
};

class TServerStatistics {
 public:
  TServerStatistics();
  TServerStatistics(const TServerStatistics&) = delete;
  TServerStatistics& operator=(const TServerStatistics&) = delete;

  void RequestStarted();
  // One finished request: its status, body sizes, elapsed time, whether a
  // method service ran it, and the error body (kept as LastError when the
  // status is not 200..399). `finished_ns` as for TMonitorCounters::Add.
  void RequestFinished(int status, uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec, bool service_method,
                       std::string_view error_body, int64_t finished_ns);
  // A table write done: counted as created (kAdd), updated (the three
  // updates) or deleted (the two deletes); the other kinds are not table
  // writes of their own.
  void TableWrite(TWriteKind kind);
  void TableRead();

  // The listener tells where the client counts come from (and clears it,
  // with an empty function, before it goes). Not for the request path.
  void SetClientCounter(std::function<TClientCounts()> counter);

  TStatisticsSnapshot Snapshot() const;

 private:
  struct alignas(64) TShard {
    std::atomic<uint64_t> fStarted{0}, fFinished{0}, fSuccess{0}, fServiceMethod{0};
    std::atomic<uint64_t> fCreated{0}, fRead{0}, fUpdated{0}, fDeleted{0};
    // Error replies are rare on a healthy server: their text goes under a
    // lock of the shard, which only this shard's threads and readers take.
    mutable base::TMutex fErrorMutex;
    std::string fLastError GUARDED_BY(fErrorMutex);
    int64_t fLastErrorAt GUARDED_BY(fErrorMutex) = INT64_MIN;
  };

  const std::time_t fStartDate;
  TMonitorCounters fRequests;
  std::array<TShard, ops::kShards> fShards;

  // Taken before whatever the counter takes (the listener's table of
  // connections): the counter runs under it.
  mutable base::TMutex fClientMutex;
  std::function<TClientCounts()> fClientCounter GUARDED_BY(fClientMutex);
};

// One method service's calls.
class TServiceStatistics {
 public:
  void Called(uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec, bool error, int64_t finished_ns) {
    fCalls.Add(input_bytes, output_bytes, micro_sec, error, finished_ns);
  }
  TMonitorFigures Figures() const { return fCalls.Sum(); }
  uint64_t Calls() const { return Figures().fTaskCount; }
  uint64_t Errors() const { return Figures().fErrors; }

 private:
  TMonitorCounters fCalls;
};

// One table's requests, reads (GET, LOCK, UNLOCK, STATE) and writes apart.
struct TTableStatistics {
  TMonitorCounters fRead;
  TMonitorCounters fWrite;
};

}  // namespace rest

#endif  // VELMARIN_REST_STATISTICS_H_
