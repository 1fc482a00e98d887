// TGatewayCallPool: the threads on which calls to outside gateways run, so
// that a slow gateway holds none of the transport's workers. At most
// `max_calls` calls run at once, each on a thread of its own; threads are
// created when a call finds none idle and end after kIdleLinger without
// work. A caller first takes a place (TryReserve: false at the bound, which
// the caller answers with 503), then hands the call over with Run.
//
// Thread-safe: every method may be called from any thread. Stop (also run
// by the destructor) refuses new places, waits for the calls under way to
// end and joins every thread; it must not be called from a pool thread.
#ifndef VELMARIN_TRANSPORT_GATEWAY_CALL_POOL_H_
#define VELMARIN_TRANSPORT_GATEWAY_CALL_POOL_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"

namespace transport {

class TGatewayCallPool {
 public:
  static constexpr std::chrono::seconds kIdleLinger{60};

  TGatewayCallPool(size_t max_calls, std::string thread_name);
  ~TGatewayCallPool();
  TGatewayCallPool(const TGatewayCallPool&) = delete;
  TGatewayCallPool& operator=(const TGatewayCallPool&) = delete;

  // Takes one place; false when `max_calls` are taken or the pool stopped.
  bool TryReserve() EXCLUDES(fMutex);
  // Runs `call` on a pool thread in a place taken by TryReserve; the place
  // is given back when `call` returns. `call` must not throw.
  void Run(std::function<void()> call) EXCLUDES(fMutex);
  // Gives back a place taken by TryReserve and not used by Run.
  void Unreserve() EXCLUDES(fMutex);

  void Stop() EXCLUDES(fMutex);

  size_t MaxCalls() const { return fMaxCalls; }
  // Places taken now (reserved or running).
  size_t InFlight() EXCLUDES(fMutex);

 private:
  void Worker() EXCLUDES(fMutex);
  // Joins the threads that ended for lack of work.
  void ReapEndedThreads() REQUIRES(fMutex);

  const size_t fMaxCalls;
  const std::string fThreadName;

  base::TMutex fMutex;
  base::TCondVar fWake;                                         // with fMutex
  std::deque<std::function<void()>> fCalls GUARDED_BY(fMutex);  // handed over, not yet taken
  size_t fTaken GUARDED_BY(fMutex) = 0;                         // places reserved or running
  size_t fIdle GUARDED_BY(fMutex) = 0;                          // threads waiting for a call
  bool fStopping GUARDED_BY(fMutex) = false;
  std::vector<std::thread> fThreads GUARDED_BY(fMutex);
  std::vector<std::thread::id> fEnded GUARDED_BY(fMutex);  // threads that returned
};

}  // namespace transport

#endif  // VELMARIN_TRANSPORT_GATEWAY_CALL_POOL_H_
