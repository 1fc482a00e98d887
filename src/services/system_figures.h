// What Linux tells about this process and its machine, for the server
// information object: memory (/proc/self/statm, /proc/self/status,
// /proc/meminfo), disks (statvfs of the mounted file systems), threads and
// processor use (/proc/self/stat, /proc/stat). Each call reads the files
// afresh; a file that cannot be read gives zeros (the figures are
// informative, never a reason to fail a request).
//
// Thread-safety: the functions are; TCpuSampler guards itself.
#ifndef VELMARIN_SERVICES_SYSTEM_FIGURES_H_
#define VELMARIN_SERVICES_SYSTEM_FIGURES_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "base/mutex.h"

namespace services {

// Resident memory of this process, in bytes.
uint64_t ProcessResidentBytes();
// Peak resident memory of this process (VmHWM), in bytes.
uint64_t ProcessPeakResidentBytes();
// Threads of this process.
uint64_t ProcessThreadCount();

struct TMemoryFigures {
  uint64_t fTotal = 0, fAvailable = 0;  // bytes; available: what can be had without swapping
};
TMemoryFigures SystemMemory();

// "<mount point> <free>/<total>" for each mounted file system on a device
// (pseudo and memory file systems left out), separated by ", ".
std::string DiskFreeText();

// Processor use over the recent past: the share of the machine's capacity
// used by this process and by the whole system since the previous sample,
// the previous sample being at least kWindow old (the first ones compare
// with the sample taken at construction).
class TCpuSampler {
 public:
  static constexpr std::chrono::seconds kWindow{1};

  TCpuSampler();
  TCpuSampler(const TCpuSampler&) = delete;
  TCpuSampler& operator=(const TCpuSampler&) = delete;

  // "process 1.25%, system 40.10% of 2 processors".
  std::string Text();

 private:
  struct TSample {
    std::chrono::steady_clock::time_point fAt;
    uint64_t fProcess = 0, fTotal = 0, fIdle = 0;  // clock ticks
  };
  static TSample Take();

  base::TMutex fMutex;
  TSample fBase GUARDED_BY(fMutex);
  std::string fText GUARDED_BY(fMutex);  // the last figure computed
};

}  // namespace services

#endif  // VELMARIN_SERVICES_SYSTEM_FIGURES_H_
