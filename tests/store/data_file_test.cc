// The data file through the real server and real files: what a start
// writes, what Flush writes, how lenient loading treats odd files, and that
// a failed write leaves the previous file whole.
#include "store/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/time_log.h"
#include "model/model_errors.h"
#include "rest/call_record.h"
#include "store/sql_engine_list.h"
#include "support/model_fixtures.h"

namespace {

using model_test::CountFiles;
using model_test::FileExists;
using model_test::Inode;
using model_test::MakeServer;
using model_test::ReadWholeFile;
using model_test::TCapturingLog;
using model_test::TTempDir;
using model_test::WriteFile;

// "Table[ids]" for every table, in model order.
std::string Summary(const server::TMemoryRestServer& server) {
  std::string out;
  for (int table = 0; table < server.StorageCount(); ++table) {
    const store::TRestStorageInMemory& store = server.Storage(table);
    // Held for one table at a time, so the result is a single moment of each table but not of the
    // whole server.
    store::TTableLock lock(store.Mutex());
    if (!out.empty()) out += " ";
    out += store.TableName() + "[";
    // IDs appear in stored order, not sorted here, so a summary such as QXV[3,5,9] also proves
    // that the loader sorted a file that listed 9, 5, 3.
    for (size_t row = 0; row < store.Rows().Count(); ++row) {
      if (row > 0) out += ",";
      out += std::to_string(store.Rows().ID(row));
    }
    out += "]";
  }
  return out;
}

// Goes through the server's URI entry, as a client's call would, and keeps only the status. Tests
// that need the answer's body fill in their own call.
int Request(server::TMemoryRestServer& server, const std::string& verb, const std::string& url) {
  rest::TRestURIParams call;
  call.Method = verb;
  call.Url = url;
  call.InHead = "RemoteIP: 127.0.0.1";
  server.URI(call);
  return call.OutStatus;
}

TEST(DataFile, FirstStartWritesTheExampleFile) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  TCapturingLog log;
  auto server = MakeServer(path);
  // Read after the server was made, and the default kinds got their stamp during that step. The
  // stamp can therefore be a little lower than this value, which is why the check below subtracts
  // 2.
  const base::TTimeLog before = base::TimeLogNowUtc();
  EXPECT_FALSE(FileExists(path)) << "loading and creating tables write nothing by themselves";
  ASSERT_TRUE(server->UpdateToFile());

  store::TRestStorageInMemory& kind_store = *server->StorageByName("QXVKind");
  // Taken only after UpdateToFile, which needs the table locks itself. Being declared after the
  // server, the lock is also released before the server is destroyed.
  store::TTableLock lock(kind_store.Mutex());
  const store::TTableRows& kinds = kind_store.Rows();
  const int modified = kinds.RecordClass().FieldIndex("Modified");
  const int created = kinds.RecordClass().FieldIndex("Created");
  // The stamp of the first row serves as the reference: both fields of both default rows must
  // carry the same one, which also lets the expected text use a single value.
  const int64_t stamp = kinds.Integer(0, modified);
  EXPECT_EQ(kinds.Integer(0, created), stamp);
  EXPECT_EQ(kinds.Integer(1, modified), stamp);
  EXPECT_EQ(kinds.Integer(1, created), stamp);
  EXPECT_GE(stamp, before - 2) << "a UTC stamp of now";

  const std::string t = std::to_string(stamp);
  // Fixes the layout byte for byte: an empty table is [] and a line feed, a filled one puts CR LF
  // before each row, and the tables follow in model order.
  const std::string expected =
      "[{\"AuthGroup\":[]\n},{\"User\":[]\n},{\"QXVKind\":[\r\n{\"RowID\":1,\"Modified\":" + t + ",\"Created\":" + t +
      ",\"MetaData\":null,\"Name\":\"PostIt\"},\r\n{\"RowID\":2,\"Modified\":" + t + ",\"Created\":" + t +
      ",\"MetaData\":null,\"Name\":\"Todo\"}]\n},{\"QXV\":[]\n},{\"QXVServer\":[]\n}]";
  EXPECT_EQ(ReadWholeFile(path), expected);
  ASSERT_EQ(log.Lines(diagnostics::TLogLevel::sllDB, "UpdateToFile done in ").size(), 1u);
  EXPECT_EQ(CountFiles(dir.Path()), 1u) << "no temporary file is left behind";
}

