/*
 * Keeps the latest exception entries in a process-wide queue behind its own lock. RecordException
 * completes an entry with its one-line text and stores it; RecentExceptions returns a copy, so
 * callers read it without holding the lock.
 */
#include "diagnostics/exception_history.h"

#include <ctime>
#include <deque>

#include "base/json_escape.h"
#include "base/mutex.h"
#include "diagnostics/line_format.h"

namespace diagnostics {

namespace {

struct THistory {
  base::TMutex fLock;
  std::deque<TExceptionEntry> fEntries GUARDED_BY(fLock);
};

// Lives until the process ends: exceptions may be thrown while static
// objects are destroyed.
THistory& History() {
  static THistory* history = new THistory;
  return *history;
}

// Class and thread names only have control characters blanked, while the message is JSON-escaped,
// so quotes inside it cannot end the quoted part early. The time is UTC, in whole seconds.
std::string EntryText(const TExceptionEntry& entry) {
  std::string text;
  const time_t seconds = std::chrono::system_clock::to_time_t(entry.fTime);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  text += stamp;
  text += ' ';
  AppendSanitized(text, entry.fClassName);
  text += " (\"";
  std::string escaped;
  base::AppendJsonEscaped(escaped, entry.fMessage);
  text += escaped;
  text += "\") [";
  AppendSanitized(text, entry.fThreadName);
  text += "] at ";
  text += entry.fLocation;
  return text;
}

}  // namespace

std::vector<TExceptionEntry> RecentExceptions() {
  THistory& history = History();
  base::TMutexLock guard(history.fLock);
  return {history.fEntries.begin(), history.fEntries.end()};
}

void RecordException(TExceptionEntry entry) {
  // Formatted before locking, so other threads wait only for the queue update.
  entry.fText = EntryText(entry);
  THistory& history = History();
  base::TMutexLock guard(history.fLock);
  // Removing before adding keeps the queue within its limit: an eleventh entry pushes out the
  // first.
  if (history.fEntries.size() == kExceptionHistorySize) history.fEntries.pop_front();
  history.fEntries.push_back(std::move(entry));
}

void TEST_ClearExceptionHistory() {
  THistory& history = History();
  base::TMutexLock guard(history.fLock);
  history.fEntries.clear();
}

}  // namespace diagnostics
