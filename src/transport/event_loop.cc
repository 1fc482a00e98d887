#include "transport/event_loop.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "diagnostics/log_interface.h"
#include "transport/constants.h"
#include "transport/pollers.h"

namespace transport {

namespace {

// Epoll data of the two descriptors that are not connections; a
// connection's data holds a descriptor number below 2^32.
constexpr uint64_t kListenData = ~uint64_t{0};
constexpr uint64_t kStopData = ~uint64_t{0} - 1;
constexpr uint64_t kWakeData = ~uint64_t{0} - 2;
// Marks an event that a deferred reply's completion posted (never set by epoll).
constexpr uint32_t kPostedEvent = EPOLLMSG;
constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
constexpr uint32_t kHangUpEvents = EPOLLRDHUP | EPOLLHUP | EPOLLERR;
// Workers look at the stop flag at least this often.
constexpr int kStopCheckMs = 1000;

// The monotonic clock at the kernel's tick (a few ms): the time-outs are
// seconds, and this read costs no hardware clock access (which a
// paravirtualised guest pays dearly for) at every step of every connection.
int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t After(std::chrono::milliseconds delay) { return NowMs() + delay.count(); }

}  // namespace

TEventLoop::TEventLoop(int listening_fd, TServerConfig& config, size_t workers, size_t pollers, size_t max_descriptors,
                       std::string thread_name, std::chrono::milliseconds stop_grace)
    : fListeningFd(listening_fd),
      fConfig(config),
      fWorkerCount(workers == 0 ? 1 : workers),
      fThreadName(std::move(thread_name)),
      fStopGrace(stop_grace),
      fSlots(max_descriptors) {
  const size_t groups = PollerGroups(pollers, fWorkerCount);
  for (size_t i = 0; i < groups; ++i) {
    fGroups.push_back(std::make_unique<TGroup>());
    fGroups.back()->fIndex = i;
  }
}

TEventLoop::~TEventLoop() { Stop(); }

base::TStatus TEventLoop::Open() {
  if (base::TStatus status = fStopEvent.Open(); !status.IsOk()) return status;
  for (const std::unique_ptr<TGroup>& group : fGroups) {
    if (base::TStatus status = group->fEpoll.Open(); !status.IsOk()) return status;
    // Level-triggered and never drained: once signalled, every waiting worker wakes.
    if (base::TStatus status = group->fEpoll.Add(fStopEvent.Fd(), EPOLLIN, kStopData); !status.IsOk()) {
      return status;
    }
    if (base::TStatus status = group->fWakeEvent.Open(); !status.IsOk()) return status;
    // Edge-triggered: each completion wakes one waiter.
    if (base::TStatus status = group->fEpoll.Add(group->fWakeEvent.Fd(), EPOLLIN | EPOLLET, kWakeData);
        !status.IsOk()) {
      return status;
    }
  }
  // Every set watches the listening socket, level-triggered; with
  // EPOLLEXCLUSIVE a new connection wakes one waiting leader, not all.
  base::TMutexLock lock(fListenMutex);
  for (const std::unique_ptr<TGroup>& group : fGroups) {
    if (base::TStatus status = group->fEpoll.Add(fListeningFd, EPOLLIN | EPOLLEXCLUSIVE, kListenData); !status.IsOk()) {
      return status;
    }
  }
  fListenerWatched = true;
  return base::TStatus::Ok();
}

void TEventLoop::Start() {
  fWorkers.reserve(fWorkerCount);
  fHub->Attach(this);
  for (size_t i = 0; i < fWorkerCount; ++i) fWorkers.emplace_back([this, i] { Work(i); });
  fSweeper = std::thread([this] { Sweep(); });
}

void TEventLoop::Stop() {
  fDraining.store(true);
  UnwatchListener();
  // Deferred replies still under way get a bounded grace to be sent.
  if (!fWorkers.empty() && !fHub->WaitIdle(fStopGrace)) {
    diagnostics::LogText(diagnostics::TLogLevel::sllWarning, "stopping with deferred replies never completed");
  }
  fHub->Detach();
  {
    base::TMutexLock sweep_lock(fSweepMutex);
    fStopping.store(true);
  }
  // Under each group's lock, so that no follower is between its look at
  // the flag and its sleep.
  for (const std::unique_ptr<TGroup>& group : fGroups) {
    base::TMutexLock lock(group->fMutex);
  }
  fSweepWake.NotifyAll();
  for (const std::unique_ptr<TGroup>& group : fGroups) group->fFollowerWake.NotifyAll();
  fStopEvent.Signal();
  for (std::thread& worker : fWorkers) worker.join();
  fWorkers.clear();
  if (fSweeper.joinable()) fSweeper.join();
  fRegistry.Clear();
}

void TEventLoop::Work(size_t index) {
  const std::string name = fThreadName + " w" + std::to_string(index);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  diagnostics::SetThreadName(name);
  TWorkerScratch scratch;
  scratch.fRead = std::make_unique_for_overwrite<char[]>(kReadChunk);
  epoll_event events[kMaxEvents];
  TGroup& home = *fGroups[index % fGroups.size()];
  TGroup* group = &home;
  while (group != nullptr) group = WorkIn(*group, home, scratch, events);
  // A signal wakes one waiter in epoll; each worker that leaves passes it on.
  fStopEvent.Signal();
}

TEventLoop::TGroup* TEventLoop::WorkIn(TGroup& group, TGroup& home, TWorkerScratch& scratch, epoll_event* events) {
  // Work served since the idle work last ran (a worker lent from another
  // group may bring some).
  bool served = true;
  bool polled_here = false;  // this set polled since the worker came
  group.fMutex.Lock();
  while (!fStopping.load(std::memory_order_relaxed)) {
    if (group.fPendingHead < group.fPending.size()) {
      const epoll_event event = group.fPending[group.fPendingHead++];
      if (group.fPendingHead == group.fPending.size()) {
        group.fPending.clear();
        group.fPendingHead = 0;
      }
      group.fMutex.Unlock();
      Dispatch(group, event, scratch);
      served = true;
      group.fMutex.Lock();
      ++group.fProgress;
    } else if (served && fConfig.fIdleWork && !group.fIdleRunning) {
      // Before waiting: work the requests served have left behind (the
      // journal syncs the records of the writes they made). One worker of
      // a group at a time: a sync may wait long on a busy disk, and the
      // group's other workers must go on polling and serving meanwhile
      // (the one running it runs it again for what they leave behind, and
      // so does the sweeper).
      group.fIdleRunning = true;
      group.fMutex.Unlock();
      served = fConfig.fIdleWork();
      group.fMutex.Lock();
      group.fIdleRunning = false;
    } else if (&group != &home && polled_here) {
      // Lent, and the work that waited here is served (the set polled once
      // without waiting): a group left without its workers would wait for
      // the watch to lend it one, and its clients' time-outs would run
      // meanwhile.
      group.fMutex.Unlock();
      return &home;
    } else if (group.fLendTo != TGroup::kNone) {
      // Another group's workers are all blocked in handlers: this one helps
      // there from now on.
      TGroup* target = fGroups[group.fLendTo].get();
      group.fLendTo = TGroup::kNone;
      group.fMutex.Unlock();
      return target;
    } else if (!group.fPolling) {
      group.fPolling = true;
      group.fMutex.Unlock();
      int count = 0;
      const base::TStatus waited = group.fEpoll.Wait(events, kMaxEvents, &group == &home ? kStopCheckMs : 0, count);
      polled_here = true;
      if (!waited.IsOk()) {
        // Not expected on a valid epoll descriptor; reported, and no busy loop.
        diagnostics::LogFormat(diagnostics::TLogLevel::sllLastError, "epoll_wait failed: %",
                               {net::SocketErrorText(waited.ErrorNumber())});
        std::this_thread::sleep_for(kAcceptPause);
      }
      group.fMutex.Lock();
      group.fPolling = false;
      group.fWakeSent = false;
      ++group.fProgress;
      if (count > 0) ++group.fPolls;
      group.fPending.insert(group.fPending.end(), events, events + count);
    } else {
      ++group.fFollowers;
      group.fFollowerWake.Wait(group.fMutex);
      --group.fFollowers;
    }
  }
  group.fMutex.Unlock();
  return nullptr;
}

void TEventLoop::PostDeferred(uint64_t data, size_t group_index) {
  TGroup& group = *fGroups[group_index];
  epoll_event event{};
  event.events = kPostedEvent;
  event.data.u64 = data;
  bool wake_poller = false;
  {
    base::TMutexLock lock(group.fMutex);
    group.fPending.push_back(event);
    // One wake-up of the poller takes every completion posted until it
    // runs: a journal sync finishes dozens of replies at once, and waking a
    // sleeping worker for each would cost a thread switch per reply. Busy
    // workers look at the queue when they finish, and the watch lends a
    // worker to a group whose workers are all blocked.
    wake_poller = group.fPolling && !group.fWakeSent;
    group.fWakeSent = group.fWakeSent || wake_poller;
  }
  if (wake_poller) group.fWakeEvent.Signal();
}

void TEventLoop::Dispatch(TGroup& group, const epoll_event& event, TWorkerScratch& scratch) {
  const uint64_t data = event.data.u64;
  if (data == kStopData) return;
  if (data == kWakeData) {
    group.fWakeEvent.Drain();
    return;
  }
  if (data == kListenData) {
    Accept(group);
    return;
  }
  // A completed deferred reply comes as a posted event of its connection:
  // served by its owner, now or when it lets go, or dropped when the
  // connection closed meanwhile.
  const bool posted = (event.events & kPostedEvent) != 0;
  if (TConnection* connection = fSlots.Acquire(data, (event.events & kHangUpEvents) != 0)) {
    uint64_t seen = 1;
    while (fDriver.Drive(*connection, data, scratch) && fSlots.Release(data, seen)) {
    }
  }
  if (posted) fHub->Served();
}

void TEventLoop::Watch() {
  // Called every kWatchInterval by the sweeper thread: when work waits in a
  // group and none of its workers got anywhere since the last look, the
  // active ones are stuck in handlers, and a sleeping worker takes over;
  // when the group has none asleep, another group lends one. Events of one
  // poll still waiting at two looks in a row are a backlog its workers do
  // not keep up with (handlers of a few milliseconds): a sleeping worker
  // joins them. A poller that is busy all the time but gets through each
  // poll's events within a watch interval keeps up alone.
  //
  // A group whose only worker runs a handler looks stuck whether or not
  // anything waits in its set, and lenders are few: groups holding events
  // already taken are helped first, and the look starts at another group
  // each time, so that no group that needs a worker is passed over for
  // ever by groups ahead of it in the list.
  const size_t count = fGroups.size();
  const size_t turn = fWatchTurn++ % count;
  fNeedyWithEvents.clear();
  fNeedyOthers.clear();
  for (size_t step = 0; step < count; ++step) {
    TGroup& group = *fGroups[(turn + step) % count];
    base::TMutexLock lock(group.fMutex);
    const bool pending = group.fPendingHead < group.fPending.size();
    const bool waiting = pending || !group.fPolling;
    const bool stuck = group.fProgress == group.fWatchedProgress;
    const bool backlog = pending && group.fPendingAtWatch && group.fPolls == group.fWatchedPolls;
    if ((waiting && stuck) || backlog) {
      if (group.fFollowers > 0) {
        group.fFollowerWake.NotifyOne();
      } else if (stuck) {
        (pending ? fNeedyWithEvents : fNeedyOthers).push_back(group.fIndex);
      }
    }
    group.fPendingAtWatch = pending;
    group.fWatchedProgress = group.fProgress;
    group.fWatchedPolls = group.fPolls;
  }
  for (const std::vector<size_t>* needy : {&fNeedyWithEvents, &fNeedyOthers}) {
    for (const size_t index : *needy) LendTo(index);
  }
}

void TEventLoop::LendTo(size_t index) {
  for (const std::unique_ptr<TGroup>& lender : fGroups) {
    if (lender->fIndex == index) continue;
    base::TMutexLock lock(lender->fMutex);
    if ((lender->fFollowers == 0 && !lender->fPolling) || lender->fLendTo != TGroup::kNone) continue;
    lender->fLendTo = index;
    // A sleeping worker goes, else the one in epoll_wait.
    if (lender->fFollowers > 0) {
      lender->fFollowerWake.NotifyOne();
    } else {
      lender->fWakeEvent.Signal();
    }
    return;
  }
}

void TEventLoop::Sweep() {
  pthread_setname_np(pthread_self(), (fThreadName + " sweep").substr(0, 15).c_str());
  diagnostics::SetThreadName(fThreadName + " sweep");
  int64_t next_sweep = After(kSweepInterval);
  uint64_t trim_mark = 0;  // the most bytes held against the budget since the last trim
  while (true) {
    {
      base::TMutexLock lock(fSweepMutex);
      if (fStopping.load()) break;
      fSweepWake.WaitFor(fSweepMutex, kWatchInterval);
    }
    if (fStopping.load()) break;
    Watch();
    // A worker that left idle work behind may be held by long handlers.
    if (fConfig.fIdleWork) fConfig.fIdleWork();
    const int64_t now = NowMs();
    if (now < next_sweep) continue;
    next_sweep = now + kSweepInterval.count();
    fRegistry.ShutDownExpired(now);
    if (fConfig.fBudget.Over()) fRegistry.ShedLargest(fConfig.fBudget);
    // After a burst of large bodies or replies, the allocator's free memory
    // goes back to the system.
    const uint64_t held = fConfig.fBudget.Used();
    trim_mark = std::max(trim_mark, held);
    if (trim_mark - held >= kTrimAfterRelease) {
      malloc_trim(0);
      trim_mark = held;
    }
    const int64_t resume = fAcceptResumeMs.load();
    if (resume != 0 && now >= resume && fAcceptResumeMs.exchange(0) != 0) WatchListener();
  }
}

void TEventLoop::Accept(TGroup& group) {
  base::TMutexLock accept_lock(fAcceptMutex);
  if (fDraining.load()) return;  // stopping: Stop takes the listening socket out of the sets
  for (int i = 0; i < kAcceptBatch; ++i) {
    net::TSocket socket;
    std::string address;
    if (const base::TStatus accepted = net::AcceptConnection(fListeningFd, socket, address); !accepted.IsOk()) {
      const int error = accepted.ErrorNumber();
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The listening socket stays readable: pause instead of spinning on
        // it; the sweeper resumes.
        diagnostics::LogFormat(diagnostics::TLogLevel::sllLastError, "accept paused: %", {net::SocketErrorText(error)});
        PauseAccepting();
        return;
      }
      return;  // EAGAIN: nothing more waiting
    }
    const int fd = socket.Fd();
    if (!fSlots.Fits(fd)) continue;  // beyond the descriptor limit: closed at once
    // At the bound, the oldest idle (else slowest) connection makes room;
    // when every one is busy with a request, the newcomer is closed.
    if (fRegistry.Size() >= fConfig.fMaxConnections && !fRegistry.EvictOne()) continue;
    const int64_t id = fConfig.fConnectionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    auto owned = std::make_shared<TConnection>(fConfig, std::move(socket), std::move(address), id);
    owned->fDeadlineMs.store(After(kSendReceiveTimeout));
    // In the registry and its slot before epoll knows it: from then on any
    // worker may own it.
    TConnection& connection = fRegistry.Add(std::move(owned));
    const uint64_t data = fSlots.Publish(fd, &connection);
    TGroup& target = Place(group);
    target.fConnections.fetch_add(1, std::memory_order_relaxed);
    connection.SetDeferral(fHub, data, target.fIndex);
    if (!target.fEpoll.Add(fd, kConnectionEvents, data).IsOk()) Close(connection, data);
  }
  // More may be waiting: the level-triggered listening socket reports them again.
}

