// Writes that share one transaction on the PostgreSQL engine each get what
// they would have got alone: a refused write and a write whose statement
// the database refuses leave the others of their group as they were, and a
// batch whose items go out without waiting answers byte for byte as the
// memory engine, breaking at the item that failed.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ops/ops_counters.h"
#include "pg/schema.h"
#include "pg_fixture.h"
#include "rest/call_record.h"
#include "server/orm_server.h"
#include "support/router_call.h"
#include "support/temp_folder.h"

namespace {

using rest::TRestURIParams;

struct TWrite {
  std::string fUrl;
  std::string fBody;
};

class CommitGroupTest : public pg_test::PgFixture {
 protected:
  static TRestURIParams Call(server::TORMServer& server, std::string method, std::string url, std::string body = {}) {
    return testing_support::RouterCall(server, std::move(method), std::move(url), std::move(body));
  }
  std::string Table(const char* name) const { return pg::QuoteIdentifier(fSchema) + "." + pg::QuoteIdentifier(name); }

  // The database refuses every row of QXV whose Ident is "boom", as a
  // constraint of an operator's would.
  void RefuseBoom() {
    const std::string function = pg::QuoteIdentifier(fSchema) + ".refuse_boom";
    const std::string create = "CREATE FUNCTION " + function +
                               "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF NEW.\"ident\" = 'boom'::bytea "
                               "THEN RAISE EXCEPTION 'boom refused here'; END IF; RETURN NEW; END$$";
    const std::string trigger = "CREATE TRIGGER refuse_boom BEFORE INSERT OR UPDATE ON " + Table("qxv") +
                                " FOR EACH ROW EXECUTE FUNCTION " + function + "()";
    ASSERT_TRUE(fConnection.Exec(create.c_str()).Ok());
    ASSERT_TRUE(fConnection.Exec(trigger.c_str()).Ok());
  }

  // Runs `writes` as one commit group: the gate is held while the first
  // waits at it and the others queue behind it at the router, then freed.
  std::vector<TRestURIParams> InOneGroup(server::TORMServer& server, const std::vector<TWrite>& writes) {
    std::vector<TRestURIParams> replies(writes.size());
    const std::string key = std::to_string(pg::AdvisoryLockKey(fSchema));
    const std::string hold = "SELECT pg_advisory_lock(" + key + ")";
    EXPECT_TRUE(fConnection.Exec(hold.c_str()).Ok());
    std::vector<std::thread> threads;
    threads.emplace_back([&] { replies[0] = Call(server, "POST", writes[0].fUrl, writes[0].fBody); });
    // Only this schema's gate counts: other tests of the suite hold and
    // wait for gates of their own on the same cluster at the same time.
    const std::string waiting =
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
        "((classid::bigint << 32) | objid::bigint) = " +
        key;
    WaitFor([&] { return Value(waiting) == "1"; });
    for (size_t i = 1; i < writes.size(); ++i) {
      threads.emplace_back([&, i] { replies[i] = Call(server, "POST", writes[i].fUrl, writes[i].fBody); });
    }
    WaitFor([&] { return server.WritesWaiting() == static_cast<int>(writes.size()) - 1; });
    EXPECT_TRUE(fConnection.Exec("SELECT pg_advisory_unlock_all()").Ok());
    for (std::thread& thread : threads) thread.join();
    return replies;
  }

  template <typename TCondition>
  static void WaitFor(TCondition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!condition() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(condition()) << "the writes did not line up";
  }

