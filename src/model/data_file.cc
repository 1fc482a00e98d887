/*
 * Turns the in-memory tables into one JSON text and back, and reads that text from disk. The text
 * is an array with one single-member object per table, such as [{"AuthGroup":...},{"User":...}].
 * Both writers share WriteTables and differ only in the sink they hand it. On the way in,
 * ReadDataFile fetches the text and LoadDataFileText walks it, leaving each table's value to the
 * store that the lookup returns.
 */
#include "model/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "json/reader.h"
#include "json/writer.h"

namespace model {
namespace {

// Subtracting 1 first maps 1..0x20 to 0..0x1F, while NUL wraps to 0xFF and so does not count as
// blank.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c - 1) < 0x20; }

// Closes a descriptor on every path out of ReadDataFile.
class TFd {
 public:
  explicit TFd(int fd) : fFd(fd) {}
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
  // A copy would close the same descriptor a second time.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }

 private:
  int fFd;
};

// Writes the text of every table to `sink`, which receives chunks of about
// kDataFileBufferSize bytes and returns false to stop; false when stopped.
template <typename TSink>
bool WriteTables(std::span<TRestStorageInMemory* const> stores, TSink&& sink) {
  // One buffer runs through all tables, so text a store leaves unflushed goes out together with
  // the next table.
  std::string buffer;
  buffer.reserve(kDataFileBufferSize + 4096);
  auto flush = [&sink](std::string& out) {
    bool ok = sink(std::string_view(out));
    out.clear();
    return ok;
  };
  buffer.push_back('[');
  for (size_t i = 0; i < stores.size(); ++i) {
    buffer.push_back('{');
    json::AppendQuoted(buffer, stores[i]->TableName());
    buffer.push_back(':');
    // A stop leaves the array unclosed, so text cut short here is not a complete data file.
    if (!stores[i]->SaveToJSON(buffer, kDataFileBufferSize, flush)) return false;
    buffer.push_back('}');
    if (i + 1 < stores.size()) buffer.push_back(',');
  }
  buffer.push_back(']');
  return flush(buffer);
}

}  // namespace

// Loading ends quietly at the first thing that does not fit, and tables read before that point
// stay loaded.
void LoadDataFileText(std::string_view text, const TTableLookup& lookup) {
  size_t pos = text.find('[');
  if (pos == std::string_view::npos) return;
  ++pos;
  for (;;) {
    while (pos < text.size() && text[pos] != '{' && text[pos] != ']') ++pos;
    if (pos >= text.size() || text[pos] == ']') return;
    ++pos;
    size_t consumed = 0;
    std::optional<std::string> name = json::ParseString(text.substr(pos), &consumed);
    if (!name) return;
    pos += consumed;
    TRestStorageInMemory* store = lookup(*name);
    // Only the store's own parse tells how long the value is, so a table without a store cannot be
    // stepped over.
    if (store == nullptr) return;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ':') return;
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || (text[pos] != '[' && text[pos] != '{')) return;
    if (store->LoadFromJSON(text.substr(pos), consumed) == TTableLoadResult::kMalformed) return;
    pos += consumed;
  }
}

base::TStatus ReadDataFile(const std::string& path, std::string& text) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    // Keep errno before other calls can change it.
    int error = errno;
    if (error == ENOENT) return base::TStatus::NotFound(path);
    return base::TStatus::FromErrno("open", path, error);
  }
  struct stat info;
  if (::fstat(fd.Get(), &info) != 0) return base::TStatus::FromErrno("stat", path, errno);
  if (!S_ISREG(info.st_mode)) return base::TStatus::IoError("open " + path + ": not a regular file");
  text.clear();
  text.resize(static_cast<size_t>(info.st_size));
  size_t filled = 0;
  for (;;) {
    // With a full buffer read would be asked for 0 bytes and its 0 would look like end of file. A
    // 100-byte file fills the buffer, grows it to 65636, gets 0 from the next read and is cut back
    // to 100.
    if (filled == text.size()) text.resize(text.size() + 65536);  // the file grew meanwhile
    ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::TStatus::FromErrno("read", path, errno);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  text.resize(filled);
  return base::TStatus::Ok();
}

// The first failed Append stops the writing and its status is what the caller gets, so the result
// of WriteTables is not needed.
base::TStatus WriteDataFileText(std::span<TRestStorageInMemory* const> stores, base::TAtomicFileWriter& writer) {
  base::TStatus status;
  WriteTables(stores, [&writer, &status](std::string_view chunk) {
    status = writer.Append(chunk);
    return status.IsOk();
  });
  return status;
}

std::string DataFileText(std::span<TRestStorageInMemory* const> stores) {
  std::string text;
  WriteTables(stores, [&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  return text;
}

}  // namespace model
