// TEventLoop: the core of the socket transport. A fixed pool of worker
// threads (32) serves the client connections with edge-triggered epoll
// events; the connection slots make sure a ready connection belongs to
// exactly one worker at a time, which reads what has arrived without
// blocking and, once a request is complete (head and whole body), runs the
// handler and sends the reply. A slow client never holds a worker while
// its bytes trickle in, an idle keep-alive connection costs its descriptor
// and a small object, and no request changes threads between arrival and
// reply.
//
// Waking a thread costs more than serving a small request, so the loop's
// workers share the work as leaders and followers, in poller groups (one
// per CPU the process may run on, see pollers.h), each with its own epoll
// set and its own share of the workers: one
// worker of a group waits in its epoll set and serves what it took itself;
// the group's other workers sleep. A connection joins one group's set when
// it is accepted (the accepting group's, unless that one holds clearly more
// connections than another) and stays there, so in the common case the
// thread that takes its event serves it with no hand-off and no wake-up of
// another thread. A sleeping worker is woken when events taken by one poll
// are still waiting a whole watch interval later (a backlog one worker
// does not keep up with: a busy poller that gets through its polls quickly
// is left alone, since a second worker beside it costs every request more
// than it brings), and when work is waiting and no worker of the group has
// made progress for a watch interval, that is when handlers block (an SMS
// gateway may take a minute); a group whose workers are all blocked
// borrows a sleeping worker of another group, which goes home once it has
// served what waited there. So up to all workers run handlers at once, and
// the rest wait their turn. One worker of a group at a time runs the idle
// work, so that a long sync never takes a whole group.
//
// What a connection does with its readiness (read, serve, send, linger,
// close) is its connection driver's business (connection_driver.h): the
// loop hands it each connection a worker came to own.
//
// A handler may defer its reply (THttpServerRequest::Defer): the
// connection then waits, holding no worker, until the reply's completion
// arrives as an event of its own through the deferred hub, in its group.
// A worker that has served every event it took runs the configured idle
// work before it waits again: what the requests it served left to do in
// one go for all of them (the journal's sync of their writes). The sweeper
// runs it too at every watch interval, in case every worker is held by
// long handlers.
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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/status.h"
#include "net/epoll.h"
#include "transport/connection.h"
#include "transport/connection_driver.h"
#include "transport/connection_registry.h"
#include "transport/connection_slots.h"
#include "transport/deferred_hub.h"
#include "transport/server_config.h"

namespace transport {

class TEventLoop final : public TDeferredSink, private TConnectionHost {
 public:
  // `listening_fd` and `config` must outlive the loop. `max_descriptors`
  // bounds the descriptor numbers a connection may have; `pollers` is the
  // number of groups (0: one per CPU of the affinity mask; never more than
  // the workers).
  TEventLoop(int listening_fd, TServerConfig& config, size_t workers, size_t pollers, size_t max_descriptors,
             std::string thread_name, std::chrono::milliseconds stop_grace);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  base::TStatus Open();
  void Start();
  // Stops accepting, waits up to the stop grace for deferred replies under
  // way, then stops the threads (running handlers finish first) and closes
  // every connection. Idempotent.
  void Stop() EXCLUDES(fSweepMutex, fListenMutex);

  void PostDeferred(uint64_t data, size_t group) override;
  size_t GroupCount() const { return fGroups.size(); }
  // Open client connections now, and the most at once so far.
  size_t ConnectionCount() { return fRegistry.Size(); }
  size_t MaxConnectionCount() { return fRegistry.MaxSize(); }

 private:
  // One poller's share of the loop: its epoll set, the connections in it
  // and the workers that serve them, as leader (at most one, in epoll_wait)
  // and followers (asleep). A cache line of its own at least: each group's
  // lock and queue are its own cores' business.
  struct alignas(64) TGroup {
    static constexpr size_t kNone = ~size_t{0};

