// X-Request-Id through the real listener: echoed only when the client sent
// a valid one (and then exposed to CORS scripts), and written on the
// request's log lines, a generated one when the client sent none.
#include "diagnostics/request_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diagnostics/log_writer.h"
#include "ops_site/ops_fixture.h"
#include "support/temp_folder.h"
#include "support/wire_server.h"

namespace ops_site_test {
namespace {

std::string FaCevaWith(std::string_view extra) { return wire::Post("/root/FaCeva", wire::kFaCevaRequest, extra); }

TEST(RequestIdTest, OnlyAValidIdSentByTheClientIsEchoed) {
  wire::TWireServer server;
  const std::string longest(128, 'x');
  struct TCase {
    std::string fSent;  // the header line, or empty
    std::string fEcho;  // what comes back, or empty: no header
  } cases[] = {
      {"X-Request-Id: abc-123\r\n", "abc-123"},
      {"x-request-id: " + longest + "\r\n", longest},
      {"X-Request-Id: " + longest + "y\r\n", ""},  // 129 characters
      {"X-Request-Id: two words\r\n", ""},
      {"X-Request-Id: caf\xC3\xA9\r\n", ""},  // not ASCII
      {"", ""},
  };
  for (const TCase& c : cases) {
    const wire::TReply reply = wire::Exchange(server.Port(), FaCevaWith(c.fSent));
    EXPECT_EQ(reply.fStatus, 200) << c.fSent;
    EXPECT_EQ(reply.fBody, wire::kFaCevaReply) << c.fSent;
    EXPECT_EQ(reply.HasHeader("X-Request-Id"), !c.fEcho.empty()) << c.fSent;
    EXPECT_EQ(reply.Header("X-Request-Id"), c.fEcho) << c.fSent;
  }
  // The operations endpoints echo it too.
  EXPECT_EQ(Get(server.Port(), "/health/live", "X-Request-Id: probe-1\r\n").Header("X-Request-Id"), "probe-1");
}

TEST(RequestIdTest, CorsRepliesExposeTheEchoedIdOnly) {
  wire::TWireServer server;
  const wire::TReply plain = wire::Exchange(server.Port(), FaCevaWith("Origin: http://a.test\r\n"));
  EXPECT_EQ(plain.Header("Access-Control-Expose-Headers"), "content-length,location,server-internalstate");
  const wire::TReply with_id =
      wire::Exchange(server.Port(), FaCevaWith("Origin: http://a.test\r\nX-Request-Id: r-9\r\n"));
  EXPECT_EQ(with_id.Header("Access-Control-Expose-Headers"),
            "content-length,location,server-internalstate,x-request-id");
  EXPECT_EQ(with_id.Header("X-Request-Id"), "r-9");
}

TEST(RequestIdTest, TheRequestsLogLinesCarryItsId) {
  testing_support::TTempFolder folder("velmarin-rid");
  diagnostics::TDiagLogOptions options;
  options.fFolder = folder.Path().string() + "/";
  options.fExecutableName = "velmarin";
  diagnostics::TDiagLog log(options);
  diagnostics::SetLog(&log);
  {
    wire::TWireServer server;
    EXPECT_EQ(wire::Exchange(server.Port(), FaCevaWith("X-Request-Id: trace-42\r\n")).fStatus, 200);
    EXPECT_EQ(wire::Exchange(server.Port(), FaCevaWith("")).fStatus, 200);
  }
  diagnostics::SetLog(nullptr);
  log.Flush();
  const std::string text = testing_support::ReadWholeFile(log.FileName());
  const std::string enter = "URI POST root/FaCeva in=" + std::to_string(wire::kFaCevaRequest.size()) + " B rid=";
  EXPECT_NE(text.find(enter + "trace-42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("POST root/FaCeva Method=200 out=75 B in "), std::string::npos);
  size_t lines_with_id = 0;
  for (size_t at = text.find(" rid=trace-42\n"); at != std::string::npos; at = text.find(" rid=trace-42\n", at + 1)) {
    ++lines_with_id;
  }
  EXPECT_GE(lines_with_id, 4u) << text;  // enter, result, returned body, leave
  // The request's end is read once: the result line's time and the leave
  // line's (its last) are the same microseconds, which the result line
  // writes in full below a millisecond.
  const size_t result_end = text.find(" rid=trace-42\n", text.find("POST root/FaCeva Method=200 out=75 B in "));
  const size_t result_time_at = text.rfind(' ', result_end - 1) + 1;
  const std::string result_time = text.substr(result_time_at, result_end - result_time_at);
  const size_t leave_end = text.rfind(" rid=trace-42\n");
  const std::string leave_time = text.substr(leave_end - 10, 10);  // ss.mmm.uuu
  if (result_time.ends_with("us")) {
    const std::string micros = result_time.substr(0, result_time.size() - 2);
    EXPECT_EQ(leave_time, "00.000." + std::string(3 - micros.size(), '0') + micros) << text;
  }
  // The second request got an id made here: 16 hexadecimal digits.
  const size_t generated = text.find(enter, text.find("rid=trace-42") + 1);
  ASSERT_NE(generated, std::string::npos) << text;
  const size_t id_at = generated + enter.size();
  const std::string id = text.substr(id_at, text.find('\n', id_at) - id_at);
  EXPECT_EQ(id.size(), 16u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
}

TEST(RequestIdTest, MadeIdsDiffer) {
  const diagnostics::TRequestId first = diagnostics::MakeRequestId("");
  const diagnostics::TRequestId second = diagnostics::MakeRequestId(" ");
  EXPECT_FALSE(first.fFromClient);
  EXPECT_NE(first.View(), second.View());
}

}  // namespace
}  // namespace ops_site_test
