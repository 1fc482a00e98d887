// What the log keeps per writing thread: its small thread number (given at
// its first line, 1, 2, 3, ...; the number of an ended thread is given again
// first), its open enter scopes with their start times, its name, and the
// lines it is writing or keeps back (with the text of its last stamp).
//
// Thread-safety: CurrentThread() is the calling thread's own state; the
// number registry behind ThreadNumber() has a lock of its own.
#ifndef VELMARIN_DIAGNOSTICS_THREAD_STATE_H_
#define VELMARIN_DIAGNOSTICS_THREAD_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace diagnostics {

struct TThreadState {
  TThreadState() = default;
  // Gives the thread's number back when the thread ends.
  ~TThreadState();
  TThreadState(const TThreadState&) = delete;
  TThreadState& operator=(const TThreadState&) = delete;

  // The thread's number, taken at the first call.
  uint32_t Number();

  uint32_t fNumber = 0;
  // Start of each open enter scope, in microseconds of the monotonic clock.
  std::vector<uint64_t> fScopes;
  std::string fName;
  // The lines being written, kept so that their storage serves the next
  // ones, and where each begins. While fHoldDepth > 0 they collect here
  // until the outermost hold ends.
  std::string fLines;
  std::vector<uint32_t> fLineStarts;
  unsigned fHoldDepth = 0;
  // The next line is to be kept back (KeepNextLine), and a kept line waits
  // in fLines for the thread's next one.
  bool fKeepNext = false;
  bool fKept = false;
  // "YYYYMMDD HHMMSS" of fStampSecond, formatted once per second.
  int64_t fStampSecond = -1;
  char fStampText[15] = {};
  // Set while the thread writes a line: an exception raised inside the
  // logging is not logged again.
  bool fInLog = false;
};

TThreadState& CurrentThread();

// Now, in the clock of enter and leave lines (LineClockMicros).
uint64_t MonotonicMicroseconds();

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_THREAD_STATE_H_
