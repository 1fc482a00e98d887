#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/text.h"

namespace base {
namespace {

ssize_t SystemWrite(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int SystemFsync(int fd) { return ::fsync(fd); }
int SystemRename(const char* from, const char* to) { return ::rename(from, to); }

constexpr std::string_view kTempInfix = ".tmp-";

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a" needs its own case: the general cut would give an empty path instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.tmp-<pid>-<n>" with decimal pid and n.
bool IsTempName(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() + kTempInfix.size() || !entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kTempInfix)) return false;
  entry.remove_prefix(kTempInfix.size());
  // For the name "data" the entry "data.tmp-12-3" is down to "12-3" here and splits into 12 and 3;
  // "data.tmp-old" has no dash left and is no match.
  size_t dash = entry.find('-');
  uint64_t number;
  return dash != std::string_view::npos && ParseDecimal(entry.substr(0, dash), number) &&
         ParseDecimal(entry.substr(dash + 1), number);
}

// Copies the bytes of `from` into the new file `to` (which must not exist).
TStatus CopyBytes(const std::string& from, const std::string& to) {
  TUniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd() < 0) return TStatus::FromErrno("open", from, errno);
  TUniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.Fd() < 0) return TStatus::FromErrno("create", to, errno);
  std::vector<char> buffer(TAtomicFileWriter::kBufferSize);
  TStatus status;
  while (status.IsOk()) {
    ssize_t got = ::read(in.Fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) status = TStatus::FromErrno("read", from, errno);
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && status.IsOk();) {
      ssize_t written = ::write(out.Fd(), buffer.data() + done, static_cast<size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) status = TStatus::FromErrno("write", to, errno);
      if (written > 0) done += written;
    }
  }
  if (status.IsOk() && ::fsync(out.Fd()) != 0) status = TStatus::FromErrno("fsync", to, errno);
  if (!status.IsOk()) ::unlink(to.c_str());
  return status;
}

// Makes temporary names unique within the process; the pid makes them
// unique across processes sharing the folder.
std::atomic<unsigned> gTempCounter{0};

}  // namespace

const TFileOps& SystemFileOps() {
  static const TFileOps ops{SystemWrite, SystemFsync, SystemRename, SystemFsync};
  return ops;
}

TAtomicFileWriter::TAtomicFileWriter(std::string target, const TFileOps& ops) : fTarget(std::move(target)), fOps(ops) {}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (!fCommitted) Discard();
}

void TAtomicFileWriter::Discard() {
  fFd.Reset();
  if (!fTempPath.empty()) {
    ::unlink(fTempPath.c_str());
    fTempPath.clear();
  }
}

TStatus TAtomicFileWriter::Open() {
  fTempPath = fTarget + std::string(kTempInfix) + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter++);
  fFd.Reset(::open(fTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fFd.IsOpen()) {
    int error = errno;
    fTempPath.clear();
    return TStatus::FromErrno("create", fTarget, error);
  }
  // Marks the file as being written until it is closed (by us or by the
  // death of the process): RemoveStaleTempFiles leaves it alone meanwhile.
  // A fresh file of our own cannot be locked by anyone else.
  (void)::flock(fFd.Fd(), LOCK_EX | LOCK_NB);
  fBuffer.reserve(kBufferSize);
  return TStatus::Ok();
}

