// The built-in services over real sockets, in front of the real TORMServer:
// the time stamp against the clock, the information object against what
// Linux says of the process, the statistics against the requests actually
// sent (also by 8 clients at once), their human-readable and XML forms, and
// the fixed answers of CacheFlush and Auth.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time_log.h"
#include "json/reader.h"
#include "table_wire_fixture.h"

namespace wire {
namespace {

// Fixture shared by the tests below. The base class supplies the running server and Send; this one
// adds a GET that hands back parsed JSON.
class BuiltinServicesTest : public TableWireTest {
 protected:
  // The reply body of `path` parsed as JSON (an empty object when it is none).
  json::TValue GetJson(std::string_view path) {
    // Uses EXPECT and not ASSERT because an ASSERT needs a void function. After a failure the
    // caller gets an empty object, so Integer and Path then yield -1 and the test goes on to
    // report more.
    const TReply reply = Send("GET", path);
    EXPECT_EQ(reply.fStatus, 200) << path << ": " << reply.fBody;
    std::optional<json::TValue> value = json::ParseValue(reply.fBody);
    EXPECT_TRUE(value && value->IsObject()) << path << ": " << reply.fBody;
    return value && value->IsObject() ? *value : json::TValue::Object();
  }
};

// Gives the names in the order the object holds them, so comparing two results checks order as
// well as presence. Anything that is not an object gives an empty list.
std::vector<std::string> MemberNames(const json::TValue& object) {
  std::vector<std::string> names;
  if (!object.IsObject()) return names;
  for (const auto& [name, value] : object.AsObject()) names.push_back(name);
  return names;
}

// A missing member or one that is not an integer gives -1, a value no count or time can have, so
// lower bounds such as "at least 1" fail on it.
int64_t Integer(const json::TValue& object, std::string_view name) {
  const json::TValue* member = object.Find(name);
  return member && member->IsInteger() ? member->AsInteger() : -1;
}

// A member inside nested objects: Path(stats, {"tables", "QXV", "Read", "TaskCount"}).
int64_t Path(const json::TValue& root, std::initializer_list<std::string_view> names) {
  // Walks by pointer into the tree of root, without copying. The walk stops at the first name not
  // found, before the null pointer would be used for the next step.
  const json::TValue* at = &root;
  for (std::string_view name : names) {
    at = at->Find(name);
    if (at == nullptr) return -1;
  }
  return at->IsInteger() ? at->AsInteger() : -1;
}

// Turns a packed stamp into seconds since 1970 so that it can be compared with time(). struct tm
// counts years from 1900 and months from 0: December 2026 becomes 126 and 11. timegm reads the
// fields as UTC; mktime would shift the result by the machine's time zone.
std::time_t ToTime(base::TTimeLog stamp) {
  const base::TDateTimeParts parts = base::UnpackTimeLog(stamp);
  std::tm utc{};
  utc.tm_year = parts.fYear - 1900;
  utc.tm_mon = parts.fMonth - 1;
  utc.tm_mday = parts.fDay;
  utc.tm_hour = parts.fHour;
  utc.tm_min = parts.fMinute;
  utc.tm_sec = parts.fSecond;
  return timegm(&utc);
}

// "25.3 MB" -> bytes.
double SizeBytes(const std::string& text) {
  // Units are powers of 1024, so "25.3 MB" is 25.3 * 1048576 = 26528972.8 bytes.
  const std::map<std::string, double> units = {
      {"B", 1}, {"KB", 1024.0}, {"MB", 1024.0 * 1024}, {"GB", 1024.0 * 1024 * 1024}};
  const size_t blank = text.find(' ');
  // All that follows the first blank must be exactly a known unit. Otherwise the result is -1,
  // which is far from any real memory size and fails the comparison in the caller.
  if (blank == std::string::npos || !units.contains(text.substr(blank + 1))) return -1;
  return std::stod(text.substr(0, blank)) * units.at(text.substr(blank + 1));
}

// Resident memory of this process, or -1 when the line is absent. The kernel gives the figure in
// kB: for "VmRSS:   25600 kB", substr(6) drops the label, stod skips the blanks and stops at the
// unit, and 25600 * 1024 gives 26214400.
double VmRssBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024;
  }
  return -1;
}

