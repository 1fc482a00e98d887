// TDeferredHub: where deferred replies report their completion. The event
// loop attaches itself while it runs; a completion then becomes an event of
// the connection, served by a worker like any other. Once the loop is gone
// (Detach), completions do nothing, so a handle may outlive the server.
// The hub also counts the deferred replies still under way, so that
// stopping can wait for them a bounded time.
//
// Thread-safety: every member may be called from any thread.
#ifndef VELMARIN_TRANSPORT_DEFERRED_HUB_H_
#define VELMARIN_TRANSPORT_DEFERRED_HUB_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rest::transport {

// Turns a completion into work for the loop; called under the hub's lock.
class TDeferredSink {
 public:
  virtual void PostDeferred(uint64_t data) = 0;

 protected:
  ~TDeferredSink() = default;
};

class TDeferredHub {
 public:
  void Attach(TDeferredSink* sink);
  // No completion reaches the sink after this returns.
  void Detach();
  // A handler deferred its reply.
  void Opened();
  // The reply of the connection with epoll data `data` is ready: posted to
  // the sink, or forgotten when it is detached.
  void Completed(uint64_t data);
  // The sink served a posted completion.
  void Served();
  // Waits until no deferred reply is under way or `limit` passed; true when none is.
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  void Done(std::unique_lock<std::mutex>& lock);

  std::mutex fMutex;
  std::condition_variable fIdle;   // with fMutex: fUnderWay reached 0
  TDeferredSink* fSink = nullptr;  // guarded by fMutex
  size_t fUnderWay = 0;            // guarded by fMutex: deferred and not yet served
};

}  // namespace rest::transport

#endif  // VELMARIN_TRANSPORT_DEFERRED_HUB_H_
