// The table store's operations on a server without a data file: IDs,
// unique fields, updates, deletes, BLOBs, the modified flag and the
// internal state counter.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "model/model_errors.h"
#include "support/model_fixtures.h"

namespace {

using model_test::MakeServer;
using model_test::TCapturingLog;
using store::TRestStorageInMemory;

class TableStore : public ::testing::Test {
 protected:
  std::unique_ptr<server::TMemoryRestServer> fServer = MakeServer("");
  TRestStorageInMemory& fKinds = *fServer->StorageByName("QXVKind");
  TRestStorageInMemory& fQXV = *fServer->StorageByName("QXV");
  TRestStorageInMemory& fUsers = *fServer->StorageByName("User");

  std::string Ids(const TRestStorageInMemory& store) {
    store::TTableLock lock(store.Mutex());
    std::string out;
    for (int64_t id : store.Rows().IDs()) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }
};

TEST_F(TableStore, TheKindTableStartsWithItsTwoDefaultRows) {
  EXPECT_EQ(Ids(fKinds), "1,2");
  std::optional<std::string> postit = fKinds.EngineRetrieve(1);
  ASSERT_TRUE(postit);
  EXPECT_TRUE(postit->starts_with("{\"RowID\":1,\"Modified\":")) << *postit;
  EXPECT_TRUE(postit->ends_with(",\"MetaData\":null,\"Name\":\"PostIt\"}")) << *postit;
  EXPECT_TRUE(fKinds.Modified());
  EXPECT_FALSE(fQXV.Modified());
}

TEST_F(TableStore, IdsFollowTheHighestAndAreGivenAgainAfterItsDelete) {
  EXPECT_EQ(fQXV.EngineAdd(R"({"Ident":"a"})"), 1);
  EXPECT_EQ(fQXV.EngineAdd(R"({"Ident":"b","ID":0})"), 2) << "an ID of 0 forces nothing";
  EXPECT_EQ(fQXV.EngineAdd(R"({"Ident":"c","RowID":-4})"), 3) << "a negative ID forces nothing";
  EXPECT_TRUE(fQXV.EngineDelete(3));
  EXPECT_EQ(fQXV.EngineAdd(R"({"Ident":"d"})"), 3);
  EXPECT_TRUE(fQXV.EngineDelete(2));
  EXPECT_EQ(fQXV.EngineAdd(R"({"Ident":"e"})"), 4) << "only the highest ID is reused";
  EXPECT_EQ(fQXV.EngineAdd(R"({"rowid":10})"), 10);
  EXPECT_EQ(fQXV.EngineAdd(R"({"id":"7"})"), 7) << "a forced ID below the highest is inserted in order";
  EXPECT_EQ(Ids(fQXV), "1,3,4,7,10");
  // Found whether or not the row stands where consecutive IDs would put it.
  for (auto [id, index] : {std::pair<int64_t, int>{1, 0},
                           {3, 1},
                           {4, 2},
                           {7, 3},
                           {10, 4},
                           {5, -1},
                           {0, -1},
                           {-1, -1},
                           {11, -1},
                           {std::numeric_limits<int64_t>::max(), -1}}) {
    EXPECT_EQ(fQXV.IDToIndex(id), index) << id;
  }
  std::string row = "stale";
  EXPECT_FALSE(fQXV.EngineRetrieveInto(5, row));
  EXPECT_EQ(row, "");
  ASSERT_TRUE(fQXV.EngineRetrieveInto(7, row));
  EXPECT_EQ(row, fQXV.EngineRetrieve(7));
}

TEST_F(TableStore, ReadersShareTheTableWhileAWriterStillGetsIn) {
  ASSERT_EQ(fQXV.EngineAdd(R"({"Ident":"first"})"), 1);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      std::string row;
      while (!done.load()) {
        // Row 1 is rewritten by the writer: a read sees it whole, before or after.
        if (!fQXV.EngineRetrieveInto(1, row) || !row.ends_with(R"(,"Kind":0,"Parent":0})")) ++torn;
        fQXV.Count();
      }
    });
  }
  // Readers never leave the lock free for long; the writes get in all the same.
  for (int i = 0; i < 200; ++i) {
    EXPECT_GT(fQXV.EngineAdd(R"({"Ident":"row)" + std::to_string(i) + "\"}"), 0);
    EXPECT_TRUE(fQXV.EngineUpdate(1, R"({"Ident":"first)" + std::to_string(i) + "\"}"));
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(fQXV.Count(), 201u);
}

