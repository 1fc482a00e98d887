#include "rest/transport/event_loop.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "diagnostics/log.h"
#include "rest/transport/constants.h"

namespace rest::transport {

namespace {

constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// Several loops may wait on the one listening socket; each connection wakes one.
constexpr uint32_t kListenEvents = EPOLLIN | EPOLLEXCLUSIVE;

bool IsReading(TConnection::TState state) {
  return state == TConnection::TState::kHead || state == TConnection::TState::kBody ||
         state == TConnection::TState::kLingering;
}

}  // namespace

TEventLoop::TEventLoop(int listening_fd, TServerConfig& config, TWorkerPool& pool, std::string thread_name)
    : fListeningFd(listening_fd), fConfig(config), fPool(pool), fThreadName(std::move(thread_name)) {}

TEventLoop::~TEventLoop() { Stop(); }

base::TStatus TEventLoop::Open() {
  fReadBuffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  if (base::TStatus status = fEpoll.Open(); !status.IsOk()) return status;
  if (base::TStatus status = fWake.Open(); !status.IsOk()) return status;
  if (base::TStatus status = fEpoll.Add(fWake.Fd(), EPOLLIN, &fWakeTag); !status.IsOk()) return status;
  return fEpoll.Add(fListeningFd, kListenEvents, &fListenTag);
}

void TEventLoop::Start() {
  fThread = std::thread([this] { Run(); });
}

void TEventLoop::Stop() {
  fStopping.store(true);
  if (fThread.joinable()) {
    fWake.Signal();
    fThread.join();
  }
}

void TEventLoop::Complete(TConnection& connection) {
  {
    std::lock_guard lock(fCompletedMutex);
    fCompleted.push_back(&connection);
  }
  // Wake the loop only when it may be blocked: a busy loop picks the
  // completion up before it waits again.
  if (fSleeping.exchange(false)) fWake.Signal();
}

int64_t TEventLoop::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TEventLoop::Run() {
  pthread_setname_np(pthread_self(), fThreadName.substr(0, 15).c_str());
  epoll_event events[kMaxEvents];
  fNowMs = NowMs();
  fNextSweepMs = fNowMs + kSweepInterval.count();
  while (!fStopping.load(std::memory_order_relaxed)) {
    int timeout = static_cast<int>(fNextSweepMs > fNowMs ? fNextSweepMs - fNowMs : 0);
    fSleeping.store(true);
    {
      std::lock_guard lock(fCompletedMutex);
      if (!fCompleted.empty()) timeout = 0;
    }
    const int count = fEpoll.Wait(events, kMaxEvents, timeout);
    fSleeping.store(false, std::memory_order_relaxed);
    fNowMs = NowMs();
    for (int i = 0; i < count; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &fWakeTag) {
        fWake.Drain();
      } else if (tag == &fListenTag) {
        AcceptAll();
      } else {
        HandleEvent(*static_cast<TConnection*>(tag), events[i].events);
      }
    }
    ProcessCompletions();
    if (fNowMs >= fNextSweepMs) {
      Sweep();
      fNextSweepMs = fNowMs + kSweepInterval.count();
    }
    // No event of this batch can name a closed connection any more.
    fClosed.clear();
  }
}

void TEventLoop::HandleEvent(TConnection& connection, uint32_t events) {
  if (connection.fClosed) return;
  // The end of the client's side may have arrived with the last bytes; a
  // short read then does not mean that nothing is left to read.
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) connection.fHangUp = true;
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    if (IsReading(connection.fState)) {
      Read(connection);
    } else {
      // Read once the reply is out: requests on a connection are answered in order.
      connection.fReadPending = true;
    }
  }
  if (connection.fClosed) return;
  if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && connection.fState == TConnection::TState::kWriting) {
    Flush(connection);
  }
}

void TEventLoop::AcceptAll() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    net::TSocket socket;
    std::string address;
    int error = 0;
    if (!net::AcceptConnection(fListeningFd, socket, address, error)) {
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The listening socket stays readable: pause instead of spinning on it.
        (void)fEpoll.Remove(fListeningFd);
        fAcceptPausedUntilMs = fNowMs + kAcceptPause.count();
        diagnostics::LogFormat(diagnostics::TLogLevel::sllLastError, "accept paused: %",
                               {net::SocketErrorText(error)});
      }
      return;  // EAGAIN: nothing more waiting
    }
    net::SetConnectionOptions(socket.Fd());
    const int fd = socket.Fd();
    const int64_t id = fConfig.fConnectionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    auto connection = std::make_unique<TConnection>(*this, fConfig, std::move(socket), std::move(address), id);
    connection->fDeadlineMs = fNowMs + kSendReceiveTimeout.count();
    connection->fIndex = fConnections.size();
    // Edge-triggered: bytes that arrived before this call are reported at once.
    if (!fEpoll.Add(fd, kConnectionEvents, connection.get()).IsOk()) continue;
    fConnections.push_back(std::move(connection));
  }
}

