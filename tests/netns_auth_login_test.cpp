// Login tests that need interfaces of their own: a veth pair with a known hardware address in
// the test's network namespace, and a login followed by Start without the disabling switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "VorqSecMdClientApi.h"
#include "support/auth_peer.h"
#include "support/login_run.h"
#include "support/tcp_peer.h"
#include "vorq_md_api.h"

namespace {

bool InTestNamespace() {
  const char* v = std::getenv("VORQ_IN_NETNS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// A veth interface v0 with the address 02:AB:CD:EF:00:11 (given in upper case: the kernel and
// the login text use lower case), an IPv4 address (so that the interface-configuration
// requests list it) and an alias label v0:1.
bool MakeVeth() {
  return std::system("ip link add v0 type veth peer name v1 &&"
                     " ip link set v0 address 02:AB:CD:EF:00:11 &&"
                     " ip addr add 192.0.2.1/24 dev v0 &&"
                     " ip addr add 192.0.2.2/24 dev v0 label v0:1") == 0;
}

std::string MacField(const LoginRun& run) { return run.request.substr(kAuthMacOffset, kAuthMacLen); }

PeerScript Accepting() {
  PeerScript s;
  s.response = AuthResponse(0, "", {MakeGroup(2, "239.1.1.3", 31003, "szse-l2")});
  return s;
}

}  // namespace

TEST(NetnsLogin, InterfaceNameSendsItsSixByteAddressInLowerCase) {
  if (!InTestNamespace()) GTEST_SKIP() << "needs the test network namespace";
  ASSERT_TRUE(MakeVeth());
  struct Case {
    const char* name;
    const char* intName;
    std::string mac;
  } cases[] = {
      {"interface name", "v0", std::string("02:ab:cd:ef:00:11") + std::string(15, '\0')},
      {"peer interface has another address", "v1", ""},  // filled below
      {"alias label with one colon is not an interface", "v0:1", std::string(32, '\0')},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRun run;
    RunLogin(Accepting(), MakeLoginReq(0, "trader01", "pw123456", c.intName), &run);
    ASSERT_TRUE(run.ok) << run.out << run.err;
    std::string field = MacField(run);
    if (c.mac.empty()) {
      // 17 lower-case characters, then zeros, and not v0's address.
      EXPECT_EQ(17u, strnlen(field.data(), 32));
      EXPECT_EQ(std::string(15, '\0'), field.substr(17));
      EXPECT_NE("02:ab:cd:ef:00:11", field.substr(0, 17));
      for (char ch : field.substr(0, 17)) EXPECT_TRUE(ch == ':' || std::isdigit(ch) || (ch >= 'a' && ch <= 'f'));
    } else {
      EXPECT_EQ(c.mac, field);
    }
  }
}

TEST(NetnsLogin, InterfaceConfigurationLookupGivesUpperCase) {
  if (!InTestNamespace()) GTEST_SKIP() << "needs the test network namespace";
  ASSERT_TRUE(MakeVeth());
  VorqSecMdClientApi api;
  char v0[] = "v0";
  char missing[] = "nosuchif0";
  char longName[] = "an-interface-name-longer-than-ifnamsiz";
  EXPECT_EQ("02:AB:CD:EF:00:11", api.getMAC(v0));
  EXPECT_EQ("02:ab:cd:ef:00:11", api.getMAC2(v0));
  EXPECT_EQ("", api.getMAC(missing));
  EXPECT_EQ("", api.getMAC(longName));
  EXPECT_EQ("", api.getMAC2(longName));
}

// The auth server's address text may fill its 16 bytes without a terminator. It is read
// within them: here the port's bytes are ASCII digits, which would change the address if the
// text ran on into them.
TEST(NetnsLogin, AddressTextFillingItsFieldIsReadWithinIt) {
  if (!InTestNamespace()) GTEST_SKIP() << "needs the test network namespace";
  const uint16_t port = 0x3132;  // bytes '2', '1' in memory
  LoginReq req = MakeLoginReq(port, "trader01", "pw123456", "");
  std::memcpy(req.m_tcpIpAddr, "127.000.000.0001", 16);  // 127.0.0.1, no terminator
  LoginRun run;
  RunLogin(Accepting(), req, &run, /*keepPort=*/true, port);
  EXPECT_TRUE(run.ok) << run.out << run.err;
  EXPECT_EQ(kAuthRequestLen, run.request.size());
}

TEST(NetnsLogin, LoginThenStartWithoutTheDisablingSwitch) {
  if (!InTestNamespace()) GTEST_SKIP() << "needs the test network namespace";
  unsetenv("VORQ_MD_DISABLE_AUTH");
  PeerScript script = Accepting();
  script.requestLen = kAuthRequestLen;
  ScriptedTcpPeer peer(script);
  LoginReq req = MakeLoginReq(peer.port(), "trader01", "pw123456", "lo");

  static VorqMd* md = VorqMd::CreatInstance();  // kept until exit, as applications keep theirs
  LoginRsp rsp{};
  MulticastAddr* addrs = nullptr;
  ASSERT_TRUE(md->Login(&req, &rsp, &addrs));
  ASSERT_NE(nullptr, addrs);
  EXPECT_EQ(std::string("239.1.1.3"), addrs[0].m_ip);

  _MdParam p;
  std::strcpy(p.m_interfaceIp, "127.0.0.1");
  std::strcpy(p.m_mcastIp, addrs[0].m_ip);
  p.m_mcastPort = addrs[0].m_port;
  p.m_bindCpuId = -1;
  p.m_nicType = VORQ_NIC_SOCKET;
  std::free(addrs);
  ASSERT_EQ(0, md->Init(&p, 1));
  testing::internal::CaptureStdout();
  int started = md->Start();
  int stopped = md->Stop();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, started);
  EXPECT_EQ(0, stopped);
  EXPECT_EQ("[md_vorq_api] startReceive 239.1.1.3:31003\n", out);
}
