// A real browser as the client: a page from another origin (another port
// on loopback) POSTs JSON to /root/FaCeva with fetch(). The JSON content
// type makes the browser send a CORS pre-flight first; the page shows the
// answer, and the test reads it back from the DOM that Chromium dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/wire_server.h"
#include "transport/socket_server.h"

namespace wire {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

std::string Page(uint16_t api_port) {
  return "<!doctype html><html><body><pre id=\"out\">pending</pre><script>\n"
         "fetch('http://127.0.0.1:" +
         std::to_string(api_port) +
         "/root/FaCeva', {method: 'POST',\n"
         "  headers: {'Content-Type': 'application/json'},\n"
         "  body: JSON.stringify({TipDocument: 'F', Documente: [{Items: [{Cant: 2, HH: 'x'}]}]})})\n"
         " .then(r => r.text().then(t => { document.getElementById('out').textContent =\n"
         "   'RESULT ' + r.status + ' ' + r.headers.get('content-type') + ' ' + t; }))\n"
         " .catch(e => { document.getElementById('out').textContent = 'FAILED ' + e; });\n"
         "</script></body></html>";
}

// Serves the page from a second server (its own origin), loads it in
// Chromium and returns the DOM after the script ran.
std::string LoadPage(uint16_t api_port) {
  // Declared before the server that serves it, so that it is destroyed
  // after the server's workers are joined.
  const std::string page = Page(api_port);
  transport::TSocketServerOptions options;
  options.fPort = 0;
  options.fWorkerThreads = 2;
  transport::THttpSocketServer pages(options);
  if (!pages.Open().IsOk()) return "pages: no port";
  pages.SetRequestHandler([&page](transport::THttpServerRequest& request) {
    if (request.URL != "/page.html") return 404;
    request.OutContent = page;
    request.OutContentType = "text/html; charset=utf-8";
    return 200;
  });
  pages.SetServerName("pages");
  if (!pages.Start().IsOk()) return "pages: not started";

  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() / ("velmarin-chromium-" + std::to_string(::getpid()));
  std::filesystem::remove_all(profile);
  const std::string command =
      std::string("timeout 90 ") + kChromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --disable-dev-shm-usage --user-data-dir=" +
      profile.string() + " --virtual-time-budget=15000 --dump-dom http://127.0.0.1:" + std::to_string(pages.Port()) +
      "/page.html 2>/dev/null";
  const std::string dom = testing_support::CaptureOutput(command);
  std::filesystem::remove_all(profile);
  return dom;
}

TEST(BrowserTest, CrossOriginFetchWithPreflightReachesFaCeva) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  TWireServer api;
  const std::string dom = LoadPage(api.Port());
  // Text content keeps the quotes of the body as they were sent.
  const std::string expected = "RESULT 200 application/json; charset=UTF-8 " + std::string(kFaCevaReply);
  EXPECT_NE(dom.find(expected), std::string::npos) << dom;
}

TEST(BrowserTest, WithoutCorsLinesTheBrowserRefusesTheAnswer) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  // The same page against a listener with CORS turned off: what made the
  // first test pass is the listener's pre-flight and CORS answer.
  TWireServerOptions options;
  options.fAllowOrigin = "";
  TWireServer api(options);
  const std::string dom = LoadPage(api.Port());
  EXPECT_NE(dom.find("FAILED TypeError"), std::string::npos) << dom;
}

}  // namespace
}  // namespace wire
