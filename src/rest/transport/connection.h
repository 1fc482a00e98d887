// TConnection: one client connection of the socket transport. It turns the
// bytes the event loop reads into complete requests (head and whole body),
// and, run as a job on a worker thread, calls the request handler, frames
// the reply and sends as much of it as the socket takes at once.
//
// Ownership and threads: the event loop owns every connection. While the
// state is kProcessing the connection is lent to exactly one worker, which
// touches only the request, the output fields and the socket's send side,
// and gives it back through TEventLoop::Complete; the loop touches none of
// those meanwhile. Every other state belongs to the loop thread alone.
#ifndef VELMARIN_REST_TRANSPORT_CONNECTION_H_
#define VELMARIN_REST_TRANSPORT_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/byte_buffer.h"
#include "http/chunked_decoder.h"
#include "http/request_head.h"
#include "net/socket.h"
#include "rest/transport/http_server_request.h"
#include "rest/transport/server_config.h"
#include "rest/transport/worker_pool.h"

namespace rest::transport {

class TEventLoop;

class TConnection final : public TWorkerPool::TJob {
 public:
  enum class TState : uint8_t {
    kHead,        // waiting for (the rest of) a request head
    kBody,        // reading the body of a request whose head arrived
    kProcessing,  // lent to a worker
    kWriting,     // a reply is waiting for room in the socket
    kLingering,   // closing: reading and discarding what the client still sends
  };
  // What the bytes fed so far amount to.
  enum class TInput : uint8_t { kNeedMore, kRequestReady, kError };

  TConnection(TEventLoop& loop, const TServerConfig& config, net::TSocket socket, std::string remote_ip,
              int64_t id);
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  ~TConnection() = default;

  // --- Loop thread ---
  // Feeds bytes just read (empty: parse what is buffered). kRequestReady
  // leaves a complete request in place (the caller dispatches it);
  // kError leaves the status to answer in ErrorStatus().
  TInput Feed(std::string_view fresh);
  // The client closed its side. kRequestReady for a body that runs to the
  // end of the connection; kError (status 0: close without a reply) when a
  // request was cut short; kNeedMore when nothing was under way.
  TInput FeedEnd();
  // Prepares for the next request once a reply has gone out.
  void ResetForNextRequest();
  // Frames an empty error reply (e.g. 400, 413) into the output buffer; the
  // connection is closed after it.
  void PrepareErrorReply(int status);
  // True when the client may still send bytes that nobody will read.
  bool HasUnreadInput() const { return !fIn.Empty() || fReadPending || fUnreadBody; }
  bool HasBufferedInput() const { return !fIn.Empty(); }
  // Drops buffered input (the connection is closing).
  void DiscardInput() { fIn.Clear(); }

  // --- Worker thread ---
  void Run(TWorkerScratch& scratch) override;

  // --- Owned by whoever holds the connection (see the class comment) ---
  net::TSocket fSocket;
  TState fState = TState::kHead;
  int64_t fDeadlineMs = 0;  // loop clock; meaningless while kProcessing
  size_t fIndex = 0;        // position in the loop's connection list
  bool fClosed = false;     // closed, waiting to be freed at the end of a batch
  bool fReadPending = false;  // the socket may hold bytes not read yet
  bool fEnded = false;        // the client closed its sending side (read returned 0)
  bool fHangUp = false;       // epoll reported the end of the client's side

  // Reply bytes the socket did not take yet, and whether to close after.
  std::string fOut;
  size_t fOutSent = 0;
  bool fCloseAfterReply = false;
  bool fPeerGone = false;  // a send failed: the client is gone

  int ErrorStatus() const { return fErrorStatus; }

 private:
  // Fills the request from a parsed head.
  void StartRequest(const http::THttpRequestHead& head);
  // Runs the handler and frames its reply into `scratch`; returns the body
  // to send after the head.
  std::string_view HandleRequest(TWorkerScratch& scratch);
  void Send(std::string_view head, std::string_view body);

  TEventLoop& fLoop;
  const TServerConfig& fConfig;
  const std::string fRemoteIP;
  const int64_t fId;

  // Input side (loop thread, frozen while kProcessing).
  http::TByteBuffer fIn;
  size_t fScanFrom = 0;
  http::TBodyKind fBodyKind = http::TBodyKind::kNone;
  uint64_t fBodyRemaining = 0;
  http::TChunkedDecoder fChunked;
  int fErrorStatus = 0;
  bool fUnreadBody = false;  // the socket may hold body bytes nobody reads

  // The request, and how to answer it (set by the loop before dispatch).
  THttpServerRequest fRequest;
  bool fKeepAlive = false;
  bool fUpgrade = false;
  bool fHeadMethod = false;
  uint32_t fAcceptedCodings = 0;
  int fBodyCoding = -1;  // registered coding to remove from the body, or -1
};

}  // namespace rest::transport

#endif  // VELMARIN_REST_TRANSPORT_CONNECTION_H_
