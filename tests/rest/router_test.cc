// The router through its one entry point: a call record in, a reply out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "rest/error_reply.h"
#include "rest/exceptions.h"
#include "rest/rest_server.h"
#include "services/builtin_services.h"

namespace rest {
namespace {

// Sends call records through a TRestServer built over these five table names and checks two
// things: what the chosen handler saw, and what reply was left in the record. The recording tables
// object and the FaCeva service both write the same fSeen, so after a call it shows which of them
// ran last and with what decoded values. Call wraps one request from building the record to
// returning the answered one. Later tests build their own records where they need to time the call
// or finish the write separately. The registry tests use servers of their own, because they check
// registration and lookup without dispatching a request.
const std::vector<std::string> kTables = {"AuthGroup", "User", "QXVKind", "QXV", "QXVServer"};

// What a handler saw of the decoded request.
struct TSeen {
  // Also "batch" from Batch, and empty as long as no recording handler has run. The write lock
  // test relies on the empty value.
  std::string fBy;  // "service:<name>", "read", "write"
  std::string fURI, fBlob, fTable, fTableAsWritten, fParameters;
  // The start value differs from -1, which the router reports for a URL without an id, so an
  // untouched record cannot pass for a decoded one.
  int64_t fTableID = -2;
  TRestServerURIContextCommand fCommand{};
};

// The initialiser is positional and must follow the member order of TSeen. Several neighbouring
// members are strings, so two exchanged entries would still compile and only show as wrong test
// results. The strings are copies, so the record can be read after the context is gone.
TSeen Capture(const TRestServerURIContext& ctxt, std::string by) {
  return {std::move(by),           ctxt.URI,        ctxt.URIBlobFieldName, ctxt.TableName,
          ctxt.TableNameAsWritten, ctxt.Parameters, ctxt.TableID,          ctxt.Command};
}

// Takes the place of table storage: each method records the request first and then gives a minimal
// reply, so a test can tell a routing result from a storage result.
class TRecordingTables : public TTableResources {
 public:
  void ExecuteRead(TRestServerURIContext& ctxt) override {
    fSeen = Capture(ctxt, "read");
    // A negative index means the URL named no table of the model. AnswerWithoutTable then chooses
    // the reply, and Success is kept for requests that did find a table.
    if (ctxt.TableIndex < 0)
      AnswerWithoutTable(ctxt);
    else
      ctxt.Success();
  }
  void ExecuteWrite(TRestServerURIContext& ctxt) override {
    fSeen = Capture(ctxt, "write");
    if (ctxt.TableIndex < 0)
      AnswerWithoutTable(ctxt);
    else
      ctxt.Success();
  }
  // Does not look at TableIndex, because a batch may come with a table (root/QXV/Batch) or without
  // one (root/Batch).
  void Batch(TRestServerURIContext& ctxt) override {
    fSeen = Capture(ctxt, "batch");
    ctxt.Returns("[\"OK\"]");
  }
  // Holds the latest recorded call only. The services Fails, FailsRest, Unsafe and Silent leave it
  // as it was.
  TSeen fSeen;
};

class RouterTest : public ::testing::Test {
 protected:
  // RegisterBuiltinServices goes in through the constructor; the test services are added
  // afterwards and so must not reuse a name that is already registered.
  RouterTest() : fServer("TTestServer", "root", kTables, services::RegisterBuiltinServices) {
    fServer.SetTableResources(&fTables);
    // The lambda keeps a pointer to the fixture, which is valid because fServer is a member of
    // that same fixture. The mixed case of the name lets the path cases show that lookup ignores
    // case.
    fServer.ServiceMethodRegister("FaCeva", [this](TRestServerURIContext& ctxt) {
      fTables.fSeen = Capture(ctxt, "service:FaCeva");
      ctxt.Returns("{\"ok\":1}");
    });
    fServer.ServiceMethodRegister("Fails", [](TRestServerURIContext&) {
      throw TNamedException("EFCreateError", "Cannot create file \"/x\". No such file or directory");
    });
    fServer.ServiceMethodRegister(
        "FailsRest", [](TRestServerURIContext&) { throw ERestException("ESpecialError", "bad \"thing\""); });
    // The header text contains CR LF CR LF, which in HTTP ends the header block and would make the
    // rest part of the body. The router is expected to answer with an error instead.
    fServer.ServiceMethodRegister("Unsafe", [](TRestServerURIContext& ctxt) {
      ctxt.Returns("x", 200, "Content-Type: text/plain\r\n\r\nInjected: 1");
    });
    // Returns without setting any reply, so whatever the caller receives was filled in by the
    // router.
    fServer.ServiceMethodRegister("Silent", [](TRestServerURIContext&) {});
  }

