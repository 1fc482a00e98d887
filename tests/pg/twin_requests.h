// What the twin tests share: a router over the PostgreSQL engine, one over
// the memory engine, the seeded stream of table requests (every verb and
// table, bodies inside and outside the rules) that both are given, and the
// comparison of their replies.
#ifndef VELMARIN_TESTS_PG_TWIN_REQUESTS_H_
#define VELMARIN_TESTS_PG_TWIN_REQUESTS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/data_model.h"
#include "pg/pg_server.h"
#include "resources/table_rest.h"
#include "rest/call_record.h"
#include "rest/rest_server.h"
#include "server/memory_rest_server.h"
#include "services/builtin_services.h"

namespace pg_test {

// A router over the PostgreSQL engine.
class TPgRestServer : public rest::TRestServer {
 public:
  // The base is built before the members, so the root and table names are read while the model is
  // still here; only then is it moved into the engine.
  TPgRestServer(std::unique_ptr<model::TSQLModel> model, pg::TPgSettings settings)
      : rest::TRestServer("TORMServer", model->Root(), model->TableNames(), services::RegisterBuiltinServices),
        fEngine(*this, std::move(model), std::move(settings)) {
    SetTableResources(&fTables);
  }
  pg::TPgServer fEngine;
  // Declared after fEngine because it is built on it: members are made in this order and destroyed
  // in reverse, so the engine outlives the table resources that refer to it.
  resources::TTableRest fTables{fEngine};
};

// The memory counterpart: the same TTableRest class answers the table requests, so a differing
// reply points at the engine or its router rather than at separate request handling.
class TMemoryTwin {
 public:
  TMemoryTwin() : fServer("TORMServer", model::DataModel("root"), "") { fServer.SetTableResources(&fTables); }
  server::TMemoryRestServer fServer;
  resources::TTableRest fTables{fServer};
};

// The requests: every verb and table, bodies inside and outside the rules.
class TRequestStream {
 public:
  // One seed gives one sequence of requests within a build, so a failing request number can be
  // reached again by running the same test.
  explicit TRequestStream(uint32_t seed) : fRandom(seed) {}

  // The table and ID are drawn before the verb, even for requests that use neither. Each draw
  // advances the one generator, so adding, dropping or moving a draw changes the requests that
  // follow it.
  rest::TRestURIParams Next() {
    rest::TRestURIParams call;
    call.InHead = "RemoteIP: 127.0.0.1";
    const std::string table = Pick(kTables);
    const std::string id = Pick(kIDs);
    // The number of case labels sets the weight: three of twenty are single adds, three are reads
    // by ID, and 18 and 19 fall to the default, which makes one request in ten a batch.
    switch (Below(20)) {
      case 0:
      case 1:
      case 2:
        call.Method = "POST";
        call.Url = "root/" + table;
        call.InBody = Object(table);
        break;
      case 3:
      case 4:
        call.Method = "PUT";
        call.Url = "root/" + table + "/" + id;
        // One body in eight comes from the odd ones, most of which are not a plain object of
        // fields.
        call.InBody = Below(8) == 0 ? Pick(kOddBodies) : Object(table);
        break;
      case 5:
        call.Method = "PUT";
        call.Url = "root/" + table + "?setname=" + Pick(kFields) + "&set=" + Pick(kValues) +
                   "&wherename=" + Pick(kFields) + "&where=" + Pick(kValues);
        break;
      case 6:
        call.Method = "PUT";
        call.Url = "root/User/" + id + "/Data";
        // The string goes in raw, without JSON quoting, so NUL bytes and malformed UTF-8 reach the
        // field as they are.
        call.InBody = Pick(kStrings);
        break;
      case 7:
        call.Method = "DELETE";
        call.Url = "root/" + table + "/" + id;
        break;
      case 8:
        call.Method = "DELETE";
        // %3D is the encoded equals sign of the condition; a bare one would stand inside the value
        // of the where parameter. Name and abc give ?where=Name%3Dabc.
        call.Url = "root/" + table + "?where=" + Pick(kFields) + "%3D" + Pick(kValues);
        break;
      case 9:
      case 10:
      case 11:
        call.Method = "GET";
        call.Url = "root/" + table + "/" + id;
        break;
      case 12:
        call.Method = "GET";
        call.Url = "root/User/" + id + "/Data";
        break;
      case 13:
      case 14:
        call.Method = "GET";
        call.Url = "root";
        // The SQL travels in the body, so its spaces and quotes need no URL encoding. The clauses
        // bring their own leading space, and an empty one simply drops out.
        call.InBody = "SELECT " + Pick(kSelects) + " FROM " + table + Pick(kWheres) + Pick(kTails);
        break;
      case 15:
        call.Method = "GET";
        // Both numbers run from 0 to 2, which covers a page of no rows and a start beyond the end
        // of a small table.
        call.Url = "root/" + table + "?select=" + Pick(kSelects) + "&where=" + Pick(kFields) + "%3D" + Pick(kValues) +
                   "&startIndex=" + std::to_string(Below(3)) + "&results=" + std::to_string(Below(3));
        break;
      case 16:
        // LOCK stands twice so that two in three of these requests lock, which makes it likelier
        // to meet a row already locked.
        call.Method = Pick({"LOCK", "UNLOCK", "LOCK"});
        call.Url = "root/" + table + "/" + id;
        break;
      case 17:
        call.Method = Pick({"STATE", "BEGIN", "END", "ABORT", "HEAD"});
        call.Url = Below(2) == 0 ? "root" : "root/" + table;
        break;
      default:
        call.Method = Pick({"POST", "PUT"});
        call.Url = Below(2) == 0 ? "root/Batch" : "root/" + table + "/Batch";
        // The URL just drawn decides the form of the body: under a table the verbs stand alone, at
        // the root each verb names its table.
        call.InBody = Batch(table, call.Url != "root/Batch");
        break;
    }
    return call;
  }

