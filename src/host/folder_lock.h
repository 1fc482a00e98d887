// TFolderLock: one service at a time on a data folder. Two instances on
// the same folder would both write data.json and the journal, each
// overwriting the other's changes. The lock is an exclusive flock on the
// file "velmarin.lock" inside the folder, which holds the holder's PID; the
// kernel releases it when the holder ends, however it ends, so a crash
// leaves no stale lock behind.
//
// Only service mode takes it; -INSTALL, -HELP and the other switches do not.
#ifndef VELMARIN_HOST_FOLDER_LOCK_H_
#define VELMARIN_HOST_FOLDER_LOCK_H_

#include <string>

#include "base/status.h"
#include "base/unique_fd.h"

namespace host {

inline constexpr const char* kLockFileName = "velmarin.lock";

class TFolderLock {
 public:
  TFolderLock() = default;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // Creates `folder` (no trailing '/') when missing and locks it. When
  // another process holds
  // it, the message names the folder and that process:
  //   the data folder /srv/velmarin/data is in use by another instance (PID 4242)
  base::TStatus Acquire(const std::string& folder);
  bool Held() const { return fFd.IsOpen(); }

 private:
  base::TUniqueFd fFd;  // closing it releases the lock
};

}  // namespace host

#endif  // VELMARIN_HOST_FOLDER_LOCK_H_