TEST_F(TableStore, AForcedIdThatExistsRaises) {
  try {
    fKinds.EngineAdd(R"({"RowID":1,"Name":"Other"})");
    FAIL() << "no exception";
  } catch (const model::ERestStorageException& error) {
    EXPECT_STREQ(error.what(), "TRestStorageInMemory.AddOne(TSQLQXVKind.ForceID=1) already existing");
    EXPECT_EQ(error.ClassName(), "ERestStorageException");
  }
  EXPECT_EQ(fKinds.Count(), 2u);
}

TEST_F(TableStore, UniqueValuesIgnoreCase) {
  TCapturingLog log;
  EXPECT_EQ(fKinds.EngineAdd(R"({"Name":"postit"})"), 0);
  EXPECT_EQ(fKinds.EngineAdd(R"({"RowID":1000,"Name":"TODO"})"), 0);
  EXPECT_EQ(fKinds.EngineAdd(R"({"RowID":0,"Name":"todo "})"), 3) << "a trailing blank makes another value";
  fKinds.EngineDelete(3);
  EXPECT_EQ(fKinds.EngineAdd(R"({"Name":"Third"})"), 3);
  // Forced below the highest: the message names both records.
  EXPECT_TRUE(fKinds.EngineDelete(2));
  EXPECT_EQ(fKinds.EngineAdd(R"({"RowID":2,"Name":"THIRD"})"), 0);
  EXPECT_EQ(log.Lines(diagnostics::TLogLevel::sllTrace,
                      "AddOne: Duplicated field \"Name\" value for TSQLQXVKind(2) and TSQLQXVKind(3)")
                .size(),
            1u);
  EXPECT_EQ(Ids(fKinds), "1,3");

  EXPECT_FALSE(fKinds.EngineUpdate(3, R"({"Name":"POSTIT"})"));
  EXPECT_EQ(fKinds.FindFirstID(fKinds.RecordClass().FieldIndex("Name"), "third"), 3) << "row unchanged";
  EXPECT_TRUE(fKinds.EngineUpdate(3, R"({"Name":"third"})")) << "a row may keep its own value";
  EXPECT_TRUE(fKinds.EngineUpdate(3, R"({"Name":"Fourth"})"));
  EXPECT_EQ(fKinds.EngineAdd(R"({"Name":"Third"})"), 4) << "the old value is free again";
}

TEST_F(TableStore, UpdateChangesOnlyTheMembersGiven) {
  fQXV.EngineAdd(R"({"Ident":"abc","Kind":2,"Parent":1,"Created":77})");
  EXPECT_TRUE(fQXV.EngineUpdate(1, R"({"kind":5,"Unknown":1,"RowID":9})"));
  EXPECT_EQ(fQXV.EngineRetrieve(1),
            R"({"RowID":1,"Modified":0,"Created":77,"MetaData":null,"Ident":"abc","Kind":5,"Parent":1})");
  EXPECT_TRUE(fQXV.EngineUpdate(99, "  ")) << "an empty body succeeds at once";
  EXPECT_FALSE(fQXV.EngineUpdate(99, R"({"Kind":1})"));
  EXPECT_FALSE(fQXV.EngineUpdate(1, "[1]"));
  EXPECT_FALSE(fQXV.EngineUpdate(1, "{broken"));
  EXPECT_EQ(fQXV.EngineRetrieve(99), std::nullopt);
}

TEST_F(TableStore, DeleteWhereRemovesAllOrNothing) {
  for (int i = 0; i < 12; ++i) fQXV.EngineAdd("{}");
  const int64_t missing[] = {2, 13};
  EXPECT_FALSE(fQXV.EngineDeleteWhere(missing));
  EXPECT_EQ(fQXV.Count(), 12u);
  const int64_t some[] = {12, 2, 5, 2};
  EXPECT_TRUE(fQXV.EngineDeleteWhere(some));
  EXPECT_EQ(Ids(fQXV), "1,3,4,6,7,8,9,10,11");
  EXPECT_FALSE(fQXV.EngineDelete(12));
  EXPECT_EQ(fQXV.IDToIndex(11), 8) << "found by bisection beyond eight rows";
}

