// --import and --export through the real program: a data file imported into
// a schema and exported again holds the bytes the memory engine writes for
// the same file, and what a damaged file loses is reported on import.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/data_model.h"
#include "pg_fixture.h"
#include "server/memory_rest_server.h"
#include "store/data_file.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace pg_test {
namespace {

// SampleDataFile builds a data file in memory, and the tests run the program as a child process to
// import and export it on the fixture's schema. MemoryEngineText loads the same bytes into a
// TMemoryRestServer and writes them out again; that text is the expected export, for a damaged
// input too. Files are read and written in binary mode, so the comparisons are byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a child process opens it.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The pointers, in table order, still belong to the server and must not outlive it.
std::vector<store::TRestStorageInMemory*> Stores(const server::TMemoryRestServer& server) {
  std::vector<store::TRestStorageInMemory*> stores;
  for (int table = 0; table < server.StorageCount(); ++table) stores.push_back(&server.Storage(table));
  return stores;
}

// A data file with rows in every table: NUL, invalid UTF-8 and a lone
// surrogate in texts, every byte in BLOBs, integer edges, big IDs and
// references between the rows.
std::string SampleDataFile() {
  server::TMemoryRestServer source("TORMServer", model::DataModel("root"), "");
  // The tests lean on these values: one turns the 7 into a second 1, another looks for the last, 2
  // to the power 62, written out in full digits.
  const std::vector<int64_t> ids = {1, 7, 4611686018427387904};
  for (int table = 0; table < source.StorageCount(); ++table) {
    store::TRestStorageInMemory& store = source.Storage(table);
    store.DropValues();
    const model::TSQLRecordClass& record_class = source.Model().Table(table);
    for (size_t n = 0; n < ids.size(); ++n) {
      model::TSQLRecord record(record_class);
      record.SetID(ids[n]);
      for (int field = 0; field < record_class.FieldCount(); ++field) {
        model::TFieldValue& value = record.Value(field);
        const std::string serial = std::to_string(n);
        switch (record_class.Field(field).fKind) {
          case model::TSQLFieldKind::kText:
            // The explicit length 3 keeps the NUL and the x; built from the bare literal, the
            // string would end after the t.
            value.fText = std::string("t\0x", 3) + "\xff\xfe" + "\xed\xa0\x80" + "\"\\\n" + serial;
            break;
          case model::TSQLFieldKind::kBlob:
            for (int byte = 0; byte < 256; ++byte) value.fText.push_back(static_cast<char>(byte));
            value.fText += serial;
            break;
          case model::TSQLFieldKind::kInteger:
            value.fInteger = n == 0 ? 2147483647 : -2147483647 - 1;
            break;
          case model::TSQLFieldKind::kReference:
            // Row 0 refers to nothing, row 1 to ID 1 and row 2 to ID 7, so a reference always
            // names a row added before it.
            value.fInteger = n == 0 ? 0 : ids[n - 1];
            break;
          case model::TSQLFieldKind::kVariant:
            break;
          default:
            // The remaining kinds get a number too large for 32 bits, different in each row.
            value.fInteger = 135000000000 + static_cast<int64_t>(n);
        }
      }
      EXPECT_EQ(store.AddOne(std::move(record), true), ids[n]);
    }
  }
  return store::DataFileText(Stores(source));
}

// What the memory engine writes for the data file `bytes`.
std::string MemoryEngineText(const testing_support::TTempFolder& folder, const std::string& bytes) {
  const std::string path = folder.File("memory.json");
  WriteFile(path, bytes);
  server::TMemoryRestServer memory("TORMServer", model::DataModel("root"), path);
  return store::DataFileText(Stores(memory));
}

class DataTransferTest : public PgFixture {
 protected:
  // Runs the program to its end, with the store, connection and schema given through its
  // environment, and returns the finished process for its exit status and output.
  testing_support::TChildProcess& Run(const std::vector<std::string>& arguments) {
    fRuns.push_back(std::make_unique<testing_support::TChildProcess>(
        VELMARIN_BINARY, arguments,
        std::vector<std::string>{"VELMARIN_STORE=postgres", "VELMARIN_PG=" + fConnectionString,
                                 "VELMARIN_PG_SCHEMA=" + fSchema},
        fFolder.Path().string()));
    testing_support::TChildProcess& run = *fRuns.back();
    EXPECT_TRUE(run.Wait(120000));
    return run;
  }