TEST(DataFile, SecondStartWritesNothingUntilAChange) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  // The temporary server is gone at the end of this statement, along with any write its release
  // makes, so the text and the inode read next are final.
  MakeServer(path)->UpdateToFile();
  const std::string first = ReadWholeFile(path);
  // A write builds a new file and renames it over the old one. Both exist until the rename, so the
  // inode changes with a write even when the text stays the same, and staying equal proves that
  // nothing was written.
  const ino_t written = Inode(path);

  auto server = MakeServer(path);
  EXPECT_EQ(Summary(*server), "AuthGroup[] User[] QXVKind[1,2] QXV[] QXVServer[]");
  // False means there was nothing to write: rows that came from the file do not count as changes.
  EXPECT_FALSE(server->UpdateToFile());
  EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
  EXPECT_EQ(Inode(path), written) << "Flush without a change writes nothing";

  EXPECT_EQ(Request(*server, "GET", "root/Flush"), 400);
  // The change is made on the storage directly, which sets no time stamps. That is why the text
  // expected below has 0 for Modified and Created, and also for the Parent that was not given.
  ASSERT_EQ(server->StorageByName("QXV")->EngineAdd(R"({"Ident":"abc","Kind":1})"), 1);
  EXPECT_EQ(Request(*server, "GET", "root/Flush"), 400);
  EXPECT_EQ(Inode(path), written) << "only PUT writes";

  EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
  const ino_t flushed = Inode(path);
  EXPECT_NE(flushed, written);
  EXPECT_NE(ReadWholeFile(path).find("{\"QXV\":[\r\n{\"RowID\":1,\"Modified\":0,\"Created\":0,\"MetaData\":null,"
                                     "\"Ident\":\"abc\",\"Kind\":1,\"Parent\":0}]\n}"),
            std::string::npos);
  EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
  EXPECT_NE(Inode(path), flushed) << "the modified flag stays set: every later Flush writes again";
  EXPECT_NE(ReadWholeFile(path), first);
}

TEST(DataFile, ReleasingTheServerWritesItsChanges) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  MakeServer(path)->UpdateToFile();
  const ino_t written = Inode(path);
  // Loads and releases at once, so a write made by the release alone would show as a new inode.
  MakeServer(path).reset();
  EXPECT_EQ(Inode(path), written) << "an unchanged server writes nothing when released";
  {
    // The inner scope ends the server's life without any Flush. The row can only reach the third
    // server through the write made on release.
    auto server = MakeServer(path);
    server->StorageByName("QXVServer")->EngineAdd(R"({"FileName":"","QXV":7})");
  }
  auto reloaded = MakeServer(path);
  EXPECT_EQ(reloaded->StorageByName("QXVServer")->EngineRetrieve(1),
            R"({"RowID":1,"Modified":0,"Created":0,"MetaData":null,"FileName":"","QXV":7})");
}

TEST(DataFile, ABlobUpdateIsWrittenByTheNextFlush) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  // The one kind in the file keeps the default kinds from being added, so the blob is the only
  // change made after loading.
  WriteFile(path, R"([{"User":[{"RowID":1,"LogonName":"u","Data":null}]},{"QXVKind":[{"RowID":1}]}])");
  auto server = MakeServer(path);
  store::TRestStorageInMemory& users = *server->StorageByName("User");
  EXPECT_FALSE(users.Modified());
  ASSERT_TRUE(users.EngineUpdateBlob(1, "Data", "PNG bytes"));
  EXPECT_TRUE(users.Modified());
  EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
  // A blob is written as a string that starts with the marker bytes EF BF B0, followed by Base64.
  // The nine bytes of the value give twelve characters, so no padding is needed.
  EXPECT_NE(ReadWholeFile(path).find("\"GroupRights\":0,\"Data\":\"\xEF\xBF\xB0UE5HIGJ5dGVz\",\"MetaData\":null}"),
            std::string::npos)
      << ReadWholeFile(path);
}