TStatus TAtomicFileWriter::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = fOps.fWrite(fFd.Fd(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return TStatus::FromErrno("write", fTarget, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    fWritten += static_cast<uint64_t>(written);
  }
  PaceWriteBack();
  return TStatus::Ok();
}

void TAtomicFileWriter::PaceWriteBack() {
  // A big file left to the final fsync goes to the disk in one burst, and
  // every other sync of the machine (the journal's, a write's reply waits
  // for) queues behind it for hundreds of milliseconds. Written back as it
  // is written, a few megabytes at a time, it shares the disk instead, and
  // the final fsync finds little left to do. Only hints and waits: the
  // fsync in Commit still decides durability, so a failure here is left
  // for it to report.
  if (fWritten - fWriteBackStarted < kWriteBackStep) return;
  (void)::sync_file_range(fFd.Fd(), static_cast<off_t>(fWriteBackStarted),
                          static_cast<off_t>(fWritten - fWriteBackStarted), SYNC_FILE_RANGE_WRITE);
  // The step before the one just started must be on its way to the disk
  // before more is written: at most two steps are in flight.
  if (fWriteBackStarted > fWriteBackDone) {
    (void)::sync_file_range(fFd.Fd(), static_cast<off_t>(fWriteBackDone),
                            static_cast<off_t>(fWriteBackStarted - fWriteBackDone),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    fWriteBackDone = fWriteBackStarted;
  }
  fWriteBackStarted = fWritten;
}

TStatus TAtomicFileWriter::Append(std::string_view bytes) {
  if (!fFd.IsOpen()) return TStatus::IoError("write " + fTarget + ": not open");
  if (fBuffer.size() + bytes.size() > kBufferSize) {
    TStatus status = WriteAll(fBuffer);
    fBuffer.clear();
    if (!status.IsOk()) return status;
    if (bytes.size() >= kBufferSize) return WriteAll(bytes);
  }
  fBuffer.append(bytes);
  return TStatus::Ok();
}

TStatus TAtomicFileWriter::Commit() {
  if (!fFd.IsOpen()) return TStatus::IoError("write " + fTarget + ": not open");
  TStatus status = WriteAll(fBuffer);
  fBuffer.clear();
  if (!status.IsOk()) return status;
  if (fOps.fFsync(fFd.Fd()) != 0) return TStatus::FromErrno("fsync", fTarget, errno);
  if (TStatus closed = fFd.Close(fTarget); !closed.IsOk()) return closed;
  // Held open across the rename, the file replaced keeps its blocks until
  // FreeReplaced gives them back a slice at a time: freeing a big file in
  // one go, inside the rename, holds up every other file system commit
  // (the journal's syncs) for as long.
  TUniqueFd replaced(::open(fTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fOps.fRename(fTempPath.c_str(), fTarget.c_str()) != 0) return TStatus::FromErrno("rename", fTarget, errno);
  fCommitted = true;
  FreeReplaced(replaced.Fd());
  // The rename is durable only once the folder entry is on disk.
  const std::string folder = FolderOf(fTarget);
  TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Fd() < 0) return TStatus::FromErrno("open folder of", fTarget, errno);
  if (fOps.fFsyncFolder(dir.Fd()) != 0) return TStatus::FromErrno("fsync folder of", fTarget, errno);
  return TStatus::Ok();
}

void TAtomicFileWriter::FreeReplaced(int fd) {
  if (fd < 0) return;
  struct stat info {};
  // Another name for it (a copy kept as a hard link) keeps it whole.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 0) return;
  constexpr off_t kSlice = 16 << 20;
  for (off_t size = info.st_size; size > kSlice;) {
    size -= kSlice;
    if (::ftruncate(fd, size) != 0) return;
  }
}

TStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes, const TFileOps& ops) {
  TAtomicFileWriter writer(path, ops);
  TStatus status = writer.Open();
  if (status.IsOk()) status = writer.Append(bytes);
  if (status.IsOk()) status = writer.Commit();
  return status;
}

TStatus RemoveStaleTempFiles(const std::string& target, std::vector<std::string>& removed) {
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return TStatus::FromErrno("list folder", folder, errno);
  TStatus status;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsTempName(entry->d_name, name)) continue;
    const std::string path = folder + "/" + entry->d_name;
    TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Fd() < 0) continue;  // gone meanwhile, or not a file of ours
    // A writer that is alive holds the lock.
    if (::flock(fd.Fd(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(path.c_str()) != 0) {
      if (status.IsOk()) status = TStatus::FromErrno("remove", path, errno);
      continue;
    }
    removed.push_back(path);
  }
  return status;
}

TStatus KeepFileCopy(const std::string& path, const std::string& copy, std::string& kept_as) {
  kept_as.clear();
  constexpr int kAttempts = 100;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::string name = attempt == 1 ? copy : copy + "-" + std::to_string(attempt);
    if (::link(path.c_str(), name.c_str()) == 0) {
      kept_as = name;
      return TStatus::Ok();
    }
    const int error = errno;
    if (error == ENOENT && ::access(path.c_str(), F_OK) != 0) return TStatus::Ok();  // nothing to keep
    if (error == EEXIST) continue;
    if (error != EPERM && error != EXDEV && error != ENOTSUP && error != EMLINK) {
      return TStatus::FromErrno("keep a copy of", path, error);
    }
    // No hard links here: copy the bytes.
    TStatus status = CopyBytes(path, name);
    if (status.IsOk()) {
      kept_as = name;
      return status;
    }
    if (status.SystemText() != std::strerror(EEXIST)) return status;
  }
  return TStatus::IoError("keep a copy of " + path + ": every name up to " + copy + "-" + std::to_string(kAttempts) +
                          " is taken");
}

}  // namespace base
