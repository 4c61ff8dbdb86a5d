// The demo's login through the library's own client, against small auth peers on 127.0.0.1:
// a first server that fails, then the backup server, with the one response header and address
// pointer that the demo passes to both logins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "VorqCommon.h"
#include "support/auth_peer.h"
#include "support/tcp_peer.h"

namespace {

const std::vector<MulticastAddr>& BackupGroups() {
  static const std::vector<MulticastAddr> groups = {MakeGroup(9, "239.9.9.9", 39009, "backup-feed"),
                                                    MakeGroup(10, "239.9.9.10", 39010, "backup-feed")};
  return groups;
}

PeerScript Serving(const std::string& answer, long sendLimit = -1) {
  PeerScript s;
  s.requestLen = kAuthRequestLen;
  s.response = answer;
  s.sendLimit = sendLimit;
  return s;
}

}  // namespace

// Whatever the first server did, the demo prints and keeps the backup's groups, and nothing of
// the first attempt stays allocated (ASan's leak check at exit sees an array left behind).
TEST(DemoAuthFallBack, BackupLoginAfterAFailedFirstServerKeepsOnlyTheBackupGroups) {
  const std::string firstFull =
      AuthResponse(0, "", {MakeGroup(1, "239.1.1.1", 31001, "first"), MakeGroup(2, "239.1.1.2", 31002, "first")});
  struct Case {
    const char* name;
    PeerScript first;
    std::string firstOut;  // the library's lines of the first attempt
  } cases[] = {
      {"first server breaks off in the address records",
       Serving(firstFull, long(sizeof(LoginRsp) + sizeof(MulticastAddr) + 10)), "recvLen = 160,,,\nauth info error\n"},
      {"first server cuts the header", Serving(firstFull, 20), "recvLen = 20\nauth info error\n"},
      {"first server refuses", Serving(AuthResponse(5, "bad password", {})),
       "err_msg: bad password\nauth info error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTcpPeer first(c.first);
    ScriptedTcpPeer backup(Serving(AuthResponse(0, "", BackupGroups())));
    std::ostringstream conf;
    conf << "[auth_info]\ntcp_ipaddr=127.0.0.1\ntcp_port=" << first.port()
         << "\nusername=trader01\npassword=pw123456\nbackup_tcp_ipaddr=127.0.0.1\nbackup_tcp_port="
         << backup.port() << "\n[channel1]\ninterface_name=02:aa:bb:cc:dd:ee\n";
    std::istringstream in(conf.str());
    xini_file_t ini;
    ini << in;
    static VorqMd* md = VorqMd::CreatInstance();  // kept, as the demo keeps its own

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ProcessAuth(ini, md);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(c.firstOut +
                  "switch to backup auth server...Login Success\nnum addr = 2\n"
                  "md_system = 0x00000009, ip = 239.9.9.9, port = 39009, md_type = backup-feed\n"
                  "md_system = 0x0000000a, ip = 239.9.9.10, port = 39010, md_type = backup-feed\n",
              out);
    ASSERT_EQ(2u, g_loginAddrNum);
    ASSERT_NE(nullptr, g_loginAddrs);
    EXPECT_EQ(0, std::memcmp(BackupGroups().data(), g_loginAddrs, 2 * sizeof(MulticastAddr)));
    // The demo keeps its array until it exits; the next case logs in again.
    std::free(g_loginAddrs);
    g_loginAddrs = nullptr;
  }
}