// A file's text and the Summary expected from a server started on it; the name only labels
// failures.
struct TLoadCase {
  const char* fName;
  std::string fFile;
  std::string fSummary;  // after LoadFromFile and CreateMissingTables
};

// Balanced empty arrays, one inside the other: Deep(2) is [[]].
std::string Deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(DataFile, LenientLoading) {
  // Part of most cases below because a kind that loads suppresses the default rows. QXVKind[1]
  // then means the file's row was read, while QXVKind[1,2] means no kind was loaded and the
  // defaults came in.
  const std::string kind1 = R"({"QXVKind":[{"RowID":1,"Name":"K"}]})";
  // Two kinds of damage are told apart. Bad rows in a readable value empty that table and loading
  // goes on; an unknown name or a broken value stops the scan, so tables later in the file stay
  // empty, as the AuthGroup rows placed after the break show. Summaries are in model order,
  // whatever the order in the file.
  const TLoadCase cases[] = {
      {"descending IDs are sorted",
       R"([{"QXV":[{"RowID":9,"Ident":"c"},{"RowID":5,"Ident":"b"},{"RowID":3,"Ident":"a"}]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[3,5,9] QXVServer[]"},
      {"a repeated ID empties only that table",
       R"([{"AuthGroup":[{"RowID":4,"Ident":"g"}]},{"QXV":[{"RowID":5},{"RowID":5}]},)" + kind1 + "]",
       "AuthGroup[4] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"an ID of 0 empties the table", R"([{"QXV":[{"RowID":0}]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"no ID column empties the table", R"([{"QXV":[{"Ident":"x"}]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"table names ignore case", R"([{"qxvkind":[{"id":7,"name":"K"}]}])",
       "AuthGroup[] User[] QXVKind[7] QXV[] QXVServer[]"},
      {"a byte-order mark and blanks are skipped", "\xEF\xBB\xBF \r\n[ { \"QXVKind\" : [ {\"RowID\":3} ] } ]",
       "AuthGroup[] User[] QXVKind[3] QXV[] QXVServer[]"},
      {"bare member names", R"([{"QXVKind":[{RowID:2,Name:"K"}]}])", "AuthGroup[] User[] QXVKind[2] QXV[] QXVServer[]"},
      {"the column form", R"([{"QXVKind":{"fieldCount":2,"values":["RowID","Name",4,"A",6,"B"],"rowCount":2}}])",
       "AuthGroup[] User[] QXVKind[4,6] QXV[] QXVServer[]"},
      {"rowCount right after fieldCount", R"([{"QXVKind":{"fieldCount":1,"rowCount":1,"values":["ID",8]}}])",
       "AuthGroup[] User[] QXVKind[8] QXV[] QXVServer[]"},
      {"the column form without rowCount stays empty", R"([{"QXV":{"fieldCount":1,"values":["ID",8]}},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"a row with more members empties the table",
       R"([{"QXV":[{"RowID":1,"Ident":"a"},{"RowID":2,"Ident":"b","Kind":3}]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"a row with fewer members loads", R"([{"QXV":[{"RowID":1,"Ident":"a"},{"RowID":2}]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[1,2] QXVServer[]"},
      {"a table given twice keeps the second", R"([{"QXV":[{"RowID":1}]},{"QXV":[{"RowID":2}]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1] QXV[2] QXVServer[]"},
      {"an unknown table stops the scan", R"([)" + kind1 + R"(,{"Nope":[]},{"QXV":[{"RowID":1}]}])",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"an unknown first table loads nothing", R"([{"Nope":[]},)" + kind1 + "]",
       "AuthGroup[] User[] QXVKind[1,2] QXV[] QXVServer[]"},
      {"a name that is not a string stops the scan", R"([)" + kind1 + R"(,{5:[]},{"QXV":[{"RowID":1}]}])",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"a value that is no array or object stops the scan", R"([)" + kind1 + R"(,{"QXV":5},{"AuthGroup":[{"ID":1}]}])",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"no opening bracket loads nothing", R"({"QXVKind":[{"RowID":1}]})",
       "AuthGroup[] User[] QXVKind[1,2] QXV[] QXVServer[]"},
      {"an empty file loads nothing", "", "AuthGroup[] User[] QXVKind[1,2] QXV[] QXVServer[]"},
      {"a truncated file keeps the tables before the cut",
       R"([{"AuthGroup":[{"RowID":1}]},)" + kind1 + R"(,{"QXV":[{"RowID":1,"Ident":"a"},{"RowID":2,"Id)",
       "AuthGroup[1] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"nesting beyond the reader's bound stops the scan",
       R"([)" + kind1 + R"(,{"QXV":[{"RowID":1,"MetaData":)" + Deep(100000) + R"(}]},{"AuthGroup":[{"ID":1}]}])",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"nesting within the bound loads",
       R"([)" + kind1 + R"(,{"QXV":[{"RowID":1,"MetaData":)" + Deep(200) + R"(}]},{"AuthGroup":[{"ID":1}]}])",
       "AuthGroup[1] User[] QXVKind[1] QXV[1] QXVServer[]"},
      {"huge numbers load without failing",
       R"([)" + kind1 +
           R"(,{"QXV":[{"RowID":1,"Modified":123456789012345678901234567890,"Kind":-99999999999999999999,"MetaData":1e999999}]}])",
       "AuthGroup[] User[] QXVKind[1] QXV[1] QXVServer[]"},
      {"invalid UTF-8 is kept as bytes", "[" + kind1 + ",{\"QXV\":[{\"RowID\":1,\"Ident\":\"\xC3\x28\xFF\"}]}]",
       "AuthGroup[] User[] QXVKind[1] QXV[1] QXVServer[]"},
      {"a broken table value stops the scan", R"([)" + kind1 + R"(,{"QXV":[{"RowID":1,}]},{"AuthGroup":[{"ID":1}]}])",
       "AuthGroup[] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"all kinds deleted: the default rows come back", R"([{"QXVKind":[]},{"QXV":[{"RowID":1}]}])",
       "AuthGroup[] User[] QXVKind[1,2] QXV[1] QXVServer[]"},
  };
  for (const TLoadCase& test : cases) {
    SCOPED_TRACE(test.fName);
    TTempDir dir;
    const std::string path = dir.File("data.json");
    WriteFile(path, test.fFile);
    // Loading, and adding the default kinds where none were read, both happen in here; no write is
    // needed to see the result.
    auto server = MakeServer(path);
    EXPECT_EQ(Summary(*server), test.fSummary);
  }
}

TEST(DataFile, LoadedValuesAreWrittenBackAsRead) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  // Already in the writer's own layout, so any difference comes from a value that changed on its
  // way through. It holds escapes, bytes that are not valid UTF-8, the largest unsigned 32-bit
  // number, a negative stamp, a blob and deep nesting. The 2.50 must not turn into 2.5.
  const std::string file =
      "[{\"AuthGroup\":[]\n},{\"User\":[\r\n{\"RowID\":3,\"LogonName\":\"a\\\"b\\\\c\\u0001\",\"DisplayName\":"
      "\"\xC3\x28\","
      "\"PasswordHashHexa\":\"\",\"GroupRights\":4294967295,\"Data\":\"\xEF\xBF\xB0"
      "AAEC\",\"MetaData\":{\"k\":[1,2.50,true,null]}}]\n},"
      "{\"QXVKind\":[\r\n{\"RowID\":1,\"Modified\":135,\"Created\":-1,\"MetaData\":\"text\",\"Name\":\"x\"}]\n},"
      "{\"QXV\":[\r\n{\"RowID\":1,\"Modified\":0,\"Created\":0,\"MetaData\":" +
      Deep(200) +
      ",\"Ident\":\"\",\"Kind\":0,\"Parent\":1}]\n},"
      "{\"QXVServer\":[]\n}]";
  WriteFile(path, file);
  auto server = MakeServer(path);
  server->StorageByName("AuthGroup")->EngineAdd(R"({"Ident":"g"})");
  server->StorageByName("AuthGroup")->EngineDelete(1);  // modified, same rows
  // Had nothing been written, the comparison below would pass on the untouched file and prove
  // nothing.
  ASSERT_TRUE(server->UpdateToFile());
  EXPECT_EQ(ReadWholeFile(path), file);
}

TEST(DataFile, EqualUniqueValuesLoadButANewDuplicateIsRefused) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  // The two names differ only in case, which the unique field treats as equal.
  WriteFile(path, R"([{"QXVKind":[{"RowID":1,"Name":"Same"},{"RowID":2,"Name":"same"}]}])");
  TCapturingLog log;
  auto server = MakeServer(path);
  store::TRestStorageInMemory& kinds = *server->StorageByName("QXVKind");
  EXPECT_EQ(kinds.Count(), 2u);
  // The hash index answers "=" on the unique field as a scan would: every holder, in ID order.
  EXPECT_EQ(store::EngineList(kinds, "SELECT RowID FROM QXVKind WHERE Name='SAME'"), "[{\"RowID\":1},{\"RowID\":2}]\n");
  EXPECT_EQ(store::EngineList(kinds, "SELECT COUNT(*) FROM QXVKind WHERE Name='same'"), "[{\"Count(*)\":2}]\n");
  // With several holders the lowest ID is the answer.
  EXPECT_EQ(kinds.FindFirstID(kinds.RecordClass().FieldIndex("Name"), "same"), 1);
  // An add reports refusal by returning 0, and the log must hold exactly one line about it.
  EXPECT_EQ(kinds.EngineAdd(R"({"Name":"SAME"})"), 0);
  EXPECT_EQ(log.Lines(diagnostics::TLogLevel::sllTrace, "AddOne: Duplicated field \"Name\" value for ").size(), 1u);
  // The highest ID is 2, so the next is 3: the refused add used up no number.
  EXPECT_EQ(kinds.EngineAdd(R"({"Name":"Other"})"), 3);
}

// The files of `folder` whose names start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  // The order of a folder's entries is unspecified, so callers look at the count and use an
  // element only when there is exactly one.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
  }
  return found;
}

// A file that the loader cannot fully read is reported (table, offset,
// reason) and kept under its ".unreadable-" name before the first write
// replaces it; the tables it could read keep their rows.
TEST(DataFile, AFileNotFullyReadIsReportedAndKeptBeforeItIsReplaced) {
  // Comes first in each file, so there is always a readable table before the damage whose row must
  // survive.
  const std::string group = R"({"AuthGroup":[{"RowID":1,"Ident":"g"}]})";
  const std::string kind = R"({"QXVKind":[{"RowID":1,"Name":"K"}]})";
  const std::string server_row = R"({"QXVServer":[{"RowID":3,"FileName":"f"}]})";
  // The % in fLine stands for the offset, which the loop finds by searching the file for
  // fBadEntry. That text must therefore not occur earlier in the file.
  struct TCase {
    const char* fName;
    std::string fFile;
    std::string fBadEntry;  // the text at the reported offset
    std::string fLine;      // what the report says there
    std::string fSummary;
  };
  const std::string repeated = R"([{"RowID":5},{"RowID":5}])";
  const std::string cut = R"([{"RowID":1,"Ident":"a"},{"RowID":2,"Id)";
  const std::string broken = R"([{"RowID":1,"Name":"K"},})";
  const TCase cases[] = {
      {"an unreadable table entry", "[" + group + "," + kind + R"(,{"QXV":)" + repeated + "}," + server_row + "]",
       repeated, "table QXV at byte %: skipped, a repeated ID or an ID of 0 or less",
       "AuthGroup[1] User[] QXVKind[1] QXV[] QXVServer[3]"},
      {"a file cut inside a table", "[" + group + "," + kind + R"(,{"QXV":)" + cut, cut,
       "reading stopped at byte %: the value of table QXV is not well-formed JSON (cut short or broken)",
       "AuthGroup[1] User[] QXVKind[1] QXV[] QXVServer[]"},
      {"a bad byte in the kinds", "[" + group + R"(,{"QXVKind":)" + broken + "}," + server_row + "]", broken,
       "reading stopped at byte %: the value of table QXVKind is not well-formed JSON (cut short or broken)",
       "AuthGroup[1] User[] QXVKind[1,2] QXV[] QXVServer[]"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fName);
    TTempDir dir;
    const std::string path = dir.File("data.json");
    WriteFile(path, test.fFile);
    TCapturingLog log;
    // The load report is printed while the server is made, so the capture has to start before
    // that. It ends right after, before any check that could print.
    testing::internal::CaptureStderr();
    auto server = MakeServer(path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Summary(*server), test.fSummary);

    // In the last case the bad value starts at 52: 1 for the opening bracket, 39 for the group
    // entry and 12 for the text that introduces QXVKind.
    const size_t offset = test.fFile.find(test.fBadEntry);
    const std::string line = path + ": " + base::FormatPercent(test.fLine, {std::to_string(offset)});
    EXPECT_NE(err.find("velmarin: " + line), std::string::npos) << err;
    // Offsets count from 0 and point at the table's value: [{"AuthGroup": takes bytes 0 to 13, so
    // the array starts at 14.
    EXPECT_NE(err.find(path + ": table AuthGroup at byte 14: 1 row loaded"), std::string::npos) << err;
    EXPECT_EQ(log.Lines(diagnostics::TLogLevel::sllError, line).size(), 1u) << "the log has it too";
    EXPECT_TRUE(FilesStartingWith(dir.Path(), "data.json.unreadable-").empty()) << "nothing is copied before a write";

    // Without a change the Flush would write nothing, and no copy would be taken. User has no
    // entry in these files, so the damaged parts stay as they were loaded.
    server->StorageByName("User")->EngineAdd(R"({"LogonName":"new"})");
    EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
    std::vector<std::string> kept = FilesStartingWith(dir.Path(), "data.json.unreadable-");
    // ASSERT, because kept[0] is used from here on.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadWholeFile(kept[0]), test.fFile) << "the copy holds the original bytes";
    // The time in the name is not known in advance, so its length is checked: 12 characters for
    // .unreadable- and 15 for the stamp.
    EXPECT_EQ(kept[0].size(), path.size() + std::string(".unreadable-yyyymmddThhmmss").size()) << kept[0];
    EXPECT_NE(ReadWholeFile(path), test.fFile);

    // The modified flag is still set, so this Flush writes again, and so may the release that
    // follows. Neither may add a second copy or touch the first.
    EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
    server.reset();
    EXPECT_EQ(FilesStartingWith(dir.Path(), "data.json.unreadable-").size(), 1u) << "one copy, taken once";
    EXPECT_EQ(ReadWholeFile(kept[0]), test.fFile);

    // The file written back loads whole, with the rows that were readable.
    testing::internal::CaptureStderr();
    auto restarted = MakeServer(path);
    // Only ends the capture, which must be closed before another can start; the text itself is not
    // needed.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(restarted->LoadReport().Complete());
    // The first 13 characters cover AuthGroup alone, the one part that is the same for the three
    // cases.
    EXPECT_EQ(Summary(*restarted).substr(0, 13), "AuthGroup[1] ");
  }
}

TEST(DataFile, AFullyReadFileIsReportedAndNotCopied) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  MakeServer(path)->UpdateToFile();
  testing::internal::CaptureStderr();
  auto server = MakeServer(path);
  const std::string err = testing::internal::GetCapturedStderr();
  // The file starts with the two empty tables: 19 bytes up to the first comma between tables, 13
  // more up to the second, and 11 for {"QXVKind": give offset 43.
  EXPECT_NE(err.find(path + ": table QXVKind at byte 43: 2 rows loaded\n"), std::string::npos) << err;
  // No number is checked here, as the offset comes after rows whose stamps are taken from the
  // clock.
  EXPECT_NE(err.find(path + ": table QXVServer at byte "), std::string::npos) << err;
  EXPECT_TRUE(server->LoadReport().Complete());
  server->StorageByName("QXV")->EngineAdd(R"({"Ident":"abc"})");
  EXPECT_TRUE(server->UpdateToFile());
  EXPECT_EQ(CountFiles(dir.Path()), 1u);
}

