// TJournalFigures: what the write-ahead journal has done since the start,
// for the metrics and the readiness check. Every member is a lock-free
// atomic: any thread reads them at any time without a lock; the journal
// alone writes them (relaxed order: each figure is exact by itself, two
// figures read one after the other may be a sync apart).
#ifndef VELMARIN_JOURNAL_JOURNAL_FIGURES_H_
#define VELMARIN_JOURNAL_JOURNAL_FIGURES_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace journal {

struct TJournalFigures {
  std::atomic<uint64_t> fRecords{0};           // records appended
  std::atomic<uint64_t> fSyncs{0};             // fdatasync calls that succeeded
  std::atomic<uint64_t> fSyncedRecords{0};     // records those syncs made durable
  std::atomic<uint64_t> fSyncFailures{0};      // failed appends and syncs
  std::atomic<uint64_t> fCheckpoints{0};       // data file written and journal restarted
  std::atomic<uint64_t> fCheckpointMicros{0};  // their total duration
  std::atomic<uint64_t> fLastCheckpointMicros{0};
  std::atomic<uint64_t> fCheckpointFailures{0};
  std::atomic<bool> fLastSyncOk{true};  // the last append or sync succeeded
  // How long the syncs took, from their write to the end of their
  // fdatasync, in steps of kSyncStepMicros (the last bucket: longer), so
  // that a run can tell what the disk gave its writes.
  static constexpr uint32_t kSyncStepMicros = 10;
  static constexpr size_t kSyncBuckets = 500;
  std::array<std::atomic<uint64_t>, kSyncBuckets + 1> fSyncTimes{};

  void NoteSyncMicros(uint64_t micros) {
    fSyncTimes[std::min<uint64_t>(micros / kSyncStepMicros, kSyncBuckets)].fetch_add(1, std::memory_order_relaxed);
  }
  // The sync time that `share` (0 to 1) of the syncs took at most, in
  // microseconds (the upper end of its bucket; 0 before the first sync).
  uint64_t SyncMicrosAt(double share) const {
    uint64_t total = 0;
    for (const std::atomic<uint64_t>& bucket : fSyncTimes) total += bucket.load(std::memory_order_relaxed);
    if (total == 0) return 0;
    const auto rank = static_cast<uint64_t>(share * static_cast<double>(total - 1));
    uint64_t seen = 0;
    for (size_t i = 0; i < fSyncTimes.size(); ++i) {
      seen += fSyncTimes[i].load(std::memory_order_relaxed);
      if (seen > rank) return (i + 1) * kSyncStepMicros;
    }
    return (kSyncBuckets + 1) * kSyncStepMicros;
  }

  // Records per sync since the start (0 before the first sync).
  double RecordsPerSync() const {
    const uint64_t syncs = fSyncs.load(std::memory_order_relaxed);
    return syncs == 0 ? 0.0 : static_cast<double>(fSyncedRecords.load(std::memory_order_relaxed)) / syncs;
  }
};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace journal

#endif  // VELMARIN_JOURNAL_JOURNAL_FIGURES_H_