 private:
  inline static const std::vector<std::string> kTables = {"QXV", "QXVKind", "QXVServer", "User", "AuthGroup", "qxv"};
  // Small IDs are likely to hit rows added earlier in the stream; the rest are zero, a negative,
  // the largest signed 64-bit number and something that is no number.
  inline static const std::vector<std::string> kIDs = {
      "1", "2", "3", "4", "5", "6", "7", "9", "12", "0", "-1", "9223372036854775807", "x"};
  inline static const std::vector<std::string> kFields = {
      "ID",       "RowID",    "Name",      "Ident",       "Kind",        "Parent",
      "QXV",      "FileName", "LogonName", "DisplayName", "GroupRights", "SessionTimeout",
      "MetaData", "Modified", "Created",   "Data",        "Nope"};
  // These go into URLs, so quotes and spaces are already percent-encoded: %22a%22%22b%22 arrives
  // as a quoted text with a doubled quote inside. Several numbers lie just outside the signed or
  // unsigned 32-bit range.
  inline static const std::vector<std::string> kValues = {"1",
                                                          "2",
                                                          "3",
                                                          "0",
                                                          "-1",
                                                          "abc",
                                                          "ABC",
                                                          "PostIt",
                                                          "postit",
                                                          "Todo",
                                                          "%22Todo%22",
                                                          "Note",
                                                          "4294967296",
                                                          "2147483648",
                                                          "-2147483649",
                                                          "9223372036854775807",
                                                          "NULL",
                                                          "x%20y",
                                                          "%22a%22%22b%22",
                                                          "1.5",
                                                          "true"};
  inline static const std::vector<std::string> kStrings = {"",
                                                           "a",
                                                           "abc",
                                                           "ABC",
                                                           "Abc",
                                                           "PostIt",
                                                           "POSTIT",
                                                           "Todo",
                                                           "Note",
                                                           std::string("a\0b", 3),
                                                           "\xC3\xA9",
                                                           "\xC3",
                                                           "\xED\xA0\x80",
                                                           "\xFF\xFE",
                                                           "\\u0000",
                                                           "x\"y",
                                                           std::string(3000, 'n'),
                                                           "Guest",
                                                           "guest",
                                                           "\t pad \t"};
  // JSON fragments, inserted unquoted. They sit on both sides of the 32-bit limits and at the
  // 64-bit ones, and the last is too large even for an unsigned 64-bit integer.
  inline static const std::vector<std::string> kNumbers = {"0",
                                                           "1",
                                                           "2",
                                                           "3",
                                                           "-1",
                                                           "2147483647",
                                                           "2147483648",
                                                           "-2147483648",
                                                           "-2147483649",
                                                           "4294967295",
                                                           "4294967296",
                                                           "9223372036854775807",
                                                           "-9223372036854775808",
                                                           "1.5",
                                                           "\"7\"",
                                                           "true",
                                                           "null",
                                                           "1e3",
                                                           "99999999999999999999"};
  inline static const std::vector<std::string> kOddBodies = {
      "", " ", "[]", "{}", "[1]", "nope", "\"s\"", "{\"ID\":3}", "{\"fieldCount\":1,\"values\":[\"Name\",\"Col\"]}"};
  inline static const std::vector<std::string> kSelects = {
      "*", "RowID", "ID", "Name", "Ident,Kind", "COUNT(*)", "MAX(ID)", "MAX(Kind)", "Data", "MetaData, ID", "Nope"};
  // Each non-empty clause starts with a space because it is appended straight to the table name.
  // The IN list is unsorted and repeats an ID, so the order and number of rows returned are
  // compared too.
  inline static const std::vector<std::string> kWheres = {"",
                                                          " WHERE ID = 2",
                                                          " WHERE ID IN (3, 1, 1, 8)",
                                                          " WHERE Name = 'todo'",
                                                          " WHERE Ident = 'abc'",
                                                          " WHERE Kind = 1",
                                                          " WHERE Kind = 4294967296",
                                                          " WHERE MetaData = 'note'",
                                                          " WHERE Data IS NULL",
                                                          " WHERE Data IS NOT NULL",
                                                          " WHERE LogonName = 'guest'",
                                                          " WHERE ID < 3",
                                                          " WHERE Kind = 1 AND ID = 1",
                                                          " WHERE Name LIKE 'T%'",
                                                          " WHERE ID = NULL",
                                                          " WHERE Parent <> 0",
                                                          " WHERE FileName = ''"};
  inline static const std::vector<std::string> kTails = {"",          " LIMIT 1",          " LIMIT 2 OFFSET 1",
                                                         " OFFSET 1", " ORDER BY ID DESC", ";"};

