// TConnection: one client connection of the socket transport. It turns the
// bytes read from the socket into complete requests (head and whole body),
// calls the request handler for each, frames the reply and sends it.
//
// Ownership and threads: the event loop owns every connection (through its
// registry). Its slot (TConnectionSlots) lets exactly one worker at a time
// serve it; that worker alone touches its state until it lets go or closes
// it. Only fDeadlineMs and fTimedOut are also read or written by the
// sweeper thread, which holds the registry lock meanwhile. A deferred
// reply's handle keeps the object alive (shared ownership) and touches only
// fDeferredStatus and fDeferredAbandoned.
#ifndef VELMARIN_TRANSPORT_CONNECTION_H_
#define VELMARIN_TRANSPORT_CONNECTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/byte_buffer.h"
#include "http/chunked_decoder.h"
#include "http/request_head.h"
#include "net/socket.h"
#include "transport/deferred_hub.h"
#include "transport/http_server_request.h"
#include "transport/server_config.h"

namespace transport {

// Storage a worker thread keeps for its whole life and lends to each
// connection it serves, so reading, framing and coding allocate nothing
// once warmed up, and every connection's request lands in the same few
// buffers, warm in this core's caches however many clients there are.
struct TWorkerScratch {
  std::unique_ptr<char[]> fRead;  // one socket read (kReadChunk bytes)
  // The request context lent to each request the worker serves. A request
  // that outlives the step which began it (its body still on the way, or
  // its reply deferred) takes the object with it; the next is made anew.
  std::unique_ptr<THttpServerRequest> fRequest;
  std::string fHead;                        // the framed status line and headers
  std::string fCoded;                       // a compressed reply body
  std::string fDecoded;                     // a decompressed request body
  std::vector<http::THeaderField> fFields;  // the fields of the head just parsed
  // The steady clock (ms) as of the connection's latest progress: read once
  // per step and again only after a handler ran (0: not read yet).
  int64_t fNowMs = 0;
};

// Cache lines of its own: neighbouring connections are served by other
// cores, and the owner writes its state at every request.
class alignas(64) TConnection final : public TDeferralSource, public std::enable_shared_from_this<TConnection> {
 public:
  enum class TState : uint8_t {
    kHead,       // waiting for (the rest of) a request head
    kBody,       // reading the body of a request whose head arrived
    kWriting,    // a reply is waiting for room in the socket
    kLingering,  // closing: reading and discarding what the client still sends
    kDeferred,   // the handler deferred its reply: waiting for its completion
  };
  // What the bytes fed so far amount to; kReplied is the event loop's own:
  // a deferred reply was just framed and sent.
  enum class TInput : uint8_t { kNeedMore, kRequestReady, kError, kReplied };

  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  TConnection(const TServerConfig& config, net::TSocket socket, std::string remote_ip, int64_t id);
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Feeds bytes just read (empty: parse what is buffered). kRequestReady
  // leaves a complete request in place; kError leaves the status to answer
  // in ErrorStatus() (0: close without an answer). A request starts in the
  // scratch's context, and keeps it when its body must wait for more reads.
  TInput Feed(std::string_view fresh, TWorkerScratch& scratch);
  // The client closed its side. kRequestReady for a body that runs to the
  // end of the connection; kError (status 0) when a request was cut short;
  // kNeedMore when nothing was under way.
  TInput FeedEnd();
  int ErrorStatus() const { return fErrorStatus; }

  // Runs the handler on the complete request and sends the reply; what the
  // socket does not take at once stays in the output buffer. False when the
  // handler deferred its reply: nothing was sent, and the request belongs
  // to the handle until it completes.
  bool Serve(TWorkerScratch& scratch);
  // Whether a deferred reply was completed (or abandoned).
  bool DeferredReady() const { return fDeferredStatus.load(std::memory_order_acquire) != 0; }
  // Frames and sends the completed deferred reply, as Serve would have.
  void FinishDeferred(TWorkerScratch& scratch);
  // Where deferred replies report to, this connection's epoll data and
  // its event loop group; set once before the connection is published.
  void SetDeferral(std::shared_ptr<TDeferredHub> hub, uint64_t data, size_t group) {
    fHub = std::move(hub);
    fEpollData = data;
    fGroup = group;
  }
  size_t Group() const { return fGroup; }
  TDeferredReply DeferReply() override;
  // Called by a deferred reply's handle, from any thread.
  void CompleteDeferred(int status, bool abandoned);
  // Frames an empty error reply (400, 413) into the output buffer; the
  // connection is closed after it.
  void PrepareErrorReply(int status);
  // Sends from the output buffer. False when the client is gone.
  bool Flush();
  bool HasPendingOutput() const { return fOutSent < fOut.size() || fOutBodySent < fOutBody.size(); }
  size_t PendingOutput() const { return fOut.size() - fOutSent + fOutBody.size() - fOutBodySent; }
  // Bytes of reply the connection holds until the reply is sent whole.
  size_t HeldOutput() const { return fOut.size() + fOutBody.size(); }
  // Prepares for the next request once a reply has gone out.
  void ResetForNextRequest();

