// The tables' layout in PostgreSQL: created when missing, kept when there,
// refused when of another version; fold() as the memory store compares.
#include "pg/schema.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "model/data_model.h"
#include "pg/row_codec.h"
#include "pg_fixture.h"

namespace {

using pg_test::PgFixture;

class SchemaTest : public PgFixture {
 protected:
  std::unique_ptr<model::TSQLModel> fModel = model::DataModel("root");
};

TEST_F(SchemaTest, IsCreatedWhenMissingAndKeptWhenThere) {
  ASSERT_TRUE(pg::EnsureSchema(fConnection, fSchema, *fModel).IsOk());
  // Each table with its ID and one column per field (two for a variant).
  for (int index = 0; index < fModel->TableCount(); ++index) {
    const model::TSQLRecordClass& record_class = fModel->Table(index);
    int columns = 1;
    for (int field = 0; field < record_class.FieldCount(); ++field) {
      columns += record_class.Field(field).fKind == model::TSQLFieldKind::kVariant ? 2 : 1;
    }
    std::string name = record_class.TableName();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Value("SELECT count(*) FROM information_schema.columns WHERE table_schema = '" + fSchema +
                    "' AND table_name = '" + name + "'"),
              std::to_string(columns))
        << name;
  }
  EXPECT_EQ(Value("SELECT data_type FROM information_schema.columns WHERE table_schema = '" + fSchema +
                  "' AND table_name = 'qxv' AND column_name = 'id'"),
            "bigint");
  // No UNIQUE constraint anywhere: the engine checks uniqueness itself.
  EXPECT_EQ(Value("SELECT count(*) FROM information_schema.table_constraints WHERE table_schema = '" + fSchema +
                  "' AND constraint_type IN ('UNIQUE', 'FOREIGN KEY')"),
            "0");
  // A row written survives a second start.
  ASSERT_TRUE(
      fConnection.Exec(("INSERT INTO " + pg::QualifiedTable(fSchema, fModel->Table(0)) + " (id) VALUES (7)").c_str())
          .Ok());
  ASSERT_TRUE(pg::EnsureSchema(fConnection, fSchema, *fModel).IsOk());
  EXPECT_EQ(Value("SELECT count(*) FROM " + pg::QualifiedTable(fSchema, fModel->Table(0))), "1");
  EXPECT_EQ(Value("SELECT internal_state FROM \"" + fSchema + "\".velmarin_state"), "0");
}

TEST_F(SchemaTest, AnotherVersionRefusesTheStartSayingSo) {
  ASSERT_TRUE(pg::EnsureSchema(fConnection, fSchema, *fModel).IsOk());
  ASSERT_TRUE(fConnection.Exec(("UPDATE \"" + fSchema + "\".velmarin_version SET version = 99").c_str()).Ok());
  const base::TStatus status = pg::EnsureSchema(fConnection, fSchema, *fModel);
  EXPECT_FALSE(status.IsOk());
  EXPECT_EQ(status.Message(), "PostgreSQL: schema " + fSchema +
                                  " holds version 99 of the tables; this build needs version " +
                                  std::to_string(pg::kSchemaVersion));
}

TEST_F(SchemaTest, FoldEqualsAsciiCaseFoldingForEveryBytePair) {
  ASSERT_TRUE(pg::EnsureSchema(fConnection, fSchema, *fModel).IsOk());
  // fold(a) = fold(b) exactly when the bytes are equal after lower-casing
  // A-Z alone, for all 65,536 pairs; and NUL and high bytes survive.
  const std::string fold = "\"" + fSchema + "\".fold";
  EXPECT_EQ(Value("SELECT count(*) FROM generate_series(0, 255) a, generate_series(0, 255) b WHERE (" + fold +
                  "(set_byte('\\x00'::bytea, 0, a)) = " + fold +
                  "(set_byte('\\x00'::bytea, 0, b))) <> "
                  "((CASE WHEN a BETWEEN 65 AND 90 THEN a + 32 ELSE a END) = "
                  "(CASE WHEN b BETWEEN 65 AND 90 THEN b + 32 ELSE b END))"),
            "0");
  EXPECT_EQ(Value("SELECT " + fold + "('\\x49c4b0'::bytea) = " + fold + "('\\x69c4b0'::bytea)"), "t");
  EXPECT_EQ(Value("SELECT " + fold + "('\\x49'::bytea) = " + fold + "('\\xc4b1'::bytea)"), "f");
}