  // The distribution includes both ends, hence bound - 1. The bound must be at least 1: for 0 the
  // subtraction wraps to the largest uint32_t and any number could come out.
  uint32_t Below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(fRandom); }
  // Returns a copy, since callers also pass braced lists that are gone when the statement ends.
  // The list must not be empty.
  std::string Pick(const std::vector<std::string>& from) { return from[Below(static_cast<uint32_t>(from.size()))]; }

  // Escapes just the quote, the backslash and NUL. Tabs and malformed UTF-8 pass through unescaped
  // on purpose of the test strings, so some bodies are not strictly valid JSON.
  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      if (c == '\0') {
        out += "\\u0000";
        continue;
      }
      out.push_back(c);
    }
    return out + "\"";
  }

  // Gives JSON text ready to stand after a colon, chosen by the field's name alone: mostly of the
  // fitting kind, at times not.
  std::string Value(const std::string& field) {
    if (field == "Data")
      return Below(2) == 0 ? "\"\xEF\xBF\xB0"
                             "Ynl0ZXM=\""
                           : Quoted(Pick(kStrings));
    if (field == "MetaData") {
      // Free-form JSON with a repeated key and a number written 1.50: the byte comparison of
      // replies shows whether both engines give such text back alike. The quoted string is drawn
      // even when another entry is picked.
      return Pick({"null", "{\"b\":1,\"a\":[1.50,\"x\"],\"b\":2}", "\"Note\"", "12", "true", Quoted(Pick(kStrings))});
    }
    if (field == "ID" || field == "RowID" || field == "Kind" || field == "Parent" || field == "QXV" ||
        field == "GroupRights" || field == "SessionTimeout" || field == "Modified" || field == "Created") {
      // A short list makes the same IDs come up again, so adds can meet an ID already taken.
      if (field == "ID" || field == "RowID") return Pick({"1", "5", "12", "40", "0", "-3", "\"9\""});
      return Pick(kNumbers);
    }
    return Below(5) == 0 ? Pick(kNumbers) : Quoted(Pick(kStrings));
  }

  // The fields are drawn without regard to the table, so an object can name fields that table
  // lacks, or the same field twice.
  std::string Object(const std::string& table) {
    (void)table;
    std::string out = "{";
    // Zero to three members; zero gives the empty object.
    const uint32_t members = Below(4);
    for (uint32_t i = 0; i < members; ++i) {
      if (i > 0) out += ",";
      std::string field = Pick(kFields);
      // Five in six ID picks become Name. With 2 of the 17 fields being IDs, a member sets an ID
      // about once in 51, and most adds leave the choice of ID to the engine.
      if (Below(6) != 0 && (field == "ID" || field == "RowID")) field = "Name";
      out += Quoted(field) + ":" + Value(field);
    }
    return out + "}";
  }

  // Builds one flat array in which each verb is followed by its argument. Under QXV it looks like
  // {"QXV":["DELETE",3]}, at the root like ["DELETE@QXV",3].
  std::string Batch(const std::string& table, bool under_table) {
    std::string items = "[";
    if (Below(3) == 0) items += "\"options\"," + std::string(Below(2) == 0 ? "32" : "0") + ",";
    const uint32_t count = 1 + Below(4);
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) items += ",";
      // Drawn anew for each item, so one root batch can touch several tables.
      const std::string suffix = under_table ? "" : "@" + Pick(kTables);
      switch (Below(5)) {
        case 0:
          items += "\"POST" + suffix + "\"," + Object(table);
          break;
        case 1:
          // The ID is written without quotes, so the entry x makes the whole batch malformed JSON.
          items += "\"PUT" + suffix + "\",{\"ID\":" + Pick(kIDs) + ",\"Name\":" + Quoted(Pick(kStrings)) + "}";
          break;
        case 2:
          items += "\"DELETE" + suffix + "\"," + Pick(kIDs);
          break;
        case 3:
          items += "\"SIMPLE" + suffix + "\",[" + Quoted(Pick(kStrings)) + "]";
          break;
        default:
          // Few IDs to choose from, so the same one may be asked for again, within a batch or
          // across requests.
          items += "\"POST" + suffix + "\",{\"ID\":" + Pick({"3", "7", "40"}) + "}";
          break;
      }
    }
    items += "]";
    if (!under_table) return items;
    return "{\"" + table + "\":" + items + "}";
  }

  std::mt19937 fRandom;
};

