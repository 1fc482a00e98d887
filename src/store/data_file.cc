/*
 * Reads the data file text into the table stores and writes the stores back out as the same text.
 * On loading, TDataFileText holds the file's bytes and LoadDataFileText walks them with a single
 * offset, passing each value to its table's store and telling the window how far it has got. On
 * saving, both public writers go through WriteTables and differ only in the sink and in whether a
 * snapshot is read. Release and Restore share one watermark, fReleased, below which the mapped
 * bytes may be gone.
 */
#include "store/data_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "json/reader.h"
#include "json/writer.h"

namespace store {
namespace {

// Subtracting 1 wraps NUL to 255, so one comparison accepts codes 1 to 32 and rejects NUL: a space
// gives 31 and passes, '!' gives 32 and fails.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c - 1) < 0x20; }

// Text given back at this granularity: a whole huge page, so that a
// transparent huge page backing the text is released in one piece.
constexpr size_t kReleaseGrain = 2 << 20;

size_t PageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

// Writes the text of every table to `sink`, which receives chunks of about
// kDataFileBufferSize bytes and returns false to stop; false when stopped.
// `snapshot`: each table's cut (BeginSnapshot), else its rows as they are.
template <typename TSink>
bool WriteTables(std::span<TRestStorageInMemory* const> stores, bool snapshot, TSink&& sink) {
  std::string buffer;
  buffer.reserve(kDataFileBufferSize + 4096);
  // Both the stores and the last line below call this, so clearing here is what keeps a chunk from
  // being written twice. The buffer is emptied even when the sink refuses it.
  std::function<bool(std::string&)> flush = [&sink](std::string& out) {
    bool ok = sink(std::string_view(out));
    out.clear();
    return ok;
  };
  buffer.push_back('[');
  for (size_t i = 0; i < stores.size(); ++i) {
    buffer.push_back('{');
    json::AppendQuoted(buffer, stores[i]->TableName());
    buffer.push_back(':');
    const bool saved = snapshot ? stores[i]->SaveSnapshotToJSON(buffer, kDataFileBufferSize, flush)
                                : stores[i]->SaveToJSON(buffer, kDataFileBufferSize, flush);
    // The sink may already hold part of the text by now, so a false result means its output must
    // be discarded.
    if (!saved) return false;
    buffer.push_back('}');
    if (i + 1 < stores.size()) buffer.push_back(',');
  }
  buffer.push_back(']');
  return flush(buffer);
}

}  // namespace

bool TDataFileLoadReport::Complete() const {
  if (fStopped) return false;
  for (const TTableLoadEntry& entry : fEntries) {
    if (entry.fResult != TTableLoadResult::kLoaded) return false;
  }
  return true;
}

std::vector<std::string> TDataFileLoadReport::Lines(std::string_view file) const {
  std::vector<std::string> lines;
  for (const TTableLoadEntry& entry : fEntries) {
    std::string line(file);
    line += ": table " + entry.fTable + " at byte " + std::to_string(entry.fOffset);
    if (entry.fResult == TTableLoadResult::kLoaded) {
      line += ": " + std::to_string(entry.fRows) + (entry.fRows == 1 ? " row loaded" : " rows loaded");
    } else {
      line.append(": skipped, ").append(entry.fReason);
    }
    // One line is pushed per entry, in order, so LoadFromFile can match line i with entry i; the
    // stop line comes last and has no entry.
    lines.push_back(std::move(line));
  }
  if (fStopped) {
    std::string line(file);
    line += ": reading stopped at byte " + std::to_string(fStopOffset) + ": " + fStopReason +
            "; the rest of the file is not loaded";
    lines.push_back(std::move(line));
  }
  return lines;
}

TDataFileLoadReport LoadDataFileText(std::string_view text, const TTableLookup& lookup, TTextWindow* window) {
  TDataFileLoadReport report;
  auto stop = [&report](size_t offset, std::string reason) {
    report.fStopped = true;
    report.fStopOffset = offset;
    report.fStopReason = std::move(reason);
    return report;
  };
  size_t pos = text.find('[');
  if (pos == std::string_view::npos) {
    // Blanks alone hold nothing that could be lost.
    const size_t first = text.find_first_not_of(" \t\r\n");
    // The untouched report counts as complete, so the engine does not set aside a copy of a blank
    // file.
    if (first == std::string_view::npos) return report;
    return stop(first, "no '[' opens the list of tables");
  }
  ++pos;
  // For [{"T":[]}] the entry is at 1, the name starts at 2 and takes 3 bytes, the ':' is at 5 and
  // the value at 6. Once its 2 bytes are consumed, pos is 8; the skip passes '}' and finds the
  // closing ']' at 9. Commas between entries are passed over the same way.
  for (;;) {
    while (pos < text.size() && text[pos] != '{' && text[pos] != ']') ++pos;
    if (pos >= text.size()) return stop(pos, "the file ends before the list of tables is closed");
    if (text[pos] == ']') return report;
    const size_t entry = pos;
    ++pos;
    size_t consumed = 0;
    std::optional<std::string> name = json::ParseString(text.substr(pos), &consumed);
    if (!name) return stop(entry, "a table entry does not begin with a table name in double quotes");
    pos += consumed;
    TRestStorageInMemory* store = lookup(*name);
    if (store == nullptr) {
      std::string quoted;
      // Text from a broken file can yield a name of any length, so the message shows at most 64
      // bytes of it.
      json::AppendQuoted(quoted, name->size() > 64 ? name->substr(0, 64) + "..." : *name);
      return stop(entry, "unknown table " + quoted);
    }
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ':') return stop(pos, "no ':' after the table name " + store->TableName());
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || (text[pos] != '[' && text[pos] != '{')) {
      return stop(pos, "the value of table " + store->TableName() + " is neither an array nor an object");
    }
    TTableLoadOutcome outcome = store->LoadFromJSON(text.substr(pos), window);
    // fReason is only a view, so the characters behind it must outlive the report.
    TTableLoadEntry loaded{store->TableName(), pos, outcome.fResult, 0, outcome.fReason};
    if (outcome.fResult == TTableLoadResult::kLoaded) loaded.fRows = store->Count();
    report.fEntries.push_back(std::move(loaded));
    // The entry is recorded before this test, so a malformed value shows up both as a skipped
    // table and as the stop, at the same offset. Other failures still give a usable fConsumed, and
    // the scan goes on.
    if (outcome.fResult == TTableLoadResult::kMalformed) {
      return stop(pos, "the value of table " + store->TableName() + " is " + std::string(outcome.fReason));
    }
    pos += outcome.fConsumed;
    // The scan never looks behind pos again, and the name was copied out of the text, so
    // everything before this point can go.
    if (window != nullptr) window->Release(text.data() + pos);
  }
}

