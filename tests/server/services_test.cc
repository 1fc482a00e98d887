// FaCeva and UploadFile through the router, as callers see them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "server/fa_ceva.h"
#include "server/orm_server.h"
#include "support/router_call.h"
#include "support/temp_folder.h"

namespace server {
namespace {

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fFolder = std::filesystem::temp_directory_path() / ("velmarin-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(fFolder);
    fTarget = (fFolder / "tarno.pdf").string();
  }
  void TearDown() override { std::filesystem::remove_all(fFolder); }

  rest::TRestURIParams Call(TORMServer& server, std::string verb, std::string url, std::string body) {
    return testing_support::RouterCall(server, std::move(verb), std::move(url), std::move(body));
  }
  rest::TRestURIParams Upload(std::string body, const base::TFileOps* ops = &base::SystemFileOps()) {
    TORMServerOptions options;
    options.fUploadPath = fTarget;
    options.fFileOps = ops;
    TORMServer server((fFolder / "data").string(), "root", options);
    return Call(server, "POST", "root/UploadFile", std::move(body));
  }

  // Files beside the upload target other than the server's own folders.
  long UploadEntries() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fFolder)) {
      std::string name = entry.path().filename().string();
      if (name != "data" && name != "log") ++count;
    }
    return count;
  }

  std::filesystem::path fFolder;
  std::string fTarget;
};

// The fixed answer of FaCeva: it is the same for all the accepted documents below.
constexpr const char* kSample =
    "[{\"Mama\":\"Ondrela\",\"Tata\":\"Tibrus\"},{\"Mama\":\"Mirelvana\",\"Tata\":\"DravinIU\"}]";
constexpr const char* kOk = "{\"result\":\"ok\",\"erori\":[]}";

std::string ErrorBody(const std::string& message) {
  return "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"EDocumentError\":{\r\n\t\"ClassName\": \"EDocumentError\",\r\n"
         "\t\"Address\": \"" +
         message;  // compared as a prefix up to the address
}

TEST_F(ServicesTest, FaCevaAcceptsOrderDocuments) {
  TORMServer server((fFolder / "data").string(), "root", {});
  for (const char* body : {
           "{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[{\"Cant\":2,\"HH\":\"x\"}]}]}",
           "{\"TipDocument\":1,\"Documente\":{\"a\":{\"Items\":{\"b\":{}}}}}",
           "{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[[]]}]}",
           "{\"TipDocument\":\"\",\"Documente\":[{\"Items\":[{}]}]} trailing",
           // Names escaped, quoted with ', bare; blanks; the first of two names.
           " \n{\"Tip\\u0044ocument\" : 0 , 'Documente':[ {Items : [ [ ] ] } ],\"Documente\":null}",
           "{\"TipDocument\":\"F\",\"TipDocument\":null,\"Documente\":[{\"x\":1,\"Items\":[{\"Cant\":[1]}]},7]}",
       }) {
    SCOPED_TRACE(body);
    rest::TRestURIParams call = Call(server, "POST", "root/FaCeva", body);
    EXPECT_EQ(call.OutStatus, 200);
    EXPECT_EQ(call.OutBody, kSample);
    EXPECT_EQ(call.OutContentType, "application/json; charset=UTF-8");
  }
}

TEST_F(ServicesTest, FaCevaRefusesOtherShapes) {
  TORMServer server((fFolder / "data").string(), "root", {});
  struct TCase {
    const char* fBody;
    const char* fMessage;
  } cases[] = {
      {"", "Invalid variant operation"},
      {"not json", "Invalid variant operation"},
      {"{}", "Could not convert variant of type (Null) into type (OleStr)"},
      {"null", "Could not convert variant of type (Null) into type (OleStr)"},
      {"[1]", "The request body must be a JSON object"},
      {"{\"TipDocument\":\"F\"}", "JsonDocType.Data(1<>TJsonDoc)"},
      {"{\"TipDocument\":\"F\",\"Documente\":\"x\"}", "JsonDocType.Data(256<>TJsonDoc)"},
      {"{\"TipDocument\":\"F\",\"Documente\":[]}", "Document \\\"Documente\\\" is empty"},
      {"{\"TipDocument\":\"F\",\"Documente\":[\"x\"]}", "Invalid variant operation"},
      {"{\"TipDocument\":\"F\",\"Documente\":[[1]]}", "Impossible to find \\\"Items\\\" property in an array"},
      {"{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":{}}]}", "Document \\\"Items\\\" is empty"},
      {"{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[[1]]}]}",
       "Impossible to find \\\"Cant\\\" property in an array"},
      {"{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[7]}]}", "Invalid variant operation"},
      {"{\"TipDocument\":null,\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[{}]}]}",
       "Could not convert variant of type (Null) into type (OleStr)"},
      {"{\"TipDocument\":\"F\",\"Documente\":[[]]}", "JsonDocType.Data(1<>TJsonDoc)"},
      {"{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[{}]}]", "Invalid variant operation"},
      {"{\"TipDocument\":\"F\",\"Documente\":[{\"items\":[{}]}]}", "JsonDocType.Data(1<>TJsonDoc)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fBody);
    rest::TRestURIParams call = Call(server, "POST", "root/FaCeva", c.fBody);
    EXPECT_EQ(call.OutStatus, 500);
    EXPECT_NE(call.OutBody.find(std::string("\"Message\": \"") + c.fMessage + "\"\r\n}}\r\n}"), std::string::npos)
        << call.OutBody;
    EXPECT_EQ(call.OutBody.rfind(ErrorBody(""), 0), 0u) << call.OutBody;
  }
}

