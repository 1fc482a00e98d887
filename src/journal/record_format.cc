/*
 * Builds and reads the framed records of the journal. A writer lays down the body behind an empty
 * header, one table group after another, and fills in magic, length and checksum last, when the
 * body is complete. Reading goes the other way: ScanRecords has FramedBody check each frame and
 * DecodeBody parse what it holds, then steps to the next record. Where that stops, it tells a
 * clean end from a torn tail or damage. Decoded images are views into the scanned bytes, which
 * must outlive the records.
 */
#include "journal/record_format.h"

#include "base/crc32c.h"

namespace journal {
namespace {

constexpr size_t kSequenceAt = kFrameHeaderSize;
// Past the u64 sequence and the u8 kind: 12 + 9 = byte 21 of the record.
constexpr size_t kGroupCountAt = kFrameHeaderSize + 9;

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  out.append(bytes, sizeof(T));
}

template <typename T>
void PutAt(std::string& out, size_t at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
}

// The caller has checked that sizeof(T) bytes stand at `at`. The cast through uint8_t keeps a byte
// of 0x80 or more from sign-extending over the higher ones.
template <typename T>
T GetAt(std::string_view in, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return static_cast<T>(value);
}

// Reads the body front to back; every read checks the bytes left.
class TBodyReader {
 public:
  explicit TBodyReader(std::string_view body) : fBody(body) {}
  template <typename T>
  bool Read(T& value) {
    // fAt never passes the size, so the subtraction cannot wrap, whatever count a damaged body
    // asks for.
    if (fBody.size() - fAt < sizeof(T)) return false;
    value = GetAt<T>(fBody, fAt);
    fAt += sizeof(T);
    return true;
  }
  bool ReadBytes(size_t count, std::string_view& bytes) {
    if (fBody.size() - fAt < count) return false;
    bytes = fBody.substr(fAt, count);
    fAt += count;
    return true;
  }
  bool AtEnd() const { return fAt == fBody.size(); }

 private:
  std::string_view fBody;
  size_t fAt = 0;
};

}  // namespace

void TRecordWriter::Begin(uint64_t sequence, TRecordKind kind) {
  fBuffer.assign(kFrameHeaderSize, '\0');
  Put<uint64_t>(fBuffer, sequence);
  Put<uint8_t>(fBuffer, static_cast<uint8_t>(kind));
  // Holds the place of the group count, known only at Finish.
  Put<uint8_t>(fBuffer, 0);
  fGroups = 0;
}

void TRecordWriter::AddTable(int table, std::span<const int64_t> deleted, std::string_view images) {
  Put<uint8_t>(fBuffer, static_cast<uint8_t>(table));
  Put<uint32_t>(fBuffer, static_cast<uint32_t>(deleted.size()));
  for (int64_t id : deleted) Put<int64_t>(fBuffer, id);
  Put<uint32_t>(fBuffer, static_cast<uint32_t>(images.size()));
  fBuffer.append(images);
  ++fGroups;
}

void TRecordWriter::Finish() {
  PutAt<uint8_t>(fBuffer, kGroupCountAt, static_cast<uint8_t>(fGroups));
  const uint32_t length = static_cast<uint32_t>(fBuffer.size() - kFrameHeaderSize);
  PutAt<uint32_t>(fBuffer, 0, kRecordMagic);
  PutAt<uint32_t>(fBuffer, 4, length);
  // The checksum takes in the length but not the magic; FramedBody must compute it over the same
  // bytes in the same order.
  const uint32_t crc = base::Crc32c(std::string_view(fBuffer).substr(4, 4));
  PutAt<uint32_t>(fBuffer, 8, base::Crc32cExtend(crc, std::string_view(fBuffer).substr(kSequenceAt)));
}

