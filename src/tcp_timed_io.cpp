#include "tcp_timed_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace vorq_net {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(): -1 (no limit) when there is none, 0 once it
// has passed.
int RemainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until `fd` reports one of `events` or the deadline passes. 1 ready, 0 time limit
// reached, -1 error (errno set). Interrupted waits go on with the time that is left.
int WaitFor(int fd, short events, bool limited, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int ms = RemainingMs(limited, deadline);
    int rc = poll(&p, 1, ms);
    if (rc > 0) return 1;
    if (rc == 0) {
      if (ms == 0 || RemainingMs(limited, deadline) == 0) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int SettingMillis(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long ms = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || ms > INT_MAX || ms < INT_MIN) return fallback;
  return static_cast<int>(ms);
}

int ConnectWithin(int fd, const sockaddr_in& addr, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  const bool limited = timeoutMs > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);

  int result = 0;
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      err = errno;
      result = -1;
    } else {
      // An interrupted connect goes on in the background like one in progress.
      int w = WaitFor(fd, POLLOUT, limited, deadline);
      if (w == 0) {
        err = ETIMEDOUT;
        result = -1;
      } else if (w < 0) {
        err = errno;
        result = -1;
      } else {
        socklen_t len = sizeof(err);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) result = -1;
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  if (result != 0) errno = err;
  return result;
}

ssize_t RecvAll(int fd, void* buf, size_t n, int timeoutMs, size_t* got) {
  const bool limited = timeoutMs > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t have = 0;
  if (got != nullptr) *got = 0;
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  while (have < n) {
    int w = WaitFor(fd, POLLIN, limited, deadline);
    if (w <= 0) {
      if (w == 0) errno = ETIMEDOUT;
      if (got != nullptr) *got = have;
      return -1;
    }
    ssize_t r = recv(fd, p + have, n - have, MSG_DONTWAIT);
    if (r > 0) {
      have += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) break;  // the peer closed: the count so far is the result
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (got != nullptr) *got = have;
    return -1;
  }
  if (got != nullptr) *got = have;
  return static_cast<ssize_t>(have);
}

}  // namespace vorq_net