TDataFileText::~TDataFileText() {
  if (fData != nullptr) ::munmap(fData, fMapped);
}

base::TStatus TDataFileText::Open(const std::string& path) {
  fPath = path;
  // The descriptor stays open after Open returns because Restore reads from it. It keeps referring
  // to the same file even if another is renamed over the path.
  fFd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fFd.IsOpen()) {
    int error = errno;
    if (error == ENOENT) return base::TStatus::NotFound(path);
    return base::TStatus::FromErrno("open", path, error);
  }
  struct stat info;
  if (::fstat(fFd.Fd(), &info) != 0) return base::TStatus::FromErrno("stat", path, errno);
  if (!S_ISREG(info.st_mode)) return base::TStatus::IoError("open " + path + ": not a regular file");
  const size_t size = static_cast<size_t>(info.st_size);
  // A mapping of length zero would fail, so an empty file keeps fData null and Text() is empty.
  if (size == 0) return base::TStatus::Ok();
  const size_t page = PageSize();
  // Rounds up to whole pages: 5000 bytes with 4096-byte pages map 8192.
  fMapped = (size + page - 1) / page * page;
  void* data = ::mmap(nullptr, fMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) {
    fMapped = 0;
    return base::TStatus::FromErrno("map", path, errno);
  }
  fData = static_cast<char*>(data);
  // Fewer page faults for a big file; only a hint.
  ::madvise(fData, fMapped, MADV_HUGEPAGE);
  // A read may return fewer bytes than asked. fSize counts only what has arrived, so Text() never
  // covers the unfilled tail.
  while (fSize < size) {
    ssize_t got = ::read(fFd.Fd(), fData + fSize, size - fSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::TStatus::FromErrno("read", path, errno);
    }
    if (got == 0) break;  // the file shrank meanwhile: read what is there
    fSize += static_cast<size_t>(got);
  }
  return base::TStatus::Ok();
}

void TDataFileText::Release(const char* upto) {
  if (fData == nullptr || upto < fData) return;
  // Rounds down so that bytes at or after `upto` stay: an offset of 5 MiB releases up to 4 MiB.
  size_t end = static_cast<size_t>(upto - fData) / kReleaseGrain * kReleaseGrain;
  if (end <= fReleased) return;
  // Anonymous pages given back read as zeros until Restore fills them again.
  ::madvise(fData + fReleased, end - fReleased, MADV_DONTNEED);
  fReleased = end;
}

bool TDataFileText::Restore(const char* from) {
  // With no mapping there is nothing to refill, which counts as success; a pointer before the
  // mapping is a failure.
  if (fData == nullptr || from < fData) return fData == nullptr;
  const size_t page = PageSize();
  // Mapping offsets equal file offsets, so the same number serves both. With fReleased at 4 MiB
  // and `from` at offset 10000, 4096-byte pages give a start of 8192, and bytes 8192 up to 4 MiB
  // are read again.
  const size_t start = static_cast<size_t>(from - fData) / page * page;
  if (start >= fReleased) return true;
  size_t filled = start;
  while (filled < fReleased) {
    ssize_t got = ::pread(fFd.Fd(), fData + filled, fReleased - filled, static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file now ends before the released range does. fReleased is left alone, so the range
    // still counts as given back.
    if (got == 0) return false;
    filled += static_cast<size_t>(got);
  }
  // Pages before start stay released; moving the mark back lets a later Release give the refilled
  // ones up again.
  fReleased = start;
  return true;
}

base::TStatus WriteDataFileText(std::span<TRestStorageInMemory* const> stores, base::TAtomicFileWriter& writer) {
  base::TStatus status;
  const bool whole = WriteTables(stores, true, [&writer, &status](std::string_view chunk) {
    // The first failed Append ends the writing, so status still holds that failure afterwards.
    status = writer.Append(chunk);
    return status.IsOk();
  });
  // A file missing part of a table must never be committed.
  if (!whole && status.IsOk()) return base::TStatus::IoError("the cut of the tables was given up during the write");
  return status;
}

std::string DataFileText(std::span<TRestStorageInMemory* const> stores) {
  std::string text;
  WriteTables(stores, false, [&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  return text;
}

}  // namespace store
