// The ef_vi path under a long stream of injected frames, with its own receive (and consumer)
// threads running: plain and merged events, with and without a cache. Nothing may be lost,
// repeated or reordered, and the adapter may never run out of buffers. The injector keeps at
// most a window of frames ahead of the callbacks, as a sender at line rate would be kept by a
// channel that keeps up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "McastReceiver.h"
#include "md_globals.h"
#include "platform/platform_test_hooks.h"
#include "support/adapter_channel.h"

using namespace vorq_test;

namespace {

struct SoakCase {
  const char* name;
  int cacheSize;
  bool merge;
};
void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

class EfviSoak : public testing::TestWithParam<SoakCase> {};

TEST_P(EfviSoak, EveryInjectedFrameArrivesOnceAndInOrder) {
  const SoakCase& c = GetParam();
  const char* ifname = "vqsoak0";
  vorq_platform_add_test_interface(ifname);
  McastReceiver* r = KeptReceiver();
  _MdParam p = AdapterChannel(ifname, VORQ_NIC_EFVI, "239.9.2.1", 9201, c.cacheSize);
  p.m_useMerge = c.merge;
  ASSERT_EQ(0, r->Init(&p));
  // Registered for the rest of the process, as an application's callback object is.
  CountingSzseSpi& counter = *KeptCounter();
  g_pSzseSpi = &counter;

  const uint64_t total = kSanitized ? 100000 : 1000000;
  constexpr uint64_t kWindow = 1024;  // well below what the adapter always holds
  std::string frame = DatagramFrame("239.9.2.1", 9201, NumberedIopv(0));
  constexpr size_t kSeqAt = 42 + 1;  // the record's header word, 1 byte into the payload
  {
    LoopThreads threads(r);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (uint64_t seq = 1; seq <= total; ++seq) {
      while (seq - 1 - counter.count() >= kWindow) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "stalled after " << counter.count();
        std::this_thread::yield();
      }
      const uint32_t s32 = uint32_t(seq);
      std::memcpy(&frame[kSeqAt], &s32, 4);
      ASSERT_EQ(0, vorq_efvi_inject_frame(&r->vi, frame.data(), frame.size(), true));
    }
    ASSERT_TRUE(counter.WaitFor(total, 60000)) << counter.count() << " of " << total;
  }
  EXPECT_EQ(total, counter.count());
  EXPECT_EQ(0u, counter.outOfOrder());
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&r->vi, &st);
  EXPECT_EQ(total, st.delivered);
  EXPECT_EQ(0u, st.dropped_no_buf) << "the adapter ran out of buffers";
  EXPECT_EQ(0u, st.discarded);
  // A refill that met a full ring leaves what it claimed queued for the next refill's push.
  EXPECT_EQ(int64_t(st.posted + st.queued) + r->m_consumed, c.cacheSize ? 4080 : 4096)
      << "every buffer is with the adapter, queued for it or counted for the next refill";
}

INSTANTIATE_TEST_SUITE_P(Streams, EfviSoak,
                         testing::Values(SoakCase{"PlainWithCache", 8, false},
                                         SoakCase{"MergedWithCache", 8, true},
                                         SoakCase{"PlainWithoutCache", 0, false},
                                         SoakCase{"MergedWithoutCache", 0, true}),
                         [](const testing::TestParamInfo<SoakCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