  // The deadline while the connection reads (kHead or kBody), `now_ms`
  // being the time of the latest progress: the keep-alive idle limit
  // between requests; the head time-out from a head's first byte; for a
  // body the earlier of the stall time-out and its minimum average rate.
  int64_t ReadDeadline(int64_t now_ms);
  // Which connection to close first when too many are open: the smallest
  // rank (idle ones, then slow ones, the oldest first); kNotEvictable while
  // a handler or a deferred reply owns the request.
  int64_t EvictionRank(int64_t now_ms) const;
  static constexpr int64_t kNotEvictable = std::numeric_limits<int64_t>::max();
  // Bytes charged to the memory budget (body under way, reply pending).
  uint64_t Charged() const { return fCharged.load(std::memory_order_relaxed); }
  // Gives the charged bytes back (the connection closes).
  void ReleaseBudget() { Recharge(0, false); }

  // True when the client may still send bytes that nobody will read.
  bool HasUnreadInput() const { return !fIn.Empty() || fUnreadBody; }
  bool HasBufferedInput() const { return !fIn.Empty(); }
  void DiscardInput() { fIn.Clear(); }

  net::TSocket fSocket;
  TState fState = TState::kHead;
  bool fCloseAfterReply = false;
  bool fPeerGone = false;  // a send failed: the client is gone
  bool fEnded = false;     // the client closed its sending side
  size_t fIndex = 0;       // position in the registry; guarded by its lock

  // When the connection is given up unless it makes progress (steady clock,
  // ms); kNoDeadline while a handler runs.
  std::atomic<int64_t> fDeadlineMs{kNoDeadline};
  // Set by the sweeper when it shut the socket down for a time-out (or to
  // make room: too many connections, memory budget).
  std::atomic<bool> fTimedOut{false};
  // EvictionRank as of the owner's last step; read by the registry.
  std::atomic<int64_t> fEvictRank{kNotEvictable};

 private:
  // Sends the interim "100 Continue" at once, ahead of the reply.
  void SendContinue();
  void StartRequest(const http::THttpRequestHead& head, TWorkerScratch& scratch);
  // The request under way outlives this step: the connection takes its
  // context from the scratch (the object stays where it is).
  void KeepRequest(TWorkerScratch& scratch);
  // The reply is framed: the request's context is let go of, and one this
  // connection kept goes back to a scratch that has none.
  void ReleaseRequest(TWorkerScratch& scratch);
  // Runs the handler; returns its status, or 0 when it deferred the reply
  // (or when the body failed to decode: the reply is then framed).
  int HandleRequest(TWorkerScratch& scratch);
  // Frames the reply to `status` from the request's Out* fields into
  // `scratch`; returns the body to send after the head. `counted`: the
  // reply is charged to the budget, and a compressed copy is added.
  std::string_view FrameReply(int status, TWorkerScratch& scratch, bool counted);
  void SendReply(int status, TWorkerScratch& scratch);
  // Sends head and body; what the socket does not take stays pending, the
  // body moved out of `body_owner` when that holds it.
  void Send(std::string_view head, std::string_view body, std::string* body_owner);
  void ClearOutput();
  // Sets this connection's charge to `wanted` bytes; without `force`,
  // false (and nothing changed) when a rise does not fit the budget.
  bool Recharge(uint64_t wanted, bool force);

  const TServerConfig& fConfig;
  const std::string fRemoteIP;
  const int64_t fId;

  http::TByteBuffer fIn;
  size_t fScanFrom = 0;
  http::TBodyKind fBodyKind = http::TBodyKind::kNone;
  uint64_t fBodyRemaining = 0;
  http::TChunkedDecoder fChunked;
  int fErrorStatus = 0;
  bool fUnreadBody = false;  // the socket may hold body bytes nobody reads

  // The request under way: the serving worker's (scratch) or fOwnRequest;
  // null between requests.
  THttpServerRequest* fRequest = nullptr;
  std::unique_ptr<THttpServerRequest> fOwnRequest;
  bool fKeepAlive = false;
  bool fHeadMethod = false;
  uint32_t fAcceptedCodings = 0;
  int fBodyCoding = -1;  // registered coding to remove from the body, or -1

  std::string fOut;  // reply head bytes (or an error reply) the socket did not take yet
  size_t fOutSent = 0;
  std::string fOutBody;  // the reply body moved here while it drains
  size_t fOutBodySent = 0;
  std::atomic<uint64_t> fCharged{0};
  int64_t fHeadStartMs = 0;  // first byte of the head under way (0: none yet)
  int64_t fBodyStartMs = 0;  // when the body began to be read (0: not yet)

  std::shared_ptr<TDeferredHub> fHub;  // outlives the loop while a handle holds us
  uint64_t fEpollData = 0;
  size_t fGroup = 0;
  bool fDeferred = false;  // the current request's reply was deferred
  // The deferred reply's status once completed; 0 until then.
  std::atomic<int> fDeferredStatus{0};
  std::atomic<bool> fDeferredAbandoned{false};
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_CONNECTION_H_
