// Many clients writing and reading the tables at once over real sockets.
// Afterwards the tables must still keep their invariants (IDs ascending,
// unique names distinct), every row a client was told it created must be
// there as created, and a Flush then a restart must reload exactly what the
// server answered before it stopped (on PostgreSQL: a new server on the same
// schema).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/text.h"
#include "json/reader.h"
#include "table_wire_fixture.h"

namespace wire {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 8;
constexpr auto kRunTime = 3s;
constexpr const char* kTables[] = {"AuthGroup", "User", "QXVKind", "QXV", "QXVServer"};

// One keep-alive connection that reconnects when the server closed it.
class TClient {
 public:
  explicit TClient(uint16_t port) : fPort(port) {}
  TReply Send(std::string_view method, std::string_view path, std::string_view body = {}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!fClient || !fClient->Connected()) fClient = std::make_unique<TWireClient>(fPort);
      TReply reply;
      if (fClient->Send(Request(method, path, body)) && fClient->ReadReply(reply)) {
        if (reply.Header("Connection") == "close") fClient.reset();
        return reply;
      }
      fClient.reset();
    }
    return TReply{};
  }

 private:
  uint16_t fPort;
  std::unique_ptr<TWireClient> fClient;
};

int64_t LocationID(const TReply& reply) {
  const std::string location = reply.Header("Location");
  int64_t id = 0;
  const size_t slash = location.rfind('/');
  if (slash == std::string::npos || !base::ParseInt64(std::string_view(location).substr(slash + 1), id)) return 0;
  return id;
}

// RowID -> the text of `member` for every row of a list reply.
std::map<int64_t, std::string> ParseList(const std::string& body, const char* member, std::vector<int64_t>& order) {
  std::map<int64_t, std::string> rows;
  std::optional<json::TValue> list = json::ParseValue(body);
  if (!list || !list->IsArray()) return rows;
  for (const json::TValue& row : list->AsArray()) {
    const json::TValue* id = row.Find("RowID");
    const json::TValue* value = row.Find(member);
    if (id == nullptr || !id->IsInteger() || value == nullptr || !value->IsString()) continue;
    order.push_back(id->AsInteger());
    rows[id->AsInteger()] = value->AsString();
  }
  return rows;
}

// What one client was told: the rows it created and still owns.
struct TClientLog {
  std::map<int64_t, std::string> fKinds;   // ID -> Name
  std::map<int64_t, std::string> fIdents;  // QXV ID -> Ident
  std::vector<std::string> fUnexpected;
};

void RunClient(uint16_t port, int client, const std::atomic<bool>& stop, TClientLog& log) {
  TClient http(port);
  auto expect = [&](const TReply& reply, std::initializer_list<int> statuses, const std::string& what) {
    for (int status : statuses) {
      if (reply.fStatus == status) return true;
    }
    log.fUnexpected.push_back(what + " -> " + std::to_string(reply.fStatus) + " " + reply.fBody);
    return false;
  };
  const std::string me = std::to_string(client);
  for (int n = 0; !stop.load(); ++n) {
    const std::string step = me + "-" + std::to_string(n);
    switch (n % 8) {
      case 0: {
        const std::string name = "kind-" + step;
        TReply reply = http.Send("POST", "/root/QXVKind", "{\"Name\":\"" + name + "\"}");
        if (expect(reply, {201}, "POST kind " + name)) log.fKinds[LocationID(reply)] = name;
        break;
      }
      case 1: {
        // Every client races for the same few names: exactly one may win each.
        const std::string name = "Shared-" + std::to_string(n % 5);
        TReply reply = http.Send("POST", "/root/QXVKind", "{\"Name\":\"" + name + "\"}");
        if (expect(reply, {201, 400}, "POST shared") && reply.fStatus == 201) log.fKinds[LocationID(reply)] = name;
        break;
      }
      case 2: {
        const std::string ident = "q-" + step;
        TReply reply = http.Send("POST", "/root/QXV", "{\"Ident\":\"" + ident + "\",\"Kind\":1}");
        if (expect(reply, {201}, "POST qxv")) log.fIdents[LocationID(reply)] = ident;
        break;
      }
      case 3:
        expect(http.Send("GET", "/root/QXVKind?select=RowID,Name"), {200}, "GET kinds");
        break;
      case 4:
        if (!log.fIdents.empty()) {
          auto& [id, ident] = *log.fIdents.rbegin();
          ident += "-changed";
          expect(http.Send("PUT", "/root/QXV/" + std::to_string(id), "{\"Ident\":\"" + ident + "\"}"), {200}, "PUT");
        }
        break;
      case 5:
        if (log.fKinds.size() > 3) {
          const int64_t id = log.fKinds.begin()->first;
          if (expect(http.Send("DELETE", "/root/QXVKind/" + std::to_string(id)), {200}, "DELETE kind")) {
            log.fKinds.erase(id);
          }
        }
        break;
      case 6: {
        const std::string ident = "b-" + step;
        TReply reply = http.Send("POST", "/root/Batch", "[\"POST@QXV\",{\"Ident\":\"" + ident + "\"}]");
        std::optional<json::TValue> ids = json::ParseValue(reply.fBody);
        if (expect(reply, {200}, "Batch") && ids && ids->IsArray() && ids->AsArray().size() == 1) {
          log.fIdents[ids->AsArray()[0].AsInteger()] = ident;
        }
        break;
      }
      default:
        expect(http.Send("GET", "/root/QXV?select=count(*)"), {200}, "GET count");
        if (!log.fIdents.empty()) {
          expect(http.Send("GET", "/root/QXV/" + std::to_string(log.fIdents.begin()->first)), {200}, "GET row");
        }
        break;
    }
  }
}