TEST(PgConnectionTest, AFailedConnectionGivesLibpqsReasonWithoutThePassword) {
  pg::TPgConnection connection;
  const base::TStatus status =
      connection.Open("host=/nonexistent-velmarin port=5432 user=nobody password=s3cr3t-marker connect_timeout=2");
  ASSERT_FALSE(status.IsOk());
  EXPECT_NE(status.Message().find("/nonexistent-velmarin"), std::string::npos) << status.Message();
  EXPECT_EQ(status.Message().find("s3cr3t-marker"), std::string::npos) << status.Message();
  EXPECT_EQ(pg::MaskSecret("a s3cr3t b s3cr3t", "s3cr3t"), "a *** b ***");
  EXPECT_EQ(pg::PasswordOf("postgresql://u:pw%40x@h/db"), "pw@x");
}

// A session set up for requests keeps its time-outs across a reconnect, and
// a transaction left idle longer than allowed loses its session.
TEST_F(SchemaTest, ASessionsTimeOutsHoldAfterAReconnectAndEndAnIdleTransaction) {
  pg::TPgSessionOptions options;
  options.fStatementTimeoutMs = 1234;
  options.fIdleInTransactionTimeoutMs = 300;
  options.fKeepaliveIdleSeconds = 10;
  pg::TPgConnection connection;
  ASSERT_TRUE(connection.Open(fConnectionString, options).IsOk());
  for (int round = 0; round < 2; ++round) {
    pg::TPgResult statement = connection.Exec("SHOW statement_timeout");
    ASSERT_TRUE(statement.Ok()) << statement.ErrorText();
    EXPECT_EQ(statement.Value(0, 0), "1234ms");
    pg::TPgResult idle = connection.Exec("SHOW idle_in_transaction_session_timeout");
    EXPECT_EQ(idle.Value(0, 0), "300ms");
    ASSERT_TRUE(connection.Reconnect());
  }
  ASSERT_TRUE(connection.Exec("BEGIN").Ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(connection.Exec("SELECT 1").Ok());
  EXPECT_TRUE(connection.Broken());
}

TEST_F(SchemaTest, ARepeatedStatementIsPreparedOnceAndAgainAfterAReconnect) {
  pg::TPgConnection connection;
  ASSERT_TRUE(connection.Open(fConnectionString).IsOk());
  connection.PrepareStatements();
  connection.SetTrailer("SELECT 7::bigint");  // the pipelined path too
  for (int session = 0; session < 2; ++session) {
    for (int run = 0; run < 3; ++run) {
      pg::TPgParams params;
      params.Int8(41);
      pg::TPgResult result = connection.ExecParams("SELECT $1::bigint + 1", params);
      ASSERT_TRUE(result.Ok()) << result.ErrorText();
      EXPECT_EQ(pg::ReadInt8(result.Value(0, 0)), 42);
      EXPECT_EQ(connection.TakeTrailer(), 7);
    }
    // Each text once in this session: the new session after a reconnect
    // knows none of the old names and has its own.
    pg::TPgResult prepared = connection.Exec("SELECT count(*) FROM pg_prepared_statements");
    ASSERT_TRUE(prepared.Ok()) << prepared.ErrorText();
    EXPECT_EQ(prepared.Value(0, 0), "2");
    ASSERT_TRUE(connection.Reconnect());
  }
  // A text the server refuses fails as an unprepared one does, with its cause.
  pg::TPgParams none;
  pg::TPgResult refused = connection.ExecParams("SELECT * FROM velmarin_no_such_table", none);
  EXPECT_FALSE(refused.Ok());
  EXPECT_EQ(refused.SqlState(), "42P01");
  EXPECT_FALSE(connection.Broken());
}

}  // namespace
