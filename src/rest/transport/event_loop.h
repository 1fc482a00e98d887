// TEventLoop: one epoll thread of the socket transport. It accepts
// connections from the shared listening socket, reads requests without
// blocking, hands each complete request to the worker pool, finishes
// replies the workers could not send at once, and closes connections that
// stay idle (kKeepAliveIdle) or make no progress (kSendReceiveTimeout).
// An idle connection costs its descriptor and a small object, no thread.
//
// Thread-safety: everything runs on the loop's own thread except Complete
// (called by workers) and Stop. The loop owns its connections; a worker
// borrows one from dispatch until Complete.
#ifndef VELMARIN_REST_TRANSPORT_EVENT_LOOP_H_
#define VELMARIN_REST_TRANSPORT_EVENT_LOOP_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "net/epoll.h"
#include "rest/transport/connection.h"
#include "rest/transport/server_config.h"
#include "rest/transport/worker_pool.h"

namespace rest::transport {

class TEventLoop {
 public:
  // `listening_fd` and `config` and `pool` must outlive the loop.
  TEventLoop(int listening_fd, TServerConfig& config, TWorkerPool& pool, std::string thread_name);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Creates the epoll instance and registers the listening socket.
  base::TStatus Open();
  void Start();
  // Ends the thread; connections stay open until the loop is destroyed.
  void Stop();

  // A worker is done with `connection` (reply sent or pending in its
  // output buffer). Any thread.
  void Complete(TConnection& connection);

 private:
  void Run();
  void HandleEvent(TConnection& connection, uint32_t events);
  void AcceptAll();
  void ProcessCompletions();
  void AfterWorker(TConnection& connection);
  void AfterReply(TConnection& connection);
  void Read(TConnection& connection);
  void Handle(TConnection& connection, TConnection::TInput input);
  void Dispatch(TConnection& connection);
  void Flush(TConnection& connection);
  void Finish(TConnection& connection);
  void Close(TConnection& connection);
  void Sweep();
  int64_t NowMs() const;

  const int fListeningFd;
  TServerConfig& fConfig;
  TWorkerPool& fPool;
  const std::string fThreadName;
  net::TEpoll fEpoll;
  net::TEventFd fWake;
  std::thread fThread;
  std::atomic<bool> fStopping{false};

  // Addresses that tell the listening socket and the wake-up descriptor
  // apart from connections in epoll's data.
  char fListenTag = 0;
  char fWakeTag = 0;

  // Loop thread only.
  std::vector<std::unique_ptr<TConnection>> fConnections;
  std::vector<std::unique_ptr<TConnection>> fClosed;  // freed after each batch of events
  std::unique_ptr<char[]> fReadBuffer;
  int64_t fNowMs = 0;
  int64_t fNextSweepMs = 0;
  int64_t fAcceptPausedUntilMs = 0;  // 0: accepting
  std::vector<TConnection*> fDone;   // completions being processed

  // Shared with the workers.
  std::mutex fCompletedMutex;
  std::vector<TConnection*> fCompleted;  // guarded by fCompletedMutex
  std::atomic<bool> fSleeping{false};    // the loop may be blocked in epoll_wait
};

}  // namespace rest::transport

#endif  // VELMARIN_REST_TRANSPORT_EVENT_LOOP_H_
