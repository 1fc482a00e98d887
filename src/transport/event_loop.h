// TEventLoop: the core of the socket transport. A fixed pool of worker
// threads (32) serves one epoll instance with edge-triggered events; the
// connection slots make sure a ready connection belongs to exactly one
// worker at a time, which reads what has arrived without blocking and,
// once a request is complete (head and whole body), runs the handler and
// sends the reply. A slow client never holds a worker while its
// bytes trickle in, an idle keep-alive connection costs its descriptor and
// a small object, and no request changes threads between arrival and reply.
//
// Waking a thread costs more than serving a small request, so the workers
// share the work as leaders and followers: up to kPollers workers wait in
// epoll and take events in batches; any worker that is free takes the next
// taken event; the others sleep. A sleeping worker is woken only when work
// is waiting and no active worker has made progress for a watch interval,
// that is when handlers block (an SMS gateway may take a minute): then up
// to all workers run handlers at once, and the rest wait their turn.
//
// A handler may defer its reply (THttpServerRequest::Defer): the
// connection then waits, holding no worker, until the reply's completion
// arrives as an event of its own through the deferred hub.
//
// A sweeper thread enforces the time-outs: kKeepAliveIdle between
// requests, kHeadTimeout for a whole head, kSendReceiveTimeout while a
// body or a reply makes no progress, a minimum average rate for a body,
// kLingerTime for a lingering close. It also sheds the largest holders of
// memory when the budget is passed; accepting sheds the oldest idle
// connection when the bound on connections is reached.
//
// Thread-safety: Open, Start and Stop from the owner only. Stop waits for
// running handlers to return, and up to its grace for deferred replies.
#ifndef VELMARIN_TRANSPORT_EVENT_LOOP_H_
#define VELMARIN_TRANSPORT_EVENT_LOOP_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/status.h"
#include "net/epoll.h"
#include "transport/connection.h"
#include "transport/connection_registry.h"
#include "transport/connection_slots.h"
#include "transport/deferred_hub.h"
#include "transport/server_config.h"

namespace rest::transport {

class TEventLoop final : public TDeferredSink {
 public:
  // `listening_fd` and `config` must outlive the loop. `max_descriptors`
  // bounds the descriptor numbers a connection may have.
  TEventLoop(int listening_fd, TServerConfig& config, size_t workers, size_t max_descriptors,
             std::string thread_name, std::chrono::milliseconds stop_grace);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  base::TStatus Open();
  void Start();
  // Stops accepting, waits up to the stop grace for deferred replies under
  // way, then stops the threads (running handlers finish first) and closes
  // every connection. Idempotent.
  void Stop() EXCLUDES(fSweepMutex, fWorkMutex);

  void PostDeferred(uint64_t data) override EXCLUDES(fWorkMutex);
  // Open client connections now, and the most at once so far.
  size_t ConnectionCount() { return fRegistry.Size(); }
  size_t MaxConnectionCount() { return fRegistry.MaxSize(); }

 private:
  // The connection a worker owns, with its epoll data.
  struct TOwned {
    TConnection& fConnection;
    uint64_t fData;
  };

  void Work(size_t index) EXCLUDES(fWorkMutex);
  // Serves one event taken from epoll.
  void Dispatch(const epoll_event& event, TWorkerScratch& scratch);
  void Sweep() EXCLUDES(fSweepMutex);
  // Wakes a sleeping worker when work waits behind blocked ones.
  void Watch() EXCLUDES(fWorkMutex);
  void Accept();
  // Arms the one-shot listening socket again; on failure the sweeper retries.
  void RearmListener();
  // The functions below run on the owner of a connection. Each returns
  // false once the connection is closed (then it must not be touched).
  // Serves whatever happened on the connection: finishes a pending reply,
  // reads what arrived and serves every complete request.
  bool Drive(TOwned owned, TWorkerScratch& scratch);
  bool Step(TOwned owned, TWorkerScratch& scratch);
  // Acts on what the input amounts to, serving requests until the
  // connection must wait for the client.
  bool Continue(TOwned owned, TConnection::TInput input, TWorkerScratch& scratch);
  bool AfterReply(TOwned owned, TWorkerScratch& scratch);
  bool Finish(TOwned owned, TWorkerScratch& scratch);
  bool Linger(TOwned owned, TWorkerScratch& scratch);
  void Close(TOwned owned);

  const int fListeningFd;
  TServerConfig& fConfig;
  const size_t fWorkerCount;
  const std::string fThreadName;
  net::TEpoll fEpoll;
  net::TEventFd fStopEvent;  // readable forever once Stop begins
  net::TEventFd fWakeEvent;  // wakes a worker in epoll for a posted completion
  const std::chrono::milliseconds fStopGrace;
  const std::shared_ptr<TDeferredHub> fHub = std::make_shared<TDeferredHub>();
  TConnectionRegistry fRegistry;
  TConnectionSlots fSlots;
  std::vector<std::thread> fWorkers;
  std::thread fSweeper;
  std::atomic<bool> fStopping{false};
  std::atomic<bool> fDraining{false};  // Stop began: accept nothing more
  // When accepting resumes after running out of descriptors (0: not paused).
  std::atomic<int64_t> fAcceptResumeMs{0};

  base::TMutex fSweepMutex;
  base::TCondVar fSweepWake;  // with fSweepMutex: wakes the sweeper at Stop

  // Leaders and followers.
  base::TMutex fWorkMutex;
  base::TCondVar fFollowerWake;                         // with fWorkMutex
  std::vector<epoll_event> fPending GUARDED_BY(fWorkMutex);  // events taken, not yet served
  size_t fPendingHead GUARDED_BY(fWorkMutex) = 0;
  size_t fLeaders GUARDED_BY(fWorkMutex) = 0;                // workers in epoll_wait
  size_t fFollowers GUARDED_BY(fWorkMutex) = 0;              // workers asleep
  uint64_t fProgress GUARDED_BY(fWorkMutex) = 0;             // events served or taken
  uint64_t fWatchedProgress GUARDED_BY(fWorkMutex) = 0;      // fProgress at the last watch
};

}  // namespace rest::transport

#endif  // VELMARIN_TRANSPORT_EVENT_LOOP_H_
