// The exported socket helpers on loopback, inside a namespace of their own (netns_run.sh):
// loopback is up there with 127.0.0.1 and ::1, and interfaces made here go with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorq_md_api.h"

namespace {

// A connected TCP pair on 127.0.0.1.
struct TcpPair {
  // A descriptor left at -1 was never obtained; the destructor closes only the ones that are not
  // negative, and the tests check both with ASSERT_GE before using them.
  int client = -1, server = -1;
  TcpPair() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back so the
    // client knows where to connect.
    int l = mk_socket(AF_INET, SOCK_STREAM, bind, "127.0.0.1", "0");
    EXPECT_GE(l, 0);
    listen(l, 1);
    sockaddr_in a;
    socklen_t len = sizeof(a);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    client = mk_socket(AF_INET, SOCK_STREAM, connect, "127.0.0.1",
                       std::to_string(ntohs(a.sin_port)).c_str());
    // The client's connect has already completed into the listen queue, so this accept returns at
    // once; the listener is closed right after, since no second connection is wanted.
    server = accept(l, nullptr, nullptr);
    close(l);
  }
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

TEST(SocketHelpers, IntegersTravelAsFourBigEndianBytes) {
  TcpPair p;
  ASSERT_GE(p.client, 0);
  ASSERT_GE(p.server, 0);
  // The value 1 arrives as the bytes 0, 0, 0, 1, with the most significant byte first.
  sock_put_int(p.client, 1);
  unsigned char raw[4];
  ASSERT_EQ(4, recv(p.server, raw, 4, MSG_WAITALL));
  EXPECT_EQ(0, raw[0]);
  EXPECT_EQ(0, raw[1]);
  EXPECT_EQ(0, raw[2]);
  EXPECT_EQ(1, raw[3]);
  // int(0x80000000u) is INT_MIN on two's complement; together with -1, it checks that the sign bit
  // survives the round trip.
  for (int v : {0, -1, 0x12345678, int(0x80000000u)}) {
    sock_put_int(p.client, v);
    EXPECT_EQ(v, sock_get_int(p.server));
  }
}

TEST(SocketHelpers, ShortReceiveWritesTheTestLinesAndSetsErrno) {
  TcpPair p;
  ASSERT_EQ(2, send(p.client, "\x00\x01", 2, 0));
  // Without this shutdown, the MSG_WAITALL receive would wait for the two missing bytes; with it,
  // the receive ends short at end of stream.
  shutdown(p.client, SHUT_WR);
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(0, sock_get_int(p.server));
  EXPECT_EQ(ECONNRESET, errno);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("ERROR: TEST(recv(sock, &i, sizeof(i), MSG_WAITALL) == sizeof(i)) failed\n"
                         "ERROR: at utils:"))
      << err;
}

TEST(SocketHelpers, InterfaceIndexOfASocketFollowsItsLocalAddress) {
  struct Row {
    const char* name;
    int family;
    const char* host;
    int result;
  };
  const Row rows[] = {
      {"loopback_v4", AF_INET, "127.0.0.1", 0},
      {"loopback_v6", AF_INET6, "::1", 0},
      {"wildcard_v4", AF_INET, "0.0.0.0", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int s = mk_socket(r.family, SOCK_DGRAM, bind, r.host, "0");
    ASSERT_GE(s, 0);
    // No interface has index -7, so when the result is 0 the index must have been stored.
    int index = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.result, sock_get_ifindex(s, &index));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    if (r.result == 0) {
      EXPECT_EQ(int(if_nametoindex("lo")), index);
    }
    close(s);
  }
  int u = socket(AF_UNIX, SOCK_DGRAM, 0);
  int index = -7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, sock_get_ifindex(u, &index));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  close(u);
}

