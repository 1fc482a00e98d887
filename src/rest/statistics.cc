#include "rest/statistics.h"

namespace rest {

void TServerStatistics::RequestStarted() {
  std::lock_guard<std::mutex> lock(fMutex);
  ++fData.fCurrentRequestCount;
}

void TServerStatistics::RequestFinished(int status, uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec,
                                        bool service_method, const std::string& error_body) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (fData.fCurrentRequestCount > 0) --fData.fCurrentRequestCount;
  ++fData.fTaskCount;
  if (status >= 200 && status <= 399) {
    ++fData.fSuccess;
  } else {
    ++fData.fErrors;
    fData.fLastError = error_body;
  }
  if (service_method) ++fData.fServiceMethod;
  fData.fInput += input_bytes;
  fData.fOutput += output_bytes;
  fData.fTotalMicroSec += micro_sec;
  fData.fLastMicroSec = micro_sec;
  if (fData.fTaskCount == 1 || micro_sec < fData.fMinimalMicroSec) fData.fMinimalMicroSec = micro_sec;
  if (micro_sec > fData.fMaximalMicroSec) fData.fMaximalMicroSec = micro_sec;
}

void TServerStatistics::TableWrite(int kind) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (kind == 0) ++fData.fCreated;
  else if (kind == 1) ++fData.fUpdated;
  else ++fData.fDeleted;
}

void TServerStatistics::TableRead() {
  std::lock_guard<std::mutex> lock(fMutex);
  ++fData.fRead;
}

TStatisticsSnapshot TServerStatistics::Snapshot() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fData;
}

void TServiceStatistics::Called(uint64_t input_bytes, uint64_t output_bytes, uint64_t micro_sec, bool error) {
  std::lock_guard<std::mutex> lock(fMutex);
  ++fCalls;
  if (error) ++fErrors;
  fInput += input_bytes;
  fOutput += output_bytes;
  fMicroSec += micro_sec;
}

uint64_t TServiceStatistics::Calls() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fCalls;
}

uint64_t TServiceStatistics::Errors() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fErrors;
}

}  // namespace rest
