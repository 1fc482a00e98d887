// The socket transport with a request handler of the test's own: error
// page, status mapping, limits and misbehaving clients, all through a real
// socket. A counting handler shows which requests reached the handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/gzip.h"
#include "rest/exceptions.h"
#include "support/wire_client.h"
#include "support/wire_server.h"
#include "transport/socket_server.h"

namespace wire {
namespace {

using transport::THttpServerRequest;

class TransportTest : public ::testing::Test {
 protected:
  // Serves `handler` (by default: 200, the request body echoed back) with
  // `workers` workers, a body limit of `max_body` and, when not 0, a
  // memory budget of `memory_budget` bytes.
  void Serve(transport::TRequestHandler handler = {}, size_t workers = 4, uint64_t max_body = 1000,
             uint64_t memory_budget = 0) {
    transport::TSocketServerOptions options;
    options.fPort = 0;
    options.fWorkerThreads = workers;
    options.fMaxBody = max_body;
    if (memory_budget != 0) options.fMemoryBudget = memory_budget;
    fServer = std::make_unique<transport::THttpSocketServer>(options);
    ASSERT_TRUE(fServer->Open().IsOk());
    if (!handler) {
      handler = [](THttpServerRequest& request) {
        request.OutContent = request.InContent;
        request.OutContentType = "text/plain";
        return 200;
      };
    }
    fServer->SetRequestHandler([this, handler](THttpServerRequest& request) {
      fCalls.fetch_add(1);
      return handler(request);
    });
    fServer->RegisterCompress({"gzip", &http::GzipCompress, &http::GzipDecompress, 1024});
    fServer->SetServerName("Velmarin");
    ASSERT_TRUE(fServer->Start().IsOk());
  }
  uint16_t Port() const { return fServer->Port(); }

