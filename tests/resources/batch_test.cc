#include "resources/table_rest_fixture.h"

namespace resources_test {
namespace {

using diagnostics::TLogLevel;

// Row 2 has row 1 as its parent and kind 2 as its kind, so deleting either one shows whether
// references are reset.
class BatchTest : public TableRestTest {
 protected:
  BatchTest() {
    for (const char* body : {R"({"Ident":"abc","Kind":1})", R"({"Ident":"def","Kind":2,"Parent":1})"}) {
      // EXPECT and not ASSERT, because a fatal assertion returns from the function and GoogleTest
      // does not allow that in a constructor.
      EXPECT_EQ(Call("POST", "root/QXV", body).OutStatus, 201);
    }
  }
};

TEST_F(BatchTest, AnswersOkWhenEveryItemGives200) {
  const std::string body = R"(["automaticTransactionPerRow",100,"options",0,
                               "PUT@QXVKind",{"ID":1,"Name":"First"},
                               "put@qxv",{"rowid":2,"Ident":"DEF"},
                               "DELETE@QXVKind",2])";
  // The lower-case put@qxv and rowid work like the upper-case forms, and the three results of 200
  // fold into one OK.
  rest::TRestURIParams call = Call("POST", "root/Batch", body);
  EXPECT_EQ(call.OutStatus, 200);
  EXPECT_EQ(call.OutBody, "[\"OK\"]");
  EXPECT_EQ(call.OutContentType, "application/json; charset=UTF-8");
  EXPECT_EQ(Rows("QXVKind", "RowID,Name"), "[\r\n{\"RowID\":1,\"Name\":\"First\"}]\n");
  // The delete reset QXV 2's reference to kind 2.
  EXPECT_EQ(Rows("QXV", "RowID,Ident,Kind"),
            "[\r\n{\"RowID\":1,\"Ident\":\"abc\",\"Kind\":1},"
            "\r\n{\"RowID\":2,\"Ident\":\"DEF\",\"Kind\":0}]\n");
  // The size is taken from the body itself, so the JSON above can change freely as long as it
  // keeps two updates and one delete.
  EXPECT_EQ(fLog.Lines(TLogLevel::sllTrace, "EngineBatchSend"),
            std::vector<std::string>{"EngineBatchSend json=" + diagnostics::FormatSize(body.size()) +
                                     " add=0 update=2 delete=1 @QXVKind"});

  // An empty batch holds no result other than 200, so it is OK too.
  EXPECT_EQ(Call("PUT", "root/Batch", "[]").OutBody, "[\"OK\"]");
}

TEST_F(BatchTest, ReportsEveryResult) {
  rest::TRestURIParams call = Call("PUT", "root/QXVKind/Batch",
                                   R"({"qxvkind":["POST",{"Name":"X"},"POSTED",{"Name":"x"},
                                                  "SIMPLE",[0,0,null,"S"],"PUT",{"ID":99,"Name":"Y"},
                                                  "DELETE",99,"DELETE@QXV",1]})");
  EXPECT_EQ(call.OutStatus, 200);
  // In order: X takes ID 3 after the two default kinds, x is refused with 0 because names compare
  // without case, S takes 4, row 99 is missing for both PUT and DELETE, and QXV 1 is deleted. The
  // refused add uses up no ID.
  EXPECT_EQ(call.OutBody, "[3,0,4,304,304,200]");
  EXPECT_EQ(Rows("QXVKind", "RowID,Name"),
            "[\r\n{\"RowID\":1,\"Name\":\"PostIt\"},\r\n{\"RowID\":2,\"Name\":\"Todo\"},"
            "\r\n{\"RowID\":3,\"Name\":\"X\"},\r\n{\"RowID\":4,\"Name\":\"S\"}]\n");
  // Row 2 had Parent 1 until the last item deleted that row.
  EXPECT_EQ(Rows("QXV", "RowID,Parent"), "[\r\n{\"RowID\":2,\"Parent\":0}]\n");
}

TEST_F(BatchTest, KeepsTheIDOfAnAddEvenWhenItIs200) {
  // With 199 taken by a forced ID the next add gets 200, the same number as the success status.
  // Folding it into OK would lose the new row's ID.
  ASSERT_EQ(Call("POST", "root/QXVServer", R"({"RowID":199})").OutStatus, 201);
  EXPECT_EQ(Call("POST", "root/Batch", R"(["POST@QXVServer",{"FileName":"f"}])").OutBody, "[200]");
}

TEST_F(BatchTest, AnswersOnlyPutAndPost) {
  // The same empty batch is OK with PUT, so the verb alone is refused here.
  rest::TRestURIParams call = Call("GET", "root/Batch", "[]");
  EXPECT_EQ(call.OutStatus, 400);
  EXPECT_EQ(call.OutBody, "{\r\n\"errorCode\":400,\r\n\"errorText\":\"PUT/POST only\"\r\n}");
}