TEST(DataFile, TheStartRemovesStaleTemporaryFiles) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  MakeServer(path)->UpdateToFile();
  const std::string stale = path + ".tmp-999999-0";  // a writer killed mid-write
  WriteFile(stale, std::string(1 << 20, 'x'));
  const std::string live = path + ".tmp-1-7";  // a writer still at work holds its lock
  WriteFile(live, "partial");
  const int live_fd = ::open(live.c_str(), O_RDONLY);
  // A flock lock belongs to the open file, not to the process, so the server's own attempt on this
  // file is refused even though it runs in the same process. The descriptor has to stay open until
  // the start is over, since closing it would drop the lock.
  ASSERT_EQ(::flock(live_fd, LOCK_EX | LOCK_NB), 0);
  // Near misses that must survive: a temporary file of another data file, a name with a letter
  // where a number belongs, and a kept copy of an unreadable file.
  const std::string others[] = {dir.File("other.json.tmp-1-1"), path + ".tmp-x-1",
                                path + ".unreadable-20260101T000000"};
  for (const std::string& other : others) WriteFile(other, "keep");

  testing::internal::CaptureStderr();
  auto server = MakeServer(path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(FileExists(stale));
  EXPECT_NE(err.find("velmarin: removed stale temporary file " + stale + "\n"), std::string::npos) << err;
  EXPECT_TRUE(FileExists(live));
  for (const std::string& other : others) EXPECT_TRUE(FileExists(other)) << other;
  ::close(live_fd);
  EXPECT_EQ(Summary(*server), "AuthGroup[] User[] QXVKind[1,2] QXV[] QXVServer[]");
}

