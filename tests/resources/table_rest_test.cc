#include "resources/table_rest_fixture.h"

namespace resources_test {
namespace {

using diagnostics::TLogLevel;

// With no match the reply gives the field count, the names and a row count in place of an array of
// objects. RowID is the one field because the request has no select.
constexpr std::string_view kEmptyKinds = "{\"fieldCount\":1,\"values\":[\"RowID\"],\"rowCount\":0}\n";

// Rows 1 and 3 differ only in the case of Ident and share kind 1, so a comparison that ignores
// case picks both. Row 2 has row 1 as its parent.
class TableRestQxvTest : public TableRestTest {
 protected:
  TableRestQxvTest() {
    for (const char* body :
         {R"({"Ident":"abc","Kind":1})", R"({"Ident":"def","Kind":2,"Parent":1})", R"({"Ident":"ABC","Kind":1})"}) {
      EXPECT_EQ(Call("POST", "root/QXV", body).OutStatus, 201);
    }
  }
};

// The list and row reads beyond what tests/wire/table_resources_test.cc
// sends over HTTP (the plain lists, where, count and the error bodies are
// checked there, with their headers): paging, sorting, ID lists, aggregates,
// unknown columns and one row's read, in one table.
TEST_F(TableRestQxvTest, ReadsRowsAndLists) {
  // RowID comes first in the reply wherever select puts it, and an ID list keeps the order asked
  // for, here 3 before 1. Sorting abc and ABC downwards leaves 1 before 3, since they are equal
  // without case. Rows picked by a where have no line break before them, while those of a plain
  // list do.
  struct {
    const char* fUrl;
    int fStatus;
    std::string_view fBody;
  } cases[] = {
      {"root/QXVKind?where=Name='x'", 200, kEmptyKinds},
      {"root/QXVKind?select=RowID,Name&where=Name%3D%27todo%27", 200, "[{\"RowID\":2,\"Name\":\"Todo\"}]\n"},
      {"root/QXV?select=COUNT(*)&where=Kind=1", 200, "[{\"Count(*)\":2}]\n"},
      {"root/QXV?select=Ident,Kind,RowID&results=2", 200,
       "[\r\n{\"RowID\":1,\"Ident\":\"abc\",\"Kind\":1},\r\n{\"RowID\":2,\"Ident\":\"def\",\"Kind\":2}]\n"},
      {"root/QXV?results=2&startIndex=2", 200, "[\r\n{\"RowID\":3}]\n"},
      {"root/QXV?where=Ident='abc'&sort=Ident&dir=desc", 200, "[{\"RowID\":1},{\"RowID\":3}]\n"},
      {"root/QXV?where=ID%20in%20(3,1)", 200, "[{\"RowID\":3},{\"RowID\":1}]\n"},
      {"root/QXV?select=MAX(Kind)", 200, "[{\"Max()\":2}]\n"},
      {"root/QXV?select=Nope", 404, {}},
      {"root/QXV/Nope", 400, {}},
      {"root/QXV/2", 200, R"({"RowID":2,"Modified":0,"Created":0,"MetaData":null,"Ident":"def","Kind":2,"Parent":1})"},
      {"root/QXV/99", 404, {}},
  };
  for (const auto& c : cases) {
    rest::TRestURIParams call = Call("GET", c.fUrl);
    EXPECT_EQ(call.OutStatus, c.fStatus) << c.fUrl;
    // For the error cases only the status is compared, so their expected body is left empty.
    if (c.fStatus == 200) {
      EXPECT_EQ(call.OutBody, c.fBody) << c.fUrl;
      EXPECT_EQ(call.OutContentType, "application/json; charset=UTF-8") << c.fUrl;
    }
  }
}

TEST_F(TableRestTest, AddsRows) {
  rest::TRestURIParams duplicate = Call("POST", "root/QXVKind", R"({"Name":"PostIt"})");
  // The refused name uses up no ID: the next add still gets 3.
  EXPECT_EQ(duplicate.OutStatus, 400);

  rest::TRestURIParams added = Call("POST", "root/QXVKind", R"({"Name":"New"})");
  EXPECT_EQ(added.OutStatus, 201);
  EXPECT_EQ(added.OutHead, "Location: QXVKind/3");
  EXPECT_EQ(added.OutBody, "");
  EXPECT_GT(added.OutInternalState, 0u);
  // The fields the request left out are filled with 0 and null.
  EXPECT_EQ(Call("GET", "root/QXVKind/3").OutBody,
            R"({"RowID":3,"Modified":0,"Created":0,"MetaData":null,"Name":"New"})");

  // The table name as the request wrote it.
  EXPECT_EQ(Call("POST", "root/qxvKIND", R"({"Name":"Other"})").OutHead, "Location: qxvKIND/4");

  // The name is new, so the taken ID alone causes the 500; a taken name gives 400 instead.
  rest::TRestURIParams forced = Call("POST", "root/QXVKind", R"({"RowID":1,"Name":"Again"})");
  EXPECT_EQ(forced.OutStatus, 500);
  EXPECT_NE(forced.OutBody.find("\"ERestStorageException\""), std::string::npos) << forced.OutBody;
  // This text is expected on whichever store the fixture runs, so both must word the error alike.
  EXPECT_NE(forced.OutBody.find(MessageLine("TRestStorageInMemory.AddOne(TSQLQXVKind.ForceID=1) already existing")),
            std::string::npos)
      << forced.OutBody;
  EXPECT_EQ(forced.OutHead, "");
  EXPECT_EQ(Rows("QXVKind", "Name"),
            "[\r\n{\"Name\":\"PostIt\"},\r\n{\"Name\":\"Todo\"},\r\n{\"Name\":\"New\"},"
            "\r\n{\"Name\":\"Other\"}]\n");

  // An add goes to the table's URL; with an ID in the path it is refused, even though 5 is not
  // taken.
  EXPECT_EQ(Call("POST", "root/QXVKind/5", R"({"Name":"Five"})").OutStatus, 400);
  EXPECT_EQ(Call("POST", "root/QXVServer", R"({"FileName":""})").OutStatus, 201);
}

// Clients compare the internal state of two replies to learn whether the
// tables may have changed in between: every write to a table raises it (a
// refused one too: it took the table's write lock), and reads leave it.
TEST_F(TableRestQxvTest, TheInternalStateMovesWithEveryWriteAndNotWithReads) {
  const uint64_t before = Call("GET", "root/QXV/1").OutInternalState;
  EXPECT_EQ(Call("GET", "root/QXV?select=count(*)").OutInternalState, before);
  uint64_t seen = before;
  // Row 1 is not deleted by any of these, because it is read again after each step. The PUT to the
  // missing row 99 is the refused write.
  const std::pair<const char*, const char*> writes[] = {
      {"POST", "root/QXV"}, {"PUT", "root/QXV/1"}, {"DELETE", "root/QXV/2"}, {"PUT", "root/QXV/99"}};
  for (const auto& [method, url] : writes) {
    const uint64_t after =
        Call(method, url, std::string_view(method) == "DELETE" ? "" : R"({"Ident":"w"})").OutInternalState;
    // Only a rise is required, not its size, so a write may move the state by more than one.
    EXPECT_GT(after, seen) << method << " " << url;
    seen = after;
    // A read after the write must report the very state the write returned.
    EXPECT_EQ(Call("GET", "root/QXV/1").OutInternalState, seen) << "after " << method;
  }
}

TEST_F(TableRestQxvTest, ChangesRows) {
  EXPECT_EQ(Call("PUT", "root/QXV/99", R"({"Ident":"x"})").OutStatus, 400);
  EXPECT_EQ(Call("PUT", "root/QXV/2", R"({"Ident":"changed"})").OutStatus, 200);
  // An empty body is accepted and changes nothing, as the row read next shows.
  EXPECT_EQ(Call("PUT", "root/QXV/2", "").OutStatus, 200);
  EXPECT_EQ(Call("GET", "root/QXV/2").OutBody,
            R"({"RowID":2,"Modified":0,"Created":0,"MetaData":null,"Ident":"changed","Kind":2,"Parent":1})");
  EXPECT_EQ(Call("PUT", "root/QXVKind/2", R"({"Name":"postit"})").OutStatus, 400);
  EXPECT_EQ(Rows("QXVKind", "Name"), "[\r\n{\"Name\":\"PostIt\"},\r\n{\"Name\":\"Todo\"}]\n");

  // One field of the matching rows, values URL-decoded and unquoted.
  EXPECT_EQ(Call("PUT", "root/QXV?setname=Ident&set=%22q%20q%22&wherename=Kind&where=1").OutStatus, 200);
  // The value decodes to "q q" in quotes and loses them; Kind 1 matches rows 1 and 3, so row 2
  // keeps its text.
  EXPECT_EQ(Rows("QXV", "Ident"), "[\r\n{\"Ident\":\"q q\"},\r\n{\"Ident\":\"changed\"},\r\n{\"Ident\":\"q q\"}]\n");
  const char* refused[] = {
      "root/QXV?setname=Ident&set=x&wherename=Kind",              // a parameter missing
      "root/QXV?setname=Nope&set=x&wherename=Kind&where=1",       // unknown field
      "root/QXV?setname=Ident&set=x&wherename=Kind&where=7",      // no match
      "root/QXVKind?setname=Name&set=Todo&wherename=ID&where=1",  // unique conflict
  };
  for (const char* url : refused) EXPECT_EQ(Call("PUT", url).OutStatus, 400) << url;
}

TEST_F(TableRestQxvTest, DeletesAndResetsReferences) {
  EXPECT_EQ(Call("DELETE", "root/QXVKind/1").OutStatus, 200);
  // Rows 1 and 3 pointed at kind 1 and are reset to 0, while row 2 keeps kind 2.
  EXPECT_EQ(Rows("QXV", "Kind"), "[\r\n{\"Kind\":0},\r\n{\"Kind\":2},\r\n{\"Kind\":0}]\n");
  // Checked before the next delete, so that the one warning expected at the end must come from
  // that delete.
  EXPECT_TRUE(fLog.Lines(TLogLevel::sllWarning, "AfterDeleteForceCoherency").empty());
  EXPECT_EQ(Call("DELETE", "root/QXVKind/1").OutStatus, 400);

  // Row 1 is QXV 2's parent; nothing in QXVServer points at it.
  EXPECT_EQ(Call("DELETE", "root/QXV/1").OutStatus, 200);
  // Rows 2 and 3 are left, and row 2's Parent went from 1 to 0.
  EXPECT_EQ(Rows("QXV", "Parent"), "[\r\n{\"Parent\":0},\r\n{\"Parent\":0}]\n");
  EXPECT_EQ(fLog.Lines(TLogLevel::sllWarning, "AfterDeleteForceCoherency"),
            std::vector<std::string>{"AfterDeleteForceCoherency() failed to handle field TSQLQXVServer.QXV"});
}

TEST_F(TableRestQxvTest, DeletesWhere) {
  // All three Idents sort after a, yet the count below is still 3: this condition is answered with
  // 200 and deletes nothing, just like one that matches no row.
  EXPECT_EQ(Call("DELETE", "root/QXV?where=Ident>'a'").OutStatus, 200);
  EXPECT_EQ(Call("DELETE", "root/QXV?where=Ident='zzz'").OutStatus, 200);
  EXPECT_EQ(Call("GET", "root/QXV?select=count(*)").OutBody, "[{\"Count(*)\":3}]\n");
  // A missing where, or one that decodes to blanks only, is refused, so neither can empty the
  // table.
  EXPECT_EQ(Call("DELETE", "root/QXV").OutStatus, 400);
  EXPECT_EQ(Call("DELETE", "root/QXV?where=+%20").OutStatus, 400);

  // The comparison ignores case, so this removes both abc and ABC, and row 2 loses its parent.
  EXPECT_EQ(Call("DELETE", "root/QXV?where=Ident%3D%27abc%27").OutStatus, 200);
  EXPECT_EQ(Rows("QXV", "RowID,Parent"), "[\r\n{\"RowID\":2,\"Parent\":0}]\n");
}

TEST_F(TableRestTest, ReadsAndWritesBlobs) {
  ASSERT_EQ(Call("POST", "root/User", R"({"LogonName":"ana"})").OutStatus, 201);
  // The length is given because the bytes hold zeros: 8 of signature, 4 of chunk length and 4 of
  // chunk name make 16. Without it the string would end after the first 8.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(Call("PUT", "root/User/1/Data", png).OutStatus, 200);

  // The field may stand before or after the ID, and names match without case.
  for (const char* url : {"root/User/1/Data", "root/user/1/data", "root/User/Data/1"}) {
    rest::TRestURIParams call = Call("GET", url);
    EXPECT_EQ(call.OutStatus, 200) << url;
    EXPECT_EQ(call.OutBody, png) << url;
    EXPECT_EQ(call.OutContentType, "image/png") << url;
  }
  // The row read leaves the blob field out, so Data has to be fetched by its own URL.
  EXPECT_EQ(Call("GET", "root/User/1").OutBody,
            R"({"RowID":1,"LogonName":"ana","DisplayName":"","PasswordHashHexa":"","GroupRights":0,"MetaData":null})");
  // LogonName is a field of the table but not a blob, hence 400. A missing row gives 404 on GET
  // but 400 on PUT.
  EXPECT_EQ(Call("GET", "root/User/1/LogonName").OutStatus, 400);
  EXPECT_EQ(Call("GET", "root/User/9/Data").OutStatus, 404);
  EXPECT_EQ(Call("PUT", "root/User/9/Data", "x").OutStatus, 400);
  EXPECT_EQ(Call("PUT", "root/User/1/Nope", "x").OutStatus, 400);

  // An empty body empties the blob; reading it is still 200, and with no bytes to recognise the
  // type falls back to octet-stream.
  EXPECT_EQ(Call("PUT", "root/User/1/Data", "").OutStatus, 200);
  rest::TRestURIParams empty = Call("GET", "root/User/1/Data");
  EXPECT_EQ(empty.OutStatus, 200);
  EXPECT_EQ(empty.OutBody, "");
  EXPECT_EQ(empty.OutContentType, "application/octet-stream");
}

TEST_F(TableRestTest, LocksRowsAndMarksTransactions) {
  // The steps run in order on one server and build on each other. The second LOCK fails because
  // the first still holds, and BEGIN on root fails because the one on QXV is open until END. ABORT
  // with nothing open still answers 200.
  struct {
    const char* fMethod;
    const char* fUrl;
    int fStatus;
  } steps[] = {
      {"LOCK", "root/QXVKind/1", 200},
      {"LOCK", "root/QXVKind/1", 400},
      {"LOCK", "root/QXVKind/9", 404},
      {"LOCK", "root/QXVKind", 400},
      {"UNLOCK", "root/QXVKind/1", 200},
      {"UNLOCK", "root/QXVKind/1", 400},
      {"UNLOCK", "root/QXVKind/9", 400},
      {"LOCK", "root/QXVKind/1", 200},
      {"BEGIN", "root/QXV", 200},
      {"BEGIN", "root", 400},
      {"END", "root/QXV", 200},
      {"ABORT", "root", 200},
      {"BEGIN", "root", 200},
      {"ABORT", "root/QXV", 200},
      {"STATE", "root/QXV", 200},
      {"STATE", "root", 200},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Call(step.fMethod, step.fUrl).OutStatus, step.fStatus) << step.fMethod << " " << step.fUrl;
  }
  // Row 2 is used because the steps above leave row 1 locked. A LOCK that succeeds also returns
  // the row.
  rest::TRestURIParams locked = Call("LOCK", "root/QXVKind/2");
  EXPECT_TRUE(locked.OutBody.starts_with("{\"RowID\":2,\"Modified\":")) << locked.OutBody;
  EXPECT_EQ(Call("STATE", "root/QXV").OutBody, "");
}

TEST_F(TableRestTest, AnswersOtherVerbsAndUnknownTables) {
  // For an unknown table the status depends on the verb: PUT and DELETE give 403, GET and POST
  // give 400.
  struct {
    const char* fMethod;
    const char* fUrl;
    int fStatus;
    const char* fText;
  } cases[] = {
      {"POST", "root", 400, "Bad Request"},        {"POST", "root/NoSuch", 400, "Bad Request"},
      {"PUT", "root/NoSuch", 403, "Forbidden"},    {"DELETE", "root/NoSuch", 403, "Forbidden"},
      {"GET", "root/NoSuch", 400, "Bad Request"},  {"HEAD", "root/QXV", 400, "Bad Request"},
      {"PATCH", "root/QXV/1", 400, "Bad Request"}, {"UNLOCK", "root", 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    rest::TRestURIParams call = Call(c.fMethod, c.fUrl);
    EXPECT_EQ(call.OutStatus, c.fStatus) << c.fMethod << " " << c.fUrl;
    // The whole body is compared, so the code inside it must agree with the reply's status.
    EXPECT_EQ(call.OutBody,
              "{\r\n\"errorCode\":" + std::to_string(c.fStatus) + ",\r\n\"errorText\":\"" + c.fText + "\"\r\n}");
  }
}

TEST_F(TableRestTest, RunsRootStatements) {
  EXPECT_EQ(Call("GET", "root?sql=SELECT%20RowID%20FROM%20QXVKind").OutBody, "[\r\n{\"RowID\":1},\r\n{\"RowID\":2}]\n");
  // The statement may come in the body of the GET, and its keywords and table name match without
  // case.
  EXPECT_EQ(Call("GET", "root/", "select count(*) from qxvkind").OutBody, "[{\"Count(*)\":2}]\n");
  // The body wins over the parameter.
  EXPECT_EQ(Call("GET", "root?sql=SELECT+RowID+FROM+QXVKind", "SELECT COUNT(*) FROM QXV").OutBody,
            "[{\"Count(*)\":0}]\n");
  // No statement, an empty one, one that is not a SELECT, an unknown table and a > condition on
  // Name are each refused.
  const char* refused[] = {
      "root",
      "root?sql=",
      "root?sql=DELETE%20FROM%20QXVKind",
      "root?sql=SELECT%20RowID%20FROM%20Nope",
      "root?sql=SELECT%20RowID%20FROM%20QXVKind%20WHERE%20Name>'a'",
  };
  for (const char* url : refused) EXPECT_EQ(Call("GET", url).OutStatus, 400) << url;
  // Both kinds are still there, so the refused DELETE statement removed nothing.
  EXPECT_EQ(Rows("QXVKind", "count(*)"), "[{\"Count(*)\":2}]\n");
}

}  // namespace
}  // namespace resources_test
