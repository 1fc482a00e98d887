// The PostgreSQL executor answers every statement byte for byte as the
// memory store does, over the same rows: statements inside and outside the
// subset, on every field kind, with NUL bytes, case variants, integer
// edges, NULL, IN lists, BLOB tests and empty tables.
#include "pg/plan_executor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/data_model.h"
#include "pg/row_codec.h"
#include "pg/schema.h"
#include "pg_fixture.h"
#include "sql/sql_parser.h"
#include "store/rest_storage_in_memory.h"
#include "store/sql_engine_list.h"

namespace {

// The fixture keeps the same rows twice, in memory stores and in a PostgreSQL schema, and the test
// puts each statement to both. SetUp fills the stores through EngineAdd and then copies their
// records into the schema. Statements derives a list of statements from a table's field names, and
// PgReply takes one through parser, planner and AppendPlanReply to its reply text. What EngineList
// returns for the memory store is the expected reply, so a rule about replies lives in that engine
// and not in this test.
class PlanExecutorTest : public pg_test::PgFixture {
 protected:
  void SetUp() override {
    PgFixture::SetUp();
    // A skip or a failed ASSERT in the base SetUp only returns from that function; without this
    // check the rest would go on without an open connection.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pg::EnsureSchema(fConnection, fSchema, *fModel).IsOk());
    for (int table = 0; table < fModel->TableCount(); ++table) {
      // Added in the model's table order, which Store relies on to find a store by table index.
      fStores.push_back(std::make_unique<store::TRestStorageInMemory>(fModel->Table(table), nullptr));
    }
    Add("QXVKind", R"({"Name":"PostIt"})");
    // The repeated key b and the number 1.50 would show if one side normalised the JSON and the
    // other did not.
    Add("QXVKind", R"({"Name":"Todo","MetaData":{"b":1,"a":[1.50,"x"],"b":2}})");
    // The explicit ID leaves a gap, so the third row has ID 9 and an ID cannot be mistaken for a
    // row's position. Its name holds a NUL between two letters.
    Add("QXVKind", R"({"ID":9,"Name":"A\u0000B"})");
    Add("QXV", R"({"Ident":"abc","Kind":1,"Modified":135000000000})");
    Add("QXV", R"({"Ident":"def","Kind":2,"MetaData":"Note","Created":-5})");
    // Differs from the first row's Ident only in case, so comparisons with 'abc' and 'ABC' show
    // whether both sides treat case alike.
    Add("QXV", R"({"Ident":"ABC","Kind":1,"Parent":1,"MetaData":12})");
    // Kind is the largest unsigned 32-bit number, which a signed 32-bit column or variable could
    // not hold.
    Add("QXV", R"({"ID":40,"Ident":"\u00e9t\u00c9","Kind":4294967295,"MetaData":null})");
    Add("QXV", R"({"Ident":"A\u0000b","Kind":0,"MetaData":true})");
    Add("User", R"({"LogonName":"ana","GroupRights":3})");
    Add("User", R"({"LogonName":"bob","Data":"\uFFF0Ynl0ZXM=","DisplayName":"Bob"})");
    // This row and the next hold the smallest and the largest signed 32-bit integer.
    Add("AuthGroup", R"({"Ident":"Admin","SessionTimeout":-2147483648})");
    Add("AuthGroup", R"({"Ident":"Guest","SessionTimeout":2147483647})");
    // The same rows in PostgreSQL.
    for (const auto& store : fStores) {
      const std::string insert = pg::InsertStatement(fSchema, store->RecordClass());
      // Held while the store's rows are read and copied.
      store::TTableLock lock(store->Mutex());
      for (size_t row = 0; row < store->Rows().Count(); ++row) {
        pg::TPgParams params;
        // BindRecord has to supply the parameters in the order InsertStatement numbers them; each
        // row starts with an empty set.
        pg::BindRecord(params, store->Rows().Get(row));
        pg::TPgResult result = fConnection.ExecParams(insert.c_str(), params);
        ASSERT_TRUE(result.Ok()) << result.ErrorText();
      }
    }
  }

  void Add(std::string_view table, std::string_view json) {
    // A result above 0 is the new row's ID. The ASSERT leaves only Add, so SetUp carries on after
    // a refused row, with the failure recorded.
    ASSERT_GT(Store(table).EngineAdd(json), 0) << table << " " << json;
  }
  store::TRestStorageInMemory& Store(std::string_view table) {
    // The name must be a table of the model, since the index is used without a check.
    return *fStores[static_cast<size_t>(fModel->TableIndex(table))];
  }

  // The store lends only its record class, for planning and for the reply; the rows come from
  // PostgreSQL.
  std::string PgReply(const std::string& sql, const store::TRestStorageInMemory& store) {
    std::optional<sql::TSqlStatement> statement = sql::ParseSqlStatement(sql);
    // Text that does not parse gives an empty reply, and the comparison then requires the memory
    // store to answer with an empty one too.
    if (!statement) return {};
    const sql::TSqlPlan plan = sql::PlanSqlStatement(sql, *statement, store.RecordClass());
    std::string out;
    const base::TStatus status = pg::AppendPlanReply(fConnection, fSchema, store.RecordClass(), plan, out);
    EXPECT_TRUE(status.IsOk()) << sql << ": " << status.Message();
    return out;
  }

