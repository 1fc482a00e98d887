#include "host/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace host {

base::TStatus TFolderLock::Acquire(const std::string& folder) {
  // Worded as the assembly words it, which would otherwise say it next.
  struct stat info {};
  if ((::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) || ::stat(folder.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return base::TStatus::IoError("Impossible to create folder " + folder + "/");
  }
  const std::string path = folder + "/" + kLockFileName;
  // The lock is held on a read-only descriptor: a writable one left open
  // would keep the folder's file system from being remounted read-only.
  base::TUniqueFd lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  const int fd = lock.Fd();
  if (fd < 0) return base::TStatus::FromErrno("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    std::string holder;
    if (error == EWOULDBLOCK) {
      char text[32];
      const ssize_t size = ::pread(fd, text, sizeof(text) - 1, 0);
      for (ssize_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i) holder.push_back(text[i]);
    }
    if (error != EWOULDBLOCK) return base::TStatus::FromErrno("flock", path, error);
    return base::TStatus::IoError("the data folder " + folder + " is in use by another instance (PID " +
                                  (holder.empty() ? std::string("unknown") : holder) + ")");
  }
  // The lock is ours: the file now names this process.
  const std::string pid = std::to_string(::getpid()) + "\n";
  base::TUniqueFd writer(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  const bool written =
      writer.IsOpen() && ::write(writer.Fd(), pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  const int error = errno;
  writer.Reset();
  if (!written) return base::TStatus::FromErrno("write", path, error);
  fFd = std::move(lock);
  return base::TStatus::Ok();
}

}  // namespace host