TEST(SocketHelpers, ResolvingIntoStorageAndMakingSockets) {
  sockaddr_storage ss;
  ASSERT_EQ(0, getaddrinfo_storage(AF_INET, nullptr, "80", &ss));
  auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
  EXPECT_EQ(AF_INET, sin->sin_family);
  EXPECT_EQ(htonl(INADDR_ANY), sin->sin_addr.s_addr);
  EXPECT_EQ(htons(80), sin->sin_port);

  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, getaddrinfo_storage(AF_INET, "127.0.0.1", "no-such-service-x", &ss));
  EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find(
                    "ERROR: could not resolve '127.0.0.1:no-such-service-x' ("));

  // A null operation still yields a descriptor, so nothing needs to listen on port 9.
  int s = mk_socket(AF_INET, SOCK_DGRAM, nullptr, "127.0.0.1", "9");
  EXPECT_GE(s, 0);
  close(s);
  // A free port on which nothing listens: the connect is refused.
  int probe = mk_socket(AF_INET, SOCK_STREAM, bind, "127.0.0.1", "0");
  sockaddr_in a;
  socklen_t len = sizeof(a);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));
  // Closing the probe frees its port, so the connect below finds nothing listening there.
  close(probe);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, mk_socket(AF_INET, SOCK_STREAM, connect, "127.0.0.1", port.c_str()));
  EXPECT_EQ("ERROR: op(127.0.0.1, " + port + ") failed (Connection refused)\n",
            testing::internal::GetCapturedStderr());
}

TEST(SocketHelpers, AddressOfAnInterfaceIsItsFirstIPv4Address) {
  // An interface with IPv6 addresses only, made in this namespace.
  ASSERT_EQ(0, std::system("ip link add vq6a type veth peer name vq6b && "
                           "ip -6 addr add fd00:6::1/64 dev vq6a nodad"));
  struct Row {
    const char* ifname;
    const char* text;
  };
  const Row rows[] = {{"lo", "127.0.0.1"}, {"vq6a", ""}, {"vorq-nosuch0", ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ifname);
    char* text = nullptr;
    // Every row, including the IPv6-only interface and the unknown name, must yield an allocated
    // string: an empty one when there is no IPv4 address, which is why free is called on each.
    get_ipaddr_of_intf(r.ifname, &text);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(r.text, text);
    free(text);
  }
  // Deleting one end of a veth pair removes its peer as well.
  std::system("ip link del vq6a");
}

TEST(SocketHelpers, HostLookupsAreIPv4Only) {
  addrinfo* ai = nullptr;
  ASSERT_EQ(0, my_getaddrinfo("127.0.0.1", "80", &ai));
  EXPECT_EQ(AF_INET, ai->ai_family);
  freeaddrinfo(ai);
  // Both the IPv6 loopback text and the address parser reject IPv6 text, returning nonzero here
  // and 0 from parse_host.
  EXPECT_NE(0, my_getaddrinfo("::1", nullptr, &ai));

  in_addr a;
  EXPECT_EQ(1, parse_host("127.0.0.1", &a));
  EXPECT_EQ(inet_addr("127.0.0.1"), a.s_addr);
  EXPECT_EQ(0, parse_host("::1", &a));
}

TEST(SocketHelpers, InterfaceTextIsANameOrADecimalIndex) {
  struct Row {
    const char* text;
    int result;
    int index;
    std::string out;
  };
  int lo = int(if_nametoindex("lo"));
  // A name resolves through the kernel and prints only its s= line, while decimal text also prints
  // ifindex_out=0. Trailing junk still stores the leading number ("3x" stores 3) but returns 0.
  // "4294967299x" is 2^32 + 3; wrapping to 32 bits would give 3, yet 0 is stored, so the overflow
  // is caught rather than truncated.
  const Row rows[] = {
      {"lo", 1, lo, "INFO:s=lo\n"},
      {"3", 1, 3, "INFO:s=3\nINFO:ifindex_out=0\n"},
      {"3x", 0, 3, "INFO:s=3x\nINFO:ifindex_out=0\n"},
      {"x", 0, 0, "INFO:s=x\nINFO:ifindex_out=0\n"},
      {"2147483647", 1, INT_MAX, "INFO:s=2147483647\nINFO:ifindex_out=0\n"},
      {"-3", 1, -3, "INFO:s=-3\nINFO:ifindex_out=0\n"},
      // Outside the range of int: malformed, nothing stored.
      {"2147483648", 0, 0, "INFO:s=2147483648\nINFO:ifindex_out=0\n"},
      {"-2147483649", 0, 0, "INFO:s=-2147483649\nINFO:ifindex_out=0\n"},
      {"99999999999999999999", 0, 0, "INFO:s=99999999999999999999\nINFO:ifindex_out=0\n"},
      {"4294967299x", 0, 0, "INFO:s=4294967299x\nINFO:ifindex_out=0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Starting at -1 shows that rows expecting 0 really had 0 written.
    int index = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.result, parse_interface(r.text, &index));
    EXPECT_EQ(r.out, testing::internal::GetCapturedStdout());
    EXPECT_EQ(r.index, index);
  }
}

}  // namespace
