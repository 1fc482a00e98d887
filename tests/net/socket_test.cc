// Sockets and epoll as the transport uses them, on loopback.
#include "net/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "net/epoll.h"

namespace net {
namespace {

// Exercises listening, accepting, event waiting and the open file limit with real kernel sockets
// on loopback. Listeners ask for port 0 and the tests read the chosen number back, so no fixed
// port has to be free. The client helper connects in blocking mode: it returns once the kernel has
// completed the handshake, before anyone accepts, and hands its descriptor to the caller.
// Readiness then comes from epoll, whose events carry back the tag given when the descriptor was
// added.
TSocket ConnectTo(uint16_t port) {
  TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  return socket;
}

TEST(SocketTest, ListensOnAFreePortAndAcceptsWithThePeerAddress) {
  TSocket listening;
  ASSERT_TRUE(OpenListeningSocket(0, listening).IsOk());
  uint16_t port = 0;
  ASSERT_TRUE(LocalPort(listening.Fd(), port).IsOk());
  ASSERT_NE(port, 0);

  TSocket connection;
  std::string peer;
  const base::TStatus none_waiting = AcceptConnection(listening.Fd(), connection, peer);
  EXPECT_EQ(none_waiting.ErrorNumber(), EAGAIN) << "the listening socket never blocks";
  EXPECT_EQ(none_waiting.Code(), base::TStatus::TCode::kBusy);
  EXPECT_TRUE(none_waiting.Message().empty()) << "nothing waiting costs no message";

  TSocket client = ConnectTo(port);
  TEpoll epoll;
  ASSERT_TRUE(epoll.Open().IsOk());
  ASSERT_TRUE(epoll.Add(listening.Fd(), EPOLLIN, 7).IsOk());
  epoll_event event{};
  int count = 0;
  ASSERT_TRUE(epoll.Wait(&event, 1, 5000, count).IsOk());
  ASSERT_EQ(count, 1);
  EXPECT_EQ(event.data.u64, 7u);
  ASSERT_TRUE(AcceptConnection(listening.Fd(), connection, peer).IsOk());
  EXPECT_EQ(peer, "127.0.0.1");
  // Set on the listening socket, inherited: replies are not held back by Nagle.
  for (const auto& [level, option] : {std::pair<int, int>{IPPROTO_TCP, TCP_NODELAY}, {SOL_SOCKET, SO_KEEPALIVE}}) {
    int value = 0;
    socklen_t length = sizeof(value);
    ASSERT_EQ(::getsockopt(connection.Fd(), level, option, &value, &length), 0);
    EXPECT_NE(value, 0) << "option " << option;
  }
  EXPECT_TRUE(connection.Close().IsOk());
  EXPECT_FALSE(connection.IsOpen());
}

TEST(SocketTest, BindFailureNamesTheSocketError) {
  TSocket first;
  ASSERT_TRUE(OpenListeningSocket(0, first).IsOk());
  uint16_t port = 0;
  ASSERT_TRUE(LocalPort(first.Fd(), port).IsOk());
  TSocket second;
  const base::TStatus status = OpenListeningSocket(port, second);
  EXPECT_EQ(status.Message(), "OpenBind(0.0.0.0:" + std::to_string(port) +
                                  ",bind) failed: Another process may be currently listening to this port! "
                                  "[98 EADDRINUSE \"Address already in use\"]");
  EXPECT_FALSE(second.IsOpen());
}

TEST(SocketTest, EventFdWakesAWaiterInAnotherThread) {
  TEpoll epoll;
  TEventFd wake;
  ASSERT_TRUE(epoll.Open().IsOk());
  ASSERT_TRUE(wake.Open().IsOk());
  ASSERT_TRUE(epoll.Add(wake.Fd(), EPOLLIN, 1).IsOk());
  std::thread signaller([&wake] { wake.Signal(); });
  epoll_event event{};
  int count = 0;
  EXPECT_TRUE(epoll.Wait(&event, 1, 5000, count).IsOk());
  EXPECT_EQ(count, 1);
  signaller.join();
  wake.Drain();
  EXPECT_TRUE(epoll.Wait(&event, 1, 0, count).IsOk());
  EXPECT_EQ(count, 0) << "drained";
}

// A listener holds a descriptor per connection: with the soft limit low, a
// raised limit lets the process hold many more descriptors than the old
// soft limit allowed.
TEST(SocketTest, RaisingTheOpenFileLimitLetsTheProcessHoldMoreDescriptors) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr rlim_t kLow = 64;
  constexpr int kHeld = 256;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kHeld + 64) GTEST_SKIP() << "hard limit too low here";
  rlimit low = saved;
  low.rlim_cur = kLow;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  uint64_t raised = 0;
  EXPECT_TRUE(RaiseOpenFileLimit(raised).IsOk());
  EXPECT_GT(raised, static_cast<uint64_t>(kHeld));
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = ::dup(0);
    if (fd < 0) break;
    held.push_back(fd);
  }
  EXPECT_EQ(held.size(), static_cast<size_t>(kHeld));
  for (const int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace net