TEST_F(TableStore, UpdateFieldSetsEveryMatchingRow) {
  fQXV.EngineAdd(R"({"Ident":"a","Kind":1})");
  fQXV.EngineAdd(R"({"Ident":"B","Kind":1})");
  fQXV.EngineAdd(R"({"Ident":"b","Kind":2})");
  struct TCase {
    const char* fSet;
    const char* fValue;
    const char* fWhere;
    const char* fMatch;
    bool fResult;
  };
  const TCase cases[] = {
      {"Kind", "0", "Kind", "1", true},         // the reference reset of a delete
      {"Kind", "9", "Kind", "1", false},        // nothing matches any more
      {"Parent", "3", "Ident", "\"b\"", true},  // quoted, case ignored: rows 2 and 3
      {"Parent", "4", "RowID", "3", true},
      {"Parent", "4", "ID", "x", false},  // an ID must be a number
      {"Nope", "1", "ID", "1", false},
      {"Kind", "1", "Nope", "1", false},
      {"Ident", "\"say \"\"hi\"\"\"", "Kind", "2", true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.fSet) + "=" + test.fValue + " where " + test.fWhere + "=" + test.fMatch);
    EXPECT_EQ(fQXV.EngineUpdateField(test.fSet, test.fValue, test.fWhere, test.fMatch), test.fResult);
  }
  EXPECT_EQ(fQXV.EngineRetrieve(1),
            R"({"RowID":1,"Modified":0,"Created":0,"MetaData":null,"Ident":"a","Kind":0,"Parent":0})");
  EXPECT_EQ(fQXV.EngineRetrieve(2),
            R"({"RowID":2,"Modified":0,"Created":0,"MetaData":null,"Ident":"B","Kind":0,"Parent":3})");
  EXPECT_EQ(fQXV.EngineRetrieve(3),
            R"({"RowID":3,"Modified":0,"Created":0,"MetaData":null,"Ident":"say \"hi\"","Kind":2,"Parent":4})");
}

TEST_F(TableStore, UpdateFieldKeepsUniqueValuesDistinct) {
  fKinds.EngineAdd(R"({"Name":"x"})");
  fKinds.EngineAdd(R"({"Name":"x2"})");
  EXPECT_FALSE(fKinds.EngineUpdateField("Name", "TODO", "RowID", "1")) << "another row holds it";
  EXPECT_FALSE(fKinds.EngineUpdateField("Name", "New", "MetaData", "")) << "nothing matches a null";
  EXPECT_TRUE(fKinds.EngineUpdateField("Name", "New", "Name", "X"));
  EXPECT_EQ(fKinds.FindFirstID(fKinds.RecordClass().FieldIndex("Name"), "new"), 3);
  EXPECT_EQ(fKinds.EngineAdd(R"({"Name":"x"})"), 5) << "the old value is free again";
}

TEST_F(TableStore, BlobsAreReadAndReplacedApart) {
  fUsers.EngineAdd(R"({"LogonName":"u","Data":"X'00FF41'"})");
  EXPECT_EQ(fUsers.EngineRetrieveBlob(1, "data"), std::string("\x00\xFF"
                                                              "A",
                                                              3));
  EXPECT_EQ(fUsers.EngineRetrieve(1),
            R"({"RowID":1,"LogonName":"u","DisplayName":"","PasswordHashHexa":"","GroupRights":0,"MetaData":null})")
      << "BLOBs are left out of ordinary reads";
  EXPECT_EQ(fUsers.EngineRetrieveBlob(2, "Data"), std::nullopt);
  EXPECT_EQ(fUsers.EngineRetrieveBlob(1, "LogonName"), std::nullopt);
  EXPECT_FALSE(fUsers.EngineUpdateBlob(1, "DisplayName", "x"));
  EXPECT_FALSE(fUsers.EngineUpdateBlob(2, "Data", "x"));
  EXPECT_TRUE(fUsers.EngineUpdateBlob(1, "DATA", "new bytes"));
  EXPECT_EQ(fUsers.EngineRetrieveBlob(1, "Data"), "new bytes");
}

TEST_F(TableStore, EveryChangeSetsTheModifiedFlag) {
  const std::vector<std::pair<const char*, std::function<void(TRestStorageInMemory&)>>> changes = {
      {"add", [](TRestStorageInMemory& s) { s.EngineAdd(R"({"LogonName":"v"})"); }},
      {"update", [](TRestStorageInMemory& s) { s.EngineUpdate(1, R"({"DisplayName":"d"})"); }},
      {"field", [](TRestStorageInMemory& s) { s.EngineUpdateField("GroupRights", "1", "ID", "1"); }},
      {"blob", [](TRestStorageInMemory& s) { s.EngineUpdateBlob(1, "Data", "b"); }},
      {"delete", [](TRestStorageInMemory& s) { s.EngineDelete(1); }},
      {"drop", [](TRestStorageInMemory& s) { s.DropValues(); }},
  };
  const std::string one_user = R"([{"RowID":1,"LogonName":"u"}])";
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    store::TTableLoadOutcome loaded = fUsers.LoadFromJSON(one_user);
    ASSERT_EQ(loaded.fResult, store::TTableLoadResult::kLoaded);
    EXPECT_EQ(loaded.fConsumed, one_user.size());
    EXPECT_FALSE(fUsers.Modified()) << "a load clears the flag";
    change(fUsers);
    EXPECT_TRUE(fUsers.Modified());
  }
  fUsers.LoadFromJSON("[]");
  fUsers.DropValues();
  EXPECT_FALSE(fUsers.Modified()) << "emptying an empty table changes nothing";
  EXPECT_FALSE(fUsers.EngineUpdateBlob(1, "Data", "b"));
  EXPECT_FALSE(fUsers.Modified()) << "a refused change changes nothing";
}

