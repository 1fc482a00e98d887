/*
 * A pool of workers shares one epoll set and runs each connection from accept to close. Up to
 * kPollers workers wait in epoll and queue the reported tags in fPending; a worker takes one tag
 * at a time and drives it without the lock, while the rest sleep as followers. Descriptors of
 * connections are one-shot, so a reported connection belongs to one worker until Arm hands it back
 * or Close destroys it. A sweeper thread ends expired connections, resumes paused accepting and
 * wakes a follower when the queue stalls. Open must succeed before Start, and Stop joins the
 * threads before it frees the connections.
 */
#include "rest/transport/event_loop.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "diagnostics/log.h"
#include "rest/transport/constants.h"

namespace rest::transport {

namespace {

// One-shot delivery is what gives a connection a single owner: after an event the descriptor stays
// silent until it is armed again.
constexpr uint32_t kOneShot = EPOLLONESHOT | EPOLLRDHUP;
// Workers look at the stop flag at least this often.
constexpr int kStopCheckMs = 1000;
// Reads of a lingering connection per event before giving other work a turn.
constexpr int kLingerReads = 16;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t After(std::chrono::milliseconds delay) { return NowMs() + delay.count(); }

}  // namespace

TEventLoop::TEventLoop(int listening_fd, TServerConfig& config, size_t workers, std::string thread_name)
    : fListeningFd(listening_fd),
      fConfig(config),
      fWorkerCount(workers == 0 ? 1 : workers),
      fThreadName(std::move(thread_name)) {}

TEventLoop::~TEventLoop() { Stop(); }

base::TStatus TEventLoop::Open() {
  if (base::TStatus status = fEpoll.Open(); !status.IsOk()) return status;
  if (base::TStatus status = fStopEvent.Open(); !status.IsOk()) return status;
  // Level-triggered and never drained: once signalled, every waiting worker wakes.
  if (base::TStatus status = fEpoll.Add(fStopEvent.Fd(), EPOLLIN, &fStopTag); !status.IsOk()) return status;
  // One-shot as well, so one worker accepts at a time; Accept arms it again, or leaves that to the
  // sweeper after a pause.
  return fEpoll.Add(fListeningFd, EPOLLIN | EPOLLONESHOT, &fListenTag);
}

void TEventLoop::Start() {
  fWorkers.reserve(fWorkerCount);
  for (size_t i = 0; i < fWorkerCount; ++i) fWorkers.emplace_back([this, i] { Work(i); });
  fSweeper = std::thread([this] { Sweep(); });
}

// May run more than once, as the destructor calls it too: a second run finds no threads left to
// join.
void TEventLoop::Stop() {
  {
    // Both mutexes are held while the flag is set, so no thread can check it, miss the
    // notification and then sleep. The order, sweep before work, matches Sweep, which calls Watch
    // with fSweepMutex held.
    std::lock_guard sweep_lock(fSweepMutex);
    std::lock_guard work_lock(fWorkMutex);
    fStopping.store(true);
  }
  fSweepWake.notify_all();
  fFollowerWake.notify_all();
  fStopEvent.Signal();
  for (std::thread& worker : fWorkers) worker.join();
  fWorkers.clear();
  if (fSweeper.joinable()) fSweeper.join();
  // Only after the joins, because workers and sweeper use references into the registry.
  fRegistry.Clear();
}

void TEventLoop::Work(size_t index) {
  const std::string name = fThreadName + " w" + std::to_string(index);
  // Linux limits a thread name to 15 characters plus the terminator and rejects longer ones.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  TWorkerScratch scratch;
  scratch.fRead = std::make_unique_for_overwrite<char[]>(kReadChunk);
  epoll_event events[kMaxEvents];
  std::unique_lock lock(fWorkMutex);
  while (!fStopping.load(std::memory_order_relaxed)) {
    // fPendingHead marks the next tag to take; the vector is cleared when the last one is taken,
    // so taking from the front moves no elements.
    if (fPendingHead < fPending.size()) {
      void* tag = fPending[fPendingHead++];
      if (fPendingHead == fPending.size()) {
        fPending.clear();
        fPendingHead = 0;
      }
      lock.unlock();
      Dispatch(tag, scratch);
      lock.lock();
      ++fProgress;
    } else if (fLeaders < kPollers) {
      // Counted before the lock is released, so other workers see the polling place as taken.
      ++fLeaders;
      lock.unlock();
      const int count = fEpoll.Wait(events, kMaxEvents, kStopCheckMs);
      lock.lock();
      --fLeaders;
      ++fProgress;
      // A timeout or an error gives a count of 0 or less and adds nothing. The loop then comes
      // round and this worker takes a tag itself.
      for (int i = 0; i < count; ++i) fPending.push_back(events[i].data.ptr);
    } else {
      ++fFollowers;
      // Queued events do not wake followers; Watch or Stop does. A wakeup without work is
      // harmless, as the loop checks everything again.
      fFollowerWake.wait(lock);
      --fFollowers;
    }
  }
}

void TEventLoop::Dispatch(void* tag, TWorkerScratch& scratch) {
  if (tag == &fStopTag) return;
  if (tag == &fListenTag) {
    Accept();
    return;
  }
  Drive(*static_cast<TConnection*>(tag), scratch);
}

void TEventLoop::Watch() {
  // Called every kWatchInterval by the sweeper thread.
  static_assert(kPollers > 0);
  std::lock_guard lock(fWorkMutex);
  // A follower is needed when tags are queued or nobody polls, yet fProgress has not moved since
  // the previous call: the active workers are then held up in long requests. If progress was made,
  // they are keeping up and no thread is woken.
  const bool waiting = fPendingHead < fPending.size() || fLeaders == 0;
  if (waiting && fFollowers > 0 && fProgress == fWatchedProgress) fFollowerWake.notify_one();
  fWatchedProgress = fProgress;
}

void TEventLoop::Sweep() {
  pthread_setname_np(pthread_self(), (fThreadName + " sweep").substr(0, 15).c_str());
  std::unique_lock lock(fSweepMutex);
  int64_t next_sweep = After(kSweepInterval);
  while (!fStopping.load()) {
    // May return early, so the sweep below goes by the clock and not by the number of wakeups.
    fSweepWake.wait_for(lock, kWatchInterval);
    Watch();
    const int64_t now = NowMs();
    if (now < next_sweep) continue;
    next_sweep = now + kSweepInterval.count();
    fRegistry.ShutDownExpired(now);
    const int64_t resume = fAcceptResumeMs.load();
    // Zero means accepting is not paused. The exchange clears the mark before the listener is
    // armed, so a new pause set by Accept afterwards is not lost.
    if (resume != 0 && now >= resume && fAcceptResumeMs.exchange(0) != 0) {
      (void)fEpoll.Modify(fListeningFd, EPOLLIN | EPOLLONESHOT, &fListenTag);
    }
  }
}

void TEventLoop::Accept() {
  // After a full batch the listener is armed again below, and connections still waiting are
  // reported at once.
  for (int i = 0; i < kAcceptBatch; ++i) {
    net::TSocket socket;
    std::string address;
    int error = 0;
    if (!net::AcceptConnection(fListeningFd, socket, address, error)) {
      // These errors concern a single attempt or connection, so the next one is tried.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The listening socket stays readable: pause instead of spinning on
        // it; the sweeper re-arms it.
        diagnostics::LogFormat(diagnostics::TLogLevel::sllLastError, "accept paused: %",
                               {net::SocketErrorText(error)});
        fAcceptResumeMs.store(After(kAcceptPause));
        return;
      }
      break;  // EAGAIN: nothing more waiting
    }
    net::SetConnectionOptions(socket.Fd());
    // Read before the socket is moved into the connection.
    const int fd = socket.Fd();
    const int64_t id = fConfig.fConnectionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    auto owned = std::make_unique<TConnection>(fConfig, std::move(socket), std::move(address), id);
    // Set before Add, since the sweeper can examine the connection as soon as it is registered.
    owned->fDeadlineMs.store(After(kSendReceiveTimeout));
    // Registered before it is armed: from then on any worker may own it.
    TConnection& connection = fRegistry.Add(std::move(owned));
    if (!fEpoll.Add(fd, EPOLLIN | kOneShot, &connection).IsOk()) Close(connection);
  }
  (void)fEpoll.Modify(fListeningFd, EPOLLIN | EPOLLONESHOT, &fListenTag);
}