// The default rows carry the second their engine added them in, and two
// starts may straddle one: each router given here (the memory one, and the
// PostgreSQL instance that added them) gives them the same stamps first.
inline void GiveDefaultRowsOneStamp(const std::vector<rest::TRestServer*>& routers) {
  for (const char* row : {"root/QXVKind/1", "root/QXVKind/2"}) {
    for (rest::TRestServer* router : routers) {
      // A fresh record for each router, because the call writes its reply into it.
      rest::TRestURIParams stamp;
      stamp.Method = "PUT";
      stamp.Url = row;
      stamp.InBody = R"({"Modified":135000000000,"Created":135000000000})";
      stamp.InHead = "RemoteIP: 127.0.0.1";
      router->URI(stamp);
      ASSERT_EQ(stamp.OutStatus, 200) << stamp.OutBody;
    }
  }
}

// Sends `count` requests of the stream to the memory router and, request i,
// to instances[i % instances.size()]; fails at the first reply that differs:
// status, head or body byte for byte, or the internal state's step since the
// previous reply (whichever instance gave that). Counts the replies by status.
inline void CompareTwins(TMemoryTwin& memory, const std::vector<rest::TRestServer*>& instances, int count,
                         std::map<int, int>& statuses) {
  TRequestStream stream(20260101);
  // The two counters may start at different values, so only their steps are compared. The list of
  // instances must not be empty, as its first entry supplies the starting value.
  uint32_t memory_state = memory.fServer.InternalState();
  uint32_t postgres_state = instances.front()->InternalState();
  for (int i = 0; i < count; ++i) {
    rest::TRestURIParams request = stream.Next();
    // Each side works on its own copy, since the reply is written into the record; the untouched
    // request is kept for the failure text.
    rest::TRestURIParams on_memory = request;
    rest::TRestURIParams on_postgres = request;
    memory.fServer.URI(on_memory);
    // With two instances, request 4 goes to the first and request 5 to the second, so a change
    // made through one is soon read through the other.
    const size_t instance = static_cast<size_t>(i) % instances.size();
    instances[instance]->URI(on_postgres);
    const std::string what = "request " + std::to_string(i) +
                             (instances.size() > 1 ? " (instance " + std::to_string(instance) + ")" : "") + ": " +
                             request.Method + " " + request.Url + " " + request.InBody;
    // Stops at the first difference, because the stored rows may have parted by then and later
    // mismatches would say little. The status comes first as the broadest sign.
    ASSERT_EQ(on_postgres.OutStatus, on_memory.OutStatus) << what;
    ASSERT_EQ(on_postgres.OutContentType, on_memory.OutContentType) << what;
    ASSERT_EQ(on_postgres.OutHead, on_memory.OutHead) << what;
    ASSERT_EQ(on_postgres.OutBody, on_memory.OutBody) << what;
    // Unsigned subtraction keeps the step right when a counter wraps: from 4294967295 to 0 is a
    // step of 1.
    ASSERT_EQ(on_postgres.OutInternalState - postgres_state, on_memory.OutInternalState - memory_state) << what;
    memory_state = on_memory.OutInternalState;
    // One value serves all instances, which holds only while they share one counter: a step is
    // measured from the last reply, even if another instance gave it.
    postgres_state = on_postgres.OutInternalState;
    // Reached only when the replies agree. The counts are added to what the caller's map already
    // holds, and show whether the stream met both successes and refusals.
    ++statuses[on_memory.OutStatus];
  }
}

}  // namespace pg_test

#endif  // VELMARIN_TESTS_PG_TWIN_REQUESTS_H_
