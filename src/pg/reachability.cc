/*
 * Runs a thread that repeatedly sends the database a trivial query and publishes the outcome as a
 * text under a lock, from which callers copy the latest one.
 */
#include "pg/reachability.h"

#include <utility>

namespace pg {

namespace {

constexpr const char* kProblem = "the database is out of reach: ";

}  // namespace

// The thread uses the other members at once, so fThread must stay the last one declared.
TPgReachability::TPgReachability(std::string conninfo)
    : fConnectionString(std::move(conninfo)), fThread([this] { Watch(); }) {}

TPgReachability::~TPgReachability() {
  {
    base::TMutexLock lock(fLock);
    fStopping = true;
  }
  fWake.NotifyAll();
  fThread.join();
}

std::string TPgReachability::Problem() const {
  base::TMutexLock lock(fLock);
  return fProblem;
}

void TPgReachability::Watch() {
  for (;;) {
    // Asked without the lock, so that Problem never waits for the network.
    std::string problem = Ask();
    base::TMutexLock lock(fLock);
    fProblem = std::move(problem);
    // A wake-up sent during Ask finds nobody waiting; this check keeps the destructor from waiting
    // out another interval.
    if (fStopping) return;
    (void)fWake.WaitFor(fLock, kInterval);
    if (fStopping) return;
  }
}

std::string TPgReachability::Ask() {
  if (fConnection.Get() == nullptr) {
    const base::TStatus opened = fConnection.Open(fConnectionString);
    if (!opened.IsOk()) return kProblem + opened.Message();
  } else if (fConnection.Broken() && !fConnection.Reconnect()) {
    return kProblem + std::string("PostgreSQL: ") + fConnection.ErrorText();
  }
  const TPgResult answer = fConnection.Exec("SELECT 1");
  if (answer.Ok()) return {};
  return kProblem + std::string("PostgreSQL: ") +
         (answer.ErrorText().empty() ? fConnection.ErrorText() : answer.ErrorText());
}

}  // namespace pg
