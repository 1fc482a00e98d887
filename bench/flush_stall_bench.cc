// Writes while the data file is written: N clients post rows to
// /root/QXV of a running server as fast as it answers, while one more
// client sends PUT /root/Flush every few seconds; a sampler reads the
// server's resident memory every 5 ms. Prints the write latencies of the
// writes that overlapped a Flush and of the others (median, p99, p99.9,
// max), the throughput, each Flush's time, and the resident memory before
// the first Flush and at its highest during them. Figures only.
//
//   flush_stall_bench --port P --pid PID [--clients 16] [--seconds 20]
//                     [--flush-every 2]
//
// Driven by bench/flush_stall_bench.sh, which starts the servers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "table_bench_client.h"

namespace {

using TClock = std::chrono::steady_clock;

// One POST as its writer saw it. A failed one is recorded too, and fStart + fSeconds gives the end
// time that the overlap test in main needs.
struct TWrite {
  double fStart;    // seconds since the run began
  double fSeconds;  // latency
};

// One Flush request, from just before it is sent until its reply is in. The times use the same
// origin as TWrite, so the two can be compared directly.
struct TInterval {
  double fStart;
  double fEnd;
  int fStatus;
};

// Returns 0 when the status file cannot be opened or has no VmRSS line, for instance once the
// process has ended. strtoull skips the blanks after the label and stops at the unit.
uint64_t ResidentKiB(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* status = std::fopen(path, "r");
  if (status == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

// The values must be in ascending order. The index is fraction * size cut to a whole number and
// capped at the last element: of 200 values 0.5 picks index 100, and of 10 values 0.999 gives
// 9.99, so index 9, the largest.
double Percentile(std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
  return sorted[at];
}

// Takes its own copy, so sorting leaves the caller's vector as it was. Values come in as seconds
// and are printed as milliseconds.
void PrintLatencies(const char* label, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%-22s %8zu writes  p50 %7.2f ms  p99 %7.2f ms  p99.9 %7.2f ms  max %7.2f ms\n", label, values.size(),
              Percentile(values, 0.5) * 1e3, Percentile(values, 0.99) * 1e3, Percentile(values, 0.999) * 1e3,
              values.empty() ? 0.0 : values.back() * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int pid = 0;
  int clients = 16;
  double seconds = 20;
  double flush_every = 2;
  // Options are read as name and value pairs; an unknown name is passed over together with its
  // value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--port") {
      port = std::atoi(value);
    } else if (arg == "--pid") {
      pid = std::atoi(value);
    } else if (arg == "--clients") {
      clients = std::atoi(value);
    } else if (arg == "--seconds") {
      seconds = std::atof(value);
    } else if (arg == "--flush-every") {
      flush_every = std::atof(value);
    }
  }
  // atoi gives 0 for text without a number, so an unreadable port or pid ends here just like a
  // missing one.
  if (port == 0 || pid == 0) {
    std::fprintf(stderr, "usage: %s --port P --pid PID [--clients N] [--seconds S] [--flush-every S]\n", argv[0]);
    return 2;
  }

  // The one time origin for writers, flusher and sampler. Sorting writes and memory samples by
  // Flush works only because all of them use it.
  const TClock::time_point begin = TClock::now();
  auto now = [begin] { return std::chrono::duration<double>(TClock::now() - begin).count(); };
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> failures{0};
  // Sized in full before a thread starts: each writer fills only its own element, so no lock is
  // needed and the outer vector never moves.
  std::vector<std::vector<TWrite>> writes(static_cast<size_t>(clients));
  std::vector<TInterval> flushes;
  std::vector<std::pair<double, uint64_t>> resident;
  const uint64_t resident_before = ResidentKiB(pid);

  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // c is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because main joins the threads before those variables go away.
    threads.emplace_back([&, c] {
      bench::TBenchClient client(static_cast<uint16_t>(port));
      std::vector<TWrite>& mine = writes[static_cast<size_t>(c)];
      // Room for 1,048,576 writes up front, so that a growing vector does not hold up a writer
      // between two posts.
      mine.reserve(1 << 20);
      const std::string body = "{\"Ident\":\"bench " + std::to_string(c) + "\",\"Kind\":1}";
      // The next post starts only after the last reply, so a stalled server also lowers the number
      // of writes. The flag is read between requests, so a post under way is finished and counted.
      while (!stop.load(std::memory_order_relaxed)) {
        const double started = now();
        const int status = client.Exchange("POST", "/root/QXV", body);
        const double took = now() - started;
        if (status / 100 != 2) failures.fetch_add(1, std::memory_order_relaxed);
        mine.push_back({started, took});
      }
    });
  }
  std::thread flusher([&] {
    bench::TBenchClient client(static_cast<uint16_t>(port));
    // The first Flush waits a full interval, which leaves some undisturbed writes to compare with.
    double next = flush_every;
    while (!stop.load(std::memory_order_relaxed)) {
      const double at = now();
      if (at < next) {
        // Sleeps 10 ms at most, so a long interval does not delay the end of the run.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.01, next - at)));
        continue;
      }
      const int status = client.Exchange("PUT", "/root/Flush");
      flushes.push_back({at, now(), status});
      // Counts from the planned time, not from the end of the Flush. With an interval of 2 s, a
      // Flush that runs from 2 s to 5 s is followed at once by the one due at 4 s.
      next += flush_every;
    }
  });
  std::thread sampler([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      resident.emplace_back(now(), ResidentKiB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  // The joins also hand over the results: after them main reads the vectors without a lock.
  for (std::thread& thread : threads) thread.join();
  flusher.join();
  sampler.join();
  // Taken after the joins, because the total includes the requests that were still finishing when
  // the flag was set.
  const double elapsed = now();

  std::vector<double> during;
  std::vector<double> outside;
  size_t total = 0;
  for (const std::vector<TWrite>& mine : writes) {
    total += mine.size();
    for (const TWrite& write : mine) {
      const double end = write.fStart + write.fSeconds;
      bool overlaps = false;
      // Touching ends do not count. For a Flush from 2.0 to 2.5 s, a write from 1.9 to 2.1 s
      // overlaps, and one that starts at 2.5 s does not.
      for (const TInterval& flush : flushes) overlaps = overlaps || (write.fStart < flush.fEnd && end > flush.fStart);
      (overlaps ? during : outside).push_back(write.fSeconds);
    }
  }
  std::vector<double> flush_times;
  int flush_failures = 0;
  for (const TInterval& flush : flushes) {
    flush_times.push_back(flush.fEnd - flush.fStart);
    if (flush.fStatus != 200) ++flush_failures;
  }
  // Per Flush: the highest sample during it over the last one before it
  // (the tables grow as the writers add rows).
  uint64_t resident_peak = 0;
  double worst_ratio = 0;
  for (const TInterval& flush : flushes) {
    uint64_t base = 0;
    uint64_t peak = 0;
    for (const auto& [at, kib] : resident) {
      // Samples are in time order, so base ends as the last one before the Flush. A Flush too
      // short to catch a sample leaves peak at 0 and raises neither maximum.
      if (at < flush.fStart) base = kib;
      if (at >= flush.fStart && at <= flush.fEnd) peak = std::max(peak, kib);
    }
    resident_peak = std::max(resident_peak, peak);
    // A base of 0 means there was no usable sample, and dividing by it must be avoided. A base of
    // 200,000 KiB and a peak of 300,000 KiB give 1.5.
    if (base > 0) worst_ratio = std::max(worst_ratio, static_cast<double>(peak) / static_cast<double>(base));
  }
  // Sorted so that front and back are the minimum and maximum printed below.
  std::sort(flush_times.begin(), flush_times.end());
  double flush_sum = 0;
  for (double t : flush_times) flush_sum += t;

  std::printf("clients %d, %.1f s, a Flush every %.1f s\n", clients, elapsed, flush_every);
  std::printf("throughput             %.0f writes/s (%zu writes, %llu not 2xx)\n", static_cast<double>(total) / elapsed,
              total, static_cast<unsigned long long>(failures.load()));
  PrintLatencies("writes during Flushes", during);
  PrintLatencies("writes between", outside);
  std::vector<double> all = during;
  all.insert(all.end(), outside.begin(), outside.end());
  PrintLatencies("all writes", all);
  std::printf("Flushes                %zu (%d not 200)  mean %.3f s  min %.3f s  max %.3f s\n", flush_times.size(),
              flush_failures, flush_times.empty() ? 0.0 : flush_sum / static_cast<double>(flush_times.size()),
              flush_times.empty() ? 0.0 : flush_times.front(), flush_times.empty() ? 0.0 : flush_times.back());
  std::printf("resident               %.1f MB before the first Flush, %.1f MB at most during Flushes; "
              "highest during a Flush / just before it: %.2fx\n",
              static_cast<double>(resident_before) / 1024, static_cast<double>(resident_peak) / 1024, worst_ratio);
  // SLOW_MS=N: every write slower than N ms and every Flush, by start time.
  if (const char* slow = std::getenv("SLOW_MS")) {
    // The limit is given in milliseconds and compared in seconds: 50 becomes 0.05. Text without a
    // number gives 0, which lists practically every write.
    const double limit = std::atof(slow) / 1e3;
    for (const TInterval& flush : flushes) std::printf("  flush %8.3f .. %8.3f s\n", flush.fStart, flush.fEnd);
    for (const std::vector<TWrite>& mine : writes) {
      for (const TWrite& write : mine) {
        if (write.fSeconds > limit) std::printf("  slow write at %8.3f s: %.1f ms\n", write.fStart, write.fSeconds * 1e3);
      }
    }
  }
  return 0;
}
