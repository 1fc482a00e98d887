// The log's settings from the environment, read once at start like the
// other settings: VELMARIN_LOG_LEVEL (verbose, the default; info; warning;
// error; off), VELMARIN_LOG_ROTATE_MB (N, default 100: the file is rotated
// at N MiB into numbered siblings, so that a verbose log stays bounded; 0:
// one unbounded file per run) and
// VELMARIN_LOG_KEEP (how many rotated siblings stay, default 9). A value
// that cannot be parsed is an error, never a silent fallback.
#ifndef VELMARIN_DIAGNOSTICS_LOG_SETTINGS_H_
#define VELMARIN_DIAGNOSTICS_LOG_SETTINGS_H_

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "diagnostics/log_interface.h"

namespace diagnostics {

// A set of levels, one bit per TLogLevel.
using TLogLevels = uint32_t;

constexpr TLogLevels LevelBit(TLogLevel level) { return TLogLevels{1} << static_cast<unsigned>(level); }

// Every level but sllNone.
inline constexpr TLogLevels kLogVerbose = ~TLogLevels{0} & ~LevelBit(TLogLevel::sllNone);

inline constexpr uint64_t kDefaultLogKeep = 9;
inline constexpr uint64_t kDefaultLogRotateMB = 100;

struct TLogSettings {
  TLogLevels fLevels = kLogVerbose;
  // 0: never rotated.
  uint64_t fRotateBytes = kDefaultLogRotateMB << 20;
  uint64_t fKeep = kDefaultLogKeep;
};

// The level set of a VELMARIN_LOG_LEVEL value (case ignored); false for an
// unknown name. "info" keeps what an operator reads (start-up, warnings,
// errors, exceptions, data file writes) and drops the per-request lines.
bool ParseLogLevels(std::string_view name, TLogLevels& levels);

// Reads the three variables through `lookup` (nullptr: the process
// environment).
using TEnvironmentLookup = const char* (*)(const char* name);
base::TStatus ReadLogSettings(TLogSettings& settings, TEnvironmentLookup lookup = nullptr);

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_LOG_SETTINGS_H_
