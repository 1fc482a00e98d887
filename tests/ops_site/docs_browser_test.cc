// A real browser on GET /docs: the viewer built into the executable renders
// the OpenAPI document with every table and service, and its "Try it out"
// runs FaCeva against the same server and shows the fixed answer. Chromium
// is Debian's; playwright-core (tools/, from scripts/install-deps) drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "json/reader.h"
#include "ops_site/docs_assets.h"
#include "ops_site/ops_fixture.h"
#include "support/child_process.h"
#include "support/wire_server.h"

namespace ops_site_test {
namespace {

// Runs a node script that opens the documentation page in a browser, and checks what it reports
// against the tables and services of the server in this process. The script gets the module folder
// and the port, and prints one JSON line with the operations and tags shown, the answer of the
// tried call and an error text. The lists are joined into newline-terminated text, and each
// expected entry is then searched for in it.
TEST(DocsBrowserTest, ListsEveryTableAndMethodAndRunsFaCeva) {
  const std::filesystem::path modules = std::filesystem::path(VELMARIN_SOURCE_DIR) / "tools/node_modules";
  if (::access("/usr/bin/chromium", X_OK) != 0 || ::access("/usr/bin/node", X_OK) != 0 ||
      !std::filesystem::exists(modules / "playwright-core") || !ops_site::DocsViewerBuiltIn()) {
    OPS_SKIP_WITHOUT_TOOL("chromium, node or tools/ are not installed (scripts/install-deps installs them)");
  }
  wire::TWireServer server;
  const std::string script = std::string(VELMARIN_SOURCE_DIR) + "/tests/ops_site/docs_page.mjs";
  const std::string output = testing_support::CaptureOutput("timeout 120 node " + script + " " + modules.string() +
                                                            " " + std::to_string(server.Port()) + " 2>&1");
  // Only the first line is the result; whatever follows, stderr included, appears just in failure
  // messages. Without a newline, find gives npos and the whole output is parsed.
  const std::optional<json::TValue> result = json::ParseValue(output.substr(0, output.find('\n')));
  ASSERT_TRUE(result && result->IsObject()) << output;
  EXPECT_EQ(result->Find("error")->AsString(), "") << output;

  std::string shown;
  for (const json::TValue& operation : result->Find("operations")->AsArray()) shown += operation.AsString() + "\n";
  std::string tags;
  for (const json::TValue& tag : result->Find("tags")->AsArray()) tags += tag.AsString() + "\n";
  for (const std::string& table : server.Server().TableNames()) {
    EXPECT_NE(tags.find(table + "\n"), std::string::npos) << table << "\n" << tags;
    for (const std::string& line :
         {"GET/root/" + table + "\n", "POST/root/" + table + "\n", "GET/root/" + table + "/{ID}\n",
          "PUT/root/" + table + "/{ID}\n", "DELETE/root/" + table + "/{ID}\n"}) {
      // Splits at the first slash to put the space in: "GET/root/QXV\n" becomes "GET /root/QXV\n".
      // The newline at the end keeps /root/QXV from being satisfied by /root/QXV/{ID} or
      // /root/QXVKind.
      EXPECT_NE(shown.find(line.substr(0, line.find('/')) + " " + line.substr(line.find('/'))), std::string::npos)
          << line << shown;
    }
  }
  for (const rest::TRestServer::TServiceEntry& service : server.Server().Services()) {
    EXPECT_NE(shown.find("/root/" + service.fName + "\n"), std::string::npos) << service.fName << "\n" << shown;
  }
  EXPECT_EQ(result->Find("answer")->AsString(), "200 " + std::string(wire::kFaCevaReply)) << output;
}

}  // namespace
}  // namespace ops_site_test
