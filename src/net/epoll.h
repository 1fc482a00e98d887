// TEpoll: sole owner of one epoll instance, and TEventFd: a counter
// descriptor that wakes an epoll waiter from another thread.
//
// Thread-safety: Add/Modify/Remove and Wait may be called from any number
// of threads at once (the kernel serialises them); the objects themselves are owned by
// one event loop and must outlive every call.
#ifndef VELMARIN_NET_EPOLL_H_
#define VELMARIN_NET_EPOLL_H_

#include <sys/epoll.h>

#include <cstdint>

#include "base/status.h"
#include "net/socket.h"

namespace net {

class TEpoll {
 public:
  base::TStatus Open();
  // `events` are EPOLLIN, EPOLLOUT, EPOLLET ...; `data` comes back with
  // every event of `fd` (epoll_event::data.u64).
  base::TStatus Add(int fd, uint32_t events, uint64_t data);
  // Changes the events of a registered descriptor (re-arms a one-shot one).
  base::TStatus Modify(int fd, uint32_t events, uint64_t data);
  base::TStatus Remove(int fd);
  // Waits at most `timeout_ms` (-1: no limit). `count` receives the number
  // of events, 0 on time-out, interruption by a signal or failure. A
  // failure carries epoll_wait's errno and no message
  // (TStatus::SystemError): the loop waits on every turn.
  base::TStatus Wait(epoll_event* events, int max_events, int timeout_ms, int& count);

 private:
  TSocket fEpoll;  // an epoll descriptor closes like a socket
};

class TEventFd {
 public:
  base::TStatus Open();
  int Fd() const { return fFd.Fd(); }
  // Makes the descriptor readable; safe from any thread.
  void Signal();
  // Resets it to not readable.
  void Drain();

 private:
  TSocket fFd;
};

}  // namespace net

#endif  // VELMARIN_NET_EPOLL_H_
