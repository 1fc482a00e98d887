// The OpenAPI document checked by the ecosystem's own tools (installed under
// tools/ by scripts/install-deps): the linter with the ruleset of
// openapi_ruleset.yaml reports nothing, and the validating proxy, put in
// front of the real executable, flags none of the replies to a request mix
// that reaches every documented operation with every documented status.
// The one wire form the proxy reads as broken is listed in
// IsEmptyJsonLabelledBody.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "ops_site/ops_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"

namespace ops_site_test {
namespace {

using testing_support::TChildProcess;
using testing_support::TTempFolder;

// Starts the built executable as a child process, saves the OpenAPI document it serves, and gives
// that file to a linter and to a validating proxy. The fixture owns the service; Prepare waits for
// it and writes the document, and a test goes on only if Ready() agrees. For the proxy, Mix
// derives a list of calls from the document, Send puts each on the wire, and the replies are
// compared with the expected statuses. The comparison goes both ways: a call must be documented,
// and a documented status must be reached, apart from those Unreachable names.
std::filesystem::path Tool(std::string_view name) {
  return std::filesystem::path(VELMARIN_SOURCE_DIR) / "tools/node_modules/.bin" / name;
}

// The tools under .bin need node to run, so a tool without /usr/bin/node counts as not installed.
bool Installed(const std::filesystem::path& tool) {
  return ::access(tool.c_str(), X_OK) == 0 && ::access("/usr/bin/node", X_OK) == 0;
}

// Polls until the port answers with 200. 600 attempts with 50 ms between them make at least 30
// seconds before it gives up. It serves for the proxy too, where the probe passes through to the
// service.
bool WaitServing(uint16_t port) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (Get(port, "/health/live").fStatus == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The built executable in a folder of its own, with an upload path that
// cannot be written (so that an upload with bytes fails as documented) and
// gateways that refuse at once (their failures come back in the envelope).
class TServiceProcess {
 public:
  TServiceProcess() {
    // Runs in the constructor body, when all members already have their values; the folder must
    // exist before the copy.
    std::filesystem::copy_file(VELMARIN_BINARY, fExecutable);
    std::filesystem::create_directory(fOutput);
    const int closed = testing_support::FreePort();
    // These settings shape the statuses Mix expects. The upload folder is not created, which makes
    // UploadFile with bytes answer 500, and both gateways point to the same local port, so no
    // message leaves the machine.
    fProcess = std::make_unique<TChildProcess>(
        fExecutable, std::vector<std::string>{},
        std::vector<std::string>{"VELMARIN_PORT=" + std::to_string(fPort), "VELMARIN_LOG_LEVEL=off",
                                 "VELMARIN_UPLOAD_PATH=" + fFolder.File("no-such-folder/upload.pdf"),
                                 "VELMARIN_ADVERT_HOST=127.0.0.1:" + std::to_string(closed),
                                 "VELMARIN_SOAP_URL=https://127.0.0.1:" + std::to_string(closed) + "/wsi/service.php",
                                 "-JOURNAL_STREAM", "-NOTIFY_SOCKET"},
        fOutput.string());
  }
  // Started() is asked first, so a process that failed to start does not cost the full wait of
  // WaitServing.
  bool Serving() { return fProcess->Started() && WaitServing(Port()); }
  uint16_t Port() const { return static_cast<uint16_t>(fPort); }
  std::string Stderr() const { return fProcess->Stderr(); }
  TTempFolder& Folder() { return fFolder; }

 private:
  // The order of these members matters. They are initialised from top to bottom, and the two paths
  // below are built from the folder. They are destroyed from bottom to top, so the process object
  // goes before the folder it runs in.
  TTempFolder fFolder{"velmarin-openapi-tools"};
  std::string fExecutable = fFolder.File("velmarin");
  std::filesystem::path fOutput = fFolder.Path() / "output";
  int fPort = testing_support::FreePort();
  std::unique_ptr<TChildProcess> fProcess;
};

// Each test: its tool, the service, and the document the service serves,
// written to a file for the tool.
class OpenApiToolsTest : public ::testing::Test {
 protected:
  // Skips (or fails, where the tools must be there) without the tool;
  // otherwise starts the service and writes its document.
  void Prepare(std::string_view tool) {
    fTool = Tool(tool);
    // The skip leaves Prepare only, not the test that called it, which is why callers ask Ready()
    // afterwards.
    if (!Installed(fTool)) OPS_SKIP_WITHOUT_TOOL(tool << " is not installed (scripts/install-deps installs it)");
    // The process was already launched when the fixture was built; this waits until it answers.
    // Its stderr goes into the message if it does not.
    ASSERT_TRUE(fService.Serving()) << fService.Stderr();
    const wire::TReply reply = Get(fService.Port(), "/openapi.json");
    ASSERT_EQ(reply.fStatus, 200);
    std::ofstream(fDocument) << reply.fBody;
  }
  // Covers both ways in which Prepare can end early: a skip and a failed assertion.
  bool Ready() const { return !IsSkipped() && !HasFailure(); }

  TServiceProcess fService;
  std::filesystem::path fTool;
  // Has to stay below fService, whose folder it uses during initialisation.
  const std::string fDocument = fService.Folder().File("openapi.json");
};

TEST_F(OpenApiToolsTest, TheLinterReportsNothing) {
  Prepare("spectral");
  if (!Ready()) return;
  const std::string ruleset = std::string(VELMARIN_SOURCE_DIR) + "/tests/ops_site/openapi_ruleset.yaml";
  const std::string results = fService.Folder().File("lint.json");
  std::string out, err;
  // Warnings fail as errors do; hints and infos are shown when anything fails.
  const int status = testing_support::RunToEnd(
      fTool.string(),
      {"lint", "--ruleset", ruleset, "--format", "json", "--output", results, "--fail-severity", "warn", fDocument}, {},
      fService.Folder().File("output"), &out, &err);
  // The message carries the results file as well, since the findings are written there and not to
  // stdout.
  EXPECT_EQ(status, 0) << out << err << testing_support::ReadWholeFile(results);
  const std::optional<json::TValue> found = json::ParseValue(testing_support::ReadWholeFile(results));
  ASSERT_TRUE(found && found->IsArray()) << out << err;
  // The linter numbers its severities 0 for error, 1 for warning, 2 for information and 3 for
  // hint. Above 1 therefore lets only the last two pass, in line with the fail severity given on
  // the command line.
  for (const json::TValue& result : found->AsArray()) {
    const json::TValue* severity = result.Find("severity");
    EXPECT_TRUE(severity != nullptr && severity->AsInteger() > 1) << json::ToJson(result);
  }
}

// One request of the mix: the documented operation it reaches (method and
// path as the document writes it), the target sent, and the status the
// service must answer.
struct TCall {
  // Lower case, as the document writes its keys; Send turns it into upper case for the wire.
  std::string fMethod;
  std::string fPath;
  // The real target with the ID and the query filled in: fPath /root/QXV/{ID} goes with fTarget
  // /root/QXV/1.
  std::string fTarget;
  std::string fBody;
  int fStatus;
  std::string fContentType = "application/json";
};

// The one deliberate wire form the proxy flags: a 2xx reply without a body
// keeps the JSON content type (callers rely on it), which the proxy tries to
// parse and answers with its own 500. The document says "no content".
bool IsEmptyJsonLabelledBody(const wire::TReply& reply) {
  // All four conditions must hold, so an ordinary 500 from the service, or another complaint of
  // the proxy, is not taken for this case.
  return reply.fStatus == 500 && reply.Header("Content-Type") == "application/problem+json" &&
         reply.fBody.find("invalid json response body") != std::string::npos &&
         reply.fBody.find("Unexpected end of JSON input") != std::string::npos;
}

// Documented statuses the mix cannot bring about against a healthy service.
bool Unreachable(const std::string& method, const std::string& path, const std::string& status) {
  // health_test.cc brings this status about by moving the data folder away.
  return method == "get" && path == "/health/ready" && status == "503";  // a data folder that cannot be written
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed, because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The mix, in an order that leaves the rows each call needs: per table, add,
// read, change, batch, then the deletes.
std::vector<TCall> Mix(const json::TValue& document) {
  std::vector<TCall> calls;
  const json::TValue& paths = *document.Find("paths");
  const json::TValue& schemas = *document.Find("components")->Find("schemas");
  std::vector<std::string> tables;
  for (const auto& [path, item] : paths.AsObject()) {
    // The tables are found by their item path. A BLOB path such as /root/User/{ID}/Data does not
    // end in /{ID} and is left out.
    if (path.starts_with("/root/") && path.ends_with("/{ID}")) {
      // Cuts off "/root/" (6 characters) and "/{ID}" (5). For /root/QXV/{ID}, 14 characters long,
      // that leaves 14 - 6 - 5 = 3 characters from position 6: QXV.
      tables.push_back(path.substr(6, path.size() - 6 - 5));
    }
  }
  for (const std::string& table : tables) {
    const std::string base = "/root/" + table;
    const json::TValue& row = *schemas.Find(table)->Find("properties");
    bool unique = false;
    std::string settable;
    for (const auto& [name, field] : row.AsObject()) {
      const json::TValue* description = field.Find("description");
      // The description of a field tells whether it must be unique. Such a table gets a second
      // empty add below, which repeats the value of the first and must be refused with 400.
      if (description != nullptr && description->AsString().starts_with("unique")) unique = true;
      // Takes the first property other than RowID, for the call that sets one field by name.
      if (settable.empty() && name != "RowID") settable = name;
    }
    // The service starts in a new folder, so this first add has to become row 1. The calls on /1
    // below depend on it, and 999 stands for a row that is not there.
    calls.push_back({"post", base, base, "{}", 201});
    // Asks for RowID 1 again, which the add before has taken. The expected 500 also means that no
    // second row appears.
    calls.push_back({"post", base, base, R"({"RowID":1,"Name":5,"Kind":-1})", 500});
    if (unique) calls.push_back({"post", base, base, "{}", 400});
    calls.push_back({"get", base, base, "", 200});
    calls.push_back({"get", base, base + "?select=*&where=RowID%3D1%20ORDER%20BY%20RowID&dir=UP&results=5", "", 200});
    calls.push_back({"get", base, base + "?select=COUNT(*)", "", 200});
    // The condition reads RowID>1 once decoded. It finds nothing only while the table holds a
    // single row, so an add that succeeds must not be moved ahead of this call.
    calls.push_back({"get", base, base + "?where=RowID%3E1", "", 404});
    calls.push_back({"get", base + "/{ID}", base + "/1", "", 200});
    calls.push_back({"get", base + "/{ID}", base + "/999", "", 404});
    calls.push_back({"put", base + "/{ID}", base + "/1", R"({"MetaData":{"a":[1]}})", 200});
    // A change to a missing row is answered with 400, where reading one gives 404.
    calls.push_back({"put", base + "/{ID}", base + "/999", "{}", 400});
    // Sets the chosen field to 1 in the row whose RowID is 1; the next call does the same with an
    // unknown field name and must get 400.
    calls.push_back({"put", base, base + "?setname=" + settable + "&set=1&wherename=RowID&where=1", "", 200});
    calls.push_back({"put", base, base + "?setname=NoSuchField&set=1&wherename=RowID&where=1", "", 400});
    // Batch calls are made only for tables whose Batch path is in the document.
    if (paths.Find(base + "/Batch") != nullptr) {
      for (const std::string method : {"post", "put"}) {
        // For the table QXV the body reads {"QXV":["PUT",{"RowID":1}]}. The call after it uses an
        // unknown verb and must fail with 500.
        calls.push_back({method, base + "/Batch", base + "/Batch", "{\"" + table + "\":[\"PUT\",{\"RowID\":1}]}", 200});
        calls.push_back({method, base + "/Batch", base + "/Batch", "{\"" + table + "\":[\"NOPE\",1]}", 500});
      }
      // Adds a second row, which is harmless here because the read that expects none above row 1
      // is already done.
      calls.push_back({"post", base + "/Batch", base + "/Batch", "{\"" + table + "\":[\"POST\",{}]}", 200});
    }
    for (const auto& [path, item] : paths.AsObject()) {
      if (!path.starts_with(base + "/{ID}/")) continue;  // a BLOB field
      // "/{ID}/" has 6 characters: for /root/User/{ID}/Data the base has 10, and the name from
      // position 16 on is Data.
      const std::string field = path.substr(base.size() + 6);
      const std::string target = base + "/1/" + field;
      // Read before anything was written to the field, and still expected to give 200.
      calls.push_back({"get", path, target, "", 200});
      // The length is given because the data contains zero bytes. Without it the string would end
      // at the first of them, after 8 bytes instead of 10.
      calls.push_back({"put", path, target, std::string("\x89PNG\r\n\x1a\n\0\0", 10), 200, "image/png"});
      calls.push_back({"get", path, target, "", 200});
      calls.push_back({"put", path, target, "plain bytes", 200, "application/octet-stream"});
      calls.push_back({"get", path, target, "", 200});
      calls.push_back({"get", path, base + "/999/" + field, "", 404});
      calls.push_back({"put", path, base + "/999/" + field, "x", 400, "application/octet-stream"});
    }
    // Decodes to RowID=999. A condition that matches no row still answers 200, while the blank
    // condition in the next call is refused with 400.
    calls.push_back({"delete", base, base + "?where=RowID%3D999", "", 200});
    calls.push_back({"delete", base, base + "?where=%20", "", 400});
    calls.push_back({"delete", base + "/{ID}", base + "/1", "", 200});
    // The same delete as just before: the row is gone now, so the answer changes from 200 to 400.
    calls.push_back({"delete", base + "/{ID}", base + "/1", "", 400});
  }
  // These calls are fixed and run after the table part. The order counts here as well: the Batch
  // that adds two QXV rows comes before the one that changes row 1. A gateway that cannot be
  // reached gives 500 for SendSMS_Orange but 200 for SendSMS_Advert.
  const std::vector<TCall> services = {
      {"get", "/root", "/root?sql=SELECT%20*%20FROM%20QXVKind", "", 200},
      {"get", "/root", "/root?sql=SELECT%20COUNT(*)%20FROM%20QXV%20WHERE%20Ident%3D'nothing'", "", 200},
      {"get", "/root", "/root?sql=SELECT%20*%20FROM%20NoSuchTable", "", 400},
      {"post", "/root/FaCeva", "/root/FaCeva", R"({"TipDocument":"F","Documente":[{"Items":[{"Cant":2,"HH":"x"}]}]})",
       200},
      {"post", "/root/FaCeva", "/root/FaCeva", "{}", 500},
      {"post", "/root/SendSMS_Orange", "/root/SendSMS_Orange", "{}", 200},
      {"post", "/root/SendSMS_Orange", "/root/SendSMS_Orange",
       R"({"UserName":"u","Sender":"s","Telefon":"0722000111","AuthKey":"k","Mesaj":"Salut"})", 500},
      {"post", "/root/SendSMS_Advert", "/root/SendSMS_Advert", R"({"Telefon":5})", 200},
      {"post", "/root/SendSMS_Advert", "/root/SendSMS_Advert", R"({"Telefon":"0722000111","AuthKey":"k","Mesaj":"x"})",
       200},
      {"post", "/root/UploadFile", "/root/UploadFile", "{}", 200},
      {"post", "/root/UploadFile", "/root/UploadFile", R"({"file":"SGVsbG8="})", 500},
      {"get", "/root/Timestamp", "/root/Timestamp", "", 200},
      {"get", "/root/Timestamp/info", "/root/Timestamp/info", "", 200},
      {"get", "/root/Stat", "/root/Stat", "", 200},
      {"get", "/root/Stat", "/root/Stat?withall=1&format=1", "", 200},
      {"get", "/root/Stat", "/root/Stat?findservice=Calculator", "", 200},
      {"get", "/root/Stat/json", "/root/Stat/json", "", 200},
      {"get", "/root/Stat/xml", "/root/Stat/xml", "", 200},
      {"get", "/root/CacheFlush", "/root/CacheFlush", "", 200},
      {"post", "/root/CacheFlush/_ping_", "/root/CacheFlush/_ping_", "", 200},
      {"get", "/root/Auth", "/root/Auth", "", 400},
      {"post", "/root/Batch", "/root/Batch", R"(["POST@QXV",{"Ident":"abc"},"POST@QXV",{"Ident":"def"}])", 200},
      {"put", "/root/Batch", "/root/Batch", R"(["PUT@QXV",{"RowID":1,"Ident":"x"}])", 200},
      {"post", "/root/Batch", "/root/Batch", R"(["DELETE@QXV",999])", 200},
      {"post", "/root/Batch", "/root/Batch", R"(["POST",{}])", 500},
      {"put", "/root/Batch", "/root/Batch", R"(["POST@NoSuchTable",{}])", 500},
      {"get", "/root/Batch", "/root/Batch", "", 400},
      {"put", "/root/Flush", "/root/Flush", "", 200},
      {"get", "/root/Flush", "/root/Flush", "", 400},
      {"get", "/health/live", "/health/live", "", 200},
      {"get", "/health/ready", "/health/ready", "", 200},
      {"get", "/metrics", "/metrics", "", 200},
      {"get", "/openapi.json", "/openapi.json", "", 200},
      {"get", "/docs", "/docs", "", 200},
  };
  calls.insert(calls.end(), services.begin(), services.end());
  // One OPTIONS call for each documented path, so a new path is covered without an entry here.
  for (const auto& [path, item] : paths.AsObject()) {
    calls.push_back({"options", path, Replace(path, "{ID}", "1"), "", 204});
  }
  return calls;
}

wire::TReply Send(uint16_t port, const TCall& call) {
  std::string method = call.fMethod;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string request = method + " " + call.fTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // The two headers make the call look like the preflight request of a browser.
  if (call.fMethod == "options")
    request += "Origin: http://client.example\r\nAccess-Control-Request-Headers: content-type\r\n";
  // A post or put states its length even when it is 0, so the receiver knows that no body follows.
  // A get or delete with an empty body sends neither header.
  if (!call.fBody.empty() || call.fMethod == "post" || call.fMethod == "put") {
    request +=
        "Content-Type: " + call.fContentType + "\r\nContent-Length: " + std::to_string(call.fBody.size()) + "\r\n";
  }
  return wire::Exchange(port, request + "\r\n" + call.fBody);
}

TEST_F(OpenApiToolsTest, TheValidatingProxyFlagsNoReply) {
  Prepare("prism");
  if (!Ready()) return;
  const std::optional<json::TValue> document = json::ParseValue(testing_support::ReadWholeFile(fDocument));
  ASSERT_TRUE(document && document->IsObject());

  const int proxy_port = testing_support::FreePort();
  TChildProcess proxy(fTool.string(),
                      {"proxy", fDocument, "http://127.0.0.1:" + std::to_string(fService.Port()), "--host", "127.0.0.1",
                       "--port", std::to_string(proxy_port)},
                      {"NO_COLOR=1"}, fService.Folder().File("output"));
  ASSERT_TRUE(proxy.Started());
  // The probe goes through the proxy to the service, so it shows that both of them answer.
  ASSERT_TRUE(WaitServing(static_cast<uint16_t>(proxy_port))) << proxy.Stdout() << proxy.Stderr();

  // What the document promises: every operation's statuses but "default".
  std::set<std::tuple<std::string, std::string, std::string>> promised;
  std::map<std::tuple<std::string, std::string, std::string>, bool> has_content;
  for (const auto& [path, item] : document->Find("paths")->AsObject()) {
    for (const auto& [method, operation] : item.AsObject()) {
      // This member of a path item is a list of shared parameters and has no responses.
      if (method == "parameters") continue;
      for (const auto& [status, reply] : operation.Find("responses")->AsObject()) {
        if (status == "default") continue;
        promised.insert({method, path, status});
        // Remembers whether a body is documented, which is needed later to judge the replies
        // without one.
        has_content[{method, path, status}] = reply.Find("content") != nullptr;
      }
    }
  }

  std::set<std::tuple<std::string, std::string, std::string>> reached;
  int flagged = 0, empty_bodies = 0;
  for (const TCall& call : Mix(*document)) {
    const std::string status = std::to_string(call.fStatus);
    const std::tuple<std::string, std::string, std::string> key{call.fMethod, call.fPath, status};
    const std::string what = Lower(call.fMethod) + " " + call.fTarget + " " + call.fBody;
    // A status in the mix that the document lacks stops the test at once. It also makes sure that
    // the key is in has_content when that is read below.
    ASSERT_TRUE(promised.contains(key)) << what << ": " << status << " is not documented";
    // Notes the status the call is meant to bring about; whether it really came is checked
    // separately below.
    reached.insert(key);
    const wire::TReply reply = Send(static_cast<uint16_t>(proxy_port), call);
    // Must come before the comparison of statuses: the proxy has put its own 500 in place of the
    // 2xx from the service, so that comparison would fail.
    if (IsEmptyJsonLabelledBody(reply)) {
      ++empty_bodies;
      EXPECT_FALSE(has_content[key]) << what << ": read as broken JSON, but documented with content";
      EXPECT_LT(call.fStatus, 300) << what;
      continue;
    }
    // Does not stop the test, so one run shows all deviations. As later calls build on the rows of
    // earlier ones, the first failure is the one to look at.
    EXPECT_EQ(reply.fStatus, call.fStatus) << what << "\n" << reply.fBody;
    // The proxy reports what it found wrong in this response header, and leaves it out when there
    // is nothing to report.
    if (reply.HasHeader("sl-violations")) {
      ++flagged;
      ADD_FAILURE() << what << " -> " << reply.fStatus << ": " << reply.Header("sl-violations");
    }
  }
  // The other direction: a status in the document that no call aims at fails here, so a newly
  // documented status needs a call in Mix or an entry in Unreachable.
  for (const auto& [method, path, status] : promised) {
    EXPECT_TRUE(reached.contains({method, path, status}) || Unreachable(method, path, status))
        << method << " " << path << " " << status << " is documented and the mix never brings it about";
  }
  EXPECT_EQ(flagged, 0);
  // At least one such reply has to occur. Otherwise the exception made by IsEmptyJsonLabelledBody
  // no longer matches anything and has no reason to stay.
  EXPECT_GT(empty_bodies, 0);
  // The proxy's own log names every violation, those of the replies it
  // could not read included.
  proxy.Signal(SIGTERM);
  // Waits for the process to end before its output is read, so the log is complete.
  proxy.Wait();
  const std::string log = proxy.Stdout() + proxy.Stderr();
  EXPECT_EQ(log.find("Violation"), std::string::npos) << log;
}

}  // namespace
}  // namespace ops_site_test