TEST_F(BuiltinServicesTest, TimestampIsTheCurrentUtcTime) {
  // The second path differs in case and has an extra segment, yet must give the same service.
  for (const char* path : {"/root/Timestamp", "/root/timestamp/other"}) {
    // The clock is read on both sides of the request, so the stamp has to fall between the two
    // readings. The lower bound needs a second of slack: a stamp cached at 04.9 s reads as 4 when
    // the request starts at 05.2 s, where before is 5. The upper bound needs none, since a stamp
    // cannot lie ahead of the clock.
    const std::time_t before = std::time(nullptr);
    const TReply reply = Send("GET", path);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(reply.fStatus, 200) << path;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=UTF-8");
    int64_t stamp = 0;
    ASSERT_TRUE(base::ParseInt64(reply.fBody, stamp)) << reply.fBody;
    // Cached for up to 512 ms, and cut to the second.
    EXPECT_GE(ToTime(stamp), before - 1) << path;
    EXPECT_LE(ToTime(stamp), after) << path;
  }
}

TEST_F(BuiltinServicesTest, InfoHasEveryMemberInOrderWithPlausibleValues) {
  // Gives the counters a known value. The checks for 3 below are absolute and not differences, so
  // they rely on a server that has completed no other service call.
  for (int i = 0; i < 3; ++i) Send("POST", "/root/FaCeva", kFaCevaRequest);
  const TReply reply = Send("GET", "/root/Timestamp/INFO");
  ASSERT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_NE(reply.fBody.find("{\r\n\t\"nowutc\": \""), std::string::npos) << "human-readable: " << reply.fBody;
  // The server runs inside the test process, so /proc/self describes it too. The figure is taken
  // right after the reply, to stay close to the moment the server measured its own.
  const double rss = VmRssBytes();
  std::optional<json::TValue> info = json::ParseValue(reply.fBody);
  ASSERT_TRUE(info && info->IsObject()) << reply.fBody;

  EXPECT_EQ(MemberNames(*info), (std::vector<std::string>{"nowutc", "timestamp", "exe", "version", "host", "cpu", "mem",
                                                          "memused", "memfree", "diskfree", "exception", "started",
                                                          "clients", "methods", "interfaces", "total", "time"}));
  // Returns a visible placeholder in place of a missing or non-string member, so a failed
  // comparison shows what went wrong and no null pointer is followed.
  const auto text = [&](const char* name) {
    const json::TValue* member = info->Find(name);
    return member && member->IsString() ? member->AsString() : std::string("<not a string>");
  };
  // Two seconds of room cover the cut to whole seconds, the cached stamp and the time spent since
  // the reply.
  EXPECT_LE(std::abs(ToTime(Integer(*info, "timestamp")) - std::time(nullptr)), 2);
  EXPECT_EQ(text("nowutc").size(), 20u) << text("nowutc");  // 2026-12-14T09:26:42Z
  // The buffer is zeroed and gethostname is told it is one byte shorter, so the text stays
  // terminated even if the name is cut.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(text("host"), host);
  EXPECT_EQ(text("exe"), "wire_tests");
  EXPECT_EQ(text("version"), "1.0.0");
  EXPECT_NE(text("cpu").find("process "), std::string::npos) << text("cpu");
  EXPECT_NE(text("mem").find("% used"), std::string::npos) << text("mem");
  const double memused = SizeBytes(text("memused"));
  // The two readings are taken at different moments and the text is rounded, hence a tolerance of
  // 20 percent and not equality.
  EXPECT_NEAR(memused, rss, rss * 0.2) << text("memused");
  EXPECT_NE(text("memfree").find('/'), std::string::npos) << text("memfree");
  EXPECT_FALSE(text("diskfree").empty());
  ASSERT_NE(info->Find("exception"), nullptr);
  EXPECT_TRUE(info->Find("exception")->IsArray());
  EXPECT_EQ(text("started").size(), 20u);
  EXPECT_GE(Integer(*info, "clients"), 1);  // this one
  EXPECT_EQ(Integer(*info, "methods"), 3);  // the FaCeva calls; this one is still running
  EXPECT_EQ(Integer(*info, "interfaces"), 0);
  EXPECT_EQ(Integer(*info, "total"), 3);
  EXPECT_FALSE(text("time").empty());
}

