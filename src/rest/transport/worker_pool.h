// TWorkerPool: a fixed set of threads that run submitted jobs in order of
// submission. A job is an object owned elsewhere; the pool only borrows it
// from Submit until its Run returns.
//
// Thread-safety: Submit may be called from any thread. Start and Stop from
// the owner only. Stop lets running jobs finish, drops the ones still
// queued and joins the threads.
#ifndef VELMARIN_REST_TRANSPORT_WORKER_POOL_H_
#define VELMARIN_REST_TRANSPORT_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rest::transport {

// Storage a worker keeps for its whole life and lends to every job it runs,
// so framing and coding a reply allocate nothing once warmed up.
struct TWorkerScratch {
  std::string fHead;     // the framed status line and headers
  std::string fCoded;    // a compressed reply body
  std::string fDecoded;  // a decompressed request body
};

class TWorkerPool {
 public:
  class TJob {
   public:
    // Runs on a worker thread with that worker's scratch storage.
    virtual void Run(TWorkerScratch& scratch) = 0;

   protected:
    ~TJob() = default;
  };

  // `name` prefixes the threads' names (at most 15 characters are kept).
  TWorkerPool(size_t threads, std::string name);
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  void Start();
  void Stop();
  // `job` must stay alive until its Run has returned.
  void Submit(TJob* job);

 private:
  void Work(size_t index);

  const size_t fThreadCount;
  const std::string fName;
  std::vector<std::thread> fThreads;

  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<TJob*> fQueue;  // guarded by fMutex
  size_t fIdle = 0;          // guarded by fMutex: workers waiting on fWake
  bool fStopping = false;    // guarded by fMutex
};

}  // namespace rest::transport

#endif  // VELMARIN_REST_TRANSPORT_WORKER_POOL_H_