TEST_F(TableStore, OperationsThatMayChangeRowsRaiseTheInternalState) {
  fQXV.EngineAdd(R"({"Ident":"a"})");
  const std::vector<std::tuple<const char*, std::function<void()>, uint32_t>> ops = {
      {"add", [&] { fQXV.EngineAdd("{}"); }, 1},
      {"refused add", [&] { fQXV.EngineAdd("not json"); }, 1},
      {"update", [&] { fQXV.EngineUpdate(1, R"({"Kind":1})"); }, 1},
      {"update of no row", [&] { fQXV.EngineUpdate(99, R"({"Kind":1})"); }, 1},
      {"field update", [&] { fQXV.EngineUpdateField("Kind", "2", "ID", "1"); }, 1},
      {"blob update", [&] { fUsers.EngineUpdateBlob(1, "Data", "x"); }, 1},
      {"delete of no row", [&] { fQXV.EngineDelete(99); }, 1},
      {"delete where", [&] { fQXV.EngineDeleteWhere(std::vector<int64_t>{2}); }, 1},
      {"emptying", [&] { fQXV.DropValues(); }, 1},
      {"load", [&] { fQXV.LoadFromJSON("[]"); }, 1},
      {"retrieve", [&] { fKinds.EngineRetrieve(1); }, 0},
      {"blob read", [&] { fUsers.EngineRetrieveBlob(1, "Data"); }, 0},
      {"count, find, row lock",
       [&] {
         fKinds.Count();
         fKinds.IDToIndex(1);
         fKinds.LockRow(1);
       },
       0},
  };
  for (const auto& [name, op, delta] : ops) {
    SCOPED_TRACE(name);
    const uint32_t before = fServer->InternalState();
    op();
    EXPECT_EQ(fServer->InternalState() - before, delta);
  }
}

TEST_F(TableStore, RowLocksAreMarksOnly) {
  EXPECT_TRUE(fKinds.LockRow(1));
  EXPECT_FALSE(fKinds.LockRow(1));
  EXPECT_TRUE(fKinds.EngineUpdate(1, R"({"Name":"Locked"})")) << "a lock blocks nothing";
  EXPECT_TRUE(fKinds.UnlockRow(1));
  EXPECT_FALSE(fKinds.UnlockRow(1));
}

TEST_F(TableStore, TheServerAddStampsTheTimeFieldsAndRestAddsDoNot) {
  model::TSQLRecord server_row(fQXV.RecordClass());
  server_row.SetFieldFromJson("Ident", json::TValue::String("stamped"));
  const int64_t id = fServer->Add(server_row);
  ASSERT_EQ(id, 1);
  EXPECT_EQ(server_row.ID(), 1);
  const int modified = fQXV.RecordClass().FieldIndex("Modified");
  const int created = fQXV.RecordClass().FieldIndex("Created");
  {
    store::TTableLock lock(fQXV.Mutex());
    EXPECT_NE(fQXV.Rows().Integer(0, modified), 0);
    EXPECT_EQ(fQXV.Rows().Integer(0, modified), fQXV.Rows().Integer(0, created));
  }

  fQXV.EngineAdd(R"({"Ident":"sent","Modified":5})");
  store::TTableLock lock(fQXV.Mutex());
  EXPECT_EQ(fQXV.Rows().Integer(1, modified), 5);
  EXPECT_EQ(fQXV.Rows().Integer(1, created), 0);

  model::TSQLRecord update = fQXV.Rows().Get(1);
  update.ComputeFieldsBeforeWrite(*fServer, model::TSQLOccasion::soUpdate);
  EXPECT_NE(update.Value(modified).fInteger, 5);
  EXPECT_EQ(update.Value(created).fInteger, 0) << "an update stamps Modified only";
}

}  // namespace
