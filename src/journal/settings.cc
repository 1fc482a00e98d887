/*
 * Overlays the environment's values on the default settings; the caller's struct is assigned only
 * after both variables pass, so an error leaves it untouched.
 */
#include "journal/settings.h"

#include <cstdlib>
#include <string>

#include "base/text.h"

namespace journal {

base::TStatus ReadJournalSettings(TJournalSettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  TJournalSettings read;
  // An unset variable keeps the default, while a set one must match a known word.
  if (const char* mode = lookup("VELMARIN_DURABILITY"); mode != nullptr) {
    if (base::EqualsIgnoreCase(mode, "journal")) {
      read.fDurability = TDurability::kJournal;
    } else if (base::EqualsIgnoreCase(mode, "flush")) {
      read.fDurability = TDurability::kFlush;
    } else {
      return base::TStatus::Invalid(std::string("VELMARIN_DURABILITY=\"") + mode + "\": expected journal or flush");
    }
  }
  if (const char* size = lookup("VELMARIN_JOURNAL_CHECKPOINT_MB"); size != nullptr) {
    uint64_t megabytes = 0;
    // The cap of 2^30 MiB keeps the shift below within 64 bits: the largest result is 2^50 bytes,
    // and 64 becomes 67108864.
    if (!base::ParseDecimal(size, megabytes) || megabytes > (uint64_t{1} << 30)) {
      return base::TStatus::Invalid(std::string("VELMARIN_JOURNAL_CHECKPOINT_MB=\"") + size +
                                    "\": expected a whole number of MiB (0: never)");
    }
    read.fCheckpointBytes = megabytes << 20;
  }
  settings = read;
  return base::TStatus::Ok();
}

}  // namespace journal