TEST_F(BatchTest, BreaksWithTheReason) {
  // The table in the outer message comes from the URL and not from the items: root/QXV/Batch keeps
  // QXV even when the body names QXVKind, and root/Batch leaves it empty.
  struct {
    const char* fUrl;
    const char* fBody;
    const char* fTable;  // in "did break % BATCH process"
    // For a lone [ no table is known yet, which leaves the two spaces before Truncated.
    const char* fMessage;
  } cases[] = {
      {"root/Batch", R"({"a":1})", "", "TORMServer.EngineBatchSend: Missing ["},
      {"root/QXV/Batch", R"(["POST",{}])", "QXV", "TORMServer.EngineBatchSend: Missing {"},
      {"root/QXV/Batch", R"({"QXVKind":[]})", "QXV",
       "TORMServer.EngineBatchSend(TSQLQXV): Wrong \"Table\":\"QXVKind\""},
      {"root/QXV/Batch", R"({"QXV":{}})", "QXV", "TORMServer.EngineBatchSend: Missing ["},
      {"root/Batch", R"([1,2])", "", "TORMServer.EngineBatchSend: Missing CMD"},
      {"root/Batch", R"(["POST@Nope",{}])", "", "TORMServer.EngineBatchSend: Unknown @Nope"},
      {"root/Batch", R"(["POST",{}])", "", "TORMServer.EngineBatchSend: \"..@Table\" expected"},
      {"root/Batch", R"(["FETCH@QXV",1])", "", "TORMServer.EngineBatchSend: Unknown \"FETCH@QXV\" method"},
      {"root/Batch", R"(["POST@QXV",5])", "", "TORMServer.EngineBatchSend: Wrong POST"},
      {"root/Batch", R"(["POST@QXV"])", "", "TORMServer.EngineBatchSend: Wrong POST"},
      {"root/Batch", R"(["PUT@QXV",{"Ident":"x","ID":1}])", "", "TORMServer.EngineBatchSend: Wrong PUT"},
      {"root/Batch", R"(["PUT@QXV",{"ID":0}])", "", "TORMServer.EngineBatchSend: Wrong PUT"},
      {"root/Batch", R"(["DELETE@QXV","1"])", "", "TORMServer.EngineBatchSend: Wrong DELETE"},
      {"root/Batch", R"(["DELETE@QXV",-1])", "", "TORMServer.EngineBatchSend: Wrong DELETE"},
      {"root/Batch", R"(["SIMPLE@QXV",[1]])", "", "TORMServer.EngineBatchSend: Wrong SIMPLE"},
      {"root/Batch", R"(["SIMPLE@QXV",{}])", "", "TORMServer.EngineBatchSend: Wrong SIMPLE"},
      {"root/Batch", R"(["options",32,"DELETE@QXV",77])", "",
       "TORMServer.EngineBatchSend: Results[0]=304 on DELETE TSQLQXV"},
      {"root/QXV/Batch", R"({"QXV":["options",32,"POST",{"Ident":"n"},"POST@QXVKind",{"Name":"Todo"}]})", "QXV",
       "TORMServer.EngineBatchSend: Results[1]=0 on POST TSQLQXVKind"},
      {"root/Batch", R"(["DELETE@QXV",2,)", "", "TORMServer.EngineBatchSend: TSQLQXV Truncated"},
      {"root/Batch", R"(["POST@QXVKind",)", "", "TORMServer.EngineBatchSend: TSQLQXVKind Truncated"},
      {"root/Batch", "[", "", "TORMServer.EngineBatchSend:  Truncated"},
      {"root/QXV/Batch", R"({"QXV":["POST",{"Ident":"late"}])", "QXV",
       "TORMServer.EngineBatchSend(TSQLQXV): Missing }"},
  };
  for (const auto& c : cases) {
    rest::TRestURIParams call = Call("POST", c.fUrl, c.fBody);
    EXPECT_EQ(call.OutStatus, 500) << c.fBody;
    const std::string prefix = std::string("{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":\"did break ") +
                               c.fTable +
                               " BATCH process\",\"EBatchException\":{\r\n\t\"ClassName\": \"EBatchException\"";
    EXPECT_TRUE(call.OutBody.starts_with(prefix)) << call.OutBody;
    // The rest of the body is not compared whole, only searched for the message line.
    EXPECT_NE(call.OutBody.find(MessageLine(c.fMessage)), std::string::npos) << c.fBody << "\n" << call.OutBody;
  }
}

TEST_F(BatchTest, KeepsTheItemsBeforeABreak) {
  rest::TRestURIParams call = Call("POST", "root/Batch",
                                   R"(["options",32,"POST@QXVKind",{"Name":"A1"},"DELETE@QXV",1,
                                       "DELETE@QXVKind",99,"POST@QXVKind",{"Name":"A2"}])");
  EXPECT_EQ(call.OutStatus, 500);
  // Results count from 0 and leave out the options pair: the add is 0, the delete of QXV 1 is 1
  // and the missing kind 99 is 2.
  EXPECT_NE(call.OutBody.find(MessageLine("TORMServer.EngineBatchSend: Results[2]=304 on DELETE TSQLQXVKind")),
            std::string::npos)
      << call.OutBody;
  // A1 stays although the batch broke after it, and A2, which stands behind the failed item, was
  // not added.
  EXPECT_EQ(Rows("QXVKind", "Name"), "[\r\n{\"Name\":\"PostIt\"},\r\n{\"Name\":\"Todo\"},\r\n{\"Name\":\"A1\"}]\n");
  EXPECT_EQ(Rows("QXV", "RowID"), "[\r\n{\"RowID\":2}]\n");

  // Without option 32 a failed item only reports its result.
  EXPECT_EQ(Call("POST", "root/Batch", R"(["DELETE@QXVKind",99,"POST@QXVKind",{"Name":"A2"}])").OutBody, "[304,4]");

  // A store exception (a forced ID that exists) breaks the batch too.
  rest::TRestURIParams forced =
      Call("POST", "root/Batch", R"(["POST@QXVKind",{"Name":"A3"},"POST@QXVKind",{"ID":1,"Name":"A4"}])");
  EXPECT_EQ(forced.OutStatus, 500);
  EXPECT_TRUE(forced.OutBody.starts_with(
      "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":\"did break  BATCH process\",\"ERestStorageException\":"))
      << forced.OutBody;
  EXPECT_EQ(Call("GET", "root/QXVKind?select=count(*)").OutBody, "[{\"Count(*)\":5}]\n");
}

}  // namespace
}  // namespace resources_test
