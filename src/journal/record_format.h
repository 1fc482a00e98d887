// The journal's record format. A journal file is nothing but records, one
// after the other, each framed so that a reader can tell a whole record
// from a torn or damaged one:
//
//   offset 0   u32  magic 0x3152'4A56 ("VJR1" as bytes)
//          4   u32  L, the length of the body
//          8   u32  CRC-32C of the 4 bytes of L followed by the body
//         12   body (L bytes):
//                u64  sequence number, ascending through the file
//                u8   kind: what the request was (TRecordKind; informative,
//                     replay treats every kind alike)
//                u8   G, the number of table groups
//                G ×  u8   table index (model order)
//                     u32  D, then D × i64: IDs of rows that no longer exist
//                     u32  I, then I bytes: the rows as they now are, a
//                          table value in the data file's expanded form
//                          ("[{"RowID":..,...},...]", every field, BLOBs
//                          included), or nothing
// All integers little-endian. Zero bytes may follow the last record (space
// written ahead of the records); they end the journal as its end does.
// A record holds the state after the request of every row it touched
// (after-images), never the operation: replaying a record twice, or over a
// data file that already holds it, gives the same rows, and time stamps or
// IDs chosen at the time are kept as they were. Pure functions, thread-safe.
#ifndef VELMARIN_JOURNAL_RECORD_FORMAT_H_
#define VELMARIN_JOURNAL_RECORD_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

inline constexpr uint32_t kRecordMagic = 0x31524A56u;
inline constexpr std::string_view kRecordMagicBytes = "VJR1";
inline constexpr size_t kFrameHeaderSize = 12;
// A larger length is damage, not a record.
inline constexpr uint32_t kMaxBodySize = 1u << 30;

enum class TRecordKind : uint8_t {
  kAdd = 1,
  kUpdate = 2,
  kFieldUpdate = 3,
  kBlobUpdate = 4,
  kDelete = 5,       // one row, with the references to it reset
  kDeleteWhere = 6,  // the rows a WHERE matched, with their references
  kBatch = 7,        // every item a batch applied
  kOther = 8,
};

struct TTableChange {
  int fTable = 0;
  std::vector<int64_t> fDeleted;
  std::string_view fImages;  // points into the record's bytes
};

struct TRecord {
  uint64_t fSequence = 0;
  TRecordKind fKind = TRecordKind::kOther;
  std::vector<TTableChange> fTables;
};

// Builds one framed record. Reusable: Begin clears it, keeping its buffer.
class TRecordWriter {
 public:
  void Begin(uint64_t sequence, TRecordKind kind);
  // One table group; `images` as the format above ("" for none).
  void AddTable(int table, std::span<const int64_t> deleted, std::string_view images);
  // Fills in the frame; the whole record is then Bytes().
  void Finish();
  std::string_view Bytes() const { return fBuffer; }
  int Groups() const { return fGroups; }

 private:
  std::string fBuffer;
  int fGroups = 0;
};

// How reading a journal's bytes ended.
enum class TScanEnd : uint8_t {
  kClean,     // every byte belongs to a whole record, or to zeros after the last
  kTornTail,  // a short or damaged last record: the tail of a write cut off
  kCorrupt,   // a damaged record followed by a whole one, or a whole record
              // that cannot be read: the file is damaged in the middle
};

struct TScanResult {
  std::vector<TRecord> fRecords;  // the whole records before the end
  size_t fValidBytes = 0;         // where the readable prefix ends
  TScanEnd fEnd = TScanEnd::kClean;
  std::string fReason;  // why reading stopped (empty when clean)
};

// Reads every whole record from the start of `bytes`. The records' image
// views point into `bytes`.
TScanResult ScanRecords(std::string_view bytes);

// The body of one framed record at the start of `bytes`, when a whole
// record with a good checksum stands there.
std::optional<std::string_view> FramedBody(std::string_view bytes);
// Decodes a body; nullopt when it is not well-formed.
std::optional<TRecord> DecodeBody(std::string_view body);

}  // namespace journal

#endif  // VELMARIN_JOURNAL_RECORD_FORMAT_H_
