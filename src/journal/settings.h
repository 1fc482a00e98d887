// The journal's settings from the environment, read once at start with
// the others: VELMARIN_DURABILITY ("journal", the default: a write is
// answered once it is on disk; "flush": changes live in memory until a
// Flush or a clean stop) and VELMARIN_JOURNAL_CHECKPOINT_MB (the journal
// size, in MiB, past which the data file is written and the journal
// restarted; default 64; 0: only Flush and stop write it). A value that
// cannot be parsed is an error, never a silent fallback.
#ifndef VELMARIN_JOURNAL_SETTINGS_H_
#define VELMARIN_JOURNAL_SETTINGS_H_

#include <cstdint>

#include "base/status.h"

namespace journal {

enum class TDurability : uint8_t { kJournal, kFlush };

inline constexpr uint64_t kDefaultCheckpointMB = 64;

struct TJournalSettings {
  TDurability fDurability = TDurability::kJournal;
  // 0: no checkpoint by size.
  uint64_t fCheckpointBytes = kDefaultCheckpointMB << 20;
};

// Reads the two variables through `lookup` (nullptr: the environment).
using TEnvironmentLookup = const char* (*)(const char* name);
base::TStatus ReadJournalSettings(TJournalSettings& settings, TEnvironmentLookup lookup = nullptr);

}  // namespace journal

#endif  // VELMARIN_JOURNAL_SETTINGS_H_
