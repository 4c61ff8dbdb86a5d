// Sends all of a buffer on a stream socket, for the test peers and the peer programs. A
// client that went away ends the send (MSG_NOSIGNAL: no SIGPIPE); interrupted sends go on.
#ifndef VORQ_TEST_SEND_ALL_H
#define VORQ_TEST_SEND_ALL_H

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

inline void SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t s = send(fd, p, n, MSG_NOSIGNAL);
    if (s < 0 && errno == EINTR) continue;
    if (s <= 0) return;
    p += s;
    n -= static_cast<std::size_t>(s);
  }
}

#endif  // VORQ_TEST_SEND_ALL_H
