#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace base {
namespace {

ssize_t SystemWrite(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int SystemFsync(int fd) { return ::fsync(fd); }
int SystemRename(const char* from, const char* to) { return ::rename(from, to); }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes temporary names unique within the process; the pid makes them
// unique across processes sharing the folder.
std::atomic<unsigned> gTempCounter{0};

}  // namespace

const TFileOps& SystemFileOps() {
  static const TFileOps ops{SystemWrite, SystemFsync, SystemRename};
  return ops;
}

TAtomicFileWriter::TAtomicFileWriter(std::string target, const TFileOps& ops)
    : fTarget(std::move(target)), fOps(ops) {}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (!fCommitted) Discard();
}

void TAtomicFileWriter::Discard() {
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
  if (!fTempPath.empty()) {
    ::unlink(fTempPath.c_str());
    fTempPath.clear();
  }
}

TStatus TAtomicFileWriter::Open() {
  fTempPath = fTarget + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter++);
  fFd = ::open(fTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fFd < 0) {
    int error = errno;
    fTempPath.clear();
    return TStatus::FromErrno("create", fTarget, error);
  }
  fBuffer.reserve(kBufferSize);
  return TStatus::Ok();
}

TStatus TAtomicFileWriter::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = fOps.fWrite(fFd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return TStatus::FromErrno("write", fTarget, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return TStatus::Ok();
}

TStatus TAtomicFileWriter::Append(std::string_view bytes) {
  if (fFd < 0) return TStatus::IoError("write " + fTarget + ": not open");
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
  if (fFd < 0) return TStatus::IoError("write " + fTarget + ": not open");
  TStatus status = WriteAll(fBuffer);
  fBuffer.clear();
  if (!status.IsOk()) return status;
  if (fOps.fFsync(fFd) != 0) return TStatus::FromErrno("fsync", fTarget, errno);
  int fd = fFd;
  fFd = -1;
  if (::close(fd) != 0) return TStatus::FromErrno("close", fTarget, errno);
  if (fOps.fRename(fTempPath.c_str(), fTarget.c_str()) != 0) return TStatus::FromErrno("rename", fTarget, errno);
  fCommitted = true;
  // The rename is durable only once the folder entry is on disk.
  int dir = ::open(FolderOf(fTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return TStatus::Ok();
}

TStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes, const TFileOps& ops) {
  TAtomicFileWriter writer(path, ops);
  TStatus status = writer.Open();
  if (status.IsOk()) status = writer.Append(bytes);
  if (status.IsOk()) status = writer.Commit();
  return status;
}

}  // namespace base
