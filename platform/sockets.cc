// Socket services of the telnet listener; see sockets.h.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/sys.h"

namespace kvr {
namespace {

// Payload bytes the connection has received in all, or 0 when the socket is
// not TCP.
unsigned long long TcpBytesReceived(int fd) {
  // The kernel writes back into `size` how many bytes it filled in, which the check below compares
  // with the end of the field before trusting it.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  // A kernel older than the field gives a shorter record.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  return info.tcpi_bytes_received;
}

}  // namespace

// Every failure path returns -1 with a message and leaves no descriptor open; `*bound` is written
// only on success.
int ListenTcp(const std::string& address, int port, std::string* bound, std::string* error) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes a dotted address only and resolves no names, so "localhost" is refused here
  // before a socket exists.
  if (inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1;
  // Lets a restarted listener bind its port again while old connections on it still sit in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 || listen(fd, 16) != 0) {
    *error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    sys::Close(fd);
    return -1;
  }
  socklen_t size = sizeof socketAddress;
  // With port 0 the kernel has chosen a port by now; reading the address back is how `*bound`
  // comes to hold the real one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&socketAddress), &size);
  *bound = address + ":" + std::to_string(ntohs(socketAddress.sin_port));
  return fd;
}

std::optional<AcceptedConnection> AcceptConnection(int listener) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  int fd = Retry([&] { return accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  AcceptedConnection connection;
  connection.fd = fd;
  char text[INET_ADDRSTRLEN] = "?";
  // A short or non-IPv4 peer record leaves the address at "?" and the port at 0, but the
  // connection is still handed over.
  if (size >= sizeof peer && peer.sin_family == AF_INET) {
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    connection.port = ntohs(peer.sin_port);
  }
  connection.address = text;
  return connection;
}

bool WaitForConnection(int listener, const std::vector<int>& watched, int timeoutMs) {
  // The listener stays at index 0, the only entry the result looks at: an event on a watched
  // socket, a time-out and a signal all give false.
  std::vector<pollfd> polled = {{listener, POLLIN, 0}};
  // POLLRDHUP reports a peer that has closed its sending side.
  for (int fd : watched) polled.push_back({fd, POLLIN | POLLRDHUP, 0});
  // Not retried: a signal that ends the listener must end the wait.
  return poll(polled.data(), polled.size(), timeoutMs) > 0 && (polled[0].revents & POLLIN) != 0;
}

void SendOnSocket(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what went out and offers the rest.
    ssize_t n = Retry([&] { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

PeerSent PeekPeerSent(int fd) {
  char byte = 0;
  ssize_t n = Retry([&] { return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT); });
  if (n == 1) return PeerSent::kBytes;
  // errno means something only when recv failed, so the end of stream (0) is tested first. A peer
  // that sent bytes and then closed counts as gone once those bytes have been read.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return PeerSent::kGone;
  // Nothing waits now: bytes may have come and been read already.
  return TcpBytesReceived(fd) > 0 ? PeerSent::kBytes : PeerSent::kNothing;
}

// shutdown acts on the connection itself; close would only drop this process's descriptor and
// leave the door's copy working.
void HangUpSocket(int fd) { shutdown(fd, SHUT_RDWR); }

}  // namespace kvr
