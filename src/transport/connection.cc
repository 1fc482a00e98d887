#include "transport/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "base/exceptions.h"
#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "http/error_page.h"
#include "http/reply_head.h"
#include "http/status_text.h"
#include "transport/constants.h"

namespace transport {

namespace {

// A body read up to the end of the connection arrives line by line; its
// lines are joined with CR LF.
void JoinLines(std::string& body) {
  if (body.find('\n') == std::string::npos) return;
  std::string joined;
  joined.reserve(body.size() + body.size() / 16);
  std::string_view rest = body;
  bool first = true;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) joined.append("\r\n");
    joined.append(line);
    first = false;
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  body.swap(joined);
}

// The transport's side of a deferred reply: it keeps the connection alive
// until the reply is completed, whatever happens to the client or server.
class TDeferredTicket final : public TDeferredTarget {
 public:
  TDeferredTicket(std::shared_ptr<TConnection> connection) : fConnection(std::move(connection)) {}
  void Complete(int status, bool abandoned) override { fConnection->CompleteDeferred(status, abandoned); }

 private:
  std::shared_ptr<TConnection> fConnection;
};

}  // namespace

TConnection::TConnection(const TServerConfig& config, net::TSocket socket, std::string remote_ip, int64_t id)
    : fSocket(std::move(socket)), fConfig(config), fRemoteIP(std::move(remote_ip)), fId(id) {}

TConnection::TInput TConnection::Feed(std::string_view fresh, TWorkerScratch& scratch) {
  // Bytes are parsed where they lie: straight from the worker's read buffer
  // when nothing is buffered here, which is the usual case.
  const bool buffered = !fIn.Empty();
  if (buffered) fIn.Append(fresh);
  const std::string_view data = buffered ? fIn.View() : fresh;
  size_t used = 0;
  auto finish = [&](TInput result) {
    if (fState == TState::kBody && result == TInput::kNeedMore) KeepRequest(scratch);
    // A refused request is never served: its context is not this
    // connection's to hold.
    if (result == TInput::kError && fRequest != nullptr && fRequest != fOwnRequest.get()) fRequest = nullptr;
    if (buffered) {
      fIn.Consume(used);
    } else {
      fIn.Append(data.substr(used));
    }
    return result;
  };
  auto fail = [&](int status) {
    fErrorStatus = status;
    return finish(TInput::kError);
  };

  while (true) {
    const std::string_view rest = data.substr(used);
    if (fState == TState::kHead) {
      if (rest.empty()) return finish(TInput::kNeedMore);
      http::THttpRequestHead head;
      int status = 0;
      const http::TParseState state = http::ParseRequestHead(rest, fScanFrom, fConfig.fCodingNames, fConfig.fMaxBody,
                                                             head, status, &scratch.fFields);
      if (state == http::TParseState::kIncomplete) return finish(TInput::kNeedMore);
      if (state == http::TParseState::kError) return fail(status);
      StartRequest(head, scratch);
      used += head.fSize;
      fScanFrom = 0;
      if (fBodyKind == http::TBodyKind::kNone) return finish(TInput::kRequestReady);
      if (fBodyKind == http::TBodyKind::kContentLength) {
        // The whole declared body must fit the budget before any of it is
        // read. One that came whole with its head is checked, not charged:
        // it is served in this step, and charging it would only be given
        // back at once.
        const bool arrived = data.size() - used >= fBodyRemaining;
        if (arrived ? !fConfig.fBudget.Fits(fBodyRemaining) : !Recharge(fBodyRemaining, false)) return fail(503);
        fRequest->InContent.reserve(static_cast<size_t>(fBodyRemaining));
      }
      // A client that waits for leave to send its body gets it once the head
      // passed every check that could refuse it; one that sent on at once
      // needs no answer.
      if (head.fExpectContinue && used == data.size() && !HasPendingOutput()) SendContinue();
      fState = TState::kBody;
      continue;
    }
    switch (fBodyKind) {
      case http::TBodyKind::kContentLength: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(fBodyRemaining, rest.size()));
        fRequest->InContent.append(rest.substr(0, take));
        used += take;
        fBodyRemaining -= take;
        if (fBodyRemaining > 0) return finish(TInput::kNeedMore);
        Recharge(0, false);
        return finish(TInput::kRequestReady);
      }
      case http::TBodyKind::kChunked: {
        size_t consumed = 0;
        int status = 0;
        const http::TParseState state = fChunked.Feed(rest, fConfig.fMaxBody, fRequest->InContent, consumed, status);
        used += consumed;
        if (state == http::TParseState::kError) return fail(status);
        if (state == http::TParseState::kComplete) {
          Recharge(0, false);
          return finish(TInput::kRequestReady);
        }
        if (!Recharge(fRequest->InContent.size(), false)) return fail(503);
        return finish(TInput::kNeedMore);
      }
      case http::TBodyKind::kUntilClose:
        if (fRequest->InContent.size() + rest.size() > fConfig.fMaxBody) return fail(413);
        fRequest->InContent.append(rest);
        used += rest.size();
        if (!Recharge(fRequest->InContent.size(), false)) return fail(503);
        return finish(TInput::kNeedMore);
      case http::TBodyKind::kNone:
        return finish(TInput::kRequestReady);
    }
  }
}