TEST(TableConcurrencyWireTest, ManyClientsLeaveConsistentTablesThatSurviveARestart) {
  testing_support::TTestStore store;
  VELMARIN_NEED_TEST_STORE(store);
  model_test::TTempDir dir;
  // The log folder goes beside the data folder, so both stay inside `dir`.
  const std::string folder = dir.File("data");
  const std::string flushed = dir.File("flushed");
  std::map<std::string, std::string> answered;  // table -> its full list before the stop
  {
    TTableWireServer server(folder, store.Settings(), kClients);
    std::atomic<bool> stop{false};
    std::vector<TClientLog> logs(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back(RunClient, server.Port(), i, std::cref(stop), std::ref(logs[static_cast<size_t>(i)]));
    }
    std::this_thread::sleep_for(kRunTime);
    stop = true;
    for (std::thread& client : clients) client.join();

    std::map<int64_t, std::string> kinds = {{1, "PostIt"}, {2, "Todo"}};
    std::map<int64_t, std::string> idents;
    for (const TClientLog& log : logs) {
      for (const std::string& unexpected : log.fUnexpected) ADD_FAILURE() << unexpected;
      for (const auto& [id, name] : log.fKinds) EXPECT_TRUE(kinds.emplace(id, name).second) << "kind ID twice: " << id;
      for (const auto& [id, ident] : log.fIdents)
        EXPECT_TRUE(idents.emplace(id, ident).second) << "QXV ID twice: " << id;
    }
    EXPECT_GT(idents.size(), static_cast<size_t>(kClients));

    TClient http(server.Port());
    std::vector<int64_t> order;
    EXPECT_EQ(ParseList(http.Send("GET", "/root/QXVKind?select=RowID,Name").fBody, "Name", order), kinds);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) &&
                std::adjacent_find(order.begin(), order.end()) == order.end());
    std::set<std::string,
             decltype([](const std::string& a, const std::string& b) { return base::ToUpper(a) < base::ToUpper(b); })>
        names;
    for (const auto& [id, name] : kinds) EXPECT_TRUE(names.insert(name).second) << "unique name twice: " << name;
    order.clear();
    EXPECT_EQ(ParseList(http.Send("GET", "/root/QXV?select=RowID,Ident").fBody, "Ident", order), idents);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) &&
                std::adjacent_find(order.begin(), order.end()) == order.end());

    for (const char* table : kTables) {
      TReply reply = http.Send("GET", std::string("/root/") + table + "?select=*");
      EXPECT_EQ(reply.fStatus, 200) << table;
      answered[table] = reply.fBody;
    }
    EXPECT_EQ(http.Send("PUT", "/root/Flush").fStatus, 200);
    // What Flush wrote, taken while the server still runs: the server writes
    // the file again when it stops, and the restart must not depend on that.
    if (!testing_support::TablesOnPostgres()) {
      std::filesystem::create_directory(flushed);
      std::filesystem::copy_file(folder + "/data.json", flushed + "/data.json");
    }
  }

  TTableWireServer restarted(flushed, store.Settings());
  TClient http(restarted.Port());
  for (const char* table : kTables) {
    EXPECT_EQ(http.Send("GET", std::string("/root/") + table + "?select=*").fBody, answered[table]) << table;
  }
}

}  // namespace
}  // namespace wire
