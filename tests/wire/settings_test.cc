// VELMARIN_PORT, VELMARIN_MAX_BODY, VELMARIN_MAX_CONNECTIONS,
// VELMARIN_MEMORY_BUDGET and VELMARIN_POLLERS: defaults, values, and values
// that stop the start; and the poller groups they come to.
#include "transport/settings.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <map>
#include <string>

#include "transport/pollers.h"

namespace transport {
namespace {

// The environment of one case; a lookup function cannot capture, so the
// cases run one at a time through this.
std::map<std::string, std::string>* gEnvironment = nullptr;

// Returns a pointer into the map's own string, so it holds only while the case's map is alive and
// unchanged. A name that is absent gives nullptr, while a name set to nothing gives "". The cases
// below depend on the difference: no VELMARIN_PORT means 8085, an empty one is an error.
// gEnvironment must be set before the call.
const char* Lookup(const char* name) {
  const auto found = gEnvironment->find(name);
  return found == gEnvironment->end() ? nullptr : found->second.c_str();
}

// Each row names only the variables it cares about; the rest must come out at their defaults, so
// every accepted row also checks those. The limits are tested from both sides where they matter,
// such as 65535 against 65536 for the port and 1024 against 1025 for the pollers.
TEST(TransportSettingsTest, ReadsDefaultsValuesAndRefusesTheUnparsable) {
  struct TCase {
    std::map<std::string, std::string> fEnvironment;
    std::string fResult;  // "port/max" or the error message
  } cases[] = {
      {{}, "8085/268435456/10000/1073741824/0"},
      {{{"VELMARIN_PORT", "9000"}, {"VELMARIN_MAX_BODY", "1024"}}, "9000/1024/10000/1073741824/0"},
      {{{"VELMARIN_PORT", "65535"}, {"VELMARIN_MAX_BODY", "0"}}, "65535/0/10000/1073741824/0"},
      {{{"VELMARIN_PORT", "80a"}}, "VELMARIN_PORT=\"80a\": not a port number (1..65535)"},
      {{{"VELMARIN_PORT", ""}}, "VELMARIN_PORT=\"\": not a port number (1..65535)"},
      {{{"VELMARIN_PORT", "0"}}, "VELMARIN_PORT=\"0\": not a port number (1..65535)"},
      {{{"VELMARIN_PORT", "65536"}}, "VELMARIN_PORT=\"65536\": not a port number (1..65535)"},
      {{{"VELMARIN_PORT", " 80"}}, "VELMARIN_PORT=\" 80\": not a port number (1..65535)"},
      {{{"VELMARIN_MAX_BODY", "1MB"}}, "VELMARIN_MAX_BODY=\"1MB\": not a size in bytes (a decimal number)"},
      {{{"VELMARIN_MAX_BODY", "-1"}}, "VELMARIN_MAX_BODY=\"-1\": not a size in bytes (a decimal number)"},
      {{{"VELMARIN_MAX_BODY", "99999999999999999999"}},
       "VELMARIN_MAX_BODY=\"99999999999999999999\": not a size in bytes (a decimal number)"},
      {{{"VELMARIN_MAX_CONNECTIONS", "20"}, {"VELMARIN_MEMORY_BUDGET", "4096"}}, "8085/268435456/20/4096/0"},
      {{{"VELMARIN_MAX_CONNECTIONS", "0"}},
       "VELMARIN_MAX_CONNECTIONS=\"0\": not a number of connections (1..2147483647)"},
      {{{"VELMARIN_MEMORY_BUDGET", "1G"}},
       "VELMARIN_MEMORY_BUDGET=\"1G\": not a size in bytes (a decimal number above 0)"},
      {{{"VELMARIN_POLLERS", "2"}}, "8085/268435456/10000/1073741824/2"},
      {{{"VELMARIN_POLLERS", "1024"}}, "8085/268435456/10000/1073741824/1024"},
      {{{"VELMARIN_POLLERS", "1025"}}, "VELMARIN_POLLERS=\"1025\": not a number of pollers (0..1024; 0: one per CPU)"},
      {{{"VELMARIN_POLLERS", "two"}}, "VELMARIN_POLLERS=\"two\": not a number of pollers (0..1024; 0: one per CPU)"},
  };
  // The reference is not const because gEnvironment points to a map that can be changed.
  for (TCase& test : cases) {
    gEnvironment = &test.fEnvironment;
    // A new object for each case, so a value read in one case cannot pass for a default in the
    // next.
    TTransportSettings settings;
    const base::TStatus status = ReadTransportSettings(settings, &Lookup);
    // Joins port, body limit, connections, memory budget and pollers in that order, or takes the
    // error message. A wrong refusal and a wrong value thus both show up in one string comparison.
    const std::string result =
        status.IsOk() ? std::to_string(settings.fPort) + "/" + std::to_string(settings.fMaxBody) + "/" +
                            std::to_string(settings.fMaxConnections) + "/" + std::to_string(settings.fMemoryBudget) +
                            "/" + std::to_string(settings.fPollers)
                      : status.Message();
    EXPECT_EQ(result, test.fResult);
  }
  // The maps end with this test, so the pointer must not outlive them.
  gEnvironment = nullptr;
}

// Brackets are accepted around an IPv6 address only and are kept in the result. Host names, an
// address with a port and an empty value are refused.
TEST(TransportSettingsTest, ListenAddressIsAnIpv4OrIpv6Address) {
  const struct {
    const char* fValue;
    const char* fResult;  // the address kept, or the error
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"[::1]", "[::1]"},
      {"0.0.0.0", "0.0.0.0"},
      {"localhost", "VELMARIN_LISTEN_ADDRESS=\"localhost\": not an IPv4 or IPv6 address"},
      {"127.0.0.1:80", "VELMARIN_LISTEN_ADDRESS=\"127.0.0.1:80\": not an IPv4 or IPv6 address"},
      {"", "VELMARIN_LISTEN_ADDRESS=\"\": not an IPv4 or IPv6 address"},
      {"[127.0.0.1]", "VELMARIN_LISTEN_ADDRESS=\"[127.0.0.1]\": not an IPv4 or IPv6 address"},
  };
  for (const auto& test : cases) {
    std::map<std::string, std::string> environment = {{"VELMARIN_LISTEN_ADDRESS", test.fValue}};
    gEnvironment = &environment;
    TTransportSettings settings;
    const base::TStatus status = ReadTransportSettings(settings, &Lookup);
    EXPECT_EQ(status.IsOk() ? settings.fListenAddress : status.Message(), test.fResult);
  }
  gEnvironment = nullptr;
}

// One group per CPU of the mask (what taskset leaves), never more than the
// workers, at least one.
TEST(PollerGroupsTest, FollowTheAffinityMaskAndTheWorkers) {
  cpu_set_t saved;
  // Fatal on failure, since without the saved mask the narrowing below could not be undone.
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first CPU the process may already use. CPU 0 may lie outside the mask, for example
  // in a container limited to CPUs 4 to 7.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // These two checks must not be fatal: an early return here would leave the thread pinned to one
  // CPU for the tests that follow.
  EXPECT_EQ(AffinityCpuCount(), 1u);
  EXPECT_EQ(PollerGroups(0, 32), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  const size_t cpus = static_cast<size_t>(CPU_COUNT(&saved));
  EXPECT_EQ(AffinityCpuCount(), cpus);
  // With two workers to a group, 1024 workers allow 512 groups, so up to that many CPUs the mask
  // decides.
  EXPECT_EQ(PollerGroups(0, 1024), cpus);
  EXPECT_EQ(PollerGroups(0, 1), 1u);
  // Two workers to a group at least when the CPUs decide.
  EXPECT_EQ(PollerGroups(0, 4), std::min<size_t>(cpus, 2));
  EXPECT_EQ(PollerGroups(7, 32), 7u);
  // A requested count is limited by the workers alone: 64 becomes 32, not the 16 that two workers
  // to a group would give.
  EXPECT_EQ(PollerGroups(64, 32), 32u);
}

}  // namespace
}  // namespace transport