  std::atomic<int> fCalls{0};
  std::unique_ptr<transport::THttpSocketServer> fServer;
};

TEST_F(TransportTest, ExceptionIsAnsweredWithTheErrorPage) {
  Serve([](THttpServerRequest& request) -> int {
    request.OutCustomHeaders = "X-Lost: 1";
    throw rest::TNamedException("EDemoError", "bad <input> & \"quotes\"");
  });
  TWireClient client(Port());
  ASSERT_TRUE(client.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  const std::string page =
      "<body style=\"font-family:verdana\">\n<h1>THttpServer Server Error 500</h1><hr>"
      "<p>HTTP 500 Internal Server Error<p>EDemoError: bad &lt;input&gt; &amp; &quot;quotes&quot;"
      "<p><small>Velmarin";
  EXPECT_EQ(reply.fHead + reply.fBody,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "X-Powered-By: Velmarin 1.0 https://velmarin.invalid\r\nServer: Velmarin\r\n"
            "Content-Length: " +
                std::to_string(page.size()) +
                "\r\n"
                "Content-Type: text/html; charset=utf-8\r\n"
                "Accept-Encoding: gzip\r\nConnection: Keep-Alive\r\n\r\n" +
                page);
  // The worker and the connection go on.
  ASSERT_TRUE(client.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 500);
}

TEST_F(TransportTest, StatusBelowTwoHundredIsSentAsNotFound) {
  Serve([](THttpServerRequest& request) {
    request.OutContent = "x";
    return 101;
  });
  const TReply reply = Exchange(Port(), "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.fHead.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(reply.fBody, "x");
}

TEST_F(TransportTest, InHeadersAreTheLinesAsReceivedPlusRemoteIP) {
  Serve([](THttpServerRequest& request) {
    request.OutContent = request.Method + " " + request.URL + "\n" + request.InHeaders.Text() +
                         "type=" + request.InContentType + " id=" + std::to_string(request.ConnectionID);
    return 200;
  });
  const TReply reply =
      Exchange(Port(), "PUT /root/a%20b?x=1 HTTP/1.1\nhost: X\ncontent-TYPE:  text/plain \nX-Two:  a  \n\n");
  EXPECT_EQ(reply.fBody,
            "PUT /root/a%20b?x=1\nhost: X\r\ncontent-TYPE:  text/plain \r\nX-Two:  a  \r\n"
            "RemoteIP: 127.0.0.1\r\ntype=text/plain id=1");
}

// A client that holds its body back until the server agrees gets "100
// Continue" once the head is accepted; one that sent the body along, an
// HTTP/1.0 client and a refused head get the final reply alone.
TEST_F(TransportTest, ExpectContinueIsAnsweredOnlyWhenTheClientWaits) {
  Serve();
  {
    TWireClient client(Port());
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n"));
    TReply interim;
    ASSERT_TRUE(client.ReadReply(interim, /*head_only=*/true, 5000));
    EXPECT_EQ(interim.fHead, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client.Send("abc"));
    TReply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.fStatus, 200);
    EXPECT_EQ(reply.fBody, "abc");
  }
  struct TCase {
    const char* fName;
    std::string fHead;
    std::string fBody;
    std::string fStatusLine;
  } cases[] = {
      {"body sent along", "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc", "",
       "HTTP/1.1 200 OK\r\n"},
      {"HTTP/1.0 ignores it", "POST /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", "abc",
       "HTTP/1.0 200 OK\r\n"},
      {"declared body too large", "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
       "", "HTTP/1.0 413 "},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fName);
    TWireClient client(Port());
    ASSERT_TRUE(client.Send(test.fHead));
    if (!test.fBody.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(client.Send(test.fBody));
    }
    TReply reply;
    ASSERT_TRUE(client.ReadReply(reply, false, 5000));
    EXPECT_EQ(reply.fHead.substr(0, test.fStatusLine.size()), test.fStatusLine);
  }
}

TEST_F(TransportTest, FramingErrorsAreRefusedAndTheConnectionClosed) {
  Serve();
  const std::string big_head = "GET /x HTTP/1.1\r\nHost: h\r\nX-Fill: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  struct TCase {
    const char* fName;
    std::string fRequest;
    int fStatus;
  } cases[] = {
      {"declared body over the limit", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n", 413},
      {"head over 64 KiB", big_head, 400},
      {"Content-Length and Transfer-Encoding",
       "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"two different lengths", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       400},
      {"length with a sign", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\nabc", 400},
      {"length with a letter", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3a\r\n\r\nabc", 400},
      {"negative length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"empty length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: \r\n\r\n", 400},
      {"unknown transfer coding", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"chunked body over the limit",
       "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + std::string(512, 'a') +
           "\r\n200\r\n" + std::string(512, 'a') + "\r\n0\r\n\r\n",
       413},
      {"bad chunk size", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk without its CR LF",
       "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n", 400},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fName);
    TWireClient client(Port());
    client.Send(test.fRequest);  // the server may close before it took everything
    TReply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    const std::string reason = test.fStatus == 413   ? "Payload Too Large"
                               : test.fStatus == 501 ? "Not Implemented"
                                                     : "Bad Request";
    EXPECT_EQ(reply.fHead, "HTTP/1.0 " + std::to_string(test.fStatus) + " " + reason +
                               "\r\nX-Powered-By: Velmarin 1.0 https://velmarin.invalid\r\n"
                               "Server: Velmarin\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(client.WaitClosed(3000));
  }
  EXPECT_EQ(fCalls.load(), 0);
  // The same length twice is no conflict.
  const TReply reply =
      Exchange(Port(), "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-length: 3\r\n\r\nabc");
  EXPECT_EQ(reply.fBody, "abc");
}

TEST_F(TransportTest, OversizedBodyIsRefusedBeforeItIsSent) {
  Serve({}, 4, 256u * 1024 * 1024);
  TWireClient client(Port());
  // The client announces 300 MiB and waits for the verdict before sending.
  ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 314572800\r\n\r\n"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 413);
  EXPECT_TRUE(client.WaitClosed(3000));
  EXPECT_EQ(fCalls.load(), 0);
}

TEST_F(TransportTest, BodyBeyondTheMemoryBudgetIsRefusedHoweverItArrives) {
  Serve({}, 4, 1000, 100);
  EXPECT_EQ(Exchange(Port(), Post("/x", std::string(100, 'a'))).fStatus, 200);
  // Whole with its head, or announced by a head that comes first.
  const TReply whole = Exchange(Port(), Post("/x", std::string(101, 'b')));
  EXPECT_EQ(whole.fStatus, 503);
  EXPECT_EQ(whole.Header("Retry-After"), "5");
  TWireClient client(Port());
  ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n"));
  TReply announced;
  ASSERT_TRUE(client.ReadReply(announced));
  EXPECT_EQ(announced.fStatus, 503);
  EXPECT_TRUE(client.WaitClosed(3000));
  EXPECT_EQ(fCalls.load(), 1);
}

TEST_F(TransportTest, GzipBombIsRefused) {
  Serve();
  std::string bomb;
  ASSERT_TRUE(http::GzipCompress(std::string(100000, 'x'), bomb).IsOk());
  ASSERT_LT(bomb.size(), 1000u);
  TWireClient client(Port());
  ASSERT_TRUE(client.Send(Post("/x", bomb, "Content-Encoding: gzip\r\n")));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 400);
  EXPECT_TRUE(client.WaitClosed(3000));
  EXPECT_EQ(fCalls.load(), 0);
}

TEST_F(TransportTest, CutShortBodyNeverReachesTheHandler) {
  Serve();
  {
    TWireClient client(Port());
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"));
    client.ShutdownWrite();
    EXPECT_TRUE(client.WaitClosed(3000));
  }
  {
    TWireClient client(Port());
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"));
    client.ShutdownWrite();
    EXPECT_TRUE(client.WaitClosed(3000));
  }
  EXPECT_EQ(fCalls.load(), 0);
  EXPECT_EQ(Exchange(Port(), Post("/x", "ok")).fBody, "ok");
}

TEST_F(TransportTest, StalledBodyTimesOutWithoutTheHandler) {
  Serve();
  TWireClient client(Port());
  ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.WaitClosed(7000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_EQ(fCalls.load(), 0);
}

TEST_F(TransportTest, ReaderThatStopsReadingIsDroppedAfterTheSendTimeOut) {
  const std::string big(32 * 1024 * 1024, 'z');
  Serve([&big](THttpServerRequest& request) {
    request.OutContent = big;
    return 200;
  });
  TWireClient client(Port());
  ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Read nothing while the reply fills both socket buffers...
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  // ...then the server has given up: what arrives ends before the body does.
  const std::string received = client.ReadAll(5000);
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), big.size());
}

TEST_F(TransportTest, SlowClientsHoldNoWorker) {
  // One worker only: a client that sends its body slowly must not keep it,
  // and the requests served meanwhile must not touch the one still arriving.
  Serve(
      [](THttpServerRequest& request) {
        request.OutContent = request.URL + " " + request.InContentType + " " + request.InContent;
        return 200;
      },
      1);
  TWireClient slow(Port());
  ASSERT_TRUE(slow.Send("POST /slow HTTP/1.1\r\nHost: h\r\nContent-Type: a/slow\r\nContent-Length: 4\r\n\r\nab"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(Port(), Post("/x", "fast")).fBody, "/x  fast");
  ASSERT_TRUE(slow.Send("cd"));
  TReply reply;
  ASSERT_TRUE(slow.ReadReply(reply));
  EXPECT_EQ(reply.fBody, "/slow a/slow abcd");
}

TEST_F(TransportTest, BlockingHandlersRunSideBySideUpToTheWorkerCount) {
  // Handlers that block (an SMS gateway may take a minute) each hold one
  // worker; the others keep serving, and one more waits its turn.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  Serve([&](THttpServerRequest& request) {
    if (request.URL == "/block") {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
    }
    request.OutContent = "done";
    return 200;
  });
  std::vector<std::unique_ptr<TWireClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<TWireClient>(Port()));
    ASSERT_TRUE(clients.back()->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == 4; }));
    // The fifth stays queued while four workers are blocked.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return running > 4; }));
    release = true;
  }
  changed.notify_all();
  for (auto& client : clients) {
    TReply reply;
    ASSERT_TRUE(client->ReadReply(reply));
    EXPECT_EQ(reply.fBody, "done");
  }
}

