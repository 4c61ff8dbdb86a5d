// Blocking TCP helpers with time limits, for the two clients that talk to servers outside the
// system (the auth-server login and the restore query). A server that accepts and then falls
// silent must not hold the caller's thread for ever, and a signal that interrupts a wait must
// not end the exchange.
#ifndef VORQ_TCP_TIMED_IO_H
#define VORQ_TCP_TIMED_IO_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>

namespace vorq_net {

// A time limit in milliseconds from the environment variable `name`: its decimal value when it
// is a whole number (0 or less: no limit), otherwise `fallback`.
int SettingMillis(const char* name, int fallback);

// Connects the blocking socket `fd` to `addr`, waiting at most `timeoutMs` (0 or less: no
// limit). 0 on success; -1 with errno set on failure, ETIMEDOUT when the limit passed. The
// socket is blocking again afterwards.
int ConnectWithin(int fd, const sockaddr_in& addr, int timeoutMs);

// Receives exactly n bytes, retrying interrupted waits, within `timeoutMs` for the whole count
// (0 or less: no limit). Returns n; or the count that arrived before the peer closed (0..n-1);
// or -1 with errno set (ETIMEDOUT when the limit passed) when the receive failed, with the
// count that had arrived by then in *got (when got is not null).
ssize_t RecvAll(int fd, void* buf, size_t n, int timeoutMs, size_t* got = nullptr);

}  // namespace vorq_net

#endif  // VORQ_TCP_TIMED_IO_H
