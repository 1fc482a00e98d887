/*
 * Collects the process figures from independent sources: getrusage, two /proc/self entries and
 * getrlimit. A source that fails leaves its figure at 0 and the others are still read, so 0 can
 * also mean "unknown".
 */
#include "ops_site/process_figures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "base/unique_fd.h"

namespace ops_site {
namespace {

uint64_t ResidentBytes() {
  // statm: size resident shared ... in pages.
  base::TUniqueFd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  if (!statm.IsOpen()) return 0;
  char text[128];
  // One byte is held back for the terminator that sscanf needs.
  const ssize_t size = ::read(statm.Fd(), text, sizeof(text) - 1);
  if (size <= 0) return 0;
  text[size] = '\0';
  unsigned long long total = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &total, &resident) != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  // With 4096-byte pages, 2560 resident pages give 10485760 bytes.
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page > 0 ? page : 4096);
}

uint64_t OpenDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  uint64_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    // Skips "." and ".."; the descriptors have numeric names.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  // The folder's own descriptor was among them.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

TProcessFigures ReadProcessFigures() {
  TProcessFigures figures;
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    // Seconds and microseconds are summed apart: 1 s + 2 s and 700000 us + 600000 us give 4.3.
    figures.fCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  figures.fResidentBytes = ResidentBytes();
  figures.fOpenDescriptors = OpenDescriptors();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // No limit is shown as the largest 64-bit value.
    figures.fMaxDescriptors = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
  }
  return figures;
}

}  // namespace ops_site
