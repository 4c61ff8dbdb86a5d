#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/adapter_channel.h"
#include "support/process_limits.h"
#include "vorq_md_api.h"

namespace {

// A kernel-socket channel on loopback, no backup.
_MdParam LoopbackChannel(const char* group, uint16_t port) {
  _MdParam p;
  std::strcpy(p.m_interfaceIp, "127.0.0.1");
  std::strcpy(p.m_mcastIp, group);
  p.m_mcastPort = port;
  p.m_bindCpuId = -1;
  p.m_nicType = VORQ_NIC_SOCKET;
  return p;
}

}  // namespace

// Runs inside the namespace that netns_run.sh makes: loopback carries multicast.
TEST(StartStop, KernelSocketChannelStartsStopsAndStartsAgain) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  // The API object and what Init sets up live until the process ends, as in an application.
  static VorqMd* md = VorqMd::CreatInstance();
  _MdParam p = LoopbackChannel("239.1.1.2", 31002);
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

// A channel thread that cannot be created ends the process after its line: Start never
// returns.
TEST(StartStopDeathTest, AChannelThreadThatCannotBeCreatedEndsTheProcessAfterItsLine) {
  if (vorq_test::kSanitized) GTEST_SKIP() << "the sanitizers' own mappings need the room";
  struct Case {
    const char* name;
    int cacheSize;
    const char* line;  // EAGAIN is 11
  } cases[] = {
      {"receive thread, no cache", 0,
       "\\[md_vorq_api\\] Error: create thread for receiv pacaket failed\\. return value: 11\n"},
      {"cache-consumer thread", 1,
       "\\[md_vorq_api\\] Error: create thread for Consume pacaket failed\\. return value: 11\n"},
  };
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  // One API object per case, so that its Start starts that case's channel alone.
  static VorqMd* const objects[2] = {VorqMd::CreatInstance(), VorqMd::CreatInstance()};
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    VorqMd* md = objects[i];
    _MdParam p = LoopbackChannel("239.1.1.3", uint16_t(31003 + i));
    p.m_cacheSize = c.cacheSize;
    ASSERT_EQ(0, md->Init(&p, 1));
    EXPECT_EXIT(
        {
          LoweredLimit full(RLIMIT_AS, AddressSpaceWithNoRoomForAThread());
          if (!full.ok()) {
            std::fputs("could not limit the address space\n", stderr);
            std::_Exit(3);
          }
          md->Start();
        },
        testing::ExitedWithCode(255), c.line);
  }
}

// A tick-to-snapshot worker's thread that cannot be created: its std::system_error comes out
// of Start, which has not yet started that channel's own threads.
TEST(StartStop, AWorkerThreadThatCannotBeCreatedThrowsOutOfStart) {
  if (vorq_test::kSanitized) GTEST_SKIP() << "the sanitizers' own mappings need the room";
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  static VorqMd* md = VorqMd::CreatInstance();
  _MdParam p = LoopbackChannel("239.1.1.5", 31005);
  p.m_tickToSnap = VORQ_TTS_SZSE;
  ASSERT_EQ(0, md->Init(&p, 1));
  testing::internal::CaptureStdout();
  bool limited = false;
  std::error_code code;
  {
    LoweredLimit full(RLIMIT_AS, AddressSpaceWithNoRoomForAThread());
    limited = full.ok();
    try {
      if (limited) md->Start();
    } catch (const std::system_error& e) {
      code = e.code();
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(limited) << "could not limit the address space";
  EXPECT_EQ(std::make_error_code(std::errc::resource_unavailable_try_again), code);
  EXPECT_EQ(std::string::npos, out.find("startReceive")) << out;
  // The channel is left half started: the process ends here, without Stop.
}