TEST_F(BuiltinServicesTest, InfoListsTheLastExceptionsOfTheProcess) {
  // A body that is not JSON makes this service fail with an exception, which gives the information
  // object something to list.
  const TReply failed = Send("POST", "/root/UploadFile", "not a JSON object");
  ASSERT_EQ(failed.fStatus, 500) << failed.fBody;
  std::optional<json::TValue> error = json::ParseValue(failed.fBody);
  ASSERT_TRUE(error && error->Find("error") && error->Find("error")->IsObject()) << failed.fBody;
  // The error object names the exception class as the key of its first member, not as a value.
  const std::string class_name = error->Find("error")->AsObject().front().first;

  const json::TValue info = GetJson("/root/Timestamp/info");
  const json::TValue* exceptions = info.Find("exception");
  ASSERT_TRUE(exceptions && exceptions->IsArray());
  ASSERT_FALSE(exceptions->AsArray().empty());
  EXPECT_LE(exceptions->AsArray().size(), 10u);
  // The newest exception is at the end of the list, so the one just provoked must be the last. Its
  // entry may hold more than the class name, hence the substring search.
  const json::TValue& last = exceptions->AsArray().back();
  ASSERT_TRUE(last.IsString());
  EXPECT_NE(last.AsString().find(class_name), std::string::npos) << last.AsString() << " / " << class_name;
}

TEST_F(BuiltinServicesTest, StatCountsEveryRequestByKindMethodAndTable) {
  // Counts are compared as differences between two snapshots, so requests made before this point
  // do not matter.
  const json::TValue before = GetJson("/root/Stat?withall");
  struct TStep {
    const char* fMethod;
    const char* fPath;
    std::string_view fBody;
    int fStatus;
  } steps[] = {
      {"POST", "/root/FaCeva", kFaCevaRequest, 200},
      {"POST", "/root/QXVKind", "{\"Name\":\"Urgent\"}", 201},
      {"GET", "/root/QXVKind/1", {}, 200},
      {"GET", "/root/QXVKind/1", {}, 200},
      {"PUT", "/root/QXVKind/1", "{\"Name\":\"Renamed\"}", 200},
      {"GET", "/root/QXV/999", {}, 404},
      {"GET", "/root/NoSuchName", {}, 400},
  };
  for (const TStep& step : steps)
    EXPECT_EQ(Send(step.fMethod, step.fPath, step.fBody).fStatus, step.fStatus) << step.fPath;
  const json::TValue after = GetJson("/root/Stat?withall");
  // Subtracts the same counter in the two snapshots.
  const auto delta = [&](std::initializer_list<std::string_view> names) {
    return Path(after, names) - Path(before, names);
  };

  // The first Stat call finished in between; the second is still running.
  EXPECT_EQ(delta({"TaskCount"}), 8);
  // Five of the seven steps succeed, and the first Stat call makes six. With the two errors this
  // adds up to the 8 tasks above.
  EXPECT_EQ(delta({"Success"}), 6);
  EXPECT_EQ(delta({"Errors"}), 2);
  // The FaCeva call and the first Stat call; table requests are not service methods.
  EXPECT_EQ(delta({"ServiceMethod"}), 2);
  EXPECT_EQ(delta({"Created"}), 1);
  // The two reads of QXVKind/1. The read that ended in 404 is left out of this total, though the
  // table's own Read counter further down does include it, with its error.
  EXPECT_EQ(delta({"Read"}), 2);
  EXPECT_EQ(delta({"Updated"}), 1);
  EXPECT_EQ(delta({"Deleted"}), 0);
  EXPECT_EQ(delta({"methods", "FaCeva", "TaskCount"}), 1);
  EXPECT_EQ(delta({"methods", "Stat", "TaskCount"}), 1);
  EXPECT_EQ(delta({"methods", "Batch", "TaskCount"}), 0);
  EXPECT_EQ(delta({"tables", "QXVKind", "Read", "TaskCount"}), 2);
  // The POST and the PUT share one Write counter per table, while the totals above keep Created
  // and Updated apart.
  EXPECT_EQ(delta({"tables", "QXVKind", "Write", "TaskCount"}), 2);
  EXPECT_EQ(delta({"tables", "QXV", "Read", "TaskCount"}), 1);
  EXPECT_EQ(delta({"tables", "QXV", "Read", "Errors"}), 1);
  // Only body bytes count, not request lines or headers, so the GET steps add nothing. The two
  // QXVKind bodies give 17 + 18 = 35 bytes on top of the FaCeva request.
  EXPECT_EQ(delta({"Input", "Bytes"}),
            static_cast<int64_t>(kFaCevaRequest.size() + std::string_view("{\"Name\":\"Urgent\"}").size() +
                                 std::string_view("{\"Name\":\"Renamed\"}").size()));
  // The Stat request being answered counts itself as running.
  EXPECT_EQ(Integer(after, "CurrentRequestCount"), 1);
  EXPECT_EQ(after.Find("Processing")->AsBool(), true);
  EXPECT_GE(Integer(after, "ClientsCurrent"), 1);
  EXPECT_GE(Integer(after, "ClientsMax"), Integer(after, "ClientsCurrent"));
  EXPECT_GT(Integer(after, "CurrentThreadCount"), 4);  // at least the listener's workers
  // LastError holds the reply text of the latest failure: the 400 of the last step, which has
  // replaced the earlier 404.
  EXPECT_NE(after.Find("LastError")->AsString().find("\"errorText\":\"Bad Request\""), std::string::npos);
  const json::TValue& total_time = *after.Find("TotalTime");
  EXPECT_GT(Integer(total_time, "MicroSec"), 0);
  EXPECT_TRUE(total_time.Find("Text") && total_time.Find("Text")->IsString());
  EXPECT_LE(Path(after, {"MinimalTime", "MicroSec"}), Path(after, {"AverageTime", "MicroSec"}));
  EXPECT_LE(Path(after, {"AverageTime", "MicroSec"}), Path(after, {"MaximalTime", "MicroSec"}));
  EXPECT_GE(Path(after, {"InputThroughput", "BytesPerSec"}), 0);
}