  // Declared before fStores and so destroyed after it, because the stores are built from this
  // model's tables.
  std::unique_ptr<model::TSQLModel> fModel = model::DataModel("root");
  std::vector<std::unique_ptr<store::TRestStorageInMemory>> fStores;
};

// Statements over every name of the table, with values that match, match
// in another case, match nothing, or are no integer at all.
std::vector<std::string> Statements(const model::TSQLRecordClass& record_class) {
  const std::string& t = record_class.TableName();
  // Both names of the key are tried, besides the table's own fields.
  std::vector<std::string> names = {"ID", "RowID"};
  for (int field = 0; field < record_class.FieldCount(); ++field) names.push_back(record_class.Field(field).fName);
  // The values go to every field whatever its kind, so text meets integer fields and the reverse.
  // Pairs such as 12 and '12' differ only in the quotes, and 9223372036854775807 is the last
  // 64-bit integer, with the next value just past it.
  const std::vector<std::string> values = {"1",
                                           "2",
                                           "9",
                                           "40",
                                           "0",
                                           "-1",
                                           "'1'",
                                           "'abc'",
                                           "'ABC'",
                                           "'Todo'",
                                           "'todo'",
                                           "'Note'",
                                           "'NOTE'",
                                           "12",
                                           "'12'",
                                           "true",
                                           "'true'",
                                           "4294967295",
                                           "-5",
                                           "135000000000",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-2147483648",
                                           "2147483647",
                                           "'Bob'",
                                           "'bytes'",
                                           "NULL",
                                           "'x'",
                                           "1.5",
                                           "'PostIt'",
                                           "'postit'"};
  // They cover no limit, a limit alone, a limit with an offset, an offset alone, and a limit that
  // lets no row through.
  const std::vector<std::string> tails = {"", " LIMIT 1", " LIMIT 2 OFFSET 1", " OFFSET 1", " LIMIT 0"};
  // These depend on no field name. The IN list holds 3, 1, 1, 77 and 2 with a limit of 2, so
  // order, duplicates and IDs without a row all bear on the reply; the last ones name a field and
  // a table that do not exist.
  std::vector<std::string> out = {"SELECT RowID FROM " + t + " LIMIT 1",
                                  "select id from " + t + " limit 1",
                                  "SELECT * FROM " + t,
                                  "SELECT * FROM " + t + " LIMIT 2 OFFSET 1",
                                  "SELECT * FROM " + t + " OFFSET 7",
                                  "SELECT COUNT(*) FROM " + t,
                                  "SELECT COUNT(*) FROM " + t + " LIMIT 2",
                                  "SELECT MAX(ID) FROM " + t,
                                  "SELECT DISTINCT(ID) FROM " + t,
                                  "SELECT * FROM " + t + " WHERE ID IN (3, 1, 1, 77, 2) LIMIT 2",
                                  "SELECT * FROM " + t + " WHERE ID IN (2, 'x')",
                                  "SELECT * FROM " + t + " WHERE ID IN (2, NULL)",
                                  "SELECT * FROM " + t + " WHERE ID IN (1) OFFSET 1",
                                  "SELECT * FROM " + t + " WHERE ID = 1 AND ID = 1",
                                  "SELECT * FROM " + t + " WHERE NOT ID = 1",
                                  "SELECT * FROM " + t + " WHERE ID < 3",
                                  "SELECT * FROM " + t + " WHERE ID LIKE '1%'",
                                  "SELECT Nope FROM " + t,
                                  "SELECT * FROM Nope"};
  for (const std::string& name : names) {
    out.push_back("SELECT " + name + ", RowID FROM " + t);
    out.push_back("SELECT MAX(" + name + ") FROM " + t);
    out.push_back("SELECT * FROM " + t + " WHERE " + name + " IS NULL");
    out.push_back("SELECT RowID FROM " + t + " WHERE " + name + " IS NOT NULL LIMIT 1");
    out.push_back("SELECT * FROM " + t + " WHERE " + name + " IN (1, 2)");
    // Each of the 31 values gives 5 statements with tails and 3 more, 248 in all; with the 5
    // above, a name adds 253 to the 19 fixed ones.
    for (const std::string& value : values) {
      for (const std::string& tail : tails)
        out.push_back("SELECT * FROM " + t + " WHERE " + name + " = " + value + tail);
      out.push_back("SELECT " + name + " FROM " + t + " WHERE " + name + " = " + value);
      out.push_back("SELECT COUNT(*) FROM " + t + " WHERE " + name + " = " + value);
      out.push_back("SELECT COUNT(*) FROM " + t + " WHERE " + name + " <> " + value);
    }
  }
  return out;
}

TEST_F(PlanExecutorTest, AnswersEveryStatementAsTheMemoryStore) {
  size_t compared = 0, answered = 0, with_rows = 0;
  for (const auto& store : fStores) {
    for (const std::string& sql : Statements(store->RecordClass())) {
      const std::string reply = store::EngineList(*store, sql);
      // Stops at the first difference, because one cause could otherwise fail hundreds of
      // statements at once.
      ASSERT_EQ(PgReply(sql, *store), reply) << sql;
      ++compared;
      // Statements with an empty reply are compared like the others but counted apart, so the
      // printed line tells how many got a real answer.
      if (!reply.empty()) ++answered;
      // Replies with rows come in two layouts, a compact one that starts with RowID and one with a
      // line break after the bracket.
      if (reply.starts_with("[{\"RowID\"") || reply.starts_with("[\r\n{")) ++with_rows;
    }
  }
  std::printf("compared %zu statements: %zu answered, %zu with rows\n", compared, answered, with_rows);
  // The NUL inside a value travels as a parameter, not as SQL text.
  const std::string with_nul = std::string("SELECT * FROM QXVKind WHERE Name = 'a") + '\0' + "b'";
  // The value differs from the name in row 9 only in case. It is joined from pieces because a
  // literal with the NUL inside would be cut there.
  EXPECT_EQ(PgReply(with_nul, Store("QXVKind")), store::EngineList(Store("QXVKind"), with_nul));
  // Keeps the comparison from passing on a statement list that has shrunk or come out empty.
  EXPECT_GT(compared, 5000u);
}

}  // namespace
