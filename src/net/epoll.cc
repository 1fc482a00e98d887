/*
 * Wraps the epoll and eventfd system calls of an event loop and turns their errors into a TStatus.
 * Open comes first, because the other calls use the descriptor it stores. Once a TEventFd's
 * descriptor is registered for reading, Signal ends a Wait in another thread, and Drain makes it
 * quiet again.
 */
#include "net/epoll.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace net {

base::TStatus TEpoll::Open() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return base::TStatus::FromErrno("epoll_create1", "event loop", errno);
  fEpoll = TSocket(fd);
  return base::TStatus::Ok();
}

base::TStatus TEpoll::Add(int fd, uint32_t events, uint64_t data) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = data;
  if (::epoll_ctl(fEpoll.Fd(), EPOLL_CTL_ADD, fd, &event) != 0) {
    return base::TStatus::FromErrno("epoll_ctl(ADD)", "event loop", errno);
  }
  return base::TStatus::Ok();
}

base::TStatus TEpoll::Modify(int fd, uint32_t events, uint64_t data) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = data;
  if (::epoll_ctl(fEpoll.Fd(), EPOLL_CTL_MOD, fd, &event) != 0) {
    return base::TStatus::FromErrno("epoll_ctl(MOD)", "event loop", errno);
  }
  return base::TStatus::Ok();
}

base::TStatus TEpoll::Remove(int fd) {
  if (::epoll_ctl(fEpoll.Fd(), EPOLL_CTL_DEL, fd, nullptr) != 0) {
    return base::TStatus::FromErrno("epoll_ctl(DEL)", "event loop", errno);
  }
  return base::TStatus::Ok();
}

base::TStatus TEpoll::Wait(epoll_event* events, int max_events, int timeout_ms, int& count) {
  count = ::epoll_wait(fEpoll.Fd(), events, max_events, timeout_ms);
  if (count >= 0) return base::TStatus::Ok();
  // Saved at once, before another call can overwrite errno.
  const int error = errno;
  // epoll_wait returned -1; with 0 a caller's loop over the events runs no turn.
  count = 0;
  if (error == EINTR) return base::TStatus::Ok();
  return base::TStatus::SystemError(error);
}

base::TStatus TEventFd::Open() {
  // Non-blocking, so that a Drain with nothing signalled returns at once instead of stalling its
  // thread.
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return base::TStatus::FromErrno("eventfd", "event loop", errno);
  fFd = TSocket(fd);
  return base::TStatus::Ok();
}

void TEventFd::Signal() {
  const uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the waiter wakes anyway.
  (void)!::write(fFd.Fd(), &one, sizeof(one));
}

// One read takes the whole counter and resets it to zero, so three Signals need a single Drain.
void TEventFd::Drain() {
  uint64_t value = 0;
  (void)!::read(fFd.Fd(), &value, sizeof(value));
}

}  // namespace net
