#include "transport/connection_driver.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "transport/constants.h"

namespace transport {

namespace {

// The monotonic clock at the kernel's tick (a few ms): the time-outs are
// seconds, and this read costs no hardware clock access (which a
// paravirtualised guest pays dearly for) at every step of every connection.
int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t After(std::chrono::milliseconds delay) { return NowMs() + delay.count(); }

// The time of a connection's latest progress: one clock read per step,
// another only once a handler has run.
int64_t StepNow(TWorkerScratch& scratch) {
  if (scratch.fNowMs == 0) scratch.fNowMs = NowMs();
  return scratch.fNowMs;
}

bool IsReading(TConnection::TState state) {
  return state == TConnection::TState::kHead || state == TConnection::TState::kBody;
}

// Reads of a lingering connection per event before giving other work a turn.
constexpr int kLingerReads = 16;

}  // namespace

bool TConnectionDriver::Drive(TConnection& connection, uint64_t data, TWorkerScratch& scratch) {
  scratch.fNowMs = 0;
  if (!Step(connection, data, scratch)) return false;
  // Where the connection stands when connections must be shed.
  connection.fEvictRank.store(connection.EvictionRank(StepNow(scratch)), std::memory_order_relaxed);
  return true;
}

bool TConnectionDriver::Step(TConnection& connection, uint64_t data, TWorkerScratch& scratch) {
  if (connection.fTimedOut.load()) {
    Close(connection, data);
    return false;
  }
  switch (connection.fState) {
    case TConnection::TState::kLingering:
      return Linger(connection, data, scratch);
    case TConnection::TState::kDeferred:
      // Nothing is read while the reply waits: pipelined requests stay in
      // the socket, and the edges seen meanwhile are made up for below.
      if (!connection.DeferredReady()) return true;
      connection.FinishDeferred(scratch);
      if (!Continue(connection, data, TConnection::TInput::kReplied, scratch)) return false;
      break;
    case TConnection::TState::kWriting:
      if (!connection.Flush()) {
        Close(connection, data);
        return false;
      }
      if (connection.HasPendingOutput()) {
        connection.fDeadlineMs.store(After(kSendReceiveTimeout));
        return true;  // the next edge says when there is room again
      }
      // Bytes that arrived meanwhile are read below.
      if (!AfterReply(connection, data, scratch)) return false;
      break;
    case TConnection::TState::kHead:
    case TConnection::TState::kBody:
      break;
  }
  // Edge-triggered: read until the socket is drained, or a reply waits.
  while (IsReading(connection.fState)) {
    const ssize_t count = ::recv(connection.fSocket.Fd(), scratch.fRead.get(), kReadChunk, 0);
    if (count > 0) {
      if (!Continue(connection, data, connection.Feed({scratch.fRead.get(), static_cast<size_t>(count)}, scratch),
                    scratch)) {
        return false;
      }
      if (IsReading(connection.fState)) connection.fDeadlineMs.store(connection.ReadDeadline(StepNow(scratch)));
      // A short read drained the socket, unless the client's end arrived
      // with these bytes: then the next read returns it.
      if (static_cast<size_t>(count) < kReadChunk && !fHost.HungUp(data)) return true;
      continue;
    }
    if (count == 0) {
      // The end the sweeper caused by a time-out completes no request.
      if (connection.fTimedOut.load()) {
        Close(connection, data);
        return false;
      }
      return Continue(connection, data, connection.FeedEnd(), scratch);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    Close(connection, data);  // reset by the client: it costs nothing but the socket
    return false;
  }
  if (connection.fState == TConnection::TState::kLingering) return Linger(connection, data, scratch);
  return true;
}

bool TConnectionDriver::Continue(TConnection& connection, uint64_t data, TConnection::TInput input,
                                 TWorkerScratch& scratch) {
  while (true) {
    switch (input) {
      case TConnection::TInput::kNeedMore:
        if (connection.fEnded) {
          Close(connection, data);
          return false;
        }
        return true;
      case TConnection::TInput::kError:
        if (connection.ErrorStatus() == 0) {
          Close(connection, data);  // cut short: nobody to answer
          return false;
        }
        connection.PrepareErrorReply(connection.ErrorStatus());
        connection.Flush();
        break;
      case TConnection::TInput::kRequestReady:
        connection.fDeadlineMs.store(TConnection::kNoDeadline);
        connection.fEvictRank.store(TConnection::kNotEvictable, std::memory_order_relaxed);
        if (!connection.Serve(scratch)) {
          connection.fState = TConnection::TState::kDeferred;
          return true;
        }
        scratch.fNowMs = 0;  // the handler took its time
        break;
      case TConnection::TInput::kReplied:
        break;
    }
    if (connection.fPeerGone) {
      Close(connection, data);
      return false;
    }
    if (connection.HasPendingOutput()) {
      connection.fState = TConnection::TState::kWriting;
      connection.fDeadlineMs.store(StepNow(scratch) + kSendReceiveTimeout.count());
      return true;
    }
    if (connection.fCloseAfterReply) return Finish(connection, data, scratch);
    // A pipelined request may already be waiting in the buffer.
    connection.ResetForNextRequest();
    input = connection.Feed({}, scratch);
    if (input == TConnection::TInput::kNeedMore) {
      connection.fDeadlineMs.store(connection.ReadDeadline(StepNow(scratch)));
    }
  }
}

bool TConnectionDriver::AfterReply(TConnection& connection, uint64_t data, TWorkerScratch& scratch) {
  if (connection.fCloseAfterReply) return Finish(connection, data, scratch);
  connection.ResetForNextRequest();
  const TConnection::TInput input = connection.Feed({}, scratch);
  if (input == TConnection::TInput::kNeedMore) connection.fDeadlineMs.store(connection.ReadDeadline(StepNow(scratch)));
  return Continue(connection, data, input, scratch);
}

bool TConnectionDriver::Finish(TConnection& connection, uint64_t data, TWorkerScratch& scratch) {
  if (connection.fEnded || !connection.HasUnreadInput()) {
    Close(connection, data);
    return false;
  }
  // Closing with unread input would make the kernel answer with a reset,
  // which can destroy the reply before the client reads it: end our side,
  // then read and discard until the client closes or kLingerTime passes.
  ::shutdown(connection.fSocket.Fd(), SHUT_WR);
  connection.fState = TConnection::TState::kLingering;
  connection.DiscardInput();
  connection.fDeadlineMs.store(After(kLingerTime));
  return Linger(connection, data, scratch);
}

bool TConnectionDriver::Linger(TConnection& connection, uint64_t data, TWorkerScratch& scratch) {
  for (int i = 0; i < kLingerReads; ++i) {
    const ssize_t count = ::recv(connection.fSocket.Fd(), scratch.fRead.get(), kReadChunk, 0);
    if (count > 0 || (count < 0 && errno == EINTR)) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Close(connection, data);  // the client closed too
    return false;
  }
  return true;  // still sending: the deadline ends it
}

}  // namespace transport