// Injected failures of the file system calls the writer makes.
ssize_t FailWrite(int, const void*, size_t) {
  // Fails as the real call does on a full disk: -1 with the reason in errno.
  errno = ENOSPC;
  return -1;
}
int FailFsync(int) {
  errno = EIO;
  return -1;
}
// EXDEV is what rename gives when the two names are on different file systems.
int FailRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(DataFile, AFailedWriteLeavesThePreviousFileWhole) {
  struct TCase {
    const char* fName;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*fBreak)(base::TFileOps&);
  };
  const TCase cases[] = {
      {"write", [](base::TFileOps& ops) { ops.fWrite = &FailWrite; }},
      {"fsync", [](base::TFileOps& ops) { ops.fFsync = &FailFsync; }},
      {"rename", [](base::TFileOps& ops) { ops.fRename = &FailRename; }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fName);
    TTempDir dir;
    const std::string path = dir.File("data.json");
    MakeServer(path)->UpdateToFile();
    const std::string before = ReadWholeFile(path);
    // The test changes this object after the server was made and relies on the server seeing the
    // change. It is declared before the server so that it outlives it, as the release may still
    // write through it.
    base::TFileOps ops = base::SystemFileOps();
    auto server = MakeServer(path, ops);
    server->StorageByName("QXV")->EngineAdd(R"({"Ident":"new"})");

    // Broken only now, so that the start and the load run with working calls.
    test.fBreak(ops);
    EXPECT_THROW(server->UpdateToFile(), model::EWriteError);
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(CountFiles(dir.Path()), 1u) << "the temporary file is removed";

    // Filled in by hand because the body is checked too, and Request returns only the status.
    rest::TRestURIParams call;
    call.Method = "PUT";
    call.Url = "root/Flush";
    server->URI(call);
    EXPECT_EQ(call.OutStatus, 500) << "Flush reports the failure";
    EXPECT_NE(call.OutBody.find("EWriteError"), std::string::npos) << call.OutBody;
    EXPECT_EQ(ReadWholeFile(path), before);

    ops = base::SystemFileOps();
    // True shows that the row still counts as unwritten after two failed attempts, so a failure
    // must not clear the modified flag.
    EXPECT_TRUE(server->UpdateToFile());
    EXPECT_NE(ReadWholeFile(path).find("\"Ident\":\"new\""), std::string::npos);
  }
}

