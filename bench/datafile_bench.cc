// Data file figures: writes a data file of N QXV rows (1,000,000 by
// default) as the service would, starts a server on it (load), changes one
// row and writes the file once (Flush), then prints the load and save
// times, their rates, the process's peak resident memory and the file size.
//
//   datafile_bench [--rows N] [--dir FOLDER] [--keep]
//
// The file is generated in a streaming way so that generating it does not
// raise the peak memory measured for loading. Prints figures, asserts
// nothing.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/time_log.h"
#include "json/writer.h"
#include "model/data_model.h"
#include "store/data_file.h"
#include "server/memory_rest_server.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) { return std::chrono::duration<double>(TClock::now() - since).count(); }

// CPU time of the process: on a shared machine it shows the cost of a step
// when other programs stretch the wall-clock figure.
double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// VmHWM of /proc/self/status, in bytes.
uint64_t PeakResidentBytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib * 1024;
}

uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The data file of the service with `rows` QXV rows: varied identifiers,
// references and now and then a MetaData object, as clients post them.
bool Generate(const std::string& path, long rows) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const base::TTimeLog stamp = base::TimeLogNowUtc();
  const std::string t = std::to_string(stamp);
  std::string chunk = "[{\"AuthGroup\":[]\n},{\"User\":[]\n},{\"QXVKind\":[\r\n{\"RowID\":1,\"Modified\":" + t +
                      ",\"Created\":" + t + ",\"MetaData\":null,\"Name\":\"PostIt\"},\r\n{\"RowID\":2,\"Modified\":" + t +
                      ",\"Created\":" + t + ",\"MetaData\":null,\"Name\":\"Todo\"}]\n},{\"QXV\":[";
  for (long id = 1; id <= rows; ++id) {
    chunk += "\r\n{\"RowID\":";
    json::AppendInteger(chunk, id);
    chunk += ",\"Modified\":";
    json::AppendInteger(chunk, stamp + id % 60);
    chunk += ",\"Created\":";
    json::AppendInteger(chunk, stamp);
    if (id % 10 == 0) {
      chunk += ",\"MetaData\":{\"tag\":\"t";
      json::AppendInteger(chunk, id % 97);
      chunk += "\",\"n\":";
      json::AppendInteger(chunk, id);
      chunk += "}";
    } else {
      chunk += ",\"MetaData\":null";
    }
    chunk += ",\"Ident\":\"QXV item ";
    json::AppendInteger(chunk, id);
    chunk += "\",\"Kind\":";
    json::AppendInteger(chunk, 1 + id % 2);
    chunk += ",\"Parent\":";
    json::AppendInteger(chunk, id / 2);
    chunk += "}";
    if (id < rows) chunk += ",";
    if (chunk.size() > (1 << 20)) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return std::fclose(out), false;
      chunk.clear();
    }
  }
  chunk += "]\n},{\"QXVServer\":[]\n}]";
  bool ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
  return std::fclose(out) == 0 && ok;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  std::string dir;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      rows = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--rows N] [--dir FOLDER] [--keep]\n", argv[0]);
      return 2;
    }
  }
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmarin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = pattern;
  }
  const std::string path = dir + "/data.json";

  auto started = TClock::now();
  if (!Generate(path, rows)) {
    std::perror(path.c_str());
    return 1;
  }
  const uint64_t size = FileSize(path);
  std::printf("rows                %ld QXV rows\n", rows);
  std::printf("file size           %llu bytes (%.1f MB)\n", static_cast<unsigned long long>(size), Megabytes(size));
  std::printf("generate            %.3f s\n", Seconds(started));
  const uint64_t peak_before = PeakResidentBytes();

  {
    // Reading alone, to tell file input from parsing in the load figure.
    started = TClock::now();
    store::TDataFileText text;
    if (!text.Open(path).IsOk()) return 1;
    std::printf("read file           %.3f s\n", Seconds(started));
  }

  started = TClock::now();
  double cpu = CpuSeconds();
  auto server = std::make_unique<server::TMemoryRestServer>("TORMServer", model::DataModel("root"), path);
  const double load = Seconds(started);
  const double load_cpu = CpuSeconds() - cpu;
  const uint64_t peak_load = PeakResidentBytes();
  std::printf("load                %.3f s (%.3f s per 100 MB; CPU %.3f s), %zu rows in QXV\n", load,
              load * 100.0 / Megabytes(size), load_cpu, server->StorageByName("QXV")->Count());

  server->StorageByName("QXV")->EngineUpdate(1, R"({"Ident":"changed"})");
  started = TClock::now();
  cpu = CpuSeconds();
  server->UpdateToFile();
  const double save = Seconds(started);
  const double save_cpu = CpuSeconds() - cpu;
  const uint64_t written = FileSize(path);
  std::printf("flush               %.3f s (%.3f s per 100 MB; CPU %.3f s), %llu bytes written\n", save,
              save * 100.0 / Megabytes(written), save_cpu, static_cast<unsigned long long>(written));

  const uint64_t peak = PeakResidentBytes();
  std::printf("peak resident       %.1f MB before loading, %.1f MB after loading, %.1f MB after flush\n",
              Megabytes(peak_before), Megabytes(peak_load), Megabytes(peak));
  std::printf("peak / file size    %.2f\n", static_cast<double>(peak) / static_cast<double>(size));

  server.reset();  // writes again: the table stays modified
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
