// The kernel multicast socket helper. Runs inside a namespace of its own (netns_run.sh), whose
// loopback carries multicast and whose /proc/net/igmp lists the groups joined in it.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "vorq_md_common.h"

namespace {

// The groups joined in this namespace, on any interface, as dotted texts.
std::set<std::string> JoinedGroups() {
  std::set<std::string> groups;
  std::ifstream igmp("/proc/net/igmp");
  std::string line;
  while (std::getline(igmp, line)) {
    // Group lines are indented; the kernel prints the address word as it lies in memory.
    if (line.empty() || line[0] != '\t') continue;
    std::istringstream in(line);
    std::string hex;
    in >> hex;
    in_addr a;
    a.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
    groups.insert(inet_ntoa(a));
  }
  return groups;
}

struct GroupCase {
  const char* name;
  const char* group;
  const char* local;
  int expected;
  bool joined;
  std::string out;
};

}  // namespace

TEST(AddToMulticastGroup, JoinsOnlyOnALocalAddressLongerThanSixCharacters) {
  const GroupCase cases[] = {
      {"empty local address: bound, not joined", "239.12.0.1", "", 0, false, ""},
      {"six characters: bound, not joined", "239.12.0.2", "1.2.3.", 0, false, ""},
      {"loopback address: joined", "239.12.0.3", "127.0.0.1", 0, true, ""},
      {"address of no interface: join refused", "239.12.0.4", "10.9.9.9", -1, false,
       "[md_vorq_api] set memship failed,errno " + std::to_string(ENODEV) +
           ".\n[md_vorq_api] maybe local_ip 10.9.9.9 is wrong!\n"},
  };
  const unsigned short port = 32001;
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    int sock = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.expected, addToMulticastGroup(c.group, port, c.local, sock));
    EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.joined, JoinedGroups().count(c.group) == 1);

    // The socket stays in the caller's variable, bound to the group and port, also after a
    // refused join.
    ASSERT_GT(sock, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    ASSERT_EQ(0, getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len));
    EXPECT_STREQ(c.group, inet_ntoa(bound.sin_addr));
    EXPECT_EQ(port, ntohs(bound.sin_port));
    if (c.expected == 0) {
      EXPECT_TRUE(fcntl(sock, F_GETFL) & O_NONBLOCK);
    }
    close(sock);
  }
}

TEST(AddToMulticastGroup, AGroupThatCannotBeBoundSaysSoOnALineOfItsOwn) {
  // 10.1.2.3 is no address of this namespace: the bind is refused.
  int sock = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, addToMulticastGroup("10.1.2.3", 32004, "", sock));
  EXPECT_EQ("[md_vorq_api] bind failed " + std::to_string(EADDRNOTAVAIL) + ".\n",
            testing::internal::GetCapturedStdout());
  if (sock > 0) close(sock);
}

TEST(AddToMulticastGroup, ClosesTheSocketTheVariableHeld) {
  signal(SIGPIPE, SIG_IGN);
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  int sock = pipeFds[0];
  ASSERT_EQ(0, addToMulticastGroup("239.12.1.1", 32002, "127.0.0.1", sock));
  // The read end is gone, whatever number the new socket got.
  EXPECT_EQ(-1, write(pipeFds[1], "x", 1));
  EXPECT_EQ(EPIPE, errno);
  int type = 0;
  socklen_t len = sizeof(type);
  ASSERT_EQ(0, getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &len));
  EXPECT_EQ(SOCK_DGRAM, type);
  close(sock);
  close(pipeFds[1]);

  // 0 means "no socket yet": descriptor 0 is left alone.
  if (fcntl(0, F_GETFD) == -1) {
    ASSERT_EQ(0, open("/dev/null", O_RDONLY));
  }
  sock = 0;
  ASSERT_EQ(0, addToMulticastGroup("239.12.1.2", 32003, "127.0.0.1", sock));
  EXPECT_NE(0, sock);
  EXPECT_NE(-1, fcntl(0, F_GETFD));
  close(sock);
}
