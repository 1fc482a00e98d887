#include "transport/gateway_call_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace transport {

TGatewayCallPool::TGatewayCallPool(size_t max_calls, std::string thread_name)
    : fMaxCalls(max_calls), fThreadName(std::move(thread_name)) {}

TGatewayCallPool::~TGatewayCallPool() { Stop(); }

bool TGatewayCallPool::TryReserve() {
  base::TMutexLock lock(fMutex);
  if (fStopping || fTaken >= fMaxCalls) return false;
  ++fTaken;
  return true;
}

void TGatewayCallPool::Unreserve() {
  base::TMutexLock lock(fMutex);
  --fTaken;
  fWake.NotifyAll();  // Stop may be waiting for the places to come back
}

size_t TGatewayCallPool::InFlight() {
  base::TMutexLock lock(fMutex);
  return fTaken;
}

void TGatewayCallPool::Run(std::function<void()> call) {
  base::TMutexLock lock(fMutex);
  fCalls.push_back(std::move(call));
  // Each place runs on a thread of its own, so a call never waits for
  // another call to end: an idle thread takes it, or a new one is made.
  if (fIdle >= fCalls.size()) {
    fWake.NotifyAll();
    return;
  }
  ReapEndedThreads();
  fThreads.emplace_back([this] { Worker(); });
}

void TGatewayCallPool::ReapEndedThreads() {
  for (std::thread::id id : fEnded) {
    auto it = std::find_if(fThreads.begin(), fThreads.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == fThreads.end()) continue;
    it->join();  // it has returned from Worker, or is about to: quick
    fThreads.erase(it);
  }
  fEnded.clear();
}

void TGatewayCallPool::Worker() {
  pthread_setname_np(pthread_self(), fThreadName.substr(0, 15).c_str());
  fMutex.Lock();
  while (true) {
    ++fIdle;
    const auto deadline = std::chrono::steady_clock::now() + kIdleLinger;
    while (fCalls.empty() && !fStopping) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      (void)fWake.WaitFor(fMutex, left);
    }
    --fIdle;
    if (fCalls.empty()) break;  // nothing to do for a while, or stopping
    std::function<void()> call = std::move(fCalls.front());
    fCalls.pop_front();
    fMutex.Unlock();
    call();
    call = nullptr;  // whatever the call holds is released before the place
    fMutex.Lock();
    --fTaken;
    fWake.NotifyAll();
  }
  fEnded.push_back(std::this_thread::get_id());
  fMutex.Unlock();
}

void TGatewayCallPool::Stop() {
  std::vector<std::thread> threads;
  {
    base::TMutexLock lock(fMutex);
    fStopping = true;
    // Calls handed over are still run; the threads end once none is left.
    while (fTaken != 0) fWake.Wait(fMutex);
    fWake.NotifyAll();
    threads.swap(fThreads);
    fEnded.clear();
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace transport
