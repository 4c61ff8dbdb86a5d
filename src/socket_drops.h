// The kernel's own count of the datagrams it dropped for a UDP socket (its receive buffer was
// full), for the reports of the threads that receive on it (report/DropReport.h, and the
// full-ring reports of a receive thread that waits for ring slots while datagrams pile up).
//
// With SO_RXQ_OVFL on, every datagram comes with the count as it stood when the datagram was
// queued (a cumulative 32-bit count, absent while it is 0), read by the recvmsg that takes the
// datagram: no system call beyond the receive itself. Since a datagram carries the count of
// its own arrival, the drops that happen while a thread does not read show only with a later
// datagram; a thread that is waiting anyway asks the kernel for the count as it is now
// (SO_MEMINFO, one getsockopt). A kernel count only moves forward, modulo 2^32, and starts at
// 0 with each socket; SocketDrops keeps one running count over the sockets a receiver makes.
#ifndef VORQ_SOCKET_DROPS_H
#define VORQ_SOCKET_DROPS_H

#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstring>

namespace vorq {

// The drops of a receiver's sockets, one after another: `total` runs on over them all (what a
// report reads), `seen` is the current socket's kernel count as far as it is known.
struct SocketDrops {
  uint32_t total = 0;
  uint32_t seen = 0;
  // A new socket: its count starts at 0.
  void newSocket() { seen = 0; }
  // The kernel's count for the current socket, as a datagram or the kernel told it (a
  // datagram read after a fresher count carries an older one: nothing moves back).
  void note(uint32_t kernelCount) {
    const uint32_t ahead = kernelCount - seen;
    if (int32_t(ahead) <= 0) return;
    total += ahead;
    seen = kernelCount;
  }
};

// Asks the kernel to hand the drop count out with each datagram; false when it cannot.
inline bool countSocketDrops(int sock) {
  int on = 1;
  return setsockopt(sock, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) == 0;
}

// recvmsg of one datagram into buf (cut to len bytes, as recvfrom would), noting the count
// that came with it in `drops`; `msgFlags`, when given, gets the datagram's flags (MSG_TRUNC:
// it was longer than len).
inline ssize_t recvCountingDrops(int sock, void* buf, size_t len, int flags, SocketDrops& drops,
                                 int* msgFlags = nullptr) {
  struct iovec iov = {buf, len};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  struct msghdr msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  const ssize_t n = recvmsg(sock, &msg, flags);
  if (n >= 0 && msgFlags != nullptr) *msgFlags = msg.msg_flags;
  if (n >= 0 && msg.msg_controllen != 0) {
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
          c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
        uint32_t count;
        std::memcpy(&count, CMSG_DATA(c), sizeof(count));
        drops.note(count);
      }
    }
  }
  return n;
}

// Notes the kernel's count as it is now (off the receive path: one getsockopt); nothing when
// the kernel cannot tell.
inline void refreshSocketDrops(int sock, SocketDrops& drops) {
  uint32_t mem[SK_MEMINFO_VARS];
  socklen_t len = sizeof(mem);
  if (getsockopt(sock, SOL_SOCKET, SO_MEMINFO, mem, &len) == 0 &&
      len >= socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))) {
    drops.note(mem[SK_MEMINFO_DROPS]);
  }
}

// Takes the datagrams waiting in the socket out without keeping them, at most `max` (so that it
// ends while datagrams keep coming), noting the counts they bring; the number taken. Each one
// is cut to nothing as it is taken (MSG_TRUNC), so none is copied.
inline uint32_t discardWaiting(int sock, uint32_t max, SocketDrops& drops) {
  uint32_t taken = 0;
  char none;
  while (taken < max && recvCountingDrops(sock, &none, 0, MSG_DONTWAIT | MSG_TRUNC, drops) >= 0) {
    ++taken;
  }
  return taken;
}

}  // namespace vorq

#endif  // VORQ_SOCKET_DROPS_H
