// The durable-write reference for bench/journal_bench.sh, on the disk of
// FOLDER: the latency of one fdatasync after a 120-byte append (what one
// journaled write costs at least), then SQLite in WAL mode with
// synchronous=FULL inserting one row per transaction from 1, 16 and 128
// threads (a connection each) for SECONDS each: rows/s and the p99 latency
// of an insert. Figures only.
//
//   sqlite_reference FOLDER [SECONDS]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Sorts the caller's vector in place, so the order of the samples is lost and a second call finds
// them sorted already. With 300 samples, 0.5 picks index 150 and 0.99 index 297; no samples give
// 0.
double Percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

void FdatasyncLatency(const std::string& folder) {
  const std::string path = folder + "/fdatasync-probe";
  // Appending makes the file longer with every write, so each fdatasync must also make the new
  // size durable, as it would for a growing journal.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (fd < 0) return std::perror("open");
  const std::string record(120, 'r');
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) break;
    // The clock starts after the write, so a sample holds the sync alone. A failed write or sync
    // ends the loop, and the figures then rest on the samples taken so far, whose number is
    // printed.
    const auto start = TClock::now();
    if (::fdatasync(fd) != 0) break;
    ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  const double p50 = Percentile(ms, 0.5);
  const double p99 = Percentile(ms, 0.99);
  std::printf("fdatasync after a 120-byte append: p50 %.3f ms, p99 %.3f ms (%d samples)\n", p50, p99,
              static_cast<int>(ms.size()));
}

sqlite3* OpenDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite3_open: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  // SQLite admits one writer at a time, even in WAL mode. The timeout makes a connection wait up
  // to 30 s for its turn instead of failing at once as busy.
  sqlite3_busy_timeout(db, 30000);
  // The synchronous setting belongs to a connection, not to the database file, so every connection
  // has to run this.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  return db;
}

void SqliteRun(const std::string& folder, int clients, double seconds) {
  const std::string path = folder + "/reference.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
  // Stays open until the threads are joined. SQLite checkpoints the WAL when the last connection
  // closes, and this keeps that work out of the measured time.
  sqlite3* setup = OpenDatabase(path);
  sqlite3_exec(setup, "CREATE TABLE QXV(ID INTEGER PRIMARY KEY, Ident TEXT, Kind INTEGER)", nullptr, nullptr,
               nullptr);
  std::atomic<bool> stop{false};
  // One vector per thread, all created before the threads start, so each thread appends to its own
  // without a lock. They are merged only after the joins.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  const auto started = TClock::now();
  for (int client = 0; client < clients; ++client) {
    // The client number is captured by value because the loop changes it while threads run; the
    // rest is shared by reference and outlives the joins.
    threads.emplace_back([&, client] {
      sqlite3* db = OpenDatabase(path);
      sqlite3_stmt* insert = nullptr;
      // No BEGIN is issued, so each step commits as a transaction of its own.
      sqlite3_prepare_v2(db, "INSERT INTO QXV(Ident, Kind) VALUES('bench', 1)", -1, &insert, nullptr);
      while (!stop.load(std::memory_order_relaxed)) {
        const auto start = TClock::now();
        const int result = sqlite3_step(insert);
        // The statement must be reset before it can run again, also after a failure. The result
        // was saved first, and failed inserts are counted but give no latency sample.
        sqlite3_reset(insert);
        if (result != SQLITE_DONE) {
          failures.fetch_add(1);
          continue;
        }
        latencies[static_cast<size_t>(client)].push_back(
            std::chrono::duration<double, std::milli>(TClock::now() - start).count());
      }
      sqlite3_finalize(insert);
      sqlite3_close(db);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  // Taken after the joins, because threads finish the insert they are in after the stop flag is
  // set, and those rows count in the rate.
  const double elapsed = std::chrono::duration<double>(TClock::now() - started).count();
  std::vector<double> all;
  for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
  const double rate = static_cast<double>(all.size()) / elapsed;
  std::printf("sqlite WAL synchronous=FULL, %3d clients: %8.0f rows/s, p99 %8.2f ms, %ld failed\n", clients, rate,
              Percentile(all, 0.99), failures.load());
  sqlite3_close(setup);
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  FdatasyncLatency(folder);
  for (int clients : {1, 16, 128}) SqliteRun(folder, clients, seconds);
  return 0;
}
