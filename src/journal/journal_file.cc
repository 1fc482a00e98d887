#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "base/atomic_file.h"
#include "diagnostics/log_interface.h"
#include "ops/ops_counters.h"

namespace journal {

TJournalFile::TJournalFile(std::string path, TJournalFigures& figures) : fPath(std::move(path)), fFigures(figures) {}

TJournalFile::~TJournalFile() {
  base::TMutexLock lock(fMutex);
  CloseLocked();
}

void TJournalFile::CloseLocked() {
  fFd.Reset();
  for (base::TUniqueFd& fd : fSyncFds) fd.Reset();
  fFreeSyncs = 0;
}

base::TStatus TJournalFile::ReadAll(std::string& bytes) const {
  bytes.clear();
  const base::TUniqueFd file(::open(fPath.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.Fd();
  if (fd < 0) {
    if (errno == ENOENT) return base::TStatus::Ok();
    return base::TStatus::FromErrno("open", fPath, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::TStatus::FromErrno("read", fPath, errno);
    if (got == 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return base::TStatus::Ok();
}

base::TStatus TJournalFile::OpenForAppend(size_t keep, uint64_t last_sequence) {
  base::TMutexLock lock(fMutex);
  base::TStatus opened = OpenDescriptorsLocked(O_CREAT);
  if (!opened.IsOk()) return opened;
  struct stat info {};
  if (::fstat(fFd.Fd(), &info) != 0) return base::TStatus::FromErrno("stat", fPath, errno);
  if (static_cast<uint64_t>(info.st_size) > keep) {
    if (::ftruncate(fFd.Fd(), static_cast<off_t>(keep)) != 0) return base::TStatus::FromErrno("truncate", fPath, errno);
    if (::fsync(fFd.Fd()) != 0) return base::TStatus::FromErrno("fsync", fPath, errno);
  }
  // A new file's name must survive a power cut as its records will.
  const std::string folder = fPath.substr(0, fPath.find_last_of('/') + 1);
  const base::TUniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.IsOpen()) return base::TStatus::FromErrno("open folder of", fPath, errno);
  if (::fsync(dir.Fd()) != 0) return base::TStatus::FromErrno("fsync folder of", fPath, errno);
  fSize = keep;
  fWriteEnd = keep;
  fZeroedEnd = keep;
  fAppended = last_sequence;
  fTaken = last_sequence;
  fDurable.store(last_sequence, std::memory_order_release);
  fFailedThrough = 0;
  SetBrokenLocked(false);
  return base::TStatus::Ok();
}

bool TJournalFile::IsOpen() const {
  base::TMutexLock lock(fMutex);
  return fFd.IsOpen();
}

void TJournalFile::FailLocked(const base::TStatus& status, uint64_t through) {
  SetBrokenLocked(true);
  fFailure = status;
  if (through > fFailedThrough) fFailedThrough = through;
  fFigures.fSyncFailures.fetch_add(1, std::memory_order_relaxed);
  fFigures.fLastSyncOk.store(false, std::memory_order_relaxed);
  ops::Counters().fJournal.SyncDone(0, false);
  const std::string line = "journal " + fPath + " failed: " + status.Message() +
                           "; waiting writes are answered 500 until the data file is written again";
  // An operator must see this at once: standard error (the system journal)
  // as well as the log.
  std::fprintf(stderr, "velmarin: %s\n", line.c_str());
  diagnostics::LogText(diagnostics::TLogLevel::sllError, line);
}

base::TStatus TJournalFile::Append(std::string_view record, uint64_t sequence, uint64_t* size) {
  base::TMutexLock lock(fMutex);
  if (!fFd.IsOpen()) return base::TStatus::IoError("journal " + fPath + " is not open");
  if (fBroken) return fFailure;
  fPending.append(record);
  fSize += record.size();
  fAppended = sequence;
  if (size != nullptr) *size = fSize;
  fFigures.fRecords.fetch_add(1, std::memory_order_relaxed);
  return base::TStatus::Ok();
}

int TJournalFile::WriteAt(int fd, std::string_view bytes, uint64_t offset) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t done =
        ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(offset + written));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    written += static_cast<size_t>(done);
  }
  return 0;
}

void TJournalFile::NoteSyncTime(std::chrono::steady_clock::duration took) {
  const auto micros = static_cast<uint32_t>(
      std::min<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count(), 1'000'000));
  // A moving average over about the last eight syncs; racing updates lose
  // one sample at worst. A sample counts as twice the slow mark at most: on
  // a shared disk one sync in a hundred may take milliseconds, and alone it
  // must not turn the syncs over to the journal's threads (a wake-up each)
  // while the others take a tenth of a millisecond; a run of slow ones does.
  const uint32_t sample = std::min(micros, 2 * kSlowSyncMicros);
  const uint32_t average = fSyncMicros.load(std::memory_order_relaxed);
  fSyncMicros.store(average - average / 8 + sample / 8, std::memory_order_relaxed);
  fFigures.NoteSyncMicros(micros);
}

bool TJournalFile::SyncsAreSlow() const { return fSyncMicros.load(std::memory_order_relaxed) > kSlowSyncMicros; }

void TJournalFile::ZeroAhead(int fd, uint64_t written_end) {
  if (fZeroedEnd >= written_end + kZeroAhead / 2) return;
  static const char kZeros[1 << 16] = {};
  const uint64_t from = std::max(fZeroedEnd, written_end);
  const uint64_t to = from + kZeroAhead;
  for (uint64_t at = from; at < to; at += sizeof(kZeros)) {
    if (WriteAt(fd, std::string_view(kZeros, sizeof(kZeros)), at) != 0) {
      // Only speed is lost (a full disk, say): the records themselves
      // still go where they belong, and their own write reports a failure.
      struct stat info {};
      fZeroedEnd = ::fstat(fd, &info) == 0 ? std::max(written_end, static_cast<uint64_t>(info.st_size)) : written_end;
      return;
    }
  }
  fZeroedEnd = to;
}

void TJournalFile::AwaitGenerationLocked(uint32_t generation) {
  base::TMutexUnlock unlock(fMutex);
  fGeneration.wait(generation, std::memory_order_acquire);
}

base::TStatus TJournalFile::AwaitDurable(uint64_t sequence) {
  for (;;) {
    if (fDurable.load(std::memory_order_acquire) >= sequence) return base::TStatus::Ok();
    base::TMutexLock lock(fMutex);
    if (fDurable.load(std::memory_order_relaxed) >= sequence) return base::TStatus::Ok();
    if (fFailedThrough >= sequence || fBroken) return fFailure;
    if (!fFd.IsOpen()) return base::TStatus::IoError("journal " + fPath + " is not open");
    if (fTaken >= sequence || fFreeSyncs == 0 || fSyncsHeld) {
      // A sync under way covers the record, or as many run as may: wait
      // for one to end. The generation is read under the mutex that every
      // raise is made under: no wake-up is missed between here and the wait.
      AwaitGenerationLocked(fGeneration.load(std::memory_order_relaxed));
      continue;
    }
    SyncLocked();
  }
}

void TJournalFile::SyncLocked() {
  const int slot = std::countr_zero(fFreeSyncs);
  fFreeSyncs &= ~(1u << slot);
  ++fSyncsRunning;
  // Bytes are taken and written in the same order, so the file holds
  // the records in append order whichever sync ends first.
  const uint64_t target = fAppended;
  fTaken = target;
  std::string& writing = fWriting[slot];
  writing.swap(fPending);
  fPending.clear();
  const uint64_t turn = fWritesTaken++;
  const uint64_t offset = fWriteEnd;
  fWriteEnd += writing.size();
  while (fWritesDone != turn) fWriteTurn.Wait(fMutex);
  // After a failure nothing more is written: a torn or missing record
  // must stay the last thing in the file.
  int error = fBroken ? EIO : 0;
  const char* operation = "write";
  const int fd = fFd.Fd();
  const int sync_fd = fSyncFds[slot].Fd();
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  {
    base::TMutexUnlock unlock(fMutex);
    // A short write leaves a torn tail, which the next start cuts off; the
    // journal is failed from here on, so nothing is appended after it.
    if (error == 0) error = WriteAt(fd, writing, offset);
    if (error == 0) ZeroAhead(fd, offset + writing.size());
  }
  if (error != 0 && !fBroken) FailLocked(base::TStatus::FromErrno(operation, fPath, error), target);
  ++fWritesDone;
  {
    base::TMutexUnlock unlock(fMutex);
    fWriteTurn.NotifyAll();
    // Every byte written before this call is durable when it returns: the
    // records of earlier syncs too, whatever becomes of those.
    if (error == 0 && ::fdatasync(sync_fd) != 0) {
      error = errno;
      operation = "fdatasync";
    }
    writing.clear();
    NoteSyncTime(std::chrono::steady_clock::now() - started);
  }
  fFreeSyncs |= 1u << slot;
  --fSyncsRunning;
  const uint64_t durable = fDurable.load(std::memory_order_relaxed);
  if (error == 0 && !fBroken) {
    if (target > durable) {
      fFigures.fSyncedRecords.fetch_add(target - durable, std::memory_order_relaxed);
      fDurable.store(target, std::memory_order_release);
    }
    fFigures.fSyncs.fetch_add(1, std::memory_order_relaxed);
    fFigures.fLastSyncOk.store(true, std::memory_order_relaxed);
    ops::Counters().fJournal.SyncDone(target > durable ? target - durable : 0, true);
  } else {
    // A sync that ends well after another failed is not trusted either:
    // its records are answered as not known to be durable. Records that
    // an overlapping sync already made durable stay so.
    if (!fBroken) FailLocked(base::TStatus::FromErrno(operation, fPath, error), target);
    if (target > fFailedThrough) fFailedThrough = target;
  }
  fGeneration.fetch_add(1, std::memory_order_release);
  base::TMutexUnlock unlock(fMutex);
  fGeneration.notify_all();
  fSynced.NotifyAll();
}

void TJournalFile::SetBrokenLocked(bool broken) {
  fBroken = broken;
  fBrokenSeen.store(broken, std::memory_order_relaxed);
}

bool TJournalFile::Broken() const { return fBrokenSeen.load(std::memory_order_relaxed); }

TJournalFile::TMark TJournalFile::Mark() const {
  base::TMutexLock lock(fMutex);
  return TMark{fAppended, fSize};
}

void TJournalFile::MarkDurableLocked(uint64_t sequence) {
  if (fDurable.load(std::memory_order_relaxed) >= sequence) return;
  fDurable.store(sequence, std::memory_order_release);
  fGeneration.fetch_add(1, std::memory_order_release);
  fGeneration.notify_all();
}

base::TStatus TJournalFile::OpenDescriptorsLocked(int create) {
  CloseLocked();
  // Records go at explicit offsets (pwrite): the space after them may
  // already hold the zeros written ahead.
  fFd.Reset(::open(fPath.c_str(), O_WRONLY | O_CLOEXEC | create, 0640));
  if (!fFd.IsOpen()) return base::TStatus::FromErrno("open", fPath, errno);
  for (int i = 0; i < kSyncsInFlight; ++i) {
    fSyncFds[i].Reset(::open(fPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fSyncFds[i].IsOpen()) {
      const int error = errno;
      CloseLocked();
      return base::TStatus::FromErrno("open", fPath, error);
    }
    fFreeSyncs |= 1u << i;
  }
  return base::TStatus::Ok();
}

namespace {

// Appends the bytes [from, to) of the file open as `fd` to `writer`.
base::TStatus CopyRange(int fd, const std::string& path, uint64_t from, uint64_t to, base::TAtomicFileWriter& writer) {
  std::string chunk(1 << 20, '\0');
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), to - from));
    const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::TStatus::FromErrno("read", path, errno);
    if (got == 0) return base::TStatus::IoError("read " + path + ": the file ends before its records");
    base::TStatus status = writer.Append(std::string_view(chunk.data(), static_cast<size_t>(got)));
    if (!status.IsOk()) return status;
    from += static_cast<uint64_t>(got);
  }
  return base::TStatus::Ok();
}

}  // namespace