// The caller must own the connection through its one-shot event. Each path ends in Arm or Close,
// directly or through a callee, and nothing may touch the connection after that.
void TEventLoop::Drive(TConnection& connection, TWorkerScratch& scratch) {
  if (connection.fTimedOut.load()) {
    Close(connection);
    return;
  }
  switch (connection.fState) {
    case TConnection::TState::kLingering:
      Linger(connection, scratch);
      return;
    case TConnection::TState::kWriting:
      if (!connection.Flush()) {
        Close(connection);
        return;
      }
      if (connection.HasPendingOutput()) {
        // The deadline is renewed for the rest of the reply, so a slow client is given time again
        // after each writable event.
        connection.fDeadlineMs.store(After(kSendReceiveTimeout));
        Arm(connection, EPOLLOUT);
        return;
      }
      AfterReply(connection, scratch);
      return;
    case TConnection::TState::kHead:
    case TConnection::TState::kBody:
      break;
  }
  // One read per event: a one-shot descriptor that still holds bytes is
  // reported again as soon as it is re-armed.
  ssize_t count;
  do {
    count = ::recv(connection.fSocket.Fd(), scratch.fRead.get(), kReadChunk, 0);
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    connection.fDeadlineMs.store(After(kSendReceiveTimeout));
    Continue(connection, connection.Feed({scratch.fRead.get(), static_cast<size_t>(count)}), scratch);
  } else if (count == 0) {
    Continue(connection, connection.FeedEnd(), scratch);
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    Arm(connection, EPOLLIN);
  } else {
    Close(connection);  // reset by the client: it costs nothing but the socket
  }
}

