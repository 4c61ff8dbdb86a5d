#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vorq_md_api.h"

// Runs inside the namespace that netns_run.sh makes: loopback carries multicast.
TEST(StartStop, KernelSocketChannelStartsStopsAndStartsAgain) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  // The API object and what Init sets up live until the process ends, as in an application.
  static VorqMd* md = VorqMd::CreatInstance();
  _MdParam p;
  std::strcpy(p.m_interfaceIp, "127.0.0.1");
  std::strcpy(p.m_mcastIp, "239.1.1.2");
  p.m_mcastPort = 31002;
  p.m_bindCpuId = -1;
  p.m_nicType = VORQ_NIC_SOCKET;
  ASSERT_EQ(0, md->Init(&p, 1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, md->Start());
  EXPECT_EQ(0, md->Stop());
  ASSERT_EQ(0, md->Start());
  EXPECT_EQ(0, md->Stop());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("[md_vorq_api] startReceive 239.1.1.2:31002\n"
            "[md_vorq_api] startReceive 239.1.1.2:31002\n",
            out);
}