std::optional<std::string_view> FramedBody(std::string_view bytes) {
  if (bytes.size() < kFrameHeaderSize || GetAt<uint32_t>(bytes, 0) != kRecordMagic) return std::nullopt;
  const uint32_t length = GetAt<uint32_t>(bytes, 4);
  // The size is known to be at least the header's here, so subtracting is safe where adding to an
  // unchecked length might not be.
  if (length > kMaxBodySize || bytes.size() - kFrameHeaderSize < length) return std::nullopt;
  const std::string_view body = bytes.substr(kFrameHeaderSize, length);
  const uint32_t crc = base::Crc32cExtend(base::Crc32c(bytes.substr(4, 4)), body);
  if (crc != GetAt<uint32_t>(bytes, 8)) return std::nullopt;
  return body;
}

std::optional<TRecord> DecodeBody(std::string_view body) {
  TBodyReader reader(body);
  TRecord record;
  uint8_t kind = 0;
  uint8_t groups = 0;
  if (!reader.Read(record.fSequence) || !reader.Read(kind) || !reader.Read(groups)) return std::nullopt;
  record.fKind = static_cast<TRecordKind>(kind);
  record.fTables.resize(groups);
  for (TTableChange& change : record.fTables) {
    uint8_t table = 0;
    uint32_t deleted = 0;
    // Bounds the count before the resize below, so that a wrong one cannot ask for gigabytes: a
    // body of 100 bytes allows at most 12 IDs.
    if (!reader.Read(table) || !reader.Read(deleted) || deleted > body.size() / sizeof(int64_t)) return std::nullopt;
    change.fTable = table;
    change.fDeleted.resize(deleted);
    for (int64_t& id : change.fDeleted) {
      if (!reader.Read(id)) return std::nullopt;
    }
    uint32_t images = 0;
    if (!reader.Read(images) || !reader.ReadBytes(images, change.fImages)) return std::nullopt;
  }
  // Bytes left over mean the counts do not describe this body.
  if (!reader.AtEnd()) return std::nullopt;
  return record;
}

TScanResult ScanRecords(std::string_view bytes) {
  TScanResult result;
  size_t at = 0;
  while (at < bytes.size()) {
    std::optional<std::string_view> body = FramedBody(bytes.substr(at));
    // Zeros, a torn record and damage all end here; they are told apart after the loop.
    if (!body) break;
    std::optional<TRecord> record = DecodeBody(*body);
    if (!record) {
      result.fEnd = TScanEnd::kCorrupt;
      result.fReason = "record at byte " + std::to_string(at) + " has a good checksum but cannot be read";
      result.fValidBytes = at;
      return result;
    }
    // Sequences must rise strictly, but a gap is accepted: 5 then 7 passes, 5 then 5 does not.
    if (!result.fRecords.empty() && record->fSequence <= result.fRecords.back().fSequence) {
      result.fEnd = TScanEnd::kCorrupt;
      result.fReason = "record at byte " + std::to_string(at) + " is out of sequence";
      result.fValidBytes = at;
      return result;
    }
    result.fRecords.push_back(std::move(*record));
    // A record without groups has a body of 10 bytes, so the next one starts 22 bytes on.
    at += kFrameHeaderSize + body->size();
  }
  result.fValidBytes = at;
  if (at == bytes.size()) return result;
  // Nothing but zeros: the space written ahead of the records.
  if (bytes.find_first_not_of('\0', at) == std::string_view::npos) return result;
  // A damaged record: the tail of an interrupted append unless a whole
  // record stands anywhere after it.
  const std::string_view needle = kRecordMagicBytes;
  // The magic may also occur by chance inside row images, so a match counts only when a whole
  // frame with a good checksum starts there; otherwise the search resumes one byte further.
  for (size_t next = bytes.find(needle, at + 1); next != std::string_view::npos; next = bytes.find(needle, next + 1)) {
    if (FramedBody(bytes.substr(next))) {
      result.fEnd = TScanEnd::kCorrupt;
      result.fReason = "damaged record at byte " + std::to_string(at) + " followed by a whole record at byte " +
                       std::to_string(next);
      return result;
    }
  }
  result.fEnd = TScanEnd::kTornTail;
  result.fReason = "incomplete last record at byte " + std::to_string(at) + " (" + std::to_string(bytes.size() - at) +
                   " bytes cut off)";
  return result;
}

}  // namespace journal
