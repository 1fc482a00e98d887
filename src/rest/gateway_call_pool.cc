#include "rest/gateway_call_pool.h"

#include <pthread.h>

#include <algorithm>

namespace rest {

TGatewayCallPool::TGatewayCallPool(size_t max_calls, std::string thread_name)
    : fMaxCalls(max_calls), fThreadName(std::move(thread_name)) {}

TGatewayCallPool::~TGatewayCallPool() { Stop(); }

bool TGatewayCallPool::TryReserve() {
  std::lock_guard lock(fMutex);
  if (fStopping || fTaken >= fMaxCalls) return false;
  ++fTaken;
  return true;
}

void TGatewayCallPool::Unreserve() {
  std::lock_guard lock(fMutex);
  --fTaken;
  fWake.notify_all();  // Stop may be waiting for the places to come back
}

size_t TGatewayCallPool::InFlight() {
  std::lock_guard lock(fMutex);
  return fTaken;
}

void TGatewayCallPool::Run(std::function<void()> call) {
  std::lock_guard lock(fMutex);
  fCalls.push_back(std::move(call));
  // Each place runs on a thread of its own, so a call never waits for
  // another call to end: an idle thread takes it, or a new one is made.
  if (fIdle >= fCalls.size()) {
    fWake.notify_all();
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
  std::unique_lock lock(fMutex);
  while (true) {
    ++fIdle;
    const bool woken = fWake.wait_for(lock, kIdleLinger, [this] { return !fCalls.empty() || fStopping; });
    --fIdle;
    if (!woken || fCalls.empty()) break;  // nothing to do for a while, or stopping
    std::function<void()> call = std::move(fCalls.front());
    fCalls.pop_front();
    lock.unlock();
    call();
    call = nullptr;  // whatever the call holds is released before the place
    lock.lock();
    --fTaken;
    fWake.notify_all();
  }
  fEnded.push_back(std::this_thread::get_id());
}

void TGatewayCallPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(fMutex);
    fStopping = true;
    // Calls handed over are still run; the threads end once none is left.
    fWake.wait(lock, [this] { return fTaken == 0; });
    fWake.notify_all();
    threads.swap(fThreads);
    fEnded.clear();
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace rest
