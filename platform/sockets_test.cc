// The listener's look at a caller's connection, against the kernel: real TCP
// connections on the loopback address and a socketpair.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform_test_support.h"

namespace kvr {
namespace {

using testing::ReadBytes;
using testing::SendAll;
using testing::WaitReadable;

// A TCP connection on the loopback address: the caller's end and the node's.
struct TcpConnection {
  int caller = -1;
  int node = -1;
  TcpConnection() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        node = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
  }
  ~TcpConnection() {
    for (int fd : {caller, node})
      if (fd >= 0) close(fd);
  }
};

TEST(PeekPeerSent, TellsNothingBytesAndGoneWithoutTakingAByte) {
  TcpConnection silent;
  ASSERT_GE(silent.node, 0);
  EXPECT_EQ(PeekPeerSent(silent.node), PeerSent::kNothing);

  // A byte is seen and left for the reader; once read (by the door sharing
  // the socket) the kernel's count still tells it came.
  TcpConnection speaking;
  ASSERT_TRUE(SendAll(speaking.caller, "x"));
  ASSERT_TRUE(WaitReadable(speaking.node));
  EXPECT_EQ(PeekPeerSent(speaking.node), PeerSent::kBytes);
  EXPECT_EQ(PeekPeerSent(speaking.node), PeerSent::kBytes);
  EXPECT_EQ(ReadBytes(speaking.node, 1), "x");
  EXPECT_EQ(PeekPeerSent(speaking.node), PeerSent::kBytes);

  TcpConnection gone;
  close(gone.caller);
  gone.caller = -1;
  ASSERT_TRUE(WaitReadable(gone.node));
  EXPECT_EQ(PeekPeerSent(gone.node), PeerSent::kGone);

  // The hang-up reaches the caller as the end of the connection.
  HangUpSocket(silent.node);
  ASSERT_TRUE(WaitReadable(silent.caller));
  char byte = 0;
  EXPECT_EQ(read(silent.caller, &byte, 1), 0);

  // A socket that is not TCP has no count of its own: only waiting bytes tell.
  testing::SocketPair pair;
  EXPECT_EQ(PeekPeerSent(pair.door), PeerSent::kNothing);
  ASSERT_TRUE(SendAll(pair.caller, "y"));
  ASSERT_TRUE(WaitReadable(pair.door));
  EXPECT_EQ(PeekPeerSent(pair.door), PeerSent::kBytes);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

using testing::ReadBytes;

// The listener's socket on a port the kernel picks: the wait sees a
// connection come, the accepted one names its peer as the peer knows
// itself, and a watched socket that hangs up ends the wait without one.
TEST(ListenTcp, AcceptsWithThePeersAddressAndWaitsForEither) {
  std::string bound;
  std::string error;
  int listener = ListenTcp("127.0.0.1", 0, &bound, &error);
  ASSERT_GE(listener, 0) << error;
  ASSERT_TRUE(bound.starts_with("127.0.0.1:")) << bound;
  EXPECT_FALSE(WaitForConnection(listener, {}, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(bound.substr(bound.find(':') + 1))));
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(WaitForConnection(listener, {}, 5000));
  std::optional<AcceptedConnection> accepted = AcceptConnection(listener);
  ASSERT_TRUE(accepted);
  sockaddr_in own{};
  socklen_t size = sizeof own;
  getsockname(caller, reinterpret_cast<sockaddr*>(&own), &size);
  EXPECT_EQ(accepted->address, "127.0.0.1");
  EXPECT_EQ(accepted->port, ntohs(own.sin_port));
  SendOnSocket(accepted->fd, "hello");
  EXPECT_EQ(ReadBytes(caller, 5), "hello");
  close(caller);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitForConnection(listener, {accepted->fd}, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4)) << "the hang-up did not end the wait";
  EXPECT_EQ(PeekPeerSent(accepted->fd), PeerSent::kGone);
  close(accepted->fd);
  close(listener);

  EXPECT_EQ(ListenTcp("localhost", 0, &bound, &error), -1);
  EXPECT_EQ(error, "not an IPv4 address: localhost");
}

}  // namespace
}  // namespace kvr
