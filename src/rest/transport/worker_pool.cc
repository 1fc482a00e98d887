/*
 * Runs borrowed jobs on a fixed set of threads that share one queue, one mutex and one condition
 * variable. Submit appends a job, each thread takes from the front, and the lock is released while
 * a job runs so that others can submit or take work. The stop flag is never reset, so a stopped
 * pool takes no further jobs.
 */
#include "rest/transport/worker_pool.h"

#include <pthread.h>

namespace rest::transport {

namespace {
constexpr size_t kThreadNameMax = 15;
}  // namespace

TWorkerPool::TWorkerPool(size_t threads, std::string name) : fThreadCount(threads), fName(std::move(name)) {}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Start() {
  fThreads.reserve(fThreadCount);
  for (size_t i = 0; i < fThreadCount; ++i) fThreads.emplace_back([this, i] { Work(i); });
}

void TWorkerPool::Stop() {
  {
    std::lock_guard lock(fMutex);
    fStopping = true;
    fQueue.clear();
  }
  fWake.notify_all();
  for (std::thread& thread : fThreads) thread.join();
  // With the list empty, a second Stop, such as the destructor's, has nothing to join.
  fThreads.clear();
}

void TWorkerPool::Submit(TJob* job) {
  bool wake = false;
  {
    std::lock_guard lock(fMutex);
    if (fStopping) return;
    fQueue.push_back(job);
    wake = fIdle > 0;
  }
  // A busy pool takes the job when a worker finishes: no wake-up needed.
  if (wake) fWake.notify_one();
}

void TWorkerPool::Work(size_t index) {
  const std::string name = (fName + " w" + std::to_string(index)).substr(0, kThreadNameMax);
  pthread_setname_np(pthread_self(), name.c_str());
  TWorkerScratch scratch;
  std::unique_lock lock(fMutex);
  while (true) {
    while (fQueue.empty() && !fStopping) {
      // Counted under the mutex that Submit holds when it reads fIdle, so a worker about to wait
      // is not missed.
      ++fIdle;
      fWake.wait(lock);
      --fIdle;
    }
    if (fStopping) return;
    TJob* job = fQueue.front();
    fQueue.pop_front();
    lock.unlock();
    job->Run(scratch);
    lock.lock();
  }
}

}  // namespace rest::transport
