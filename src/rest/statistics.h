// Usage counters of the server and of each method service. Updated by the
// router after each request; read by the statistics service. Every member
// is guarded by the object's own mutex.
#ifndef VELMARIN_REST_STATISTICS_H_
#define VELMARIN_REST_STATISTICS_H_

#include <cstdint>
#include <mutex>
#include <string>

namespace rest {

struct TStatisticsSnapshot {
  uint64_t fSuccess = 0, fErrors = 0, fServiceMethod = 0, fServiceInterface = 0;
  uint64_t fCreated = 0, fRead = 0, fUpdated = 0, fDeleted = 0;
  uint64_t fInput = 0, fOutput = 0, fTaskCount = 0, fCurrentRequestCount = 0;
  uint64_t fTotalMicroSec = 0, fLastMicroSec = 0, fMinimalMicroSec = 0, fMaximalMicroSec = 0;
  std::string fLastError;
};

class TServerStatistics {
 public:
  void RequestStarted();
  // One finished request: its status, body sizes and elapsed time.
  void RequestFinished(int status, uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec,
                       bool service_method, const std::string& error_body);
  void TableWrite(int status_kind);  // 0 created, 1 updated, 2 deleted
  void TableRead();
  TStatisticsSnapshot Snapshot() const;

 private:
  mutable std::mutex fMutex;
  TStatisticsSnapshot fData;
};

class TServiceStatistics {
 public:
  void Called(uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec, bool error);
  uint64_t Calls() const;
  uint64_t Errors() const;

 private:
  mutable std::mutex fMutex;
  uint64_t fCalls = 0, fErrors = 0, fInput = 0, fOutput = 0, fMicroSec = 0;
};

}  // namespace rest

#endif  // VELMARIN_REST_STATISTICS_H_
