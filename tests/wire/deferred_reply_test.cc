// Deferred replies through a real socket: a handler that hands its reply to
// another thread holds no worker, its connection goes on with pipelined
// requests once the reply is completed, and neither a vanished client, a
// dropped handle nor a stopping server leaves anything dangling. The idle
// work (how the journal syncs deferred writes) runs after served requests
// and while every worker is held.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/gzip.h"
#include "support/wire_client.h"
#include "support/wire_server.h"
#include "transport/socket_server.h"

namespace wire {
namespace {

using transport::TDeferredReply;
using transport::THttpServerRequest;
using namespace std::chrono_literals;

// Requests to /later/<ms> are deferred and completed by another thread
// after <ms> milliseconds (with a body of 3000 'a's for /later/.../big);
// /keep is deferred and its handle kept by the test; /drop is deferred
// and its handle dropped; anything else is answered at once.
class DeferredReplyTest : public ::testing::Test {
 protected:
  void Serve(size_t workers, std::chrono::milliseconds stop_grace = 10s) {
    transport::TSocketServerOptions options;
    options.fPort = 0;
    options.fWorkerThreads = workers;
    options.fStopGrace = stop_grace;
    fServer = std::make_unique<transport::THttpSocketServer>(options);
    ASSERT_TRUE(fServer->Open().IsOk());
    fServer->SetRequestHandler([this](THttpServerRequest& request) { return Handle(request); });
    fServer->RegisterCompress({"gzip", &http::GzipCompress, &http::GzipDecompress, 1024});
    fServer->SetServerName("Velmarin");
    if (fIdleWork) fServer->SetIdleWork(fIdleWork);
    ASSERT_TRUE(fServer->Start().IsOk());
  }

  void TearDown() override {
    if (fServer) fServer->Stop();
    for (std::thread& thread : fThreads) thread.join();
  }

  int Handle(THttpServerRequest& request) {
    if (request.URL.starts_with("/later/")) {
      const int delay = std::stoi(request.URL.substr(7));
      const bool big = request.URL.ends_with("/big");
      TDeferredReply reply = request.Defer();
      EXPECT_TRUE(reply);
      EXPECT_FALSE(request.Defer());  // once only
      std::lock_guard lock(fMutex);
      fThreads.emplace_back([&request, delay, big, reply = std::move(reply), this]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        request.OutContent = big ? std::string(3000, 'a') : "late " + request.URL;
        request.OutContentType = "text/plain";
        request.OutCustomHeaders = "X-Deferred: yes";
        reply.Complete(202);
        reply.Complete(500);  // a second call does nothing
        fCompleted.fetch_add(1);
      });
      return 999;  // ignored
    }
    if (request.URL == "/keep") {
      std::lock_guard lock(fMutex);
      fKept.push_back(request.Defer());
      return 200;
    }
    if (request.URL == "/hold") {
      fHeld = true;
      while (!fReleased.load()) std::this_thread::sleep_for(1ms);
      return 200;
    }
    if (request.URL == "/drop") {
      TDeferredReply dropped = request.Defer();
      return 200;
    }
    request.OutContent = "now " + request.URL;
    return 200;
  }

  uint16_t Port() const { return fServer->Port(); }