  testing_support::TTempFolder fFolder;
  // Held by pointer so that a reference returned by Run stays valid when a later run makes the
  // vector grow.
  std::vector<std::unique_ptr<testing_support::TChildProcess>> fRuns;
};

TEST_F(DataTransferTest, ExportAfterImportHoldsTheBytesTheMemoryEngineWrites) {
  const std::string sample = SampleDataFile();
  ASSERT_NE(sample.find("4611686018427387904"), std::string::npos);
  WriteFile(fFolder.File("data.json"), sample);
  // A second import replaces the rows of the first.
  for (int pass = 0; pass < 2; ++pass) {
    testing_support::TChildProcess& import = Run({"--import", fFolder.File("data.json")});
    ASSERT_EQ(import.ExitStatus(), 0) << import.Stderr();
  }
  testing_support::TChildProcess& exported = Run({"--export", fFolder.File("out.json")});
  ASSERT_EQ(exported.ExitStatus(), 0) << exported.Stderr();
  const std::string expected = MemoryEngineText(fFolder, sample);
  // The sample must survive a load and a write unchanged; otherwise the comparison below would
  // measure the memory engine's own changes too.
  EXPECT_EQ(expected, sample);
  EXPECT_EQ(ReadFile(fFolder.File("out.json")), expected);
  EXPECT_EQ(Value("SELECT count(*) FROM " + pg::QuoteIdentifier(fSchema) + ".velmarin_modified WHERE modified"), "0");
}

TEST_F(DataTransferTest, ADamagedFileIsReportedOnImportAndExportsAsTheMemoryEngineLoadsIt) {
  // QXV repeats an ID (its table is skipped), and the file ends early.
  std::string damaged = SampleDataFile();
  const size_t qxv = damaged.find("{\"QXV\":");
  ASSERT_NE(qxv, std::string::npos);
  // The search starts at the QXV table, since the same ID occurs in the other tables as well.
  const size_t seven = damaged.find("\"RowID\":7,", qxv);
  ASSERT_NE(seven, std::string::npos);
  // Old and new text are both 10 characters long, so nothing behind them shifts.
  damaged.replace(seven, 10, "\"RowID\":1,");
  damaged.resize(damaged.size() - 40);
  WriteFile(fFolder.File("data.json"), damaged);
  testing_support::TChildProcess& import = Run({"--import", fFolder.File("data.json")});
  // Damage does not make the import fail: it still exits with 0 and tells the losses on stderr.
  ASSERT_EQ(import.ExitStatus(), 0) << import.Stderr();
  const std::string report = import.Stderr();
  // The byte offset follows from the lengths of what SampleDataFile writes, so a change to its
  // values or to the model can move it.
  EXPECT_NE(report.find("table QXV at byte 2313: skipped, a repeated ID"), std::string::npos) << report;
  EXPECT_NE(report.find("was not fully read"), std::string::npos) << report;
  testing_support::TChildProcess& exported = Run({"--export", fFolder.File("out.json")});
  ASSERT_EQ(exported.ExitStatus(), 0) << exported.Stderr();
  EXPECT_EQ(ReadFile(fFolder.File("out.json")), MemoryEngineText(fFolder, damaged));
}

TEST_F(DataTransferTest, FailuresExitOneSayingWhy) {
  struct TCase {
    std::vector<std::string> fArguments;
    std::string fReason;
  };
  // In order: an input file that is absent, an option without its argument, and an output path
  // whose folder does not exist.
  const std::vector<TCase> cases = {
      {{"--import", fFolder.File("missing.json")}, "does not exist"},
      {{"--export"}, "needs a FILE"},
      {{"--export", fFolder.File("no/such/folder/out.json")}, "out.json"},
  };
  for (const TCase& test : cases) {
    testing_support::TChildProcess& run = Run(test.fArguments);
    EXPECT_EQ(run.ExitStatus(), 1) << test.fArguments[0];
    EXPECT_NE(run.Stderr().find(test.fReason), std::string::npos) << run.Stderr();
  }
}

}  // namespace
}  // namespace pg_test
