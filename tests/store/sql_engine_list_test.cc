#include "store/sql_engine_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/data_model.h"

namespace store {
namespace {

// Three stores of the real model with a few rows each; QXVServer stays empty.
class SqlEngineListTest : public ::testing::Test {
 protected:
  SqlEngineListTest()
      : fModel(model::DataModel("root")),
        fKinds(fModel->Table(fModel->TableIndex("QXVKind")), nullptr),
        fQxv(fModel->Table(fModel->TableIndex("QXV")), nullptr),
        fServers(fModel->Table(fModel->TableIndex("QXVServer")), nullptr),
        fUsers(fModel->Table(fModel->TableIndex("User")), nullptr) {
    EXPECT_EQ(fKinds.EngineAdd(R"({"Name":"PostIt"})"), 1);
    EXPECT_EQ(fKinds.EngineAdd(R"({"Name":"Todo"})"), 2);
    EXPECT_EQ(fQxv.EngineAdd(R"({"Ident":"abc","Kind":1})"), 1);
    EXPECT_EQ(fQxv.EngineAdd(R"({"Ident":"def","Kind":2,"MetaData":"Note"})"), 2);
    EXPECT_EQ(fQxv.EngineAdd(R"({"Ident":"ABC","Kind":1,"Parent":1})"), 3);
    EXPECT_EQ(fUsers.EngineAdd(R"({"LogonName":"ana"})"), 1);
    EXPECT_EQ(fUsers.EngineAdd(R"({"LogonName":"bob","Data":"bytes"})"), 2);
  }

  TRestStorageInMemory& Store(std::string_view table) {
    if (table == "QXVKind") return fKinds;
    if (table == "QXV") return fQxv;
    if (table == "User") return fUsers;
    return fServers;
  }