TConnection::TInput TConnection::FeedEnd() {
  fEnded = true;
  if (fState == TState::kBody && fBodyKind == http::TBodyKind::kUntilClose) {
    Recharge(0, false);
    JoinLines(fRequest->InContent);
    return TInput::kRequestReady;
  }
  if (fState == TState::kHead && fIn.Empty()) return TInput::kNeedMore;
  // A head or a body cut short never reaches the handler.
  fErrorStatus = 0;
  return TInput::kError;
}

void TConnection::StartRequest(const http::THttpRequestHead& head, TWorkerScratch& scratch) {
  if (fOwnRequest != nullptr) {
    fRequest = fOwnRequest.get();
  } else {
    if (scratch.fRequest == nullptr) scratch.fRequest = std::make_unique<THttpServerRequest>();
    fRequest = scratch.fRequest.get();
  }
  http::AssignTarget(head, fRequest->URL);
  fRequest->Method.assign(head.fMethod);
  fRequest->InHeaders.Assign(head, scratch.fFields, fRemoteIP);
  fRequest->InContentType.assign(head.fContentType);
  fRequest->InContentLength = head.fContentLength;
  fRequest->InContent.clear();
  fRequest->ConnectionID = fId;

  // A connection that asked for another protocol is closed after the reply:
  // its next bytes may not be HTTP at all.
  fUnreadBody = head.fUpgrade;
  fKeepAlive = head.fKeepAlive && !head.fUpgrade;
  fHeadMethod = base::EqualsIgnoreCase(head.fMethod, "HEAD");
  fAcceptedCodings = head.fAcceptedCodings;
  fBodyCoding = -1;
  for (size_t i = 0; i < fConfig.fCodings.size(); ++i) {
    if (head.fContentEncoding == fConfig.fCodings[i].fName) fBodyCoding = static_cast<int>(i);
  }
  fBodyKind = head.fBody;
  fBodyRemaining = head.fContentLength;
  if (fBodyKind == http::TBodyKind::kChunked) fChunked.Reset(head.fBareLf);
}