TEST_F(BuiltinServicesTest, StatCountsExactlyUnderEightConcurrentClients) {
  constexpr int kClients = 8;
  constexpr int kRounds = 40;  // each round: one FaCeva call, one row read, one error
  const json::TValue before = GetJson("/root/Stat?withmethods&withtables");
  std::vector<std::thread> clients;
  // Atomic because all client threads add to it.
  std::atomic<int> unexpected{0};
  // No client leaves before all have been served, so that all eight are
  // open at once however the threads are scheduled.
  std::latch served(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // One connection carries all 120 requests of a client, so eight clients mean eight open
      // connections.
      TWireClient client(fServer->Port());
      for (int round = 0; round < kRounds; ++round) {
        for (const auto& [request, status] :
             {std::pair{Request("POST", "/root/FaCeva", kFaCevaRequest), 200},
              std::pair{Request("GET", "/root/QXVKind/1"), 200}, std::pair{Request("GET", "/root/Nothing"), 400}}) {
          TReply reply;
          // A failure is counted and the loop goes on. Leaving the thread early would skip the
          // latch below, and the other clients would wait there for ever. The || also avoids
          // reading a reply after a failed send.
          if (!client.Send(request) || !client.ReadReply(reply) || reply.fStatus != status) ++unexpected;
        }
      }
      served.arrive_and_wait();
    });
  }
  // The threads use locals of this test by reference, so they must be joined before the counts are
  // read and before those locals go away.
  for (std::thread& client : clients) client.join();
  // The exact totals below hold only if every request got its expected status, so there is no
  // point in going on otherwise.
  ASSERT_EQ(unexpected.load(), 0);
  const json::TValue after = GetJson("/root/Stat?withmethods&withtables");
  const auto delta = [&](std::initializer_list<std::string_view> names) {
    return Path(after, names) - Path(before, names);
  };
  // 8 * 40 = 320 requests of each kind. TaskCount must therefore grow by 3 * 320 + 1 = 961 and
  // Success by 2 * 320 + 1 = 641, the extra one being the first Stat call.
  constexpr int kEach = kClients * kRounds;
  EXPECT_EQ(delta({"TaskCount"}), 3 * kEach + 1);
  EXPECT_EQ(delta({"Success"}), 2 * kEach + 1);
  EXPECT_EQ(delta({"Errors"}), kEach);
  EXPECT_EQ(delta({"Read"}), kEach);
  EXPECT_EQ(delta({"methods", "FaCeva", "TaskCount"}), kEach);
  EXPECT_EQ(delta({"tables", "QXVKind", "Read", "TaskCount"}), kEach);
  EXPECT_EQ(delta({"Input", "Bytes"}), static_cast<int64_t>(kEach * kFaCevaRequest.size()));
  // Holds because the latch keeps all eight connections open together; without it an early client
  // could be gone before a late one connects.
  EXPECT_GE(Integer(after, "ClientsMax"), kClients);
}

