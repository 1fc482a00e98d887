#include "diagnostics/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace diagnostics {

namespace {

constexpr std::string_view kExtension = ".log";
// Pieces one writev takes at most (Linux's limit).
constexpr size_t kMaxPiecesPerWrite = 1024;

// Two digits with a leading zero, so 7 gives "07" and names sort by time.
void AppendTwo(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string LogFileName(std::string_view folder, std::string_view executable_name, const tm& local) {
  std::string name(folder);
  name.append(executable_name).append(" ");
  name += std::to_string(local.tm_year + 1900);
  AppendTwo(name, local.tm_mon + 1);
  AppendTwo(name, local.tm_mday);
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    name += ' ';
    AppendTwo(name, local.tm_hour);
    AppendTwo(name, local.tm_min);
    AppendTwo(name, local.tm_sec);
  }
  return name.append(kExtension);
}

TLogFile::~TLogFile() { Close(); }

bool TLogFile::TryCreate(const std::string& name) {
  for (int attempt = 0; attempt < fOptions.fAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(fOptions.fAttemptDelay);
    // A file of an earlier run with the same name is replaced, never
    // continued.
    unlink(name.c_str());
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640);
    if (fd >= 0) {
      fFd.Reset(fd);
      fName = name;
      fSize = 0;
      return true;
    }
  }
  return false;
}

bool TLogFile::Open(const std::string& name) {
  Close();
  // The hyphens go between stem and extension: "a.log" is tried first, then "a-.log" and
  // "a--.log".
  const size_t stem = name.size() >= kExtension.size() ? name.size() - kExtension.size() : 0;
  for (size_t hyphens = 0; hyphens <= 2; ++hyphens) {
    std::string candidate;
    candidate.append(name, 0, stem).append(hyphens, '-').append(name, stem, std::string::npos);
    if (TryCreate(candidate)) return true;
  }
  return false;
}

void TLogFile::Append(std::string_view bytes, uint64_t lines) { Append(&bytes, 1, lines); }

void TLogFile::Append(const std::string_view* pieces, size_t count, uint64_t lines) {
  if (!fFd.IsOpen()) {
    fDropped += lines;
    return;
  }
  // A short write goes on from where the kernel stopped, so the file gets
  // the bytes of every piece in order, or loses the rest.
  std::vector<iovec> rest;
  rest.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!pieces[i].empty()) rest.push_back({const_cast<char*>(pieces[i].data()), pieces[i].size()});
  }
  size_t first = 0;
  while (first < rest.size()) {
    const int chunk = static_cast<int>(std::min<size_t>(rest.size() - first, kMaxPiecesPerWrite));
    const ssize_t written = writev(fFd.Fd(), rest.data() + first, chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // What did not reach the file is lost; count its lines (a line cut
      // in the middle counts as lost too).
      uint64_t lost = 0;
      for (size_t i = first; i < rest.size(); ++i) {
        const char* bytes = static_cast<const char*>(rest[i].iov_base);
        lost += static_cast<uint64_t>(std::count(bytes, bytes + rest[i].iov_len, '\n'));
      }
      fDropped += lost == 0 ? 1 : lost;
      return;
    }
    fSize += static_cast<uint64_t>(written);
    for (size_t done = static_cast<size_t>(written); done > 0;) {
      const size_t taken = std::min(done, rest[first].iov_len);
      rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + taken;
      rest[first].iov_len -= taken;
      done -= taken;
      if (rest[first].iov_len == 0) ++first;
    }
  }
}

bool TLogFile::Rotate() {
  if (!fFd.IsOpen()) return false;
  const std::string name = fName;
  const auto sibling = [&name](uint64_t number) { return name + "." + std::to_string(number); };
  unlink(sibling(fOptions.fKeep).c_str());
  for (uint64_t number = fOptions.fKeep; number > 1; --number) {
    rename(sibling(number - 1).c_str(), sibling(number).c_str());
  }
  if (rename(name.c_str(), sibling(1).c_str()) != 0) return false;
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    // Keep writing to the renamed file rather than losing lines.
    rename(sibling(1).c_str(), name.c_str());
    return false;
  }
  // No fsync of the full file here: the thread that rotates is serving a
  // request, and syncing 100 MiB would hold it (and every line queued
  // behind it) for a tenth of a second or more at each rotation. The
  // kernel writes the closed file back as it writes any other.
  fFd.Reset(fd);
  fSize = 0;
  return true;
}

void TLogFile::Close() {
  if (!fFd.IsOpen()) return;
  fsync(fFd.Fd());
  fFd.Reset();
}

}  // namespace diagnostics
