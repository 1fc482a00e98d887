/*
 * Reads memory, disk, thread and processor figures from /proc, statvfs and sysconf. Most of the
 * /proc figures take one path: ReadSmallFile fetches the text, then KilobyteLine or
 * ProcessStatFields finds the value, with 0 for one that is missing. TCpuSampler is the part that
 * keeps state: Take gathers tick counters without the lock, and Text compares them under the lock
 * with a stored base.
 */
#include "services/system_figures.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "diagnostics/log_interface.h"

namespace services {

namespace {

// Memory-backed, kernel and container plumbing file systems: no disk.
const std::set<std::string, std::less<>> kNoDiskFileSystems = {
    "autofs",   "binfmt_misc", "bpf",        "cgroup",    "cgroup2", "configfs", "debugfs", "devpts",
    "devtmpfs", "efivarfs",    "fusectl",    "hugetlbfs", "mqueue",  "nsfs",     "proc",    "pstore",
    "ramfs",    "rpc_pipefs",  "securityfs", "sysfs",     "tmpfs",   "tracefs",  "squashfs"};
constexpr size_t kMaxDisks = 32;

std::string ReadSmallFile(const char* path) {
  // A file that cannot be opened yields an empty text, which the parsers below turn into 0.
  // Reading runs to the end of the stream because /proc files report no useful size.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value in kB of the line "<name>: <value> kB" of a /proc file, in bytes.
uint64_t KilobyteLine(const std::string& text, std::string_view name) {
  size_t at = 0;
  while ((at = text.find(name, at)) != std::string::npos) {
    // The name must start a line and be followed at once by a colon, so a longer name that merely
    // contains it is passed over. "MemTotal:   2048 kB" gives 2097152; strtoull skips the padding
    // and stops at the blank before "kB".
    if ((at == 0 || text[at - 1] == '\n') && text.compare(at + name.size(), 1, ":") == 0) {
      return std::strtoull(text.c_str() + at + name.size() + 1, nullptr, 10) * 1024;
    }
    at += name.size();
  }
  return 0;
}

// The fields of /proc/self/stat after the command name (which may hold
// blanks and parentheses): field 3 (state) comes first.
std::vector<std::string> ProcessStatFields() {
  const std::string text = ReadSmallFile("/proc/self/stat");
  // The last parenthesis is the one that closes the name: "7 (a) b) S 1" leaves the fields "S" and
  // "1".
  const size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(text.substr(close + 1));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

uint64_t ProcessStatField(const std::vector<std::string>& fields, size_t number) {
  // Numbers follow the file's own count from 1, and the first two fields were cut off, so field 20
  // is fields[17]. A number out of range gives 0.
  return number >= 3 && number - 3 < fields.size() ? std::strtoull(fields[number - 3].c_str(), nullptr, 10) : 0;
}

// /proc/self/mounts escapes blanks and backslashes in paths as octal.
std::string UnescapeMountPath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // An escape needs three characters after the backslash: "\040" is octal 40, thus 32, a blank.
    if (path[i] == '\\' && i + 3 < path.size()) {
      const std::string digits(path.substr(i + 1, 3));
      char* end = nullptr;
      const long code = std::strtol(digits.c_str(), &end, 8);
      // Only when strtol used all three digits is this an escape; otherwise the backslash is
      // copied as it stands.
      if (end == digits.c_str() + 3) {
        out.push_back(static_cast<char>(code));
        // The loop's own step adds the fourth character.
        i += 3;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

std::string Percent(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f%%", value);
  return text;
}

}  // namespace

uint64_t ProcessResidentBytes() {
  unsigned long long size = 0, resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    // The second number is the resident size, counted in pages; the page size below turns it into
    // bytes.
    if (std::fscanf(file, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

uint64_t ProcessPeakResidentBytes() { return KilobyteLine(ReadSmallFile("/proc/self/status"), "VmHWM"); }

uint64_t ProcessThreadCount() { return ProcessStatField(ProcessStatFields(), 20); }

TMemoryFigures SystemMemory() {
  const std::string text = ReadSmallFile("/proc/meminfo");
  return {KilobyteLine(text, "MemTotal"), KilobyteLine(text, "MemAvailable")};
}

std::string DiskFreeText() {
  std::ifstream mounts("/proc/self/mounts");
  std::set<unsigned long> seen;  // a file system mounted twice counts once
  std::string out;
  std::string line;
  while (seen.size() < kMaxDisks && std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, path, type;
    // The type is tested before statvfs, so the excluded file systems are never queried.
    if (!(fields >> device >> path >> type) || kNoDiskFileSystems.contains(type)) continue;
    const std::string mount_point = UnescapeMountPath(path);
    struct statvfs figures {};
    if (::statvfs(mount_point.c_str(), &figures) != 0 || figures.f_blocks == 0) continue;
    // Comes after the checks above, so a mount that failed them takes none of the kMaxDisks
    // places. For a repeated file system the first mount point listed is the one shown.
    if (!seen.insert(figures.f_fsid).second) continue;
    if (!out.empty()) out.append(", ");
    // Block counts are in units of f_frsize; f_bsize serves only when that is 0. The free figure
    // uses f_bavail, the blocks open to unprivileged users.
    const uint64_t unit = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
    out.append(mount_point)
        .append(" ")
        .append(diagnostics::FormatSize(static_cast<uint64_t>(figures.f_bavail) * unit))
        .append("/")
        .append(diagnostics::FormatSize(static_cast<uint64_t>(figures.f_blocks) * unit));
  }
  return out;
}

TCpuSampler::TCpuSampler() : fBase(Take()) {}

TCpuSampler::TSample TCpuSampler::Take() {
  TSample sample;
  sample.fAt = std::chrono::steady_clock::now();
  const std::vector<std::string> fields = ProcessStatFields();
  sample.fProcess = ProcessStatField(fields, 14) + ProcessStatField(fields, 15);  // utime + stime
  // "cpu  user nice system idle iowait irq softirq steal ..."
  std::istringstream all(ReadSmallFile("/proc/stat"));
  std::string label;
  all >> label;
  uint64_t value = 0;
  // Stops after eight columns, since the guest times that follow are already contained in user and
  // nice and would count twice.
  for (int column = 0; column < 8 && all >> value; ++column) {
    sample.fTotal += value;
    // Columns count from 0: idle is 3 and iowait is 4, so waiting for a disk counts as idle.
    if (column == 3 || column == 4) sample.fIdle += value;
  }
  return sample;
}

std::string TCpuSampler::Text() {
  // The files are read before the lock is taken, so slow reads do not hold up other callers.
  // Another thread may therefore store a newer base first; the window is then not full, and the
  // differences below stop at 0.
  const TSample now = Take();
  base::TMutexLock lock(fMutex);
  const bool window_full = now.fAt - fBase.fAt >= kWindow;
  // The very first call computes a figure even if the window is still open. Later calls within the
  // window get the stored text back.
  if (fText.empty() || window_full) {
    const double total = now.fTotal > fBase.fTotal ? static_cast<double>(now.fTotal - fBase.fTotal) : 0;
    const double process = now.fProcess > fBase.fProcess ? static_cast<double>(now.fProcess - fBase.fProcess) : 0;
    const double idle = now.fIdle > fBase.fIdle ? static_cast<double>(now.fIdle - fBase.fIdle) : 0;
    // With 2000 ticks in total, 25 by this process and 1198 idle, the shares are 1.25% and 40.10%.
    // A total of 0 gives 0 instead of dividing by zero.
    const double process_share = total > 0 ? 100 * process / total : 0;
    const double system_share = total > 0 && idle <= total ? 100 * (total - idle) / total : 0;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    fText = "process " + Percent(process_share) + ", system " + Percent(system_share) + " of " +
            std::to_string(processors > 0 ? processors : 1) + " processors";
    // The base moves only after a full window, so an early first figure does not shorten the next
    // comparison.
    if (window_full) fBase = now;
  }
  return fText;
}

}  // namespace services
