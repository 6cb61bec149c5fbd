// The listener's look at a caller's connection, against the kernel: real TCP
// connections on the loopback address and a socketpair.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
