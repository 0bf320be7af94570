#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

uint16_t BoundPort(int s) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

TEST(Socket, ListenAcceptConnectSendReceive) {
  int server = platform::SockStream(0);
  ASSERT_GE(server, 0);
  ASSERT_EQ(platform::SockListen(server), 0);
  uint32_t address = 0;
  ASSERT_TRUE(platform::SockResolve("127.0.0.1", &address));
  EXPECT_EQ(platform::GetIPAsc(ntohl(address)), "127.0.0.1");

  int client = platform::SockStream(0);
  int error = 0;
  ASSERT_EQ(platform::SockConnect(client, address, BoundPort(server), 1000, &error), 0) << error;
  uint32_t peer = 0;
  uint16_t peer_port = 0;
  int accepted = platform::SockAccept(server, &peer, &peer_port, 1000);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer, INADDR_LOOPBACK);
  EXPECT_EQ(peer_port, BoundPort(client));

  EXPECT_FALSE(platform::SockReadable(accepted));
  EXPECT_EQ(platform::SockSend(client, "abc", 3, 1000), 3);
  char buffer[8] = {};
  EXPECT_EQ(platform::SockReceive(accepted, buffer, 1, 1000), 1);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_TRUE(platform::SockReadable(accepted));
  EXPECT_EQ(platform::SockReceive(accepted, buffer, sizeof buffer, 1000), 2);
  EXPECT_EQ(platform::SockReceive(accepted, buffer, 1, 100), platform::kSockTimeout);

  platform::SockClose(client);
  EXPECT_EQ(platform::SockReceive(accepted, buffer, 1, 1000), platform::kSockConnError);
  EXPECT_EQ(platform::SockSend(accepted, "x", 1, 1000) < 0 || platform::SockSend(accepted, "x", 1, 1000) < 0, true);
  EXPECT_EQ(platform::SockAccept(server, &peer, &peer_port, 50), platform::kSockTimeout);
  platform::SockClose(accepted);
  platform::SockClose(server);
}

// A loopback port that refuses connections while `holder` stays open: bound, so that no other
// test takes it and no connect picks it as its own local port, but not listening.
uint16_t RefusingPort(int* holder) {
  *holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(*holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return BoundPort(*holder);
}

// A failing connect gives the error number of the step that failed, and prints nothing: the
// program's standard streams are its own.
TEST(Socket, FailedConnectGivesTheErrorOfItsStepAndPrintsNothing) {
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  int error = 0;

  int holder = -1;
  uint16_t refusing_port = RefusingPort(&holder);
  for (int timeout_ms : {1000, 0, -1}) {  // refused after the start, whatever the wait
    int refused = platform::SockStream(0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::SockConnect(refused, loopback, refusing_port, timeout_ms, &error),
              platform::kSockConnError) << timeout_ms;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error, ECONNREFUSED) << timeout_ms;
    platform::SockClose(refused);
  }
  close(holder);

  int server = platform::SockStream(0);
  ASSERT_EQ(platform::SockListen(server), 0);
  int client = platform::SockStream(0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = loopback;
  peer.sin_port = htons(BoundPort(server));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  testing::internal::CaptureStdout();  // connecting a connected socket fails at the start
  EXPECT_EQ(platform::SockConnect(client, loopback, BoundPort(server), 1000, &error), platform::kSockConnError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(error, EISCONN);
  platform::SockClose(client);
  platform::SockClose(server);
}

TEST(Socket, UnknownHostIsNotResolved) {
  uint32_t address = 0;
  // A label longer than 63 bytes: refused by the resolver itself, no name server is asked.
  EXPECT_FALSE(platform::SockResolve((std::string(70, 'n') + ".invalid").c_str(), &address));
}

TEST(Socket, BindToAPortInUseFailsWithItsErrorAndPrintsNothing) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(platform::SockStream(BoundPort(holder)), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  close(holder);
}

// A send that cannot finish within its time-out is a failure, not a short count.
TEST(Socket, SendThatCannotFinishTimesOut) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string big(8 << 20, 'x');  // far more than the two buffers hold; no one reads
  EXPECT_EQ(platform::SockSend(pair[0], big.data(), big.size(), 200), platform::kSockTimeout);
  close(pair[0]);
  close(pair[1]);
}

TEST(Socket, LastErrorIsTheSystemsErrorNumber) {
  EXPECT_EQ(platform::SockReceive(-1, nullptr, 1, -1), platform::kSockConnError);
  EXPECT_EQ(platform::GetError(), EBADF);
}

TEST(Socket, OwnAddressIsNeverLoopback) {
  std::string own = platform::GetMyIpAddress();
  EXPECT_FALSE(own.starts_with("127."));
}

}  // namespace
