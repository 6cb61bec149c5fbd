// Socket services of the telnet listener; see sockets.h.
#include "platform/sockets.h"

#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

#include "platform/sys.h"

namespace kvr {
namespace {

// Payload bytes the connection has received in all, or 0 when the socket is
// not TCP.
unsigned long long TcpBytesReceived(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  // A kernel older than the field gives a shorter record.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  return info.tcpi_bytes_received;
}

}  // namespace

PeerSent PeekPeerSent(int fd) {
  char byte = 0;
  ssize_t n = Retry([&] { return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); });
  if (n == 1) return PeerSent::kBytes;
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return PeerSent::kGone;
  // Nothing waits now: bytes may have come and been read already.
  return TcpBytesReceived(fd) > 0 ? PeerSent::kBytes : PeerSent::kNothing;
}

void HangUpSocket(int fd) { shutdown(fd, SHUT_RDWR); }

}  // namespace kvr