TEventLoop::TGroup& TEventLoop::Place(TGroup& accepting) {
  TGroup* emptiest = &accepting;
  size_t fewest = accepting.fConnections.load(std::memory_order_relaxed);
  for (const std::unique_ptr<TGroup>& group : fGroups) {
    const size_t count = group->fConnections.load(std::memory_order_relaxed);
    if (count < fewest) {
      fewest = count;
      emptiest = group.get();
    }
  }
  // A connection served where it was accepted costs no wake-up of another
  // thread; a small imbalance is the price of that.
  const size_t own = accepting.fConnections.load(std::memory_order_relaxed);
  return own <= fewest + kPlacementSlack ? accepting : *emptiest;
}

bool TEventLoop::WatchListener() {
  base::TMutexLock lock(fListenMutex);
  if (fDraining.load()) return false;
  if (fListenerWatched) return true;
  for (const std::unique_ptr<TGroup>& group : fGroups) {
    const base::TStatus status = group->fEpoll.Add(fListeningFd, EPOLLIN | EPOLLEXCLUSIVE, kListenData);
    if (status.IsOk()) continue;
    // Left out of a set, the listener would accept less or never again:
    // out of every set, and the sweeper tries again shortly.
    diagnostics::LogFormat(diagnostics::TLogLevel::sllLastError, "listening socket not watched, retrying: %",
                           {status.Message()});
    for (const std::unique_ptr<TGroup>& other : fGroups) (void)other->fEpoll.Remove(fListeningFd);
    fAcceptResumeMs.store(After(kAcceptPause));
    return false;
  }
  fListenerWatched = true;
  return true;
}

void TEventLoop::UnwatchListener() {
  base::TMutexLock lock(fListenMutex);
  if (!fListenerWatched) return;
  for (const std::unique_ptr<TGroup>& group : fGroups) (void)group->fEpoll.Remove(fListeningFd);
  fListenerWatched = false;
}

void TEventLoop::PauseAccepting() {
  UnwatchListener();
  fAcceptResumeMs.store(After(kAcceptPause));
}

bool TEventLoop::HungUp(uint64_t data) const { return fSlots.HungUp(data); }

void TEventLoop::Close(TConnection& closing, uint64_t data) {
  fGroups[closing.Group()]->fConnections.fetch_sub(1, std::memory_order_relaxed);
  // Out of the registry first, so the sweeper never sees a closed
  // descriptor; then retired, so that events still on their way are dropped.
  std::shared_ptr<TConnection> connection = fRegistry.Remove(closing);
  fSlots.Retire(data);
  connection->ReleaseBudget();
  (void)connection->fSocket.Close();
}

}  // namespace transport