void TEventLoop::Continue(TConnection& connection, TConnection::TInput input, TWorkerScratch& scratch) {
  switch (input) {
    case TConnection::TInput::kNeedMore:
      // The client has ended its side, so the missing bytes can never come.
      if (connection.fEnded) {
        Close(connection);
      } else {
        Arm(connection, EPOLLIN);
      }
      return;
    case TConnection::TInput::kError:
      if (connection.ErrorStatus() == 0) {
        Close(connection);  // cut short: nobody to answer
        return;
      }
      connection.PrepareErrorReply(connection.ErrorStatus());
      break;
    case TConnection::TInput::kRequestReady:
      // No deadline applies while the handler runs, or the sweeper could shut the socket down
      // during a long request.
      connection.fDeadlineMs.store(TConnection::kNoDeadline);
      connection.Serve(scratch);
      break;
  }
  if (connection.fPeerGone) {
    Close(connection);
    return;
  }
  // What the socket did not take is sent by Drive when EPOLLOUT is reported; an error reply goes
  // the same way.
  if (connection.HasPendingOutput()) {
    connection.fState = TConnection::TState::kWriting;
    connection.fDeadlineMs.store(After(kSendReceiveTimeout));
    Arm(connection, EPOLLOUT);
    return;
  }
  AfterReply(connection, scratch);
}

// Continue and this method call each other for as long as the buffer yields further requests, so
// pipelined requests are answered in order by the same worker.
void TEventLoop::AfterReply(TConnection& connection, TWorkerScratch& scratch) {
  if (connection.fCloseAfterReply) {
    Finish(connection);
    return;
  }
  connection.ResetForNextRequest();
  // A pipelined request may already be waiting in the buffer.
  const TConnection::TInput input = connection.Feed({});
  // A partly received request gets kSendReceiveTimeout, an idle connection with an empty buffer
  // kKeepAliveIdle.
  if (input == TConnection::TInput::kNeedMore) {
    connection.fDeadlineMs.store(
        After(connection.HasBufferedInput() ? kSendReceiveTimeout : kKeepAliveIdle));
  }
  Continue(connection, input, scratch);
}

void TEventLoop::Finish(TConnection& connection) {
  if (connection.fEnded || !connection.HasUnreadInput()) {
    Close(connection);
    return;
  }
  // Closing with unread input would make the kernel answer with a reset,
  // which can destroy the reply before the client reads it: end our side,
  // then read and discard until the client closes or kLingerTime passes.
  ::shutdown(connection.fSocket.Fd(), SHUT_WR);
  connection.fState = TConnection::TState::kLingering;
  connection.DiscardInput();
  // Linger never renews this deadline, so a client that keeps sending is still cut off by the
  // sweeper.
  connection.fDeadlineMs.store(After(kLingerTime));
  Arm(connection, EPOLLIN);
}

void TEventLoop::Linger(TConnection& connection, TWorkerScratch& scratch) {
  for (int i = 0; i < kLingerReads; ++i) {
    const ssize_t count = ::recv(connection.fSocket.Fd(), scratch.fRead.get(), kReadChunk, 0);
    if (count > 0 || (count < 0 && errno == EINTR)) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close(connection);  // the client closed too
    return;
  }
  // Also reached after kLingerReads reads with bytes left; arming reports those again.
  Arm(connection, EPOLLIN);
}

// State and deadline must be set before this call: once Modify succeeds, another worker may
// already be driving the connection, or have destroyed it.
void TEventLoop::Arm(TConnection& connection, uint32_t events) {
  if (!fEpoll.Modify(connection.fSocket.Fd(), events | kOneShot, &connection).IsOk()) Close(connection);
}

// The connection is destroyed on return, so callers must not use their reference afterwards.
void TEventLoop::Close(TConnection& connection) {
  std::unique_ptr<TConnection> owned = fRegistry.Remove(connection);
  // Out of the registry first: the sweeper never sees a closed descriptor.
  (void)owned->fSocket.Close();
}

}  // namespace rest::transport