  testing_support::TTempFolder fFolder;
  testing_support::TTempFolder fMemoryFolder;
};

TEST_F(CommitGroupTest, AUniqueRefusalInAGroupLeavesTheOtherWritesAsTheMemoryEngineAnswersThem) {
  server::TORMServer postgres((fFolder.Path() / "data").string(), "root", PostgresOptions());
  server::TORMServer memory((fMemoryFolder.Path() / "data").string(), "root", server::TORMServerOptions{});
  const std::vector<TWrite> writes = {{"root/QXVKind", R"({"Name":"Fresh"})"},
                                      {"root/QXVKind", R"({"Name":"postit"})"},
                                      {"root/QXV", R"({"Ident":"q"})"}};
  const uint64_t groups = ops::Counters().fDatabase.Groups();
  const std::vector<TRestURIParams> replies = InOneGroup(postgres, writes);
  for (size_t i = 0; i < writes.size(); ++i) {
    const TRestURIParams alone = Call(memory, "POST", writes[i].fUrl, writes[i].fBody);
    EXPECT_EQ(replies[i].OutStatus, alone.OutStatus) << i << ": " << replies[i].OutBody;
    EXPECT_EQ(replies[i].OutHead, alone.OutHead) << i;
    EXPECT_EQ(replies[i].OutBody, alone.OutBody) << i;
  }
  EXPECT_EQ(replies[1].OutStatus, 400);
  // One transaction wrote both rows (the rows' xmin tells no more: those
  // after the group's anchor carry its subtransaction's).
  EXPECT_EQ(ops::Counters().fDatabase.Groups() - groups, 1U);
}

TEST_F(CommitGroupTest, AWriteTheDatabaseRefusesFailsAloneAndItsGroupIsCommitted) {
  server::TORMServer postgres((fFolder.Path() / "data").string(), "root", PostgresOptions());
  RefuseBoom();
  // Refused as the group's first write (before its anchor: the group
  // passes the gate again) and as a later one (back to the anchor).
  for (const size_t refused : {size_t{1}, size_t{0}}) {
    SCOPED_TRACE(refused);
    const int64_t had = std::stoll(Value("SELECT count(*) FROM " + Table("qxv")));
    std::vector<TWrite> writes = {{"root/QXV", R"({"Ident":"a"})"}, {"root/QXV", R"({"Ident":"c"})"}};
    writes.insert(writes.begin() + static_cast<std::ptrdiff_t>(refused), {"root/QXV", R"({"Ident":"boom"})"});
    const size_t first = refused == 0 ? 1 : 0;
    const uint64_t groups = ops::Counters().fDatabase.Groups();
    const std::vector<TRestURIParams> replies = InOneGroup(postgres, writes);
    EXPECT_EQ(replies[first].OutStatus, 201) << replies[first].OutBody;
    EXPECT_EQ(replies[2].OutStatus, 201) << replies[2].OutBody;
    EXPECT_EQ(replies[refused].OutStatus, 500);
    EXPECT_NE(replies[refused].OutBody.find("boom refused here"), std::string::npos) << replies[refused].OutBody;
    EXPECT_EQ(replies[refused].OutHead, "");
    // The refused add took no ID: the other two have the next two, as if
    // it had run alone between them or after them.
    EXPECT_EQ((std::set<std::string>{replies[first].OutHead, replies[2].OutHead}),
              (std::set<std::string>{"Location: QXV/" + std::to_string(had + 1),
                                     "Location: QXV/" + std::to_string(had + 2)}));
    EXPECT_EQ(Value("SELECT string_agg(convert_from(\"ident\", 'UTF8'), ',' ORDER BY \"ident\") FROM " + Table("qxv") +
                    " WHERE \"id\" > " + std::to_string(had)),
              "a,c");
    EXPECT_EQ(ops::Counters().fDatabase.Groups() - groups, 1U);
    // The next write goes on from there.
    EXPECT_EQ(Call(postgres, "POST", "root/QXV", R"({"Ident":"d"})").OutHead,
              "Location: QXV/" + std::to_string(had + 3));
  }
}

// A batch of `adds` adds to QXV, then an update, a delete and two adds to
// QXVKind (one refused as a duplicate).
std::string LongBatch(int adds) {
  std::string body = R"(["automaticTransactionPerRow",100)";
  for (int i = 0; i < adds; ++i) body += R"(,"POST@QXV",{"Ident":"i)" + std::to_string(i) + R"(","Kind":1})";
  body += R"(,"PUT@QXV",{"RowID":5,"Ident":"five"},"DELETE@QXV",7,"POST@QXVKind",{"Name":"todo"})";
  body += R"(,"POST@QXVKind",{"Name":"Third"},"DELETE@QXVKind",1])";
  return body;
}

TEST_F(CommitGroupTest, BatchesAnswerAsTheMemoryEngineWhateverTheirItemsWaitFor) {
  server::TORMServer postgres((fFolder.Path() / "data").string(), "root", PostgresOptions());
  server::TORMServer memory((fMemoryFolder.Path() / "data").string(), "root", server::TORMServerOptions{});
  struct TRequest {
    std::string fMethod, fUrl, fBody;
  };
  const std::vector<TRequest> requests = {
      {"POST", "root/Batch", LongBatch(300)},
      // A forced ID that exists breaks the batch at its item; the item
      // before stays, the one after never runs.
      {"POST", "root/Batch", R"(["POST@QXV",{"Ident":"x"},"POST@QXV",{"RowID":2,"Ident":"dup"},"POST@QXV",{}])"},
      {"POST", "root/QXV/Batch", R"({"QXV":["POST",{"Ident":"y"},"DELETE",300,"PUT",{"RowID":3,"Kind":2}]})"},
      // A malformed item after adds: the break comes after them.
      {"POST", "root/Batch", R"(["POST@QXV",{"Ident":"z"},"POST@QXV",5])"},
      {"GET", "root/QXV?select=*", ""},
      {"GET", "root/QXVKind?select=*", ""},
      {"POST", "root/QXV", R"({"Ident":"after"})"},
  };
  uint32_t postgres_before = Call(postgres, "GET", "root/QXV/1").OutInternalState;
  uint32_t memory_before = Call(memory, "GET", "root/QXV/1").OutInternalState;
  for (const TRequest& request : requests) {
    const TRestURIParams expected = Call(memory, request.fMethod, request.fUrl, request.fBody);
    const TRestURIParams got = Call(postgres, request.fMethod, request.fUrl, request.fBody);
    EXPECT_EQ(got.OutStatus, expected.OutStatus) << request.fBody.substr(0, 80) << ": " << got.OutBody;
    EXPECT_EQ(got.OutHead, expected.OutHead) << request.fBody.substr(0, 80);
    EXPECT_EQ(got.OutBody, expected.OutBody) << request.fBody.substr(0, 80);
    EXPECT_EQ(got.OutInternalState - postgres_before, expected.OutInternalState - memory_before)
        << request.fBody.substr(0, 80);
    postgres_before = got.OutInternalState;
    memory_before = expected.OutInternalState;
  }
}

TEST_F(CommitGroupTest, ABatchBreaksAtTheItemTheDatabaseRefusedWithTheItemsBeforeItKept) {
  server::TORMServer postgres((fFolder.Path() / "data").string(), "root", PostgresOptions());
  RefuseBoom();
  // The refused item within the adds sent ahead, as the last item, and
  // after so many adds that the transaction's anchor moved past them.
  for (const int before : {150, 20, 4200}) {
    SCOPED_TRACE(before);
    const int64_t had = std::stoll(Value("SELECT count(*) FROM " + Table("qxv")));
    std::string body = "[";
    for (int i = 0; i < before; ++i) body += R"("POST@QXV",{"Ident":"k"},)";
    body += R"("POST@QXV",{"Ident":"boom"})";
    if (before != 20) body += R"(,"POST@QXV",{"Ident":"never"},"DELETE@QXV",1)";
    body += "]";
    const uint32_t counter = Call(postgres, "GET", "root/QXV/1").OutInternalState;
    const TRestURIParams reply = Call(postgres, "POST", "root/Batch", body);
    EXPECT_EQ(reply.OutStatus, 500);
    EXPECT_EQ(reply.OutBody.rfind("{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":\"did break  BATCH process\",", 0),
              0U)
        << reply.OutBody;
    EXPECT_NE(reply.OutBody.find("boom refused here"), std::string::npos) << reply.OutBody;
    // The items before it, and the refused one, counted; nothing after.
    EXPECT_EQ(reply.OutInternalState - counter, static_cast<uint32_t>(before + 1));
    EXPECT_EQ(std::stoll(Value("SELECT count(*) FROM " + Table("qxv"))), had + before);
    EXPECT_EQ(Value("SELECT count(*) FROM " + Table("qxv") + " WHERE \"ident\" = 'never'::bytea"), "0");
    EXPECT_EQ(Call(postgres, "POST", "root/QXV", R"({"Ident":"next"})").OutHead,
              "Location: QXV/" + std::to_string(had + before + 1));
  }
}

}  // namespace
