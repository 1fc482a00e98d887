/*
 * Runs the readiness checks in a fixed order and returns at the first failure, so the reason names
 * one problem even when several exist. The last two checks read flags that the process counters
 * keep.
 */
#include "ops_site/health.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ops/ops_counters.h"

namespace ops_site {

TReadiness CheckReadiness(const rest::TRestHttpServer& listener, const std::string& data_folder,
                          const std::function<std::string()>& store_problem) {
  if (!listener.Accepting()) return {false, "the listener does not accept connections"};
  if (!data_folder.empty() && ::access(data_folder.c_str(), W_OK) != 0) {
    return {false, "the data folder is not writable: " + std::string(std::strerror(errno))};
  }
  // Calling an empty std::function throws, so an unset callback skips this check.
  if (store_problem) {
    std::string problem = store_problem();
    if (!problem.empty()) return {false, std::move(problem)};
  }
  if (!ops::Counters().fFlush.LastOk()) return {false, "the latest write of the data file failed"};
  // A journal that never reported counts as fine: the data file stands alone.
  if (!ops::Counters().fJournal.LastSyncOk()) return {false, "the latest journal sync failed"};
  return {true, {}};
}

}  // namespace ops_site
