// Several poller groups serve exactly as one does: the same clients, with
// pipelined, keep-alive, deferred and slowly sent requests, get the same
// replies in the same order from a transport of one group and of two.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wire_client.h"
#include "transport/socket_server.h"

namespace wire {
namespace {

using transport::TDeferredReply;
using transport::THttpServerRequest;
using namespace std::chrono_literals;

constexpr int kClients = 12;

// /later/<ms> is deferred and completed by another thread after <ms>
// milliseconds; anything else is answered at once with its URL and body.
class TPollerServer {
 public:
  explicit TPollerServer(size_t pollers) {
    transport::TSocketServerOptions options;
    options.fPort = 0;
    options.fWorkerThreads = 4;
    options.fPollers = pollers;
    fServer = std::make_unique<transport::THttpSocketServer>(options);
    EXPECT_TRUE(fServer->Open().IsOk());
    fServer->SetRequestHandler([this](THttpServerRequest& request) { return Handle(request); });
    fServer->SetServerName("Velmarin");
    EXPECT_TRUE(fServer->Start().IsOk());
  }
  ~TPollerServer() {
    fServer->Stop();
    for (std::thread& thread : fThreads) thread.join();
  }
  uint16_t Port() const { return fServer->Port(); }

 private:
  int Handle(THttpServerRequest& request) {
    request.OutContentType = "text/plain";
    if (request.URL.starts_with("/later/")) {
      const int delay = std::stoi(request.URL.substr(7));
      TDeferredReply reply = request.Defer();
      std::lock_guard lock(fMutex);
      fThreads.emplace_back([&request, delay, reply = std::move(reply)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        request.OutContent = "late " + request.URL;
        request.OutContentType = "text/plain";
        reply.Complete(202);
      });
      return 0;
    }
    request.OutContent = request.Method + " " + request.URL + " [" + request.InContent + "]";
    return 200;
  }

  std::unique_ptr<transport::THttpSocketServer> fServer;
  std::mutex fMutex;
  std::vector<std::thread> fThreads;  // guarded by fMutex until the end
};

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What one client sees: each reply's status and body, in order, and
// whether the connection stayed open.
std::string Converse(uint16_t port, int client) {
  const std::string id = std::to_string(client);
  std::string seen;
  TWireClient wire(port);
  if (!wire.Connected()) return "no connection";
  const auto read = [&](int replies) {
    for (int i = 0; i < replies; ++i) {
      TReply reply;
      if (!wire.ReadReply(reply)) {
        seen += "| lost";
        return;
      }
      seen += "| " + std::to_string(reply.fStatus) + " " + reply.fBody;
    }
  };
  // Pipelined, with a deferred reply between two immediate ones.
  wire.Send(Get("/a/" + id) + Get("/later/" + std::to_string(20 + client % 5 * 10) + "/" + id) +
            Post("/b/" + id, "body " + id));
  read(3);
  // Keep-alive: the next request on the same connection.
  wire.Send(Get("/c/" + id));
  read(1);
  // Slow: a request that arrives in pieces.
  const std::string slow = Post("/slow/" + id, "trickled " + id);
  for (size_t at = 0; at < slow.size(); at += 9) {
    wire.Send(slow.substr(at, 9));
    std::this_thread::sleep_for(2ms);
  }
  read(1);
  seen += wire.WaitClosed(100) ? "| closed" : "| open";
  return seen;
}

std::vector<std::string> ServeClients(size_t pollers) {
  TPollerServer server(pollers);
  std::vector<std::string> seen(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&seen, &server, i] { seen[static_cast<size_t>(i)] = Converse(server.Port(), i); });
  }
  for (std::thread& client : clients) client.join();
  return seen;
}

TEST(PollerGroupsWireTest, TwoGroupsServeExactlyAsOne) {
  const std::vector<std::string> one = ServeClients(1);
  const std::vector<std::string> two = ServeClients(2);
  ASSERT_EQ(one.size(), two.size());
  for (size_t i = 0; i < one.size(); ++i) {
    const std::string id = std::to_string(i);
    EXPECT_EQ(one[i], "| 200 GET /a/" + id + " []| 202 late /later/" + std::to_string(20 + i % 5 * 10) + "/" + id +
                          "| 200 POST /b/" + id + " [body " + id + "]| 200 GET /c/" + id + " []| 200 POST /slow/" + id +
                          " [trickled " + id + "]| open");
    EXPECT_EQ(two[i], one[i]);
  }
}

}  // namespace
}  // namespace wire
