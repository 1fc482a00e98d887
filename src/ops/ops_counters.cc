/*
 * Keeps the operational counters of the process and measures the durations that feed them. Code
 * reports events through the one instance returned by Counters(); the two timer classes note a
 * monotonic start time when built and report when destroyed. Updates are separate relaxed atomic
 * operations, so a reader may see one figure of an event before another.
 */
#include "ops/ops_counters.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace ops {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The kernel's record of the process start (clock ticks after boot, field
// 22 of /proc/self/stat) and the boot time (btime of /proc/stat); the time
// of the first call when either cannot be read.
double ReadProcessStart() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double fallback = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  std::FILE* stat = std::fopen("/proc/self/stat", "r");
  if (stat == nullptr) return fallback;
  char buffer[1024] = {};
  // Leaves one byte for the terminator that strrchr and strtoull rely on.
  const size_t length = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[length] = '\0';
  // The command name may hold blanks and parentheses: count from its end.
  const char* field = std::strrchr(buffer, ')');
  if (field == nullptr) return fallback;
  unsigned long long start_ticks = 0;
  // The ')' closes field 2, and each blank after it opens the next field, so the twentieth blank
  // leads to field 22.
  int index = 2;
  for (const char* p = field + 1; *p != '\0' && index < 22; ++p) {
    if (*p == ' ') {
      ++index;
      if (index == 22) start_ticks = std::strtoull(p + 1, nullptr, 10);
    }
  }
  std::FILE* system_stat = std::fopen("/proc/stat", "r");
  // Zero also means that field 22 was not found.
  if (system_stat == nullptr || start_ticks == 0) {
    if (system_stat != nullptr) std::fclose(system_stat);
    return fallback;
  }
  char line[256];
  unsigned long long boot = 0;
  while (std::fgets(line, sizeof line, system_stat) != nullptr) {
    if (std::strncmp(line, "btime ", 6) == 0) boot = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(system_stat);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || ticks_per_second <= 0) return fallback;
  // A boot time of 1000 s and 250 ticks at 100 per second give 1002.5.
  return static_cast<double>(boot) + static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
}

}  // namespace

// The waiting time is added for both outcomes, so fWaitMicro also holds the waits that timed out.
void TWriteLockCounters::Waited(uint64_t micro_sec, bool acquired) {
  (acquired ? fAcquired : fTimedOut).fetch_add(1, kRelaxed);
  fWaitMicro.fetch_add(micro_sec, kRelaxed);
}

void TFlushCounters::Done(uint64_t micro_sec, bool ok) {
  fCount.fetch_add(1, kRelaxed);
  if (!ok) fFailures.fetch_add(1, kRelaxed);
  // Holds the latest result only: a success after a failure sets it back to true, while fFailures
  // keeps the total.
  fLastOk.store(ok, kRelaxed);
  fDuration.Observe(micro_sec);
}

void TJournalFigures::SyncDone(uint64_t records, bool ok) {
  fSyncs.fetch_add(1, kRelaxed);
  if (!ok) fSyncFailures.fetch_add(1, kRelaxed);
  fLastSyncOk.store(ok, kRelaxed);
  fRecordsPerSync.Observe(records);
}

void TDatabaseFigures::PoolWaited(bool timed_out) {
  fPoolWaits.fetch_add(1, kRelaxed);
  if (timed_out) fPoolTimeouts.fetch_add(1, kRelaxed);
}

// fGateWaits counts timed-out waits as well, unlike TWriteLockCounters, where each wait goes to
// one of two counters.
void TDatabaseFigures::GateWaited(uint64_t micro_sec, bool acquired) {
  fGateWaits.fetch_add(1, kRelaxed);
  fGateWaitMicro.fetch_add(micro_sec, kRelaxed);
  if (!acquired) fGateTimeouts.fetch_add(1, kRelaxed);
}

void TDatabaseFigures::GroupCommitted(uint64_t writes) {
  fGroups.fetch_add(1, kRelaxed);
  fWritesPerGroup.Observe(writes);
}

void TJournalFigures::CheckpointDone(uint64_t micro_sec, bool ok) {
  fCheckpoints.fetch_add(1, kRelaxed);
  if (!ok) fCheckpointFailures.fetch_add(1, kRelaxed);
  fCheckpointDuration.Observe(micro_sec);
}

void TGatewayCounters::Sent(TGateway gateway, TGatewayOutcome outcome, uint64_t micro_sec) {
  // The enum values serve directly as array indexes, so a new gateway or outcome needs room in
  // these arrays.
  fCounts[static_cast<size_t>(gateway)][static_cast<size_t>(outcome)].fetch_add(1, kRelaxed);
  fLatency[static_cast<size_t>(gateway)].Observe(micro_sec);
}

uint64_t TGatewayCounters::Count(TGateway gateway, TGatewayOutcome outcome) const {
  return fCounts[static_cast<size_t>(gateway)][static_cast<size_t>(outcome)].load(kRelaxed);
}

namespace {
int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
uint64_t MicroSince(int64_t started_ns) {
  const int64_t elapsed = MonotonicNs() - started_ns;
  // Rounds down to whole microseconds: 1999 ns gives 1. A negative difference would become a huge
  // number in the cast, hence the 0.
  return elapsed > 0 ? static_cast<uint64_t>(elapsed / 1000) : 0;
}
}  // namespace

TFlushTimer::TFlushTimer() : fStartedNs(MonotonicNs()) {}

// Runs on every way out of the scope, so an early return is counted too, with the value fOk has by
// then.
TFlushTimer::~TFlushTimer() { Counters().fFlush.Done(MicroSince(fStartedNs), fOk); }

// Looks for "timed out" anywhere in the message, ignoring case in the first letter only: "Timed
// out" matches, "TIMED OUT" does not. Writing the bound as i + 9 keeps messages shorter than nine
// characters from underflowing the unsigned size.
TGatewayOutcome OutcomeOfFailure(std::string_view message) {
  for (size_t i = 0; i + 9 <= message.size(); ++i) {
    const std::string_view part = message.substr(i, 9);
    if ((part[0] == 't' || part[0] == 'T') && part.substr(1) == "imed out") return TGatewayOutcome::kTimeout;
  }
  return TGatewayOutcome::kTransportError;
}

// The outcome starts as a transport error, so a send that is left before another outcome is set
// counts as one.
TGatewaySendTimer::TGatewaySendTimer(TGateway gateway)
    : fGateway(gateway), fStartedNs(MonotonicNs()), fOutcome(TGatewayOutcome::kTransportError) {}

TGatewaySendTimer::~TGatewaySendTimer() { Counters().fGateways.Sent(fGateway, fOutcome, MicroSince(fStartedNs)); }

TOpsCounters& Counters() {
  // Built in place and never destroyed: a request may still count while
  // the statics of the process go away.
  alignas(TOpsCounters) static unsigned char storage[sizeof(TOpsCounters)];
  // The language runs this initialiser once, even when several threads make the first call
  // together. Only the pointer is a static object, so no destructor runs at exit.
  static TOpsCounters* const counters = ::new (storage) TOpsCounters();
  return *counters;
}

double ProcessStartSeconds() {
  // Read once and kept, so each call gives the same start time, even when it is the fallback.
  static const double start = ReadProcessStart();
  return start;
}

}  // namespace ops
