/*
 * Keeps one process-wide provider pointer in an atomic, so installing and reading it need no lock,
 * and trims the provider's list from the front, which leaves the newest entries.
 */
#include "rest/recent_exceptions.h"

#include <atomic>

namespace rest {

namespace {
std::atomic<TRecentExceptionsProvider> gProvider{nullptr};
}  // namespace

void SetRecentExceptionsProvider(TRecentExceptionsProvider provider) { gProvider.store(provider); }

std::vector<std::string> RecentExceptions() {
  const TRecentExceptionsProvider provider = gProvider.load();
  if (provider == nullptr) return {};
  std::vector<std::string> list = provider();
  if (list.size() > kRecentExceptions) list.erase(list.begin(), list.end() - kRecentExceptions);
  return list;
}

}  // namespace rest
