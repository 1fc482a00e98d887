// The journal's record framing: what a reader makes of whole records, of a
// torn last record, and of damage in the middle; and its checksum.
#include "journal/record_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32c.h"

namespace journal {
namespace {

// Builds one finished record with a single group for table 3, calling Begin, AddTable and Finish
// in that order. The bytes are copied into a string because the writer is gone once the function
// returns.
std::string Record(uint64_t sequence, std::string_view images, std::vector<int64_t> deleted = {}) {
  TRecordWriter writer;
  writer.Begin(sequence, TRecordKind::kAdd);
  writer.AddTable(3, deleted, images);
  writer.Finish();
  return std::string(writer.Bytes());
}

TEST(RecordFormat, Crc32cIsTheCastagnoliChecksum) {
  EXPECT_EQ(base::Crc32c("123456789"), 0xE3069283u);
  // Crc32cExtend continues from a finished checksum, final inversion included, so checksums of
  // adjoining pieces can be chained.
  EXPECT_EQ(base::Crc32cExtend(base::Crc32c("1234"), "56789"), 0xE3069283u);
  // Against the definition, bit by bit, for every length around the eight
  // bytes the processor's instruction takes at a time, at every alignment,
  // and continued from every split.
  const auto by_definition = [](std::string_view data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
      crc ^= static_cast<unsigned char>(c);
      // Subtracting the low bit from zero gives all ones when it is set and zero when it is not,
      // so the polynomial is applied without a branch. The low bit goes first, which is why the
      // constant is in reflected form.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
  };
  std::string bytes(80, '\0');
  // The factor 37 is odd, so all 80 bytes differ, and a byte read from the wrong place holds a
  // wrong value.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start) {
    for (size_t size = 0; start + size <= bytes.size(); ++size) {
      const std::string_view data = std::string_view(bytes).substr(start, size);
      const uint32_t expected = by_definition(data);
      ASSERT_EQ(base::Crc32c(data), expected) << start << " " << size;
      // Sizes 0 to 2 give a split of 0, which also covers continuing from the checksum of no
      // bytes. From size 24 on, the first part holds eight bytes or more.
      const size_t split = size / 3;
      ASSERT_EQ(base::Crc32cExtend(base::Crc32c(data.substr(0, split)), data.substr(split)), expected);
    }
  }
}

TEST(RecordFormat, WholeRecordsReadBackWithTheirGroups) {
  TRecordWriter writer;
  writer.Begin(7, TRecordKind::kBatch);
  // The IDs need the full signed 64 bits: cut to 32 bits, 1LL << 40 would come back as 0.
  const int64_t gone[] = {4, -1, 1LL << 40};
  writer.AddTable(3, gone, "[{\"RowID\":5}]");
  // A group with neither deletions nor images must still come back as a group of its own, not be
  // dropped.
  writer.AddTable(4, {}, "");
  writer.Finish();
  const std::string bytes = std::string(writer.Bytes()) + Record(8, "[{\"RowID\":6}]");
  const TScanResult scan = ScanRecords(bytes);
  EXPECT_EQ(scan.fEnd, TScanEnd::kClean);
  EXPECT_EQ(scan.fValidBytes, bytes.size());
  ASSERT_EQ(scan.fRecords.size(), 2u);
  const TRecord& first = scan.fRecords[0];
  EXPECT_EQ(first.fSequence, 7u);
  EXPECT_EQ(first.fKind, TRecordKind::kBatch);
  ASSERT_EQ(first.fTables.size(), 2u);
  EXPECT_EQ(first.fTables[0].fTable, 3);
  EXPECT_EQ(first.fTables[0].fDeleted, (std::vector<int64_t>{4, -1, 1LL << 40}));
  EXPECT_EQ(first.fTables[0].fImages, "[{\"RowID\":5}]");
  EXPECT_EQ(first.fTables[1].fTable, 4);
  EXPECT_TRUE(first.fTables[1].fImages.empty());
  EXPECT_EQ(scan.fRecords[1].fSequence, 8u);
}

// What follows the damage decides the outcome. With no whole record after it, it counts as an
// unfinished write and the records before it stand; with one after it, data would be lost, so the
// scan reports corruption.
TEST(RecordFormat, ADamagedLastRecordIsATornTailAndDamageBeforeAWholeOneIsCorruption) {
  const std::string a = Record(1, "[{\"RowID\":1,\"Ident\":\"a\"}]");
  const std::string b = Record(2, "[{\"RowID\":2,\"Ident\":\"b\"}]");
  const std::string c = Record(3, "[{\"RowID\":3,\"Ident\":\"c\"}]");
  // Takes the string by value, so the shared records stay intact from case to case. The XOR flips
  // one bit and therefore changes the byte whatever it held.
  auto flipped = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  // fRecords is how many records are read before the scan stops. In the last case 3 after 1 is
  // accepted, so gaps are allowed, but 2 after 3 is not, which leaves two records.
  const struct {
    const char* fName;
    std::string fBytes;
    TScanEnd fEnd;
    size_t fRecords;
  } cases[] = {
      {"empty file", "", TScanEnd::kClean, 0},
      {"cut in the header", a + b + c.substr(0, 7), TScanEnd::kTornTail, 2},
      {"cut in the body", a + b + c.substr(0, c.size() - 1), TScanEnd::kTornTail, 2},
      {"last body damaged", a + b + flipped(c, c.size() - 3), TScanEnd::kTornTail, 2},
      {"last length damaged", a + b + flipped(c, 5), TScanEnd::kTornTail, 2},
      {"zeros after the last", a + b + std::string(4096, '\0'), TScanEnd::kClean, 2},
      {"cut, then zeros", a + b + c.substr(0, 20) + std::string(4096, '\0'), TScanEnd::kTornTail, 2},
      {"zeros, then a whole record", a + std::string(64, '\0') + c, TScanEnd::kCorrupt, 1},
      {"middle body damaged", a + flipped(b, b.size() - 3) + c, TScanEnd::kCorrupt, 1},
      {"middle magic damaged", a + flipped(b, 0) + c, TScanEnd::kCorrupt, 1},
      {"first record damaged", flipped(a, 20) + b + c, TScanEnd::kCorrupt, 0},
      {"sequence going back", a + c + b, TScanEnd::kCorrupt, 2},
  };
  for (const auto& test : cases) {
    const TScanResult scan = ScanRecords(test.fBytes);
    EXPECT_EQ(scan.fEnd, test.fEnd) << test.fName << ": " << scan.fReason;
    EXPECT_EQ(scan.fRecords.size(), test.fRecords) << test.fName;
    // The three records are of one size.
    EXPECT_EQ(scan.fValidBytes, test.fRecords * a.size()) << test.fName;
    // A torn tail must give a reason just as corruption does; zeros after the last record must
    // not.
    EXPECT_EQ(scan.fReason.empty(), test.fEnd == TScanEnd::kClean) << test.fName;
  }
}

// The record is the last one, yet the result is not a torn tail: a matching checksum shows that
// the body was written whole, so a cut-off write cannot explain it.
TEST(RecordFormat, AFrameWithAGoodChecksumButAnUnreadableBodyIsCorruption) {
  std::string record = Record(1, "[]");
  // Claims one more deleted ID than the body holds, checksum fixed up.
  record[kFrameHeaderSize + 11] = 9;
  const std::string_view body = std::string_view(record).substr(kFrameHeaderSize);
  // The checksum covers header bytes 4 to 7 and then the body. It leaves out bytes 8 to 11, where
  // it is stored itself.
  const uint32_t crc = base::Crc32cExtend(base::Crc32c(std::string_view(record).substr(4, 4)), body);
  // Stored low byte first: 0x11223344 would become 44 33 22 11 at offsets 8 to 11.
  for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<char>(crc >> (8 * i));
  const TScanResult scan = ScanRecords(record);
  EXPECT_EQ(scan.fEnd, TScanEnd::kCorrupt) << scan.fReason;
  EXPECT_TRUE(scan.fRecords.empty());
}

}  // namespace
}  // namespace journal
