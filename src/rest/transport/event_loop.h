// TEventLoop: the core of the socket transport. A fixed pool of worker
// threads (32) waits on one epoll instance; every descriptor is armed for
// one event at a time, so a ready connection goes to exactly one worker,
// which reads what has arrived without blocking and, once a request is
// complete (head and whole body), runs the handler, sends the reply and
// re-arms the descriptor. A slow client therefore never holds a worker
// while its bytes trickle in, an idle keep-alive connection costs its
// descriptor and a small object, and no request changes threads between
// arrival and reply. At most as many handlers run at once as there are
// workers; further ready connections wait in epoll for a free one.
//
// A sweeper thread enforces the time-outs: kKeepAliveIdle between
// requests, kSendReceiveTimeout while a request or a reply makes no
// progress, kLingerTime for a lingering close.
//
// Thread-safety: Open, Start and Stop from the owner only. Stop waits for
// running handlers to return.
#ifndef VELMARIN_REST_TRANSPORT_EVENT_LOOP_H_
#define VELMARIN_REST_TRANSPORT_EVENT_LOOP_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "net/epoll.h"
#include "rest/transport/connection.h"
#include "rest/transport/connection_registry.h"
#include "rest/transport/server_config.h"

namespace rest::transport {

class TEventLoop {
 public:
  // `listening_fd` and `config` must outlive the loop.
  TEventLoop(int listening_fd, TServerConfig& config, size_t workers, std::string thread_name);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  base::TStatus Open();
  void Start();
  // Stops the threads (running handlers finish first) and closes every
  // connection. Idempotent.
  void Stop();

 private:
  void Work(size_t index);
  void Sweep();
  void Accept();
  // Serves one readiness event of a connection the calling worker now owns.
  void Drive(TConnection& connection, TWorkerScratch& scratch);
  // Acts on what the input amounts to, serving requests until the
  // connection must wait for the client or is closed.
  void Continue(TConnection& connection, TConnection::TInput input, TWorkerScratch& scratch);
  void AfterReply(TConnection& connection, TWorkerScratch& scratch);
  void Finish(TConnection& connection);
  void Linger(TConnection& connection, TWorkerScratch& scratch);
  // Hands the connection back to epoll until `events` (EPOLLIN or
  // EPOLLOUT); the caller must not touch it afterwards.
  void Arm(TConnection& connection, uint32_t events);
  void Close(TConnection& connection);

  const int fListeningFd;
  TServerConfig& fConfig;
  const size_t fWorkerCount;
  const std::string fThreadName;
  net::TEpoll fEpoll;
  net::TEventFd fStopEvent;  // readable forever once Stop begins
  TConnectionRegistry fRegistry;
  std::vector<std::thread> fWorkers;
  std::thread fSweeper;
  std::atomic<bool> fStopping{false};
  // When accepting resumes after running out of descriptors (0: not paused).
  std::atomic<int64_t> fAcceptResumeMs{0};

  std::mutex fSweepMutex;
  std::condition_variable fSweepWake;  // with fSweepMutex: wakes the sweeper at Stop

  // Addresses that tell the listening socket and the stop event apart from
  // connections in epoll's data.
  char fListenTag = 0;
  char fStopTag = 0;
};

}  // namespace rest::transport

#endif  // VELMARIN_REST_TRANSPORT_EVENT_LOOP_H_