TEST_F(BuiltinServicesTest, EachOptionAddsExactlyItsMember) {
  const std::vector<std::string> plain = MemberNames(GetJson("/root/Stat"));
  ASSERT_EQ(plain.size(), 27u);
  EXPECT_EQ(plain.front(), "StartDate");
  EXPECT_EQ(plain.back(), "LastError");
  // An option counts by its presence: its case does not matter, and "WithMethods=0" still adds the
  // member. Added members come in a fixed order, so "withsessions&withtables" gives tables first.
  // An unknown option changes nothing.
  const struct {
    const char* fQuery;
    std::vector<std::string> fAdded;
  } cases[] = {
      {"withtables", {"tables"}},
      {"WithMethods=0", {"methods"}},
      {"withinterfaces", {"interfaces"}},
      {"withsessions=yes", {"sessions"}},
      {"withall", {"tables", "methods", "interfaces", "sessions"}},
      {"withsessions&withtables", {"tables", "sessions"}},
      {"unknown=1", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = plain;
    // The added members must follow the 27 plain ones, which keep their places.
    expected.insert(expected.end(), c.fAdded.begin(), c.fAdded.end());
    const json::TValue stats = GetJson(std::string("/root/Stat?") + c.fQuery);
    EXPECT_EQ(MemberNames(stats), expected) << c.fQuery;
  }
  const json::TValue all = GetJson("/root/Stat?withall");
  // All registered tables and methods are listed in a fixed order, including those without a
  // request so far.
  EXPECT_EQ(MemberNames(*all.Find("tables")),
            (std::vector<std::string>{"AuthGroup", "User", "QXVKind", "QXV", "QXVServer"}));
  EXPECT_EQ(MemberNames(*all.Find("methods")),
            (std::vector<std::string>{"Stat", "Auth", "Timestamp", "CacheFlush", "Batch", "Flush", "FaCeva",
                                      "SendSMS_Orange", "SendSMS_Advert", "UploadFile"}));
  EXPECT_EQ(all.Find("sessions")->AsArray().size(), 0u);

  // findservice replaces the whole statistics object with a list, even next to withall.
  const TReply find = Send("GET", "/root/Stat?findservice=Calculator&withall");
  EXPECT_EQ(find.fStatus, 200);
  EXPECT_EQ(find.fBody, "[]");
}

TEST_F(BuiltinServicesTest, HumanReadableFormsHoldTheSameMembers) {
  const std::vector<std::string> plain = MemberNames(GetJson("/root/Stat?withall"));
  // Three ways to ask for the indented form: a format option, and a path segment in either case.
  for (const char* path : {"/root/Stat?format=1&withall", "/root/Stat/json?withall", "/root/stat/JSON?withall"}) {
    const TReply reply = Send("GET", path);
    ASSERT_EQ(reply.fStatus, 200) << path;
    // rfind with position 0 can match only at the start, so this is a prefix test, and it also
    // proves the line breaks and tab of the indented form.
    EXPECT_EQ(reply.fBody.rfind("{\r\n\t\"StartDate\": \"", 0), 0u) << reply.fBody;
    std::optional<json::TValue> stats = json::ParseValue(reply.fBody);
    ASSERT_TRUE(stats) << reply.fBody;
    EXPECT_EQ(MemberNames(*stats), plain) << path;
  }
}

TEST_F(BuiltinServicesTest, XmlFormParsesWithRootStats) {
  Send("GET", "/root/Nothing");  // LastError: an error reply with CR LF and quotes
  // Supplies the member names that the XML children are compared with below.
  const json::TValue json_form = GetJson("/root/Stat?withall");
  const TReply reply = Send("GET", "/root/Stat/xml?withall");
  ASSERT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "text/xml; charset=UTF-8");

  // The document owns all its nodes, so root and the child pointers are valid only while doc
  // lives. The parser returns null for text that is not well formed, which the next check catches.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(reply.fBody.data(), static_cast<int>(reply.fBody.size()), "stat.xml", nullptr, XML_PARSE_NONET),
      &xmlFreeDoc);
  ASSERT_NE(doc, nullptr) << reply.fBody;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "Stats");
  std::vector<std::string> children;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    // Text nodes, such as white space between elements, are also children and must not be taken
    // for members.
    if (child->type == XML_ELEMENT_NODE) children.emplace_back(reinterpret_cast<const char*>(child->name));
  }
  EXPECT_EQ(children, MemberNames(json_form));
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (std::string_view(reinterpret_cast<const char*>(child->name)) != "LastError") continue;
    // xmlNodeGetContent returns a new string that the caller must release with xmlFree. That name
    // is a function pointer variable, so it is passed without &, unlike xmlFreeDoc above. An XML
    // parser turns a raw CR LF into LF, so the CR survives only if the server wrote it as a
    // character reference.
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(child), xmlFree);
    // The error reply, CR LF and all, reads back as it was.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(content.get())).find("{\r\n\"errorCode\":400,\r\n"),
              std::string::npos);
  }
}

