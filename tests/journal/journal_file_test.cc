// The journal file's restart after a checkpoint: the records up to the cut
// are dropped and count as durable, those after it are kept in order
// (written ones and those still buffered), and appends go on after them.
#include "journal/journal_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal_figures.h"
#include "journal/record_format.h"
#include "support/temp_folder.h"

namespace journal {
namespace {

std::string Record(uint64_t sequence) {
  TRecordWriter writer;
  writer.Begin(sequence, TRecordKind::kAdd);
  const std::string images = "[{\"RowID\":" + std::to_string(sequence) + ",\"Ident\":\"r\"}]";
  writer.AddTable(3, {}, images);
  writer.Finish();
  return std::string(writer.Bytes());
}

std::vector<uint64_t> Sequences(const TJournalFile& file) {
  std::string bytes;
  EXPECT_TRUE(file.ReadAll(bytes).IsOk());
  const TScanResult scan = ScanRecords(bytes);
  EXPECT_EQ(scan.fEnd, TScanEnd::kClean) << scan.fReason;
  std::vector<uint64_t> sequences;
  for (const TRecord& record : scan.fRecords) sequences.push_back(record.fSequence);
  return sequences;
}

TEST(JournalFileRestart, KeepsTheRecordsAfterTheCutAndGoesOnAfterThem) {
  testing_support::TTempFolder folder;
  TJournalFigures figures;
  TJournalFile file(folder.File("journal"), figures);
  ASSERT_TRUE(file.OpenForAppend(0, 0).IsOk());
  for (uint64_t sequence = 1; sequence <= 3; ++sequence) ASSERT_TRUE(file.Append(Record(sequence), sequence).IsOk());
  const TJournalFile::TMark cut = file.Mark();
  EXPECT_EQ(cut.fSequence, 3u);
  // After the cut: two records on disk, one still buffered.
  ASSERT_TRUE(file.Append(Record(4), 4).IsOk());
  ASSERT_TRUE(file.Append(Record(5), 5).IsOk());
  ASSERT_TRUE(file.AwaitDurable(5).IsOk());
  ASSERT_TRUE(file.Append(Record(6), 6).IsOk());

  ASSERT_TRUE(file.Restart(cut).IsOk());
  EXPECT_EQ(Sequences(file), (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(file.AwaitDurable(3).IsOk());
  ASSERT_TRUE(file.AwaitDurable(6).IsOk());
  ASSERT_TRUE(file.Append(Record(7), 7).IsOk());
  ASSERT_TRUE(file.AwaitDurable(7).IsOk());
  EXPECT_EQ(Sequences(file), (std::vector<uint64_t>{4, 5, 6, 7}));
  EXPECT_EQ(file.Size(), Record(4).size() * 4);

  // With nothing after the cut, the file is emptied.
  ASSERT_TRUE(file.Restart(file.Mark()).IsOk());
  EXPECT_TRUE(Sequences(file).empty());
  ASSERT_TRUE(file.Append(Record(8), 8).IsOk());
  ASSERT_TRUE(file.AwaitDurable(8).IsOk());
  EXPECT_EQ(Sequences(file), (std::vector<uint64_t>{8}));
}

TEST(JournalFileRestart, RecordsBeforeTheCutStillBufferedAreNeverWritten) {
  testing_support::TTempFolder folder;
  TJournalFigures figures;
  TJournalFile file(folder.File("journal"), figures);
  ASSERT_TRUE(file.OpenForAppend(0, 0).IsOk());
  ASSERT_TRUE(file.Append(Record(1), 1).IsOk());
  ASSERT_TRUE(file.AwaitDurable(1).IsOk());
  // Records 2 and 3 come before the cut and are not written yet when the
  // journal restarts; 4 comes after it.
  ASSERT_TRUE(file.Append(Record(2), 2).IsOk());
  ASSERT_TRUE(file.Append(Record(3), 3).IsOk());
  const TJournalFile::TMark cut = file.Mark();
  ASSERT_TRUE(file.Append(Record(4), 4).IsOk());
  ASSERT_TRUE(file.Restart(cut).IsOk());
  EXPECT_TRUE(file.AwaitDurable(3).IsOk());
  ASSERT_TRUE(file.AwaitDurable(4).IsOk());
  EXPECT_EQ(Sequences(file), (std::vector<uint64_t>{4}));
  ASSERT_TRUE(file.Append(Record(5), 5).IsOk());
  ASSERT_TRUE(file.AwaitDurable(5).IsOk());
  EXPECT_EQ(Sequences(file), (std::vector<uint64_t>{4, 5}));
  EXPECT_EQ(file.Size(), Record(4).size() * 2);
}

}  // namespace
}  // namespace journal
