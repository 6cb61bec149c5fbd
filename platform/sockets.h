// Socket services of the telnet node listener: the listening socket, the
// connections it accepts with their peers' addresses, the wait for either,
// what a caller's connection has sent so far, looked at without taking a
// byte (so the door reading the same socket still gets every one), and the
// hang-up of a connection that a node shares with the listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A listening TCP socket (close-on-exec, SO_REUSEADDR) on the IPv4 address
// and port (0: the kernel picks one); `*bound` gets the "A:P" in use. -1
// with a message.
int ListenTcp(const std::string& address, int port, std::string* bound, std::string* error);

// A connection taken from a listening socket, close-on-exec.
struct AcceptedConnection {
  int fd = -1;
  std::string address;  // the peer's IPv4 address, "?" when unknown
  int port = 0;         // the peer's port
};

// The next connection waiting on `listener`; none when it failed (the
// peer gone already) or none was waiting.
std::optional<AcceptedConnection> AcceptConnection(int listener);

// Waits up to `timeoutMs` until a connection waits on `listener` or one of
// the `watched` sockets has a byte or hung up (an interrupting signal ends
// the wait early); true when a connection waits.
bool WaitForConnection(int listener, const std::vector<int>& watched, int timeoutMs);

// Sends every byte it can to the socket, without SIGPIPE; stops at an error.
void SendOnSocket(int fd, std::string_view bytes);

// What the peer of a connected socket has sent.
enum class PeerSent {
  kNothing,   // no byte yet, and the connection is open
  kBytes,     // a byte is waiting, or on TCP one has arrived (whoever read it)
  kGone,      // nothing waits and the peer closed its side, or the socket failed
};

// Looks (MSG_PEEK, without waiting) at the socket `fd`; the kernel's count
// of received bytes (TCP_INFO) tells bytes another process has already read.
PeerSent PeekPeerSent(int fd);

// Ends the connection both ways for every process holding the socket (the
// node's door then sees its caller hang up); `fd` stays open.
void HangUpSocket(int fd);

}  // namespace kvr