TEST_F(TransportTest, RequestBesideABlockedHandlerIsServedByAFreeWorker) {
  // Two workers, each polling its own set of connections. Both clients
  // connect before either sends, so they often share a set; when one
  // handler blocks its worker, the other worker must still serve the
  // second client, wherever its connection landed.
  std::mutex mutex;
  std::condition_variable changed;
  bool blocked = false;
  bool release = false;
  Serve(
      [&](THttpServerRequest& request) {
        if (request.URL == "/block") {
          std::unique_lock lock(mutex);
          blocked = true;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
        }
        request.OutContent = "done";
        return 200;
      },
      2);
  for (int round = 0; round < 3; ++round) {
    TWireClient slow(Port());
    TWireClient fast(Port());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both accepted and placed
    ASSERT_TRUE(slow.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return blocked; }));
    }
    ASSERT_TRUE(fast.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    TReply reply;
    EXPECT_TRUE(fast.ReadReply(reply, false, 2000)) << "round " << round;
    EXPECT_EQ(reply.fBody, "done");
    {
      std::unique_lock lock(mutex);
      release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(slow.ReadReply(reply));
    EXPECT_EQ(reply.fBody, "done");
    std::unique_lock lock(mutex);
    blocked = false;
    release = false;
  }
}

TEST_F(TransportTest, BacklogOfShortHandlersBringsASecondWorker) {
  // Handlers of 3 ms never look stuck to the watch (each finishes within
  // its interval), but 16 of them queued behind one worker are a backlog
  // it does not keep up with: another worker must join in.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  Serve([&](THttpServerRequest& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    request.OutContent = "done";
    return 200;
  });
  std::vector<std::unique_ptr<TWireClient>> clients;
  for (int i = 0; i < 16; ++i) clients.push_back(std::make_unique<TWireClient>(Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all accepted
  for (auto& client : clients) ASSERT_TRUE(client->Send("GET /work HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (auto& client : clients) {
    TReply reply;
    ASSERT_TRUE(client->ReadReply(reply));
    EXPECT_EQ(reply.fBody, "done");
  }
  std::lock_guard lock(mutex);
  EXPECT_GE(threads.size(), 2U);
}

TEST_F(TransportTest, UpgradeRequestIsClosedAfterItsReply) {
  Serve();
  TWireClient client(Port());
  // Whatever follows an upgrade request is not HTTP and must not be served.
  ASSERT_TRUE(
      client.Send("GET /x HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
                  "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nno"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_FALSE(reply.HasHeader("Connection"));
  EXPECT_TRUE(client.WaitClosed(3000));
  EXPECT_EQ(fCalls.load(), 1);
}

TEST_F(TransportTest, VanishingClientsCostOnlyTheirSocket) {
  const std::string big(16 * 1024 * 1024, 'z');
  Serve([&big](THttpServerRequest& request) {
    request.OutContent = request.URL == "/big" ? big : "small";
    return 200;
  });
  for (int i = 0; i < 5; ++i) {
    TWireClient client(Port());
    ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Read a little of the reply, then vanish mid-reply.
    TReply reply;
    client.ReadReply(reply, /*head_only=*/true);
  }
  {
    TWireClient client(Port());
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nhalf"));
  }  // and mid-request
  TWireClient client(Port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    TReply reply;
    ASSERT_TRUE(client.ReadReply(reply));
    EXPECT_EQ(reply.fBody, "small");
  }
  // A large reply to a client that reads it all arrives whole.
  ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  TReply reply;
  ASSERT_TRUE(client.ReadReply(reply));
  EXPECT_EQ(reply.fBody.size(), big.size());
}

}  // namespace
}  // namespace wire
