// Smallest application: creates the API object, prints the version, and starts and stops one
// kernel-socket channel. Run it with VORQ_MD_DISABLE_AUTH=1 (no auth server) inside a network
// namespace whose loopback carries multicast (tests/netns_run.sh makes one).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorq_md_api.h"

int main() {
  VorqMd* md = VorqMd::CreatInstance();

  _Version version;
  md->GetVersion(&version);
  printf("library %s, SSE layout %s, SZSE layout %s\n", version.m_projectVer,
         version.m_sseStructVer, version.m_szeStructVer);

  LoginReq req{};
  // Zeroed and null before the call: with VORQ_MD_DISABLE_AUTH=1 Login succeeds without
  // writing either, and the answer is read below as a real login's.
  LoginRsp rsp{};
  MulticastAddr* addrs = nullptr;
  if (!md->Login(&req, &rsp, &addrs)) {
    fprintf(stderr, "login failed (set VORQ_MD_DISABLE_AUTH=1 to run without an auth server)\n");
    return 1;
  }
  printf("entitled to %u groups\n", unsigned(rsp.m_addrNum));
  std::free(addrs);

  _MdParam channel;
  std::strcpy(channel.m_interfaceIp, "127.0.0.1");
  std::strcpy(channel.m_mcastIp, "239.1.1.1");
  channel.m_mcastPort = 31001;
  channel.m_bindCpuId = -1;
  channel.m_nicType = VORQ_NIC_SOCKET;
  channel.m_isPolling = false;

  VorqMdSseSpi sse;
  VorqMdSzseSpi szse;
  if (md->Init(&channel, 1) != 0) {
    fprintf(stderr, "Init failed\n");
    return 1;
  }
  md->RegisterSseSpi(&sse);
  md->RegisterSzseSpi(&szse);
  if (md->Start() != 0) {
    fprintf(stderr, "Start failed\n");
    return 1;
  }
  usleep(200 * 1000);
  md->Stop();
  puts("stopped");
  return 0;
}
