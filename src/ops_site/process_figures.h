// The standard process figures of a metrics page, read from the kernel at
// each scrape: CPU time, resident memory, open and allowed descriptors.
// Each reads a few small files (or one system call) and allocates nothing
// on the request path beyond its result. Thread-safe.
#ifndef VELMARIN_OPS_SITE_PROCESS_FIGURES_H_
#define VELMARIN_OPS_SITE_PROCESS_FIGURES_H_

#include <cstdint>

namespace ops_site {

struct TProcessFigures {
  double fCpuSeconds = 0;         // user and system time
  uint64_t fResidentBytes = 0;    // resident set
  uint64_t fOpenDescriptors = 0;  // entries of /proc/self/fd
  uint64_t fMaxDescriptors = 0;   // the soft RLIMIT_NOFILE
};

TProcessFigures ReadProcessFigures();

}  // namespace ops_site

#endif  // VELMARIN_OPS_SITE_PROCESS_FIGURES_H_
