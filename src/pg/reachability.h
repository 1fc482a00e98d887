// TPgReachability: whether the database can be reached, for the readiness
// probe. A thread of its own asks it once a second over a connection of its
// own (connecting again when that was lost), so that a probe reads the
// latest answer at once and never waits for an absent database, and no
// table request's connection is taken from it.
//
// Thread-safety: Problem may be called from any thread.
#ifndef VELMARIN_PG_REACHABILITY_H_
#define VELMARIN_PG_REACHABILITY_H_

#include <chrono>
#include <string>
#include <thread>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "pg/connection.h"

namespace pg {

class TPgReachability {
 public:
  static constexpr std::chrono::seconds kInterval{1};

  // Starts asking the database of libpq connection string `conninfo`.
  explicit TPgReachability(std::string conninfo);
  // Stops the thread (after the question it is asking, if any).
  ~TPgReachability();
  TPgReachability(const TPgReachability&) = delete;
  TPgReachability& operator=(const TPgReachability&) = delete;

  // Why the database cannot be reached at the latest question (libpq's
  // reason, the password masked); empty when it could.
  std::string Problem() const;

 private:
  void Watch();
  // One question; the problem it found, or "".
  std::string Ask();

  const std::string fConnectionString;
  TPgConnection fConnection;  // the watching thread's alone
  mutable base::TMutex fLock;
  base::TCondVar fWake;
  bool fStopping GUARDED_BY(fLock) = false;
  std::string fProblem GUARDED_BY(fLock);
  std::thread fThread;
};

}  // namespace pg

#endif  // VELMARIN_PG_REACHABILITY_H_