base::TStatus TJournalFile::Restart(const TMark& cut) {
  base::TMutexLock lock(fMutex);
  if (!fFd.IsOpen()) return base::TStatus::IoError("journal " + fPath + " is not open");
  // The data file holds every record up to the cut: they count as durable
  // whatever becomes of this file, and their waiters may answer.
  MarkDurableLocked(cut.fSequence);
  if (fAppended > cut.fSequence && fBroken) return fFailure;
  // A sync under way writes into the file being replaced or emptied: let
  // it end, so that nothing lands outside the new file.
  while (fSyncsRunning != 0) fSynced.Wait(fMutex);
  if (fAppended == cut.fSequence) {
    fPending.clear();
    fTaken = fAppended;
    if (::ftruncate(fFd.Fd(), 0) != 0 || ::fsync(fFd.Fd()) != 0) {
      const base::TStatus status = base::TStatus::FromErrno("truncate", fPath, errno);
      SetBrokenLocked(true);
      fFailure = status;
      return status;
    }
    fSize = 0;
    fWriteEnd = 0;
    fZeroedEnd = 0;
    SetBrokenLocked(false);
    fFailedThrough = 0;
    fFailure = base::TStatus::Ok();
    fFigures.fLastSyncOk.store(true, std::memory_order_relaxed);
    ops::Counters().fJournal.Recovered();
    return base::TStatus::Ok();
  }
  // Records after the cut: what is written of them is copied first, while
  // appends and syncs go on (bytes before fWriteEnd never change again).
  // Records before the cut may still wait in the buffer, not written: they
  // are never copied.
  base::TUniqueFd source_file(::open(fPath.c_str(), O_RDONLY | O_CLOEXEC));
  const int source = source_file.Fd();
  if (source < 0) return base::TStatus::FromErrno("open", fPath, errno);
  base::TAtomicFileWriter writer(fPath);
  const uint64_t copied = std::max(fWriteEnd, cut.fBytes);
  base::TStatus status = base::TStatus::Ok();
  {
    base::TMutexUnlock unlock(fMutex);
    status = writer.Open();
    if (status.IsOk()) status = CopyRange(source, fPath, cut.fBytes, copied, writer);
  }
  // Then the rest, with syncs held back (appends go on into the buffer):
  // no byte may land in the old file once it is copied, and no record may
  // be told durable before the new file's name is.
  while (fSyncsRunning != 0) fSynced.Wait(fMutex);
  if (status.IsOk() && fBroken) status = fFailure;
  uint64_t written = fWriteEnd;
  fSyncsHeld = true;
  {
    base::TMutexUnlock unlock(fMutex);
    if (status.IsOk() && written > copied) status = CopyRange(source, fPath, copied, written, writer);
    source_file.Reset();  // closed before the new file takes its name
    if (status.IsOk()) status = writer.Commit();
  }
  fSyncsHeld = false;
  if (status.IsOk()) {
    // The old file, whole, stays in place when the new one is not.
    status = OpenDescriptorsLocked(0);
    if (status.IsOk()) {
      // What of the records before the cut was still buffered goes: the
      // new file begins at the cut.
      if (written < cut.fBytes) {
        fPending.erase(0, static_cast<size_t>(cut.fBytes - written));
        written = cut.fBytes;
      }
      fSize -= cut.fBytes;
      fWriteEnd = written - cut.fBytes;
      fZeroedEnd = fWriteEnd;
    } else {
      SetBrokenLocked(true);
      fFailure = status;
    }
  }
  // Waiters held back start their syncs now.
  fGeneration.fetch_add(1, std::memory_order_release);
  fGeneration.notify_all();
  return status;
}

uint64_t TJournalFile::Size() const {
  base::TMutexLock lock(fMutex);
  return fSize;
}

base::TStatus TJournalFile::CloseAndRemove() {
  base::TMutexLock lock(fMutex);
  CloseLocked();
  if (::unlink(fPath.c_str()) != 0 && errno != ENOENT) return base::TStatus::FromErrno("unlink", fPath, errno);
  return base::TStatus::Ok();
}

}  // namespace journal