TEST(DataFile, AMissingFolderRaisesOnWrite) {
  TTempDir dir;
  // A file that does not exist is no error at the start, even when its folder is missing too; only
  // the write needs the folder.
  auto server = MakeServer(dir.File("missing/data.json"));
  EXPECT_THROW(server->UpdateToFile(), model::EFCreateError);
  // Released without a folder: the destructor logs and does not throw.
}

TEST(DataFile, AnUnreadableFileFailsTheStart) {
  TTempDir dir;
  // A folder where the file should be: it exists but cannot be read.
  std::filesystem::create_directory(dir.File("data.json"));
  // Unlike a missing file, one that exists but cannot be opened must not lead to a server with
  // empty tables.
  EXPECT_THROW(MakeServer(dir.File("data.json")), model::EFOpenError);
}

// Counts files being written at the same moment: a write call on a new
// descriptor opens a file, the rename closes it.
std::mutex gWritingLock;
// Descriptors written to since the last rename. Flushes come from several threads, so it is
// touched only under gWritingLock.
std::set<int> gWriting;
std::atomic<bool> gOverlap{false};

ssize_t TrackedWrite(int fd, const void* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(gWritingLock);
    gWriting.insert(fd);
    // A second descriptor before the first file was renamed means that two writes overlapped. The
    // flag is never cleared, so one overlap anywhere fails the test.
    if (gWriting.size() > 1) gOverlap = true;
  }
  // Slows each write down, outside the lock, to give an overlapping writer time to show itself.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return ::write(fd, data, size);
}

