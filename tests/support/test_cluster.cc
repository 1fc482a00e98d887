/*
 * Answers from the environment at each call; nothing is cached.
 */
#include "support/test_cluster.h"

#include <cstdlib>
#include <string_view>

namespace testing_support {

std::optional<std::string> TestClusterConnection() {
  const char* value = std::getenv("VELMARIN_TEST_PG");
  // Set but empty counts as no cluster.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool ClusterRequired() {
  const char* ci = std::getenv("CI");
  // Exact match: CI=1 does not count.
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace testing_support
