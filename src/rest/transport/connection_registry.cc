/*
 * Owns the open connections in an unordered vector, with one mutex over the vector and the highest
 * size reached. Each connection stores its own position in fIndex, so Remove finds it without a
 * search.
 */
#include "rest/transport/connection_registry.h"

#include <sys/socket.h>

#include <algorithm>

namespace rest::transport {

TConnection& TConnectionRegistry::Add(std::unique_ptr<TConnection> connection) {
  std::lock_guard lock(fMutex);
  connection->fIndex = fConnections.size();
  fConnections.push_back(std::move(connection));
  fMaxSize = std::max(fMaxSize, fConnections.size());
  return *fConnections.back();
}

std::unique_ptr<TConnection> TConnectionRegistry::Remove(TConnection& connection) {
  std::lock_guard lock(fMutex);
  const size_t index = connection.fIndex;
  std::unique_ptr<TConnection> removed = std::move(fConnections[index]);
  // The last connection fills the gap: removing index 1 of 4 moves index 3 to 1 and updates its
  // fIndex. Removing the last one needs no move.
  if (index + 1 != fConnections.size()) {
    fConnections[index] = std::move(fConnections.back());
    fConnections[index]->fIndex = index;
  }
  fConnections.pop_back();
  return removed;
}

void TConnectionRegistry::ShutDownExpired(int64_t now_ms) {
  std::lock_guard lock(fMutex);
  for (const std::unique_ptr<TConnection>& connection : fConnections) {
    if (now_ms < connection->fDeadlineMs.load(std::memory_order_relaxed)) continue;
    // The exchange lets one sweep shut a socket down once; later sweeps skip it. Holding the mutex
    // keeps Remove from taking the connection away meanwhile.
    if (connection->fTimedOut.exchange(true)) continue;
    // The owner may be any worker, or none (waiting in epoll): shutting the
    // socket down wakes whoever is next, who sees fTimedOut and closes it.
    ::shutdown(connection->fSocket.Fd(), SHUT_RDWR);
  }
}

size_t TConnectionRegistry::Size() {
  std::lock_guard lock(fMutex);
  return fConnections.size();
}

size_t TConnectionRegistry::MaxSize() {
  std::lock_guard lock(fMutex);
  return fMaxSize;
}

void TConnectionRegistry::Clear() {
  // Swapped out first, so the connections are destroyed after the mutex is released.
  std::vector<std::unique_ptr<TConnection>> connections;
  {
    std::lock_guard lock(fMutex);
    connections.swap(fConnections);
  }
}

}  // namespace rest::transport
