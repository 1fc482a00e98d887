// Table resources and batches over real HTTP: exact bodies and the headers
// a client relies on (Content-Type, Location).
#include "json/writer.h"
#include "table_wire_fixture.h"

namespace wire {
namespace {

constexpr std::string_view kJson = "application/json; charset=UTF-8";

// Builds the exact error page, line ends included. The text is inserted without JSON escaping, so
// it must contain no quotes or backslashes.
std::string ErrorBody(int status, std::string_view text) {
  return "{\r\n\"errorCode\":" + std::to_string(status) + ",\r\n\"errorText\":\"" + std::string(text) + "\"\r\n}";
}

// Adds three QXV rows with the IDs 1 to 3, of which 1 and 3 refer to kind 1 and 2 refers to kind
// 2. The tests name these IDs directly, and each test starts again from this state because the
// fixture is built anew.
class TableResourcesWireTest : public TableWireTest {
 protected:
  void SetUp() override {
    TableWireTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only. Without this
    // check the posts would go through an fServer that was never filled.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* body :
         {R"({"Ident":"abc","Kind":1})", R"({"Ident":"def","Kind":2,"Parent":1})", R"({"Ident":"ghi","Kind":1})"}) {
      EXPECT_EQ(Send("POST", "/root/QXV", body).fStatus, 201);
    }
  }
};

TEST_F(TableResourcesWireTest, ListsTables) {
  struct {
    const char* fPath;
    int fStatus;
    std::string fBody;
  } cases[] = {
      {"/root/QXVKind", 200, "[\r\n{\"RowID\":1},\r\n{\"RowID\":2}]\n"},
      {"/root/qxvkind", 200, "[\r\n{\"RowID\":1},\r\n{\"RowID\":2}]\n"},
      {"/root/QXVKind?select=RowID,Name&where=Name='todo'", 200, "[{\"RowID\":2,\"Name\":\"Todo\"}]\n"},
      {"/root/QXVKind?select=*&where=Name='x'", 200,
       "{\"fieldCount\":5,\"values\":[\"RowID\",\"Modified\",\"Created\",\"MetaData\",\"Name\"],\"rowCount\":0}\n"},
      {"/root/QXV?where=Kind%3E1", 404, ErrorBody(404, "Not Found")},
      {"/root/QXV?where=Kind=1%20and%20Ident='abc'", 404, ErrorBody(404, "Not Found")},
      {"/root/QXV?select=count(*)", 200, "[{\"Count(*)\":3}]\n"},
      {"/root/QXV?select=Ident,Kind,RowID&where=Kind=2", 200, "[{\"RowID\":2,\"Ident\":\"def\",\"Kind\":2}]\n"},
      {"/root/QXV/99", 404, ErrorBody(404, "Not Found")},
      {"/root/NoSuchName", 400, ErrorBody(400, "Bad Request")},
      {"/root?sql=SELECT%20COUNT(*)%20FROM%20QXVKind", 200, "[{\"Count(*)\":2}]\n"},
  };
  for (const auto& c : cases) {
    TReply reply = Send("GET", c.fPath);
    EXPECT_EQ(reply.fStatus, c.fStatus) << c.fPath;
    EXPECT_EQ(reply.fBody, c.fBody) << c.fPath;
    // Error replies must carry the JSON type as well.
    EXPECT_EQ(reply.Header("Content-Type"), kJson) << c.fPath;
  }
  // Only the start and the end of the row are compared, which leaves out the Modified and Created
  // values of a row the server made itself.
  TReply todo = Send("GET", "/root/QXVKind?select=*&where=Name='todo'");
  EXPECT_TRUE(todo.fBody.starts_with("[{\"RowID\":2,\"Modified\":")) << todo.fBody;
  EXPECT_TRUE(todo.fBody.ends_with("\"MetaData\":null,\"Name\":\"Todo\"}]\n")) << todo.fBody;
}

TEST_F(TableResourcesWireTest, WritesRows) {
  // The name is already taken by kind 1. The next post still gets ID 3, so a refused row uses up
  // no ID.
  EXPECT_EQ(Send("POST", "/root/QXVKind", R"({"Name":"PostIt"})").fStatus, 400);

  TReply added = Send("POST", "/root/QXVKind", R"({"Name":"Later"})");
  EXPECT_EQ(added.fStatus, 201);
  EXPECT_EQ(added.Header("Location"), "QXVKind/3");
  EXPECT_EQ(added.fBody, "");
  EXPECT_NE(added.Header("Server-InternalState"), "");
  EXPECT_EQ(Send("GET", "/root/QXVKind/3").fBody,
            R"({"RowID":3,"Modified":0,"Created":0,"MetaData":null,"Name":"Later"})");

  // A taken ID is answered 500 with the store's message, whereas a taken name above gave 400.
  TReply forced = Send("POST", "/root/QXVKind", R"({"RowID":1,"Name":"Again"})");
  EXPECT_EQ(forced.fStatus, 500);
  EXPECT_NE(forced.fBody.find("TRestStorageInMemory.AddOne(TSQLQXVKind.ForceID=1) already existing"), std::string::npos)
      << forced.fBody;

  EXPECT_EQ(Send("PUT", "/root/QXV/99", R"({"Ident":"x"})").fStatus, 400);
  EXPECT_EQ(Send("PUT", "/root/QXV/3", R"({"Ident":"GHI"})").fStatus, 200);

  // Deleting a kind resets the references to it; a where the store cannot
  // answer deletes nothing and still succeeds.
  EXPECT_EQ(Send("DELETE", "/root/QXVKind/1").fStatus, 200);
  // Rows 1 and 3 pointed to the deleted kind and now hold 0; row 2 keeps its kind 2.
  EXPECT_EQ(Send("GET", "/root/QXV?select=RowID,Ident,Kind").fBody,
            "[\r\n{\"RowID\":1,\"Ident\":\"abc\",\"Kind\":0},\r\n{\"RowID\":2,\"Ident\":\"def\",\"Kind\":2},"
            "\r\n{\"RowID\":3,\"Ident\":\"GHI\",\"Kind\":0}]\n");
  EXPECT_EQ(Send("DELETE", "/root/QXV?where=Ident%3E'a'").fStatus, 200);
  EXPECT_EQ(Send("GET", "/root/QXV?select=count(*)").fBody, "[{\"Count(*)\":3}]\n");
  // Matches the row renamed to "GHI", since the comparison ignores case, so the count drops from 3
  // to 2.
  EXPECT_EQ(Send("DELETE", "/root/QXV?where=Ident='ghi'").fStatus, 200);
  EXPECT_EQ(Send("GET", "/root/QXV?select=count(*)").fBody, "[{\"Count(*)\":2}]\n");
}

TEST_F(TableResourcesWireTest, ServesBlobsWithTheirType) {
  ASSERT_EQ(Send("POST", "/root/User", R"({"LogonName":"ana"})").fStatus, 201);
  // The length is given because the text contains a zero byte: without it the string would end
  // after the first 9 of its 19 bytes.
  const std::string pdf("%PDF-1.4\n\x00\x01\xff binary", 19);
  EXPECT_EQ(Send("PUT", "/root/User/1/Data", pdf).fStatus, 200);
  TReply blob = Send("GET", "/root/User/1/Data");
  EXPECT_EQ(blob.fStatus, 200);
  EXPECT_EQ(blob.fBody, pdf);
  // The upload carried no Content-Type, so the server has to find this type without help from the
  // client.
  EXPECT_EQ(blob.Header("Content-Type"), "application/pdf");
  // LogonName is a text field, and only blob fields can be read through such a path.
  EXPECT_EQ(Send("GET", "/root/User/1/LogonName").fStatus, 400);
}

TEST_F(TableResourcesWireTest, RunsBatches) {
  TReply ok = Send("POST", "/root/Batch", R"(["PUT@QXV",{"ID":1,"Ident":"one"},"DELETE@QXV",3])");
  EXPECT_EQ(ok.fStatus, 200);
  EXPECT_EQ(ok.fBody, "[\"OK\"]");

  // Each operation gives one result. The first post takes ID 3, free again since the batch above
  // deleted that row, deleting the absent row 99 gives 304, and the last post keeps its forced ID
  // 9.
  TReply mixed = Send("PUT", "/root/QXV/Batch", R"({"QXV":["POST",{"Ident":"n"},"DELETE",99,"POST",{"RowID":9}]})");
  EXPECT_EQ(mixed.fStatus, 200);
  EXPECT_EQ(mixed.fBody, "[3,304,9]");

  // Unlike the batch before, this one starts with an options entry and stops at the failed delete.
  // That is Results[1], because the post before it is Results[0].
  TReply broken = Send("POST", "/root/Batch", R"(["options",32,"POST@QXV",{"Ident":"kept"},"DELETE@QXV",99,
                                                   "POST@QXV",{"Ident":"never"}])");
  EXPECT_EQ(broken.fStatus, 500);
  std::string message;
  json::AppendQuoted(message, "TORMServer.EngineBatchSend: Results[1]=304 on DELETE TSQLQXV");
  EXPECT_TRUE(
      broken.fBody.starts_with("{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":\"did break  BATCH process\","))
      << broken.fBody;
  EXPECT_NE(broken.fBody.find("\"Message\": " + message), std::string::npos) << broken.fBody;
  // The row posted before the failure stays, and the one after it is never added: the batch stops
  // but is not rolled back.
  EXPECT_EQ(Send("GET", "/root/QXV?select=Ident&where=Ident='kept'").fBody, "[{\"Ident\":\"kept\"}]\n");
  EXPECT_EQ(Send("GET", "/root/QXV?select=count(*)&where=Ident='never'").fBody, "[{\"Count(*)\":0}]\n");

  // The text ends right after the DELETE command, with neither its ID nor the closing bracket.
  TReply cut = Send("POST", "/root/Batch", R"(["POST@QXV",{"Ident":"cut"},"DELETE@QXV")");
  EXPECT_EQ(cut.fStatus, 500);
  EXPECT_NE(cut.fBody.find("TORMServer.EngineBatchSend: TSQLQXV Truncated"), std::string::npos) << cut.fBody;

  TReply get = Send("GET", "/root/Batch");
  EXPECT_EQ(get.fStatus, 400);
  EXPECT_EQ(get.fBody, ErrorBody(400, "PUT/POST only"));
}

}  // namespace
}  // namespace wire
