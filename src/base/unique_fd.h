// TUniqueFd: the one owner of a file descriptor. It closes the descriptor
// when it goes away or takes another, quietly (a destructor has nobody to
// tell); Close() closes now and reports a failed close, for the owners
// whose close can lose data (a file just written). -1 means none.
//
// Move-only. Thread-compatible: one owner, one thread at a time; Fd() may
// be read by others while the owner keeps it open.
#ifndef VELMARIN_BASE_UNIQUE_FD_H_
#define VELMARIN_BASE_UNIQUE_FD_H_

#include <string_view>
#include <utility>

#include "base/status.h"

namespace base {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  // Takes `fd` over (-1: none).
  explicit TUniqueFd(int fd) : fFd(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : fFd(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Fd() const { return fFd; }
  bool IsOpen() const { return fFd >= 0; }
  // Closes the descriptor held, quietly, and takes `fd` (-1: none).
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it; the caller owns it.
  [[nodiscard]] int Release() { return std::exchange(fFd, -1); }
  // Closes now; a failed close is "close <what>: <system error>". Nothing
  // held: Ok.
  [[nodiscard]] TStatus Close(std::string_view what);

 private:
  int fFd = -1;
};

}  // namespace base

#endif  // VELMARIN_BASE_UNIQUE_FD_H_