  // URI writes its answer into the same record it read the request from, so the returned value
  // carries the request fields and the Out fields together.
  TRestURIParams Call(std::string verb, std::string url, std::string body = {}, std::string head = {}) {
    TRestURIParams call;
    call.Method = std::move(verb);
    call.Url = std::move(url);
    call.InBody = std::move(body);
    // A caller's head must end with CR LF, since the RemoteIP line is joined on directly. Without
    // it the two header lines would run into one.
    call.InHead = head + "RemoteIP: 127.0.0.1\r\n";
    fServer.URI(call);
    return call;
  }

  // Declared before fServer, so it is built first and destroyed last; the server holds a pointer
  // to it from the constructor on.
  TRecordingTables fTables;
  TRestServer fServer;
};

// A service name wins over a table read: root/QXV/5/FaCeva is decoded as table QXV with id 5, and
// then goes to the service because the last segment matches one. Flush matches no service, so
// root/QXV/12/Flush stays a read with Flush as the blob field.
TEST_F(RouterTest, DecodesPaths) {
  struct TCase {
    const char* fVerb;
    const char* fUrl;
    const char* fBy;
    // The first segment after the root, in the caller's own letter case: qxv stays qxv here, while
    // fTable has the model's spelling QXV.
    const char* fURI;
    const char* fTable;
    // -1 means no id was given. For root/User/Data/xyz the id is text and becomes 4294967295,
    // which is 2^32 - 1; the 64-bit type keeps that distinct from -1.
    int64_t fID;
    // The field name may stand before or after the id, as root/QXV/12/Flush and root/QXV/Flush/12
    // show. Without a table or a blob name it is simply the rest of the path, so root/NoSuchName/5
    // gives "5" here and no id.
    const char* fBlob;
    const char* fParameters;
  } cases[] = {
      {"GET", "root/FaCeva", "service:FaCeva", "FaCeva", "", -1, "", ""},
      {"GET", "ROOT/faceva", "service:FaCeva", "faceva", "", -1, "", ""},
      {"POST", "root/FACEVA?x=1", "service:FaCeva", "FACEVA", "", -1, "", "x=1"},
      {"GET", "root/FaCeva/anything", "service:FaCeva", "FaCeva", "", -1, "anything", ""},
      {"GET", "root/QXV/FaCeva", "service:FaCeva", "QXV", "QXV", -1, "FaCeva", ""},
      {"GET", "root/QXV/5/FaCeva", "service:FaCeva", "QXV", "QXV", 5, "FaCeva", ""},
      {"GET", "root/QXV/12", "read", "QXV", "QXV", 12, "", ""},
      {"GET", "/root/qxv/12?select=*", "read", "qxv", "QXV", 12, "", "select=*"},
      {"GET", "root/QXV/12/Flush", "read", "QXV", "QXV", 12, "Flush", ""},
      {"GET", "root/QXV/Flush/12", "read", "QXV", "QXV", 12, "Flush", ""},
      {"GET", "root/User/Data/xyz", "read", "User", "User", 4294967295, "Data", ""},
      {"GET", "root/QXV", "read", "QXV", "QXV", -1, "", ""},
      {"PUT", "root/QXVKind/3", "write", "QXVKind", "QXVKind", 3, "", ""},
      {"GET", "root", "read", "", "", -1, "", ""},
      {"GET", "root?sql=select", "read", "", "", -1, "", "sql=select"},
      {"GET", "root/NoSuchName/5", "read", "NoSuchName", "", -1, "5", ""},
      {"POST", "root/Batch", "batch", "Batch", "", -1, "", ""},
      {"PUT", "root/QXV/Batch", "batch", "QXV", "QXV", -1, "Batch", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.fVerb) + " " + c.fUrl);
    // Cleared for each case, so a call that reaches no recording handler fails the comparison
    // instead of matching the record of the case before.
    fTables.fSeen = {};
    Call(c.fVerb, c.fUrl);
    const TSeen& seen = fTables.fSeen;
    EXPECT_EQ(seen.fBy, c.fBy);
    EXPECT_EQ(seen.fURI, c.fURI);
    EXPECT_EQ(seen.fTable, c.fTable);
    EXPECT_EQ(seen.fTableID, c.fID);
    EXPECT_EQ(seen.fBlob, c.fBlob);
    EXPECT_EQ(seen.fParameters, c.fParameters);
  }
}

TEST_F(RouterTest, TableNameAsWrittenAndFormBodyParameters) {
  Call("POST", "root/qxvKIND", "{}");
  EXPECT_EQ(fTables.fSeen.fTableAsWritten, "qxvKIND");
  // A form body becomes the parameters when the URL has no query.
  Call("POST", "root/FaCeva", "a=1&b=2", "Content-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(fTables.fSeen.fParameters, "a=1&b=2");
  // With both present the query wins: the result is q=9, and a=1 from the body is not added.
  Call("POST", "root/FaCeva?q=9", "a=1", "Content-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(fTables.fSeen.fParameters, "q=9");
}

// The command follows the verb for table requests: LOCK, UNLOCK and STATE count as reads, and PUT
// is a write even without a table. A service call gets execSOAByMethod, except that POST
// root/Batch is classed as a write.
TEST_F(RouterTest, ChoosesTheCommand) {
  using C = TRestServerURIContextCommand;
  struct TCase {
    const char* fVerb;
    const char* fUrl;
    C fCommand;
  } cases[] = {
      {"GET", "root/FaCeva", C::execSOAByMethod}, {"POST", "root/Batch", C::execORMWrite},
      {"GET", "root/QXV", C::execORMGet},         {"LOCK", "root/QXV/1", C::execORMGet},
      {"UNLOCK", "root/QXV/1", C::execORMGet},    {"STATE", "root/QXV", C::execORMGet},
      {"POST", "root/QXV", C::execORMWrite},      {"DELETE", "root/QXV/1", C::execORMWrite},
      {"PUT", "root", C::execORMWrite},           {"PATCH", "root/QXV", C::execORMWrite},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.fVerb) + " " + c.fUrl);
    Call(c.fVerb, c.fUrl);
    EXPECT_EQ(fTables.fSeen.fCommand, c.fCommand);
  }
}

// NoSuchName is neither table nor service, so the verb alone decides the status. Lower-case "get"
// is treated like GET, and an unknown verb is named in the error text.
TEST_F(RouterTest, AnswersRequestsWithoutTableOrService) {
  struct TCase {
    const char* fVerb;
    int fStatus;
    const char* fBody;
  } cases[] = {
      {"GET", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}"},
      {"get", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}"},
      {"POST", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}"},
      {"LOCK", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}"},
      {"HEAD", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}"},
      {"PUT", 403, "{\r\n\"errorCode\":403,\r\n\"errorText\":\"Forbidden\"\r\n}"},
      {"DELETE", 403, "{\r\n\"errorCode\":403,\r\n\"errorText\":\"Forbidden\"\r\n}"},
      {"UNLOCK", 405, "{\r\n\"errorCode\":405,\r\n\"errorText\":\"Method Not Allowed\"\r\n}"},
      {"STATE", 200, ""},
      {"FOO", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Unknown Verb FOO\"\r\n}"},
      {"MKACTIVITYX", 400, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Unknown Verb MKACTIVITYX\"\r\n}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fVerb);
    TRestURIParams call = Call(c.fVerb, "root/NoSuchName");
    EXPECT_EQ(call.OutStatus, c.fStatus);
    EXPECT_EQ(call.OutBody, c.fBody);
    // Neither the error replies nor the empty 200 for STATE carry headers of their own.
    EXPECT_EQ(call.OutHead, "");
  }
}

// The order of the calls is the test, as each depends on the marker the previous one left. BEGIN
// is refused with 400 while a transaction is open, and both ABORT and END close it. END with
// nothing open still gives 200.
TEST_F(RouterTest, TransactionMarker) {
  EXPECT_EQ(Call("BEGIN", "root").OutStatus, 200);
  EXPECT_EQ(Call("BEGIN", "root").OutStatus, 400);
  EXPECT_EQ(Call("ABORT", "root").OutStatus, 200);
  EXPECT_EQ(Call("BEGIN", "root").OutStatus, 200);
  EXPECT_EQ(Call("END", "root").OutStatus, 200);
  EXPECT_EQ(Call("END", "root").OutStatus, 200);
}

TEST_F(RouterTest, ExceptionReplies) {
  TRestURIParams call = Call("POST", "root/Fails");
  EXPECT_EQ(call.OutStatus, 500);
  // The name passed to TNamedException appears twice, as the outer and the inner key, and the
  // quotes of the message are escaped.
  EXPECT_EQ(call.OutBody,
            "{\r\n\"errorCode\":500,\r\n\"error\":\r\n"
            "{\"EFCreateError\":{\"EFCreateError\":\"Cannot create file \\\"/x\\\". No such file or directory\"}}"
            "\r\n}");

  call = Call("POST", "root/FailsRest");
  EXPECT_EQ(call.OutStatus, 500);
  // An ERestException gets a longer reply with an Address whose value the test cannot know. The
  // text is therefore compared up to that value, and the part after it is searched for separately.
  std::string expected_start =
      "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"ESpecialError\":{\r\n\t\"ClassName\": \"ESpecialError\",\r\n"
      "\t\"Address\": \"";
  EXPECT_EQ(call.OutBody.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(call.OutBody.find("\",\r\n\t\"Message\": \"bad \\\"thing\\\"\"\r\n}}\r\n}"), std::string::npos)
      << call.OutBody;

  // The server goes on serving.
  EXPECT_EQ(Call("GET", "root/FaCeva").OutStatus, 200);
}

TEST(ErrorReplyTest, MessageWithText) {
  TNamedException error("EBatch", "x");
  EXPECT_EQ(ExceptionErrorMessage(error, "did break QXV BATCH process"),
            "{\"msg\":\"did break QXV BATCH process\",\"EBatch\":{\"EBatch\":\"x\"}}");
  // A standard exception carries no name for the reply, so "Exception" takes the place of both
  // keys.
  std::runtime_error plain("oops");
  EXPECT_EQ(ExceptionErrorMessage(plain), "{\"Exception\":{\"Exception\":\"oops\"}}");
  EXPECT_EQ(ErrorReplyBody(404, ""), "{\r\n\"errorCode\":404,\r\n\"errorText\":\"Not Found\"\r\n}");
  // With an empty text the status supplies the wording; 499 has no phrase of its own and falls
  // back to "Invalid Request".
  EXPECT_EQ(ErrorReplyBody(499, ""), "{\r\n\"errorCode\":499,\r\n\"errorText\":\"Invalid Request\"\r\n}");
  EXPECT_EQ(ErrorReplyBody(400, "tab\tquote\"one\x01"),
            "{\r\n\"errorCode\":400,\r\n\"errorText\":\"tab\\tquote\\\"one\\u0001\"\r\n}");
}

TEST_F(RouterTest, RejectsUnsafeHeadersAndFillsSilentReplies) {
  TRestURIParams call = Call("GET", "root/Unsafe");
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_EQ(call.OutHead, "");
  // The rejected header is quoted inside the JSON text with its line breaks escaped, so the body
  // shows it without containing real CR LF pairs at that place.
  EXPECT_NE(call.OutBody.find("\"errorText\":\"Unsafe HTTP header rejected [Content-Type: text/plain\\r\\n\\r\\n"),
            std::string::npos)
      << call.OutBody;

  call = Call("GET", "root/Silent");
  EXPECT_EQ(call.OutStatus, 400);
  EXPECT_EQ(call.OutBody, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}");
}

TEST_F(RouterTest, BuiltInServices) {
  EXPECT_EQ(Call("GET", "root/Batch").OutBody, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"PUT/POST only\"\r\n}");
  EXPECT_EQ(Call("GET", "root/Auth").OutStatus, 400);
  TRestURIParams call = Call("GET", "root/Timestamp");
  EXPECT_EQ(call.OutStatus, 200);
  EXPECT_EQ(call.OutContentType, "text/plain; charset=UTF-8");
  // The bound is 2026 * 2^26 = 135,962,558,464, beyond 32 bits, hence stoll. A body that does not
  // start with a number makes stoll throw, which also fails the test.
  EXPECT_GT(std::stoll(call.OutBody), 2026ll << 26);
  EXPECT_EQ(Call("POST", "root/CacheFlush/_ping_").OutBody, "{\"count\":0}");
  EXPECT_EQ(Call("GET", "root/CacheFlush").OutStatus, 200);
}

// Blanks are trimmed before the name is judged, so the message shows an empty one. Table and
// service names clash regardless of case. "batch" is already taken although no registration
// function is passed to this server.
TEST(RouterRegistryTest, RegistrationRules) {
  TRestServer server("TTestServer", "root", kTables);
  auto none = [](TRestServerURIContext&) {};
  struct TCase {
    const char* fName;
    const char* fMessage;
  } cases[] = {
      {"  ", "TTestServer.ServiceMethodRegister('')"},
      {"qxv", "Published method name TTestServer.qxv conflicts with a Table in the Model!"},
      {"batch", "Duplicated published method name TTestServer.batch"},
  };
  for (const TCase& c : cases) {
    try {
      server.ServiceMethodRegister(c.fName, none);
      // Reached only if registration did not throw; without it an accepted bad name would go
      // unnoticed.
      ADD_FAILURE() << c.fName;
    } catch (const ERestException& e) {
      EXPECT_STREQ(e.what(), c.fMessage);
    }
  }
}

TEST(RouterRegistryTest, GatewayCallsAreFoundByTheRoutingRules) {
  TRestServer server("TTestServer", "root", kTables);
  auto none = [](TRestServerURIContext&) {};
  // The last argument marks the service as a gateway call; the registrations below leave it at its
  // default.
  server.ServiceMethodRegister("SendSMS_Orange", none, false, true);
  server.ServiceMethodRegister("SendSMS_Other1", none);  // same length, no gateway
  server.ServiceMethodRegister("FaCeva", none);
  // The lookup has to agree with request routing: a leading slash, other letter case, a query, and
  // a table with or without an id before the name must all still find the service. A name one
  // letter short must not.
  const std::pair<const char*, bool> cases[] = {
      {"/root/SendSMS_Orange", true},    {"root/sendsms_orange?x=1", true},
      {"root/QXV/SendSMS_Orange", true}, {"root/QXV/12/SendSMS_Orange", true},
      {"root/SendSMS_Other1", false},    {"root/FaCeva", false},
      {"root/SendSMS_Orang", false},     {"root/", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(server.IsGatewayCall(url), expected) << url;
}

// A write waits kWriteLockTimeout for a lock another writer holds, and no
// longer: the bounds catch a wait that gives up early (a 0 ms time-out) and
// one that hangs. The upper margin is loose for a shared, noisy machine; it
// checks the configured wait, not a speed.
TEST_F(RouterTest, AWriteWaitsFiveSecondsForTheWriteLockThenAnswers408) {
  // Another thread holds the lock (a thread must not try a lock it holds).
  std::promise<void> held, done;
  // Two promises order the threads: held tells the test that the lock is taken, and done tells the
  // holder that the request has been answered.
  std::thread holder([&] {
    fServer.WriteLock().Lock();
    held.set_value();
    done.get_future().wait();
    fServer.WriteLock().Unlock();
  });
  // Without this wait the request could get the lock before the holder does, and would then
  // succeed at once.
  held.get_future().wait();
  TRestURIParams call;
  call.Method = "DELETE";
  call.Url = "root/QXV/1";
  const auto started = std::chrono::steady_clock::now();
  fServer.URI(call);
  const auto waited = std::chrono::steady_clock::now() - started;
  // Must come before join, since the holder waits for it and join would otherwise never return.
  done.set_value();
  holder.join();
  EXPECT_EQ(call.OutStatus, 408);
  EXPECT_EQ(call.OutBody, "{\r\n\"errorCode\":408,\r\n\"errorText\":\"Request Timeout\"\r\n}");
  // 100 ms below five seconds, which leaves room for timer and clock rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, kWriteLockTimeout + std::chrono::milliseconds(3000));
  EXPECT_EQ(fTables.fSeen.fBy, "");  // the write never ran
}

// A journal on a disk whose syncs succeed or fail, as the test says.
class TStandInJournal final : public TWriteJournal {
 public:
  // Tickets start at 1, which keeps 0 free to mean that no write is pending.
  uint64_t CommitLocked(TWriteKind) override { return ++fTickets; }
  void AwaitDurable(uint64_t) override {
    if (fFails) throw TNamedException("EWriteError", "fdatasync /data/journal: Input/output error");
  }
  // Answers in the calling thread before it returns. The exception pointer is valid only while
  // Durable runs, because the exception object ends with the catch block.
  void WhenDurable(uint64_t ticket, TDurableWaiter& waiter, bool) override {
    try {
      AwaitDurable(ticket);
    } catch (const std::exception& error) {
      // The return keeps the waiter from being told a second time, with success, after the block.
      return waiter.Durable(&error);
    }
    waiter.Durable(nullptr);
  }
  bool SyncWaiting() override { return false; }
  bool fFails = false;
  uint64_t fTickets = 0;
};

// Runs the same PUT twice per pass, once with URI waiting for the journal and once with the wait
// handed to a waiter, and requires equal replies and equal changes in the statistics.
TEST_F(RouterTest, AWriteThatWaitsForItsJournalLaterEndsAsOneThatWaitsInPlace) {
  TStandInJournal journal;
  fServer.SetWriteJournal(&journal);
  for (const bool fails : {false, true}) {
    journal.fFails = fails;
    // What a request leaves: its reply, and what the statistics counted.
    struct TOutcome {
      int fStatus;
      std::string fHead, fBody, fLastError;
      uint64_t fSuccess, fErrors, fTableWrites, fTableErrors;
      // The defaulted comparison covers each member, so a figure added to the struct is compared
      // without further code.
      bool operator==(const TOutcome&) const = default;
    };
    TOutcome before{};
    // The server's counters run on from request to request, so the previous totals are subtracted
    // to get what one request added. The last error is text and is taken as it stands.
    const auto outcome = [&](const TRestURIParams& call) {
      const TStatisticsSnapshot stats = fServer.Statistics().Snapshot();
      // 3 is the position of QXV in kTables, counting from 0.
      const TMonitorFigures table = fServer.TableStatistics(3).fWrite.Sum();
      TOutcome now{call.OutStatus,          call.OutHead,     call.OutBody, stats.fLastError, stats.fSuccess,
                   stats.fRequests.fErrors, table.fTaskCount, table.fErrors};
      TOutcome delta = now;
      delta.fSuccess -= before.fSuccess;
      delta.fErrors -= before.fErrors;
      delta.fTableWrites -= before.fTableWrites;
      delta.fTableErrors -= before.fTableErrors;
      // Keeps the running totals, not the difference, as the base for the next call.
      before = now;
      return delta;
    };
    // Sets the base and drops the result. In the second pass the counters already hold the writes
    // of the first.
    outcome({});
    const TOutcome in_place = outcome(Call("PUT", "root/QXV/7", "{}"));

    TRestURIParams call;
    call.Method = "PUT";
    call.Url = "root/QXV/7";
    call.InBody = "{}";
    call.InHead = "RemoteIP: 127.0.0.1\r\n";
    TPendingWrite pending;
    // Given a pending record, URI may return before the journal is durable; the reply is completed
    // by FinishPendingWrite.
    fServer.URI(call, &pending);
    // Proves that the deferred path was taken; otherwise two in-place writes would be compared and
    // the test would show nothing.
    ASSERT_NE(pending.fTicket, 0u);
    struct TWaiter final : TDurableWaiter {
      TWaiter(TRestServer& server, TRestURIParams& call, TPendingWrite& pending)
          : fServer(server), fCall(call), fPending(pending) {}
      void Durable(const std::exception* failure) override { fServer.FinishPendingWrite(fCall, fPending, failure); }
      TRestServer& fServer;
      TRestURIParams& fCall;
      TPendingWrite& fPending;
    } waiter(fServer, call, pending);
    // The journal calls the waiter before this returns, so the reply can be read on the next line.
    fServer.WhenDurable(pending, waiter, false);
    const TOutcome later = outcome(call);

    EXPECT_EQ(in_place.fStatus, fails ? 500 : 200);
    EXPECT_EQ(later, in_place) << later.fBody << " / " << in_place.fBody;
    EXPECT_EQ(later.fTableErrors, fails ? 1u : 0u);
  }
  // The journal is a local of this test, while fServer lives until the fixture is destroyed, so
  // the pointer must be taken back.
  fServer.SetWriteJournal(nullptr);
}

// The root must be followed by the end, a slash or a question mark: root?x matches, rootx does
// not.
TEST(MatchesRootTest, Cases) {
  EXPECT_TRUE(MatchesRoot("root", "root"));
  EXPECT_TRUE(MatchesRoot("/ROOT/x", "root"));
  EXPECT_TRUE(MatchesRoot("root?x", "root"));
  EXPECT_FALSE(MatchesRoot("rootx", "root"));
  EXPECT_FALSE(MatchesRoot("roo", "root"));
  EXPECT_FALSE(MatchesRoot("", "root"));
}

}  // namespace
}  // namespace rest
