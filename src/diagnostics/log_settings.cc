/*
 * Turns setting texts into level masks and numbers. ReadLogSettings takes the variables one after
 * another, handing the level to ParseLogLevels, and stops at the first bad value. An unset
 * variable leaves its field as the caller had it, so the defaults come from TLogSettings itself.
 * After an error, fields read before the bad one have already changed.
 */
#include "diagnostics/log_settings.h"

#include <cstdlib>
#include <string>

#include "base/text.h"

namespace diagnostics {

namespace {

using L = TLogLevel;

constexpr TLogLevels Bits(std::initializer_list<TLogLevel> levels) {
  TLogLevels bits = 0;
  for (TLogLevel level : levels) bits |= LevelBit(level);
  return bits;
}

constexpr TLogLevels kLogError =
    Bits({L::sllError, L::sllLastError, L::sllException, L::sllExceptionOS, L::sllStackTrace, L::sllFail,
          L::sllDDDError});
// Each set is built on the narrower one before it, so a level added to kLogError also appears
// under "warning" and "info".
constexpr TLogLevels kLogWarning = kLogError | Bits({L::sllWarning});
constexpr TLogLevels kLogInfo =
    kLogWarning | Bits({L::sllInfo, L::sllDB, L::sllHTTP, L::sllNewRun, L::sllDDDInfo, L::sllMonitoring});

}  // namespace

// On an unknown name `levels` stays untouched. "off" is a known name with an empty set, so callers
// must test the result, not the mask.
bool ParseLogLevels(std::string_view name, TLogLevels& levels) {
  struct TNamed {
    std::string_view fName;
    TLogLevels fLevels;
  };
  static constexpr TNamed kNames[] = {
      {"verbose", kLogVerbose}, {"info", kLogInfo}, {"warning", kLogWarning}, {"error", kLogError}, {"off", 0}};
  for (const TNamed& named : kNames) {
    if (base::EqualsIgnoreCase(name, named.fName)) {
      levels = named.fLevels;
      return true;
    }
  }
  return false;
}

base::TStatus ReadLogSettings(TLogSettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  if (const char* level = lookup("VELMARIN_LOG_LEVEL"); level != nullptr) {
    if (!ParseLogLevels(level, settings.fLevels)) {
      return base::TStatus::Invalid(std::string("VELMARIN_LOG_LEVEL=\"") + level +
                                    "\": expected verbose, info, warning, error or off");
    }
  }
  if (const char* rotate = lookup("VELMARIN_LOG_ROTATE_MB"); rotate != nullptr) {
    uint64_t megabytes = 0;
    // The limit of 2^40 keeps the shift below in range: the largest result is 2^60 bytes, and 16
    // gives 16777216.
    if (!base::ParseDecimal(rotate, megabytes) || megabytes > (uint64_t{1} << 40)) {
      return base::TStatus::Invalid(std::string("VELMARIN_LOG_ROTATE_MB=\"") + rotate +
                                    "\": expected a whole number of MiB (0: no rotation)");
    }
    settings.fRotateBytes = megabytes << 20;
  }
  if (const char* keep = lookup("VELMARIN_LOG_KEEP"); keep != nullptr) {
    uint64_t count = 0;
    // Rotation always leaves a ".1" sibling, so a count below 1 could not be kept; each rotation
    // also tries one rename per kept file.
    if (!base::ParseDecimal(keep, count) || count < 1 || count > 1000) {
      return base::TStatus::Invalid(std::string("VELMARIN_LOG_KEEP=\"") + keep +
                                    "\": expected a number of files from 1 to 1000");
    }
    settings.fKeep = count;
  }
  return base::TStatus::Ok();
}

}  // namespace diagnostics
