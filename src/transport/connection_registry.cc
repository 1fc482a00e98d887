/*
 * Holds the open connections in an unordered vector, each one remembering its position in fIndex
 * so that leaving takes no search. Sweeping, evicting and shedding close nothing themselves:
 * setting fTimedOut claims a connection, and shutting its socket down leaves the closing to a
 * worker. Until that worker calls Remove, the connection still counts in Size.
 */
#include "transport/connection_registry.h"

#include <sys/socket.h>

#include <algorithm>

namespace transport {

namespace {

void ShutDown(TConnection& connection) {
  // The owner (or the next worker to get its hang-up) sees fTimedOut and closes it.
  ::shutdown(connection.fSocket.Fd(), SHUT_RDWR);
}

}  // namespace

TConnection& TConnectionRegistry::Add(std::shared_ptr<TConnection> connection) {
  base::TMutexLock lock(fMutex);
  connection->fIndex = fConnections.size();
  fConnections.push_back(std::move(connection));
  fMaxSize = std::max(fMaxSize, fConnections.size());
  return *fConnections.back();
}

std::shared_ptr<TConnection> TConnectionRegistry::Remove(TConnection& connection) {
  base::TMutexLock lock(fMutex);
  const size_t index = connection.fIndex;
  std::shared_ptr<TConnection> removed = std::move(fConnections[index]);
  // The last entry fills the gap: removing index 1 of 4 moves entry 3 to 1. If the removed entry
  // is itself the last, its pointer is already moved out and must not be followed here.
  if (index + 1 != fConnections.size()) {
    fConnections[index] = std::move(fConnections.back());
    fConnections[index]->fIndex = index;
  }
  fConnections.pop_back();
  return removed;
}

void TConnectionRegistry::ShutDownExpired(int64_t now_ms) {
  base::TMutexLock lock(fMutex);
  for (const std::shared_ptr<TConnection>& connection : fConnections) {
    if (now_ms < connection->fDeadlineMs.load(std::memory_order_relaxed)) continue;
    if (connection->fTimedOut.exchange(true)) continue;
    // The owner may be any worker, or none (waiting in epoll): shutting the
    // socket down wakes whoever is next, who sees fTimedOut and closes it.
    ShutDown(*connection);
  }
}

bool TConnectionRegistry::EvictOne() {
  base::TMutexLock lock(fMutex);
  TConnection* chosen = nullptr;
  // Starting here with a strict comparison leaves out connections of this rank; on a tie the
  // earlier entry wins.
  int64_t lowest = TConnection::kNotEvictable;
  for (const std::shared_ptr<TConnection>& connection : fConnections) {
    const int64_t rank = connection->fEvictRank.load(std::memory_order_relaxed);
    if (rank < lowest && !connection->fTimedOut.load(std::memory_order_relaxed)) {
      lowest = rank;
      chosen = connection.get();
    }
  }
  if (chosen == nullptr || chosen->fTimedOut.exchange(true)) return false;
  ShutDown(*chosen);
  return true;
}

void TConnectionRegistry::ShedLargest(const TMemoryBudget& budget) {
  base::TMutexLock lock(fMutex);
  // Read once, then reduced by estimate, since a victim's bytes are given back only when it is
  // closed later. With 150 used, a limit of 100 and charges of 40, 30 and 20, the first two go
  // (110, then 80).
  uint64_t used = budget.Used();
  while (used > budget.Limit()) {
    TConnection* largest = nullptr;
    uint64_t most = 0;
    for (const std::shared_ptr<TConnection>& connection : fConnections) {
      const uint64_t charged = connection->Charged();
      if (charged > most && !connection->fTimedOut.load(std::memory_order_relaxed) &&
          connection->fEvictRank.load(std::memory_order_relaxed) != TConnection::kNotEvictable) {
        most = charged;
        largest = connection.get();
      }
    }
    if (largest == nullptr || largest->fTimedOut.exchange(true)) return;
    ShutDown(*largest);
    // The charge may have grown since the total was read; the minimum prevents unsigned
    // wrap-around.
    used -= std::min(used, most);
  }
}

size_t TConnectionRegistry::Size() {
  base::TMutexLock lock(fMutex);
  return fConnections.size();
}

size_t TConnectionRegistry::MaxSize() {
  base::TMutexLock lock(fMutex);
  return fMaxSize;
}

void TConnectionRegistry::Clear() {
  std::vector<std::shared_ptr<TConnection>> connections;
  {
    base::TMutexLock lock(fMutex);
    connections.swap(fConnections);
  }
  for (const std::shared_ptr<TConnection>& connection : connections) (void)connection->fSocket.Close();
}

}  // namespace transport