void TConnection::SendContinue() {
  // 25 bytes on an idle socket always fit its send buffer; should they not,
  // the client sends its body after its own wait, as it would to a server
  // that never answers the expectation.
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  (void)::send(fSocket.Fd(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TConnection::ResetForNextRequest() {
  fState = TState::kHead;
  fBodyKind = http::TBodyKind::kNone;
  fBodyRemaining = 0;
  fCloseAfterReply = false;
  fUnreadBody = false;
  ClearOutput();
  fHeadStartMs = 0;
  fBodyStartMs = 0;
  // An idle connection keeps no input buffer (and, once its reply is
  // framed, no request context): many idle clients cost little more than
  // their descriptors.
  fIn.ReleaseIfEmpty();
}

void TConnection::KeepRequest(TWorkerScratch& scratch) {
  if (fRequest != nullptr && fRequest == scratch.fRequest.get()) fOwnRequest = std::move(scratch.fRequest);
}

void TConnection::ReleaseRequest(TWorkerScratch& scratch) {
  if (fRequest == nullptr) return;
  // The context outlives the request: a large body in it is not kept, so
  // memory the budget no longer counts is given back.
  if (fRequest->InContent.capacity() > kKeptCapacity) std::string().swap(fRequest->InContent);
  if (fRequest->OutContent.capacity() > kKeptCapacity) std::string().swap(fRequest->OutContent);
  fRequest = nullptr;
  if (fOwnRequest != nullptr && scratch.fRequest == nullptr) scratch.fRequest = std::move(fOwnRequest);
  // An idle connection holds no request context.
  fOwnRequest.reset();
}

void TConnection::PrepareErrorReply(int status) {
  ClearOutput();
  http::TReplyHead reply;
  reply.fStatus = status;
  reply.fReason = http::StatusReason(status);
  // Refused for want of memory: worth trying again shortly.
  if (status == 503) reply.fCustomHeaders = kRetryAfterLine;
  http::AppendReplyHead(reply, fConfig.fIdentity, fOut);
  fCloseAfterReply = true;
  // The rest of the request may still be on its way.
  fUnreadBody = true;
}

bool TConnection::Serve(TWorkerScratch& scratch) {
  const int status = HandleRequest(scratch);
  if (fDeferred) return false;
  if (status != 0) SendReply(status, scratch);
  ReleaseRequest(scratch);
  return true;
}

void TConnection::SendReply(int status, TWorkerScratch& scratch) {
  // A large reply counts against the budget from now on at its real size,
  // the compressed copy included while both exist, until its last byte is
  // sent. A small one is counted only if it has to wait for the socket: the
  // budget's count is one for the whole process, and touching it twice for
  // every reply would cost each core's requests its cache line.
  const bool large = fRequest->OutContent.size() >= kCountedReply;
  if (large) Recharge(fRequest->OutContent.size(), true);
  const std::string_view body = FrameReply(status, scratch, large);
  if (fHeadMethod) {
    Send(scratch.fHead, {}, nullptr);
    return;
  }
  const bool coded = !body.empty() && body.data() == scratch.fCoded.data();
  if (coded && fRequest->OutContent.capacity() > kKeptCapacity) {
    // Only the coded copy is sent: the plain one goes now.
    std::string().swap(fRequest->OutContent);
  }
  Send(scratch.fHead, body, coded ? &scratch.fCoded : &fRequest->OutContent);
  // A worker keeps no large compressed reply once it went out (or moved).
  if (scratch.fCoded.capacity() > kKeptCapacity) std::string().swap(scratch.fCoded);
}

TDeferredReply TConnection::DeferReply() {
  if (fDeferred || fHub == nullptr) return {};
  fDeferred = true;
  fDeferredAbandoned.store(false, std::memory_order_relaxed);
  fDeferredStatus.store(0, std::memory_order_relaxed);
  fHub->Opened();
  return TDeferredReply(std::make_shared<TDeferredTicket>(shared_from_this()));
}

void TConnection::CompleteDeferred(int status, bool abandoned) {
  fDeferredAbandoned.store(abandoned, std::memory_order_relaxed);
  // Release: the worker that sees the status sees the Out* fields too.
  fDeferredStatus.store(status == 0 ? 500 : status, std::memory_order_release);
  fHub->Completed(fEpollData, fGroup);
}

void TConnection::FinishDeferred(TWorkerScratch& scratch) {
  THttpServerRequest& request = *fRequest;
  int status = fDeferredStatus.load(std::memory_order_acquire);
  if (fDeferredAbandoned.load(std::memory_order_relaxed)) {
    status = 500;
    request.OutContent = http::ExceptionErrorPage(status, http::StatusReason(status), "Exception",
                                                  "the reply was never completed", fConfig.fIdentity.fServerName);
    request.OutContentType.assign(http::kErrorPageContentType);
    request.OutCustomHeaders.clear();
  }
  fDeferred = false;
  fDeferredStatus.store(0, std::memory_order_relaxed);
  SendReply(status, scratch);
  ReleaseRequest(scratch);
}

bool TConnection::Flush() {
  while (HasPendingOutput()) {
    iovec parts[2];
    int count = 0;
    if (fOutSent < fOut.size()) parts[count++] = {fOut.data() + fOutSent, fOut.size() - fOutSent};
    if (fOutBodySent < fOutBody.size()) {
      parts[count++] = {fOutBody.data() + fOutBodySent, fOutBody.size() - fOutBodySent};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t written = ::sendmsg(fSocket.Fd(), &message, MSG_NOSIGNAL);
    if (written > 0) {
      size_t left = static_cast<size_t>(written);
      const size_t from_head = std::min(left, fOut.size() - fOutSent);
      fOutSent += from_head;
      fOutBodySent += left - from_head;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Recharge(HeldOutput(), true);
      return true;
    }
    fPeerGone = true;
    return false;
  }
  ClearOutput();
  return true;
}

void TConnection::ClearOutput() {
  fOut.clear();
  fOutSent = 0;
  // The moved reply body is given back at once, however large.
  if (!fOutBody.empty()) std::string().swap(fOutBody);
  fOutBodySent = 0;
  Recharge(0, false);
}

bool TConnection::Recharge(uint64_t wanted, bool force) {
  const uint64_t charged = fCharged.load(std::memory_order_relaxed);
  if (wanted == charged) return true;
  if (wanted > charged) {
    if (force) {
      fConfig.fBudget.Charge(wanted - charged);
    } else if (!fConfig.fBudget.TryCharge(wanted - charged)) {
      return false;
    }
  } else if (wanted < charged) {
    fConfig.fBudget.Release(charged - wanted);
  }
  fCharged.store(wanted, std::memory_order_relaxed);
  return true;
}

int64_t TConnection::ReadDeadline(int64_t now_ms) {
  const int64_t stall = now_ms + kSendReceiveTimeout.count();
  if (fState == TState::kHead) {
    if (fIn.Empty()) return now_ms + kKeepAliveIdle.count();
    // The whole head within kHeadTimeout of its first byte, however it trickles.
    if (fHeadStartMs == 0) fHeadStartMs = now_ms;
    return fHeadStartMs + kHeadTimeout.count();
  }
  // A body keeps a minimum average rate after a grace for its first bytes.
  if (fBodyStartMs == 0) fBodyStartMs = now_ms;
  const uint64_t body_size = fRequest != nullptr ? fRequest->InContent.size() : 0;
  const uint64_t received = fBodyKind == http::TBodyKind::kContentLength ? body_size : body_size + fIn.Size();
  const int64_t earned = static_cast<int64_t>(std::min<uint64_t>(received * 1000 / kMinBodyRate, INT32_MAX));
  return std::min(stall, fBodyStartMs + kBodyGrace.count() + earned);
}

int64_t TConnection::EvictionRank(int64_t now_ms) const {
  switch (fState) {
    case TState::kHead:
      // Waiting for a next request: the first to go.
      if (fIn.Empty()) return now_ms;
      [[fallthrough]];
    case TState::kBody:
    case TState::kWriting:
      // Slow clients after every idle one.
      return now_ms + kSlowRankOffset;
    case TState::kLingering:
      return now_ms;
    case TState::kDeferred:
      break;
  }
  return kNotEvictable;
}

int TConnection::HandleRequest(TWorkerScratch& scratch) {
  THttpServerRequest& request = *fRequest;
  fCloseAfterReply = !fKeepAlive;
  request.OutContent.clear();
  request.OutContentType.clear();
  request.OutCustomHeaders.clear();

  if (fBodyCoding >= 0 && !request.InContent.empty()) {
    const http::TContentCoding& coding = fConfig.fCodings[static_cast<size_t>(fBodyCoding)];
    const base::TStatus decoded = coding.fDecompress(request.InContent, fConfig.fMaxBody, scratch.fDecoded);
    if (!decoded.IsOk()) {
      // A body that cannot be decoded (or inflates beyond the limit) is
      // refused like a malformed one: the handler never sees it.
      diagnostics::LogFormat(diagnostics::TLogLevel::sllHTTP, "connection %: % request body refused: %",
                             {std::to_string(fId), coding.fName, decoded.Message()});
      // A bomb leaves up to the body limit in the scratch: a worker must not
      // keep the largest body it ever inflated.
      if (scratch.fDecoded.capacity() > kKeptCapacity) std::string().swap(scratch.fDecoded);
      PrepareErrorReply(400);
      Flush();
      return 0;
    }
    request.InContent.swap(scratch.fDecoded);
    // The scratch now holds the coded body, which is not needed any more.
    if (scratch.fDecoded.capacity() > kKeptCapacity) std::string().swap(scratch.fDecoded);
  }

  int status = 500;
  std::string class_name;
  std::string message;
  bool raised = false;
  fDeferred = false;
  request.DeferralSource = this;
  try {
    status = fConfig.fHandler(request);
  } catch (const std::exception& error) {
    raised = true;
    class_name = base::ExceptionClassName(error);
    message = error.what();
  } catch (...) {
    raised = true;
    class_name = "Exception";
  }
  // Deferred: the reply, and the request, belong to the handle now; what
  // the handler returned or raised no longer counts.
  if (fDeferred) {
    KeepRequest(scratch);
    return 0;
  }
  request.DeferralSource = nullptr;
  if (raised) {
    status = 500;
    request.OutContent = http::ExceptionErrorPage(status, http::StatusReason(status), class_name, message,
                                                  fConfig.fIdentity.fServerName);
    request.OutContentType.assign(http::kErrorPageContentType);
    request.OutCustomHeaders.clear();
  }
  return status < 200 ? 404 : status;
}

std::string_view TConnection::FrameReply(int status, TWorkerScratch& scratch, bool counted) {
  THttpServerRequest& request = *fRequest;
  request.DeferralSource = nullptr;
  scratch.fHead.clear();
  if (status < 200) status = 404;
  std::string_view body = request.OutContent;
  std::string_view encoding;
  if (fAcceptedCodings != 0 && !request.OutContentType.empty() &&
      http::IsCompressibleContentType(request.OutContentType) &&
      !http::HasContentEncodingLine(request.OutCustomHeaders)) {
    for (size_t i = 0; i < fConfig.fCodings.size() && i < 32; ++i) {
      const http::TContentCoding& coding = fConfig.fCodings[i];
      if ((fAcceptedCodings & (1u << i)) == 0 || body.size() < coding.fMinSize) continue;
      if (coding.fCompress(body, scratch.fCoded).IsOk()) {
        body = scratch.fCoded;
        encoding = coding.fName;
        if (counted) Recharge(request.OutContent.size() + scratch.fCoded.size(), true);
      }
      break;
    }
  }

  http::TReplyHead reply;
  reply.fStatus = status;
  reply.fReason = http::StatusReason(status);
  reply.fCustomHeaders = request.OutCustomHeaders;
  reply.fContentType = request.OutContentType;
  reply.fContentEncoding = encoding;
  reply.fContentLength = body.size();
  reply.fKeepAlive = fKeepAlive;
  http::AppendReplyHead(reply, fConfig.fIdentity, scratch.fHead);
  return body;
}

void TConnection::Send(std::string_view head, std::string_view body, std::string* body_owner) {
  const size_t total = head.size() + body.size();
  size_t sent = 0;
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < head.size()) {
      parts[count++] = {const_cast<char*>(head.data() + sent), head.size() - sent};
      if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
    } else {
      const size_t offset = sent - head.size();
      parts[count++] = {const_cast<char*>(body.data() + offset), body.size() - offset};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t written = ::sendmsg(fSocket.Fd(), &message, MSG_NOSIGNAL);
    if (written > 0) {
      sent += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    fPeerGone = true;  // the client went away: nothing more to send
    return;
  }
  ClearOutput();
  if (sent == total) return;
  // The event loop sends the rest when the socket has room again. The body
  // is moved, not copied: a reply draining slowly is held once.
  if (sent < head.size()) fOut.append(head.substr(sent));
  if (!body.empty()) {
    fOutBodySent = sent > head.size() ? sent - head.size() : 0;
    if (body_owner != nullptr && body_owner->data() == body.data() && body_owner->size() == body.size()) {
      fOutBody.swap(*body_owner);
    } else {
      fOutBody.assign(body);
    }
  }
  // Held whole until its last byte is sent: the buffer, not what is left of it.
  Recharge(HeldOutput(), true);
}

}  // namespace transport
