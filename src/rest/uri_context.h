// TRestServerURIContext: one request as the router decoded it, and the
// operations with which a service or a table handler writes its reply. The
// router creates one per request on the worker thread and destroys it when
// the request ends; it is never shared between threads.
#ifndef VELMARIN_REST_URI_CONTEXT_H_
#define VELMARIN_REST_URI_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "rest/call_record.h"
#include "rest/uri_method.h"

namespace rest {

class TRestServer;

enum class TRestServerURIContextCommand : uint8_t {
  execNone,
  execSOAByMethod,
  execSOAByInterface,
  execORMGet,
  execORMWrite
};

class TRestServerURIContext {
 public:
  TRestServerURIContext(TRestServer& server, TRestURIParams& call) : Server(server), Call(call) {}
  TRestServerURIContext(const TRestServerURIContext&) = delete;
  TRestServerURIContext& operator=(const TRestServerURIContext&) = delete;

  TRestServer& Server;
  TRestURIParams& Call;
  TURIMethod Method = TURIMethod::mNone;
  std::string URI;                 // the segment after the root, up to "/" or "?"
  std::string URIBlobFieldName;    // the rest of the path after the table (and ID)
  int TableIndex = -1;             // -1: no table named
  std::string TableName;           // the model's name of that table
  std::string TableNameAsWritten;  // as the request wrote it (for Location)
  int64_t TableID = -1;            // -1: the path holds no record ID
  std::string Parameters;          // after the first "?" (or a form body)
  int MethodIndex = -1;
  TRestServerURIContextCommand Command = TRestServerURIContextCommand::execNone;
  int Session = 1;  // authentication is not used
  std::string CustomErrorMsg;
  bool ForceServiceResultAsJSONObjectWithoutResult = false;
  // Clock readings shared along the request, so that it reads the clock
  // once at its start and once at its end: when its service may start
  // (the request's start, or when the write lock was taken) and when the
  // service returned (unset before).
  std::chrono::steady_clock::time_point ServiceStarted;
  std::chrono::steady_clock::time_point ServiceFinished;

  // A status in 200..399: the text becomes the body and the header the custom one, or the JSON content type
  // when none was set. Any other status: the error reply for the text.
  void Returns(std::string_view text, int status = 200, std::string_view custom_header = {});
  // The same, taking over a text the caller has no more use for (no copy).
  void Returns(std::string&& text, int status = 200, std::string_view custom_header = {});
  template <size_t N>
  void Returns(const char (&text)[N], int status = 200, std::string_view custom_header = {}) {
    Returns(std::string_view(text), status, custom_header);
  }
  // The body a handler wrote into Call.OutBody itself, with the JSON
  // content type: as Returns of that text, without moving it.
  void ReturnsWrittenBody() { FinishReturns(200, {}); }
  // Status only (200..399), or the error reply with an empty message.
  void Success(int status = 200);
  // The error reply for `message` and `status`.
  void Error(std::string_view message, int status);
  // The error reply for an exception (status 500 by default); `text` gives
  // the "msg" member when not empty.
  void Error(const std::exception& error, std::string_view text = {}, int status = 500);

  // Value of request header `name` (ignoring case), trimmed; empty if absent.
  std::string_view InHeader(std::string_view name) const { return Call.InHead.Find(name); }
  // Value of the "Content-Type" request header.
  std::string_view InContentType() const { return InHeader("Content-Type"); }
  // The client's address from the "RemoteIP" line the transport writes
  // last; a line of that name that the client sent itself comes earlier and
  // is not taken for it.
  std::string_view RemoteIP() const { return Call.InHead.RemoteIP(); }

 private:
  // What both forms of Returns do once the body is in place.
  void FinishReturns(int status, std::string_view custom_header);
};

}  // namespace rest

#endif  // VELMARIN_REST_URI_CONTEXT_H_