void TEventLoop::ProcessCompletions() {
  {
    std::lock_guard lock(fCompletedMutex);
    fDone.swap(fCompleted);
  }
  for (TConnection* connection : fDone) AfterWorker(*connection);
  fDone.clear();
}

void TEventLoop::AfterWorker(TConnection& connection) {
  if (connection.fPeerGone) {
    Close(connection);
    return;
  }
  if (!connection.fOut.empty()) {
    connection.fState = TConnection::TState::kWriting;
    connection.fDeadlineMs = fNowMs + kSendReceiveTimeout.count();
    Flush(connection);
    return;
  }
  AfterReply(connection);
}

void TEventLoop::AfterReply(TConnection& connection) {
  if (connection.fCloseAfterReply) {
    Finish(connection);
    return;
  }
  connection.ResetForNextRequest();
  // A pipelined request may already be waiting in the buffer.
  const TConnection::TInput input = connection.Feed({});
  if (input != TConnection::TInput::kNeedMore) {
    Handle(connection, input);
    return;
  }
  connection.fDeadlineMs = fNowMs + (connection.HasBufferedInput() ? kSendReceiveTimeout : kKeepAliveIdle).count();
  if (connection.fEnded) {
    Close(connection);
  } else if (connection.fReadPending) {
    Read(connection);
  }
}

void TEventLoop::Read(TConnection& connection) {
  char* buffer = fReadBuffer.get();
  while (true) {
    const ssize_t count = ::recv(connection.fSocket.Fd(), buffer, kReadChunk, 0);
    if (count > 0) {
      const bool maybe_more = static_cast<size_t>(count) == kReadChunk || connection.fHangUp;
      if (connection.fState == TConnection::TState::kLingering) {
        if (!maybe_more) return;  // discarded
        continue;
      }
      connection.fDeadlineMs = fNowMs + kSendReceiveTimeout.count();
      connection.fReadPending = maybe_more;
      Handle(connection, connection.Feed({buffer, static_cast<size_t>(count)}));
      // Stop reading once a request is dispatched (or the connection ended);
      // the rest waits until its reply is out.
      if (connection.fClosed || !IsReading(connection.fState) || !maybe_more) return;
      continue;
    }
    if (count == 0) {
      connection.fReadPending = false;
      if (connection.fState == TConnection::TState::kLingering) {
        Close(connection);
      } else {
        Handle(connection, connection.FeedEnd());
      }
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      connection.fReadPending = false;
      return;
    }
    Close(connection);  // reset by the client: it costs nothing but the socket
    return;
  }
}

void TEventLoop::Handle(TConnection& connection, TConnection::TInput input) {
  switch (input) {
    case TConnection::TInput::kRequestReady:
      Dispatch(connection);
      return;
    case TConnection::TInput::kError:
      if (connection.ErrorStatus() == 0) {
        Close(connection);
        return;
      }
      connection.PrepareErrorReply(connection.ErrorStatus());
      connection.fState = TConnection::TState::kWriting;
      connection.fDeadlineMs = fNowMs + kSendReceiveTimeout.count();
      Flush(connection);
      return;
    case TConnection::TInput::kNeedMore:
      if (connection.fEnded) Close(connection);
      return;
  }
}

void TEventLoop::Dispatch(TConnection& connection) {
  connection.fState = TConnection::TState::kProcessing;
  fPool.Submit(&connection);
}

void TEventLoop::Flush(TConnection& connection) {
  while (connection.fOutSent < connection.fOut.size()) {
    const ssize_t count = ::send(connection.fSocket.Fd(), connection.fOut.data() + connection.fOutSent,
                                 connection.fOut.size() - connection.fOutSent, MSG_NOSIGNAL);
    if (count > 0) {
      connection.fOutSent += static_cast<size_t>(count);
      connection.fDeadlineMs = fNowMs + kSendReceiveTimeout.count();
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // wait for EPOLLOUT
    Close(connection);
    return;
  }
  AfterReply(connection);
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
  connection.fDeadlineMs = fNowMs + kLingerTime.count();
  connection.DiscardInput();
  Read(connection);
}

void TEventLoop::Close(TConnection& connection) {
  connection.fClosed = true;
  (void)connection.fSocket.Close();
  const size_t index = connection.fIndex;
  std::unique_ptr<TConnection> closed = std::move(fConnections[index]);
  if (index + 1 != fConnections.size()) {
    fConnections[index] = std::move(fConnections.back());
    fConnections[index]->fIndex = index;
  }
  fConnections.pop_back();
  fClosed.push_back(std::move(closed));
}

void TEventLoop::Sweep() {
  if (fAcceptPausedUntilMs != 0 && fNowMs >= fAcceptPausedUntilMs) {
    if (fEpoll.Add(fListeningFd, kListenEvents, &fListenTag).IsOk()) fAcceptPausedUntilMs = 0;
  }
  for (size_t i = 0; i < fConnections.size();) {
    TConnection& connection = *fConnections[i];
    if (connection.fState != TConnection::TState::kProcessing && fNowMs >= connection.fDeadlineMs) {
      Close(connection);  // moves the last connection to position i
      continue;
    }
    ++i;
  }
}

}  // namespace rest::transport