    size_t fIndex = 0;
    net::TEpoll fEpoll;
    net::TEventFd fWakeEvent;             // wakes the leader for a posted completion
    std::atomic<size_t> fConnections{0};  // connections in this set
    base::TMutex fMutex;
    base::TCondVar fFollowerWake;                          // with fMutex
    std::vector<epoll_event> fPending GUARDED_BY(fMutex);  // events taken, not yet served
    size_t fPendingHead GUARDED_BY(fMutex) = 0;
    bool fPolling GUARDED_BY(fMutex) = false;          // a worker is in epoll_wait
    bool fWakeSent GUARDED_BY(fMutex) = false;         // fWakeEvent signalled since that wait began
    size_t fFollowers GUARDED_BY(fMutex) = 0;          // workers asleep
    uint64_t fProgress GUARDED_BY(fMutex) = 0;         // events served or taken
    uint64_t fWatchedProgress GUARDED_BY(fMutex) = 0;  // fProgress at the last watch
    uint64_t fPolls GUARDED_BY(fMutex) = 0;            // polls that took events
    uint64_t fWatchedPolls GUARDED_BY(fMutex) = 0;     // fPolls at the last watch
    bool fPendingAtWatch GUARDED_BY(fMutex) = false;   // taken events waited at the last watch
    size_t fLendTo GUARDED_BY(fMutex) = kNone;         // a follower is to move to that group
    bool fIdleRunning GUARDED_BY(fMutex) = false;      // a worker runs the idle work
  };

  // What the connection driver asks of the loop, on a connection's owner.
  bool HungUp(uint64_t data) const override;
  void Close(TConnection& connection, uint64_t data) override;

  void Work(size_t index);
  // Works in `group` until the loop stops (nullptr), the worker is lent
  // to another group, or goes home (returned).
  // A worker lent to another group goes back to `home` once it has served
  // the events waiting there, so that every group keeps its own workers.
  TGroup* WorkIn(TGroup& group, TGroup& home, TWorkerScratch& scratch, epoll_event* events) EXCLUDES(group.fMutex);
  // Serves one event taken from `group`'s set.
  void Dispatch(TGroup& group, const epoll_event& event, TWorkerScratch& scratch);
  void Sweep() EXCLUDES(fSweepMutex);
  // Wakes a sleeping worker of a group whose work waits behind blocked
  // ones, lent by another group when it has none asleep.
  void Watch();
  // Sends a worker of another group, asleep or polling, to group `index`;
  // none when no group has one to spare.
  void LendTo(size_t index);
  void Accept(TGroup& group) EXCLUDES(fAcceptMutex, fListenMutex);
  // The group a new connection joins: the accepting one, unless it holds
  // clearly more connections than the emptiest.
  TGroup& Place(TGroup& accepting);
  // Adds the listening socket to every group's set, or takes it out of
  // them (out of descriptors, stopping). Adding fails when stopping; then
  // and on an epoll failure (logged) it returns false.
  bool WatchListener() EXCLUDES(fListenMutex);
  void UnwatchListener() EXCLUDES(fListenMutex);
  // Accepting pauses for kAcceptPause; the sweeper resumes it.
  void PauseAccepting() EXCLUDES(fListenMutex);
  const int fListeningFd;
  TServerConfig& fConfig;
  const size_t fWorkerCount;
  const std::string fThreadName;
  // One group per poller (fewer when there are fewer workers); fixed from
  // construction on.
  std::vector<std::unique_ptr<TGroup>> fGroups;
  net::TEventFd fStopEvent;  // readable forever once Stop begins; in every set
  const std::chrono::milliseconds fStopGrace;
  const std::shared_ptr<TDeferredHub> fHub = std::make_shared<TDeferredHub>();
  TConnectionRegistry fRegistry;
  TConnectionSlots fSlots;
  TConnectionDriver fDriver{*this};
  std::vector<std::thread> fWorkers;
  std::thread fSweeper;
  std::atomic<bool> fStopping{false};
  std::atomic<bool> fDraining{false};  // Stop began: accept nothing more
  // When accepting resumes after running out of descriptors or failing to
  // watch the listening socket (0: not paused).
  std::atomic<int64_t> fAcceptResumeMs{0};

  base::TMutex fSweepMutex;
  base::TCondVar fSweepWake;  // with fSweepMutex: wakes the sweeper at Stop
  // The sweeper's own, for Watch: the group its look starts at, and the
  // groups that need a worker lent (kept to spare an allocation a look).
  size_t fWatchTurn = 0;
  std::vector<size_t> fNeedyWithEvents;
  std::vector<size_t> fNeedyOthers;

  // One worker accepts at a time, so that the bound on connections holds
  // exactly (several groups may be woken for the same readiness).
  base::TMutex fAcceptMutex;
  base::TMutex fListenMutex;
  bool fListenerWatched GUARDED_BY(fListenMutex) = false;
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_EVENT_LOOP_H_