  std::unique_ptr<transport::THttpSocketServer> fServer;
  std::mutex fMutex;
  std::vector<std::thread> fThreads;  // guarded by fMutex until TearDown
  std::vector<TDeferredReply> fKept;  // guarded by fMutex
  std::atomic<int> fCompleted{0};
  std::function<bool()> fIdleWork;     // given to the server when set before Serve
  std::atomic<bool> fHeld{false};      // a request to /hold is in its handler
  std::atomic<bool> fReleased{false};  // /hold may return
};

TEST_F(DeferredReplyTest, CompletedFromAnotherThreadThenPipelinedRequestsGoOn) {
  Serve(1);  // one worker: a deferred reply must not hold it
  TWireClient client(Port());
  ASSERT_TRUE(
      client.Send("GET /later/300/big HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n"
                  "GET /second HTTP/1.1\r\nHost: h\r\n\r\nGET /later/50 HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Meanwhile the only worker serves others.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Exchange(Port(), "GET /other HTTP/1.1\r\nHost: h\r\n\r\n").fBody, "now /other");
  EXPECT_EQ(fCompleted.load(), 0);

  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 202);
  EXPECT_EQ(reply.Header("X-Deferred"), "yes");
  EXPECT_EQ(reply.Header("Content-Encoding"), "gzip");  // framed and compressed like any reply
  std::string plain;
  ASSERT_TRUE(http::GzipDecompress(reply.fBody, 1 << 20, plain).IsOk());
  EXPECT_EQ(plain, std::string(3000, 'a'));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody, "now /second");
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody, "late /later/50");
  // The keep-alive connection stays usable.
  ASSERT_TRUE(client.Send("GET /third HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody, "now /third");
}

TEST_F(DeferredReplyTest, IdleWorkRunsAfterServedRequestsAndWhileTheWorkersAreHeld) {
  std::atomic<int> by_workers{0}, by_others{0};
  fIdleWork = [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    ++(std::string_view(name).starts_with("http w") ? by_workers : by_others);
    return false;
  };
  Serve(1);
  const auto within_a_second = [](const std::atomic<int>& count, int above) {
    for (int i = 0; i < 1000 && count.load() <= above; ++i) std::this_thread::sleep_for(1ms);
    return count.load() > above;
  };
  // The worker runs it once it has served what it took.
  std::this_thread::sleep_for(50ms);
  const int workers_before = by_workers.load();
  EXPECT_EQ(Exchange(Port(), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n").fBody, "now /x");
  EXPECT_TRUE(within_a_second(by_workers, workers_before));

  // With the only worker held by a handler, it runs all the same.
  std::thread held([this] { EXPECT_EQ(Exchange(Port(), "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n").fStatus, 200); });
  for (int i = 0; i < 1000 && !fHeld.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(fHeld.load());
  EXPECT_TRUE(within_a_second(by_others, by_others.load()));
  fReleased = true;
  held.join();
}

TEST_F(DeferredReplyTest, NoTimeOutAppliesWhileTheReplyWaits) {
  Serve(2);
  TWireClient client(Port());
  // Longer than the 3 s keep-alive and 5 s receive time-outs.
  ASSERT_TRUE(client.Send("GET /later/5600 HTTP/1.1\r\nHost: h\r\n\r\n"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply, false, 10000));
  EXPECT_EQ(reply.fBody, "late /later/5600");
}

TEST_F(DeferredReplyTest, ClientThatLeavesFirstAndDroppedHandles) {
  Serve(2);
  {
    TWireClient client(Port());
    ASSERT_TRUE(client.Send("GET /later/200 HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::this_thread::sleep_for(50ms);
  }  // gone before the completion
  // A handle dropped without Complete answers 500 with the error page.
  const TReply dropped = Exchange(Port(), "GET /drop HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(dropped.fStatus, 500);
  EXPECT_EQ(dropped.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(dropped.fBody.find("HTTP 500 Internal Server Error"), std::string::npos);

  for (int i = 0; i < 50 && fCompleted.load() < 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fCompleted.load(), 1);
  EXPECT_EQ(Exchange(Port(), "GET /after HTTP/1.1\r\nHost: h\r\n\r\n").fBody, "now /after");
}

TEST_F(DeferredReplyTest, StopWaitsABoundedGraceThenLetsHandlesOutliveTheServer) {
  Serve(2, 300ms);
  TWireClient waiting(Port());
  ASSERT_TRUE(waiting.Send("GET /later/100 HTTP/1.1\r\nHost: h\r\n\r\n"));
  TWireClient kept(Port());
  ASSERT_TRUE(kept.Send("GET /keep HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(fMutex);
      if (!fKept.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const auto start = std::chrono::steady_clock::now();
  fServer->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 3s);
  // The reply completed within the grace was sent; the kept one never is.
  TReply reply;
  ASSERT_TRUE(waiting.ReadReply(reply, false, 2000));
  EXPECT_EQ(reply.fBody, "late /later/100");
  EXPECT_TRUE(kept.WaitClosed(2000));
  // Completing (and dropping) after the server stopped, even after it is gone, is harmless.
  fServer.reset();
  std::lock_guard lock(fMutex);
  ASSERT_EQ(fKept.size(), 1u);
  fKept[0].Complete(200);
  fKept.clear();
}

}  // namespace
}  // namespace wire
