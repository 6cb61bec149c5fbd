// Socket services of the telnet node listener: what a caller's connection
// has sent so far, looked at without taking a byte (so the door reading the
// same socket still gets every one), and the hang-up of a connection that a
// node shares with the listener.
#pragma once

namespace kvr {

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
