/*
 * Gives up ownership before closing, so the destructor does not close the descriptor again.
 */
#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace base {

void TUniqueFd::Reset(int fd) {
  const int old = std::exchange(fFd, fd);
  // Resetting to the descriptor already held leaves it open.
  if (old >= 0 && old != fd) (void)::close(old);
}

TStatus TUniqueFd::Close(std::string_view what) {
  const int fd = Release();
  if (fd >= 0 && ::close(fd) != 0) return TStatus::FromErrno("close", what, errno);
  return TStatus::Ok();
}

}  // namespace base
