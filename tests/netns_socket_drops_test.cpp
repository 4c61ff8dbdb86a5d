// A receiving socket's drop watch on a real UDP socket (loopback, a small receive buffer that
// the test overflows while it does not read): drops that a later datagram brings are told at
// once, drops that no datagram follows are found by a look within the watch's idle passes
// and not before, and the lines add up to the kernel's own count. And the read-out of what
// waits in a socket, as a backup period's end does it. Runs inside a namespace of its own.
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "report/DropReport.h"
#include "support/overload_scenario.h"

namespace {

// Two UDP sockets on 127.0.0.1: `rx` bound to a port of its own, `tx` sending to it.
struct UdpPair {
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  explicit UdpPair(int rcvbuf = 0) {
    if (rcvbuf > 0) setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    socklen_t len = sizeof(to);
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
  }
  ~UdpPair() {
    close(rx);
    close(tx);
  }
  void Send(int n) {
    const char payload[44] = {1};
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(ssize_t(sizeof(payload)), sendto(tx, payload, sizeof(payload), 0,
                                                 reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    }
  }
  uint32_t KernelDrops() const {
    uint32_t mem[SK_MEMINFO_VARS];
    socklen_t len = sizeof(mem);
    EXPECT_EQ(0, getsockopt(rx, SOL_SOCKET, SO_MEMINFO, mem, &len));
    return mem[SK_MEMINFO_DROPS];
  }
};

// Reads what waits through the watch; the number read.
int ReadAll(vorq::SocketDropWatch& w, int sock) {
  char buf[64];
  int n = 0;
  while (w.recv(sock, buf, sizeof(buf), MSG_DONTWAIT) >= 0) ++n;
  return n;
}

TEST(SocketDropWatch, DropsAreToldAsADatagramBringsThemOrALookWithinTheIdlePassesFindsThem) {
  UdpPair u(4096);
  vorq_test::OverloadClock clock;
  clock.At(1000);
  vorq::SocketDropWatch w;
  testing::internal::CaptureStdout();
  w.start(u.rx, "channel 127.0.0.1:1");
  // Not read while 100 come: the buffer takes a few, the kernel drops the rest. What was
  // taken came before the drops, so it brings no count.
  ASSERT_NO_FATAL_FAILURE(u.Send(100));
  const uint32_t first = u.KernelDrops();
  ASSERT_GT(first, 0u);
  EXPECT_EQ(int(100 - first), ReadAll(w, u.rx));
  for (uint32_t i = 1; i < vorq::SocketDropWatch::kIdlePassesPerLook; ++i) w.idle(u.rx);
  fflush(stdout);
  EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "a look before its idle passes";
  testing::internal::CaptureStdout();
  w.idle(u.rx);  // the look: the drops, at once

  // Overflowed again; a datagram that came after these drops brings them (a second on).
  ASSERT_NO_FATAL_FAILURE(u.Send(100));
  const uint32_t both = u.KernelDrops();
  ASSERT_GT(both, first);
  ReadAll(w, u.rx);
  ASSERT_NO_FATAL_FAILURE(u.Send(1));
  clock.At(2000);
  EXPECT_EQ(1, ReadAll(w, u.rx));
  w.end(u.rx);
  fflush(stdout);
  const std::string n1 = std::to_string(first), n2 = std::to_string(both - first),
                    all = std::to_string(both);
  EXPECT_EQ("[md_vorq_api] kernel drops (channel 127.0.0.1:1): " + n1 + " datagrams\n" +
                "[md_vorq_api] kernel drops (channel 127.0.0.1:1): " + n2 + " more, " + all +
                " in all\n" + "[md_vorq_api] kernel drops (channel 127.0.0.1:1): ended, 0 more, " +
                all + " in all\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(both, w.report.total());
}

TEST(DiscardWaiting, TakesWhatWaitsUpToItsBoundAndNothingMore) {
  UdpPair u;
  vorq::SocketDrops drops;
  ASSERT_NO_FATAL_FAILURE(u.Send(20));
  EXPECT_EQ(5u, vorq::discardWaiting(u.rx, 5, drops));
  EXPECT_EQ(15u, vorq::discardWaiting(u.rx, 1000, drops));
  EXPECT_EQ(0u, vorq::discardWaiting(u.rx, 1000, drops));
  // A datagram without payload is a datagram too.
  ASSERT_EQ(0, sendto(u.tx, "", 0, 0, reinterpret_cast<sockaddr*>(&u.to), sizeof(u.to)));
  EXPECT_EQ(1u, vorq::discardWaiting(u.rx, 1000, drops));
}

}  // namespace