TEST_F(BuiltinServicesTest, CacheFlushAndAuthAnswerEveryVerbAsFixed) {
  const std::string bad_request = "{\r\n\"errorCode\":400,\r\n\"errorText\":\"Bad Request\"\r\n}";
  // GET on CacheFlush gives an empty 200, also below a table or a row. POST is accepted only with
  // _ping_; other CacheFlush requests here, and Auth with any of the four verbs, get the same 400
  // body.
  const struct {
    const char* fMethod;
    const char* fPath;
    int fStatus;
    std::string fBody;
  } cases[] = {
      {"GET", "/root/CacheFlush", 200, ""},
      {"GET", "/root/cacheflush", 200, ""},
      {"GET", "/root/QXV/0/CacheFlush", 200, ""},
      {"GET", "/root/QXV/5/CacheFlush", 200, ""},
      {"GET", "/root/QXV/CacheFlush", 200, ""},
      {"POST", "/root/CacheFlush/_ping_", 200, "{\"count\":0}"},
      {"POST", "/root/CacheFlush", 400, bad_request},
      {"POST", "/root/CacheFlush/_callback_", 400, bad_request},
      {"PUT", "/root/CacheFlush", 400, bad_request},
      {"DELETE", "/root/CacheFlush", 400, bad_request},
      {"DELETE", "/root/QXV/0/CacheFlush", 400, bad_request},
      {"GET", "/root/Auth", 400, bad_request},
      {"POST", "/root/Auth", 400, bad_request},
      {"PUT", "/root/auth", 400, bad_request},
      {"DELETE", "/root/Auth", 400, bad_request},
  };
  // Status and body are both compared, as an empty 200 and a 400 must differ in each.
  for (const auto& c : cases) {
    const TReply reply = Send(c.fMethod, c.fPath);
    EXPECT_EQ(reply.fStatus, c.fStatus) << c.fMethod << " " << c.fPath;
    EXPECT_EQ(reply.fBody, c.fBody) << c.fMethod << " " << c.fPath;
  }
  // Nothing was changed or cached: the rows read as before.
  EXPECT_EQ(Send("GET", "/root/QXVKind/1").fStatus, 200);
}

}  // namespace
}  // namespace wire