  std::unique_ptr<model::TSQLModel> fModel;
  TRestStorageInMemory fKinds, fQxv, fServers, fUsers;
};

TEST_F(SqlEngineListTest, AnswersTheSubsetByteForByte) {
  struct {
    const char* fTable;
    const char* fSql;
    const char* fReply;
  } cases[] = {
      // Plain lists: CR LF before each row, LF after the array.
      {"QXVKind", "SELECT RowID FROM QXVKind", "[\r\n{\"RowID\":1},\r\n{\"RowID\":2}]\n"},
      {"QXVKind", "select rowid from qxvkind;", "[\r\n{\"RowID\":1},\r\n{\"RowID\":2}]\n"},
      {"QXV", "SELECT Ident,Kind,RowID FROM QXV LIMIT 2",
       "[\r\n{\"RowID\":1,\"Ident\":\"abc\",\"Kind\":1},\r\n{\"RowID\":2,\"Ident\":\"def\",\"Kind\":2}]\n"},
      {"QXV", "SELECT Kind AS k, Kind FROM QXV ORDER BY Ident DESC GROUP BY Kind", ""},
      {"QXV", "SELECT Kind AS k, Kind FROM QXV GROUP BY Kind ORDER BY Ident DESC",
       "[\r\n{\"Kind\":1},\r\n{\"Kind\":2},\r\n{\"Kind\":1}]\n"},
      {"QXV", "SELECT ID FROM QXV LIMIT 2 OFFSET 2", "[\r\n{\"RowID\":3}]\n"},
      {"QXV", "SELECT ID FROM QXV LIMIT 2 OFFSET 3", "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXVServer", "SELECT RowID FROM QXVServer", "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXVServer", "SELECT * FROM QXVServer",
       "{\"fieldCount\":6,\"values\":[\"RowID\",\"Modified\",\"Created\",\"MetaData\",\"FileName\",\"QXV\"],"
       "\"rowCount\":0}\n"},
      // One WHERE "=": rows follow one another directly.
      {"QXVKind", "SELECT * FROM QXVKind WHERE Name='todo'",
       "[{\"RowID\":2,\"Modified\":0,\"Created\":0,\"MetaData\":null,\"Name\":\"Todo\"}]\n"},
      {"QXVKind", "SELECT RowID FROM QXVKind WHERE Name='x'",
       "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXV", "SELECT Ident FROM QXV WHERE Ident=\"abc\"", "[{\"Ident\":\"abc\"},{\"Ident\":\"ABC\"}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE Ident='abc' LIMIT 1 OFFSET 1", "[{\"RowID\":3}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE (Kind=1) LIMIT 1", "[{\"RowID\":1}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind='2'", "[{\"RowID\":2}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind=abc", "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind=1.0", "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE Ident=NULL", "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE MetaData='note'", "[{\"RowID\":2}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE id=2", "[{\"RowID\":2}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE RowID=2 OFFSET 1",
       "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      {"QXVKind", "SELECT RowID FROM QXVKind WHERE Name='Todo' LIMIT 5 OFFSET 1",
       "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n"},
      // IN on the ID: list order, each row once, LIMIT kept.
      {"QXV", "SELECT RowID FROM QXV WHERE ID IN (3,1,9,3)", "[{\"RowID\":3},{\"RowID\":1}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE ID IN (3,1) LIMIT 1", "[{\"RowID\":3}]\n"},
      {"QXV", "SELECT RowID FROM QXV WHERE ID IN (1,x)", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE ID IN (1) LIMIT 1 OFFSET 1", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind IN (1)", ""},
      // IS NULL on a BLOB field only.
      {"User", "SELECT RowID,LogonName FROM User WHERE Data IS NULL", "[{\"RowID\":1,\"LogonName\":\"ana\"}]\n"},
      {"User", "SELECT Data FROM User WHERE Data IS NOT NULL",
       "[{\"Data\":\"\xEF\xBF\xB0"
       "Ynl0ZXM=\"}]\n"},
      {"User", "SELECT RowID FROM User WHERE LogonName IS NULL", ""},
      // Outside the subset: the empty answer.
      {"QXV", "SELECT RowID FROM QXV WHERE Kind>1", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind<>1", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE Ident LIKE 'a%'", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind=1 and Ident='abc'", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE Kind=1 or Kind=2", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE NOT Kind=1", ""},
      {"QXV", "SELECT Foo FROM QXV", ""},
      {"QXV", "SELECT RowID FROM QXV WHERE Foo=1", ""},
      {"QXV", "SELECT RowID FROM QXV ORDER BY Foo", ""},
      {"QXV", "SELECT RowID FROM QXVKind", ""},
      {"QXV", "SELECT DISTINCT(Kind) FROM QXV", ""},
      {"QXV", "SELECT count(*), Ident FROM QXV", ""},
      {"QXV", "DELETE FROM QXV", ""},
      // COUNT(*).
      {"QXV", "SELECT count(*) FROM QXV", "[{\"Count(*)\":3}]\n"},
      {"QXV", "SELECT COUNT(*) AS n FROM qxv LIMIT 1 OFFSET 0", "[{\"Count(*)\":3}]\n"},
      {"QXV", "SELECT count(*) FROM QXV WHERE Kind=1", "[{\"Count(*)\":2}]\n"},
      {"QXV", "SELECT count(*) FROM QXV WHERE Kind<>1", "[{\"Count(*)\":1}]\n"},
      {"QXV", "SELECT count(*) FROM QXV WHERE Kind>1", ""},
      {"QXV", "SELECT count(*) FROM QXV LIMIT 2", ""},
      {"QXV", "SELECT count(*) FROM QXV OFFSET 1", ""},
      {"QXVServer", "SELECT COUNT(*) FROM QXVServer", "[{\"Count(*)\":0}]\n"},
      // MAX(field).
      {"QXV", "SELECT MAX(ID) FROM QXV", "[{\"Max()\":3}]\n"},
      {"QXV", "SELECT max(Parent) as p FROM QXV", "[{\"Max()\":1}]\n"},
      {"QXV", "SELECT MAX(Ident) FROM QXV", ""},
      {"QXV", "SELECT MAX(Kind) FROM QXV WHERE Kind=1", ""},
      {"QXVServer", "SELECT MAX(ID) FROM QXVServer", ""},
      // The "has rows" form.
      {"QXV", "SELECT RowID FROM QXV LIMIT 1", "[{\"RowID\":1}]\n"},
      {"QXV", "select id from QXV limit 1", "[{\"RowID\":1}]\n"},
      {"QXVServer", "SELECT RowID FROM QXVServer LIMIT 1", "{\"fieldCount\":1,\"values\":[\"RowID\"]}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineList(Store(c.fTable), c.fSql), c.fReply) << c.fSql;
}

TEST_F(SqlEngineListTest, HasRowsFormNamesTheRealFirstRow) {
  ASSERT_TRUE(fQxv.EngineDelete(1));
  EXPECT_EQ(EngineList(fQxv, "SELECT RowID FROM QXV LIMIT 1"), "[{\"RowID\":2}]\n");
}

TEST_F(SqlEngineListTest, SelectsIDs) {
  EXPECT_EQ(SelectIDs(fQxv, "SELECT RowID FROM QXV WHERE Ident='abc'"), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(SelectIDs(fQxv, "SELECT RowID FROM QXV WHERE Ident='zzz'"), std::vector<int64_t>{});
  EXPECT_EQ(SelectIDs(fQxv, "SELECT RowID FROM QXV WHERE Ident>'a'"), std::nullopt);
  EXPECT_EQ(SelectIDs(fQxv, "SELECT count(*) FROM QXV"), std::nullopt);
  EXPECT_EQ(SelectIDs(fQxv, "not sql"), std::nullopt);
}

}  // namespace
}  // namespace store