int TrackedRename(const char* from, const char* to) {
  {
    std::lock_guard<std::mutex> lock(gWritingLock);
    // Done before the real rename, while this write is still going on, so the next writer starts
    // with an empty set even if it gets a different descriptor number.
    gWriting.clear();
  }
  return ::rename(from, to);
}

TEST(DataFile, ConcurrentFlushesAreSerialised) {
  TTempDir dir;
  const std::string path = dir.File("data.json");
  // Declared before the server, so the tracked calls remain available for the write its release
  // makes.
  base::TFileOps ops = base::SystemFileOps();
  ops.fWrite = &TrackedWrite;
  ops.fRename = &TrackedRename;
  auto server = MakeServer(path, ops);
  store::TRestStorageInMemory& qxv = *server->StorageByName("QXV");
  for (int i = 0; i < 20000; ++i) qxv.EngineAdd(R"({"Ident":"row with some text in it","Kind":1})");

  std::vector<std::thread> threads;
  // Twelve flushes in all, and each one really writes, because the modified flag stays set after
  // the rows were added.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&server] {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Request(*server, "PUT", "root/Flush"), 200);
      }
    });
  }
  // The server and the captured reference must outlive the threads, and the checks below need the
  // last write to be over.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(gOverlap.load());
  std::vector<store::TRestStorageInMemory*> stores;
  for (int i = 0; i < server->StorageCount(); ++i) stores.push_back(&server->Storage(i));
  // Nothing changed the rows during the flushes, so whichever finished last must have left exactly
  // the text of the tables.
  EXPECT_EQ(ReadWholeFile(path), store::DataFileText(stores));
}

}  // namespace