TEST_F(ServicesTest, UploadDecodesGroupsOfFour) {
  struct TCase {
    const char* fFile;
    std::string fBytes;
  } cases[] = {
      {"SGVsbG8=", "Hello"},                              // eight characters, one '=': five bytes
      {"SGVsbG8", "Hel"},                                 // padding missing: the last group is lost
      {"SGk=", "Hi"},        {"SA==", "H"}, {"abc", ""},  // no whole group: an empty file
      {"QUJD", "ABC"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fFile);
    rest::TRestURIParams call = Upload(std::string("{\"file\":\"") + c.fFile + "\"}");
    EXPECT_EQ(call.OutStatus, 200);
    EXPECT_EQ(call.OutBody, kOk);
    EXPECT_EQ(testing_support::ReadWholeFile(fTarget), c.fBytes);
  }
}

TEST_F(ServicesTest, UploadWithoutContentLeavesTheFile) {
  // Puts ABC in place first, so that an upload that wrote anything else would show. Absent, null
  // or empty content counts as nothing to do, and the name is case-sensitive: File is not file.
  ASSERT_EQ(Upload("{\"file\":\"QUJD\"}").OutStatus, 200);
  for (const char* body : {"{\"file\":\"\"}", "{\"file\":null}", "{}", "null", "{\"File\":\"QUJD\"}"}) {
    SCOPED_TRACE(body);
    rest::TRestURIParams call = Upload(body);
    EXPECT_EQ(call.OutStatus, 200);
    EXPECT_EQ(call.OutBody, kOk);
    EXPECT_EQ(testing_support::ReadWholeFile(fTarget), "ABC");
  }
}

TEST_F(ServicesTest, UploadReplacesWithShorterContent) {
  ASSERT_EQ(Upload("{\"file\":\"QUJDREVGR0hJ\"}").OutStatus, 200);
  EXPECT_EQ(testing_support::ReadWholeFile(fTarget), "ABCDEFGHI");
  // Nine bytes are replaced by two. Writing over the old file without cutting it would leave
  // ABCDEFGHI.
  ASSERT_EQ(Upload("{\"file\":\"QUI=\"}").OutStatus, 200);
  EXPECT_EQ(testing_support::ReadWholeFile(fTarget), "AB");
  // No temporary file is left behind.
  EXPECT_EQ(UploadEntries(), 1);
}

TEST_F(ServicesTest, UploadErrors) {
  struct TCase {
    const char* fBody;
    const char* fMessage;
  } cases[] = {
      {"", "Invalid variant operation"},
      {"<xml/>", "Invalid variant operation"},
      {"[\"QUJD\"]", "Impossible to find \\\"file\\\" property in an array"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fBody);
    rest::TRestURIParams call = Upload(c.fBody);
    EXPECT_EQ(call.OutStatus, 500);
    EXPECT_NE(call.OutBody.find(c.fMessage), std::string::npos) << call.OutBody;
  }
  EXPECT_FALSE(std::filesystem::exists(fTarget));
}

TEST_F(ServicesTest, UploadToAMissingFolderFailsWithTheSystemText) {
  fTarget = (fFolder / "missing" / "tarno.pdf").string();
  rest::TRestURIParams call = Upload("{\"file\":\"QUJD\"}");
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_EQ(call.OutBody,
            "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"EFCreateError\":{\"EFCreateError\":"
            "\"Cannot create file \\\"" +
                fTarget + "\\\". No such file or directory\"}}\r\n}");
}

// Fails as the POSIX write does on a full disk: it returns -1 with the reason in errno, whose text
// the reply then has to contain.
ssize_t FailingWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(ServicesTest, FailedWriteKeepsThePreviousUpload) {
  ASSERT_EQ(Upload("{\"file\":\"QUJD\"}").OutStatus, 200);
  // A copy of the system's operations with the write alone replaced, so the other steps run for
  // real. As a local of the test it outlives the call that uses it.
  base::TFileOps failing = base::SystemFileOps();
  failing.fWrite = FailingWrite;
  // WFla decodes to XYZ, so the ABC read back below can only be the earlier upload.
  rest::TRestURIParams call = Upload("{\"file\":\"WFla\"}", &failing);
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_NE(call.OutBody.find("No space left on device"), std::string::npos) << call.OutBody;
  EXPECT_EQ(testing_support::ReadWholeFile(fTarget), "ABC");
  // One entry means the target alone: nothing of the failed attempt is left beside it.
  EXPECT_EQ(UploadEntries(), 1);
}

}  // namespace
}  // namespace server
