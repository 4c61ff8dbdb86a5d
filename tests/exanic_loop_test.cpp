// The ExaNIC receive loop with its own threads running, over frames injected into the
// channel's filter buffer: which frames reach the dispatch and with what length, with and
// without a cache, and the wait while the cache ring is full.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "platform/platform_test_hooks.h"
#include "recv_buffer.h"
#include "support/adapter_channel.h"
#include "support/stdout_watch.h"

using namespace vorqtest;
using vorq_test::AdapterChannel;
using vorq_test::DatagramFrame;
using vorq_test::KeptReceiver;
using vorq_test::LoopThreads;
using vorq_test::NumberedIopv;

namespace {

constexpr const char* kGroup = "239.9.3.1";
constexpr uint16_t kPort = 9301;

using vorq_test::CountOf;

McastReceiver* OpenExanic(int cacheSize) {
  static int n = 0;
  std::string ifname = "vqx" + std::to_string(n++);
  vorq_platform_add_test_interface(ifname.c_str());
  McastReceiver* r = KeptReceiver();
  _MdParam p = AdapterChannel(ifname.c_str(), VORQ_NIC_EXANIC, kGroup, kPort, cacheSize);
  EXPECT_EQ(0, r->Init(&p));
  return r;
}

void Inject(McastReceiver* r, const std::string& frame) {
  ASSERT_EQ(0, vorq_exanic_inject_frame(r->m_exanicRx, frame.data(), frame.size(), true));
}

class ExanicLoop : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    g_pSseSpi = &m_sse;
    g_pSzseSpi = &m_szse;
  }
  Recorder rec;

 private:
  RecordingSseSpi m_sse{&rec};
  RecordingSzseSpi m_szse{&rec};
};

TEST_P(ExanicLoop, FramesOfMoreThan64BytesUpToTheSlotsRoomReachTheDispatchAsTheirUdpPayload) {
  McastReceiver* r = OpenExanic(GetParam());
  const Bytes iopv = NumberedIopv(1);
  Bytes index = Record(118, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, 2);
  const Bytes fullSize = Records(64, 23, VORQ_SSE_ETF_SNAPSHOT, VORQ_MARKET_SSE_L2, 10);  // 1472
  struct Row {
    const char* what;
    std::string frame;
    size_t calls;
  } rows[] = {
      {"a 60-byte frame", DatagramFrame(kGroup, kPort, Bytes(18, 1)), 0},
      {"a 64-byte frame", DatagramFrame(kGroup, kPort, Bytes(22, 1)), 0},
      {"an 86-byte frame: a 44-byte payload", DatagramFrame(kGroup, kPort, iopv), 1},
      {"a padded frame: the UDP header's length", DatagramFrame(kGroup, kPort, index, 8), 1},
      {"a full-size Ethernet frame", DatagramFrame(kGroup, kPort, fullSize), 23},
      {"a frame longer than a slot holds", DatagramFrame(kGroup, kPort, Bytes(2000 - 42, 3)), 0},
      {"an 86-byte frame after them", DatagramFrame(kGroup, kPort, NumberedIopv(3)), 1},
  };
  ASSERT_EQ(64u, rows[1].frame.size());
  ASSERT_EQ(86u, rows[2].frame.size());
  ASSERT_EQ(1514u, rows[4].frame.size());
  size_t want = 0;
  for (const Row& row : rows) {
    Inject(r, row.frame);
    want += row.calls;
  }
  testing::internal::CaptureStdout();
  {
    LoopThreads threads(r);
    ASSERT_TRUE(rec.WaitUntil([&](const std::vector<Call>& c) { return c.size() == want; }));
  }
  r->m_exanicLong.end();  // as Stop ends it
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, CountOf(out, "rx return -2, errno 90\n")) << out;
  // The frame the receive refused is counted, in the lines of a report that names the channel.
  EXPECT_EQ(1u, CountOf(out, "[md_vorq_api] long frames (channel 239.9.3.1:9301): 1 longer than "
                             "1984 bytes, not delivered\n"))
      << out;
  EXPECT_EQ(1u, CountOf(out, "[md_vorq_api] long frames (channel 239.9.3.1:9301): ended, 0 more, "
                             "1 in all\n"))
      << out;

  std::vector<Call> calls = rec.Calls();
  ASSERT_EQ(want, calls.size());
  EXPECT_EQ("onIOPVSz", calls[0].name);
  EXPECT_EQ(iopv, calls[0].bytes);
  index[5] = VORQ_MARKET_SSE_L1;
  EXPECT_EQ("onIndexSseL1", calls[1].name);
  EXPECT_EQ(index, calls[1].bytes);
  for (size_t i = 0; i < 23; ++i) {
    EXPECT_EQ("onETFSnapshotSse", calls[2 + i].name);
    EXPECT_EQ(Bytes(fullSize.begin() + long(64 * i), fullSize.begin() + long(64 * (i + 1))),
              calls[2 + i].bytes);
  }
  EXPECT_EQ(NumberedIopv(3), calls.back().bytes);
  if (r->m_rb != nullptr) {
    // The frame stands from slot byte 64, its payload from byte 106; the length word holds the
    // frame's length.
    ptrdiff_t off = reinterpret_cast<const char*>(calls[0].ptr) - r->m_rb->blk;
    EXPECT_EQ(106, off % 2048);
    EXPECT_EQ(86u, vorq::loadLenAcquire(r->m_rb->blk + off / 2048 * 2048));
  }
}

INSTANTIATE_TEST_SUITE_P(Cache, ExanicLoop, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param ? "WithCache" : "WithoutCache");
                         });

// Holds the consumer in its first IOPV callback until opened.
struct GatedSzseSpi : vorq_test::CountingSzseSpi {
  std::atomic<bool> closed{true};
  std::atomic<bool> entered{false};
  void onIOPVSz(IOPVSnapshotSz* p) override {
    entered.store(true);
    while (closed.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    CountingSzseSpi::onIOPVSz(p);
  }
};

TEST(ExanicFullRing, ClaimsAgainOnceASecondUntilTheConsumerFreesASlotAndStopEndsTheWait) {
  McastReceiver* r = OpenExanic(1);  // 512 slots
  auto& gated = *new GatedSzseSpi();
  g_pSzseSpi = &gated;
  for (uint32_t seq = 1; seq <= 600; ++seq)
    Inject(r, DatagramFrame(kGroup, kPort, NumberedIopv(seq)));

  vorq_test::StdoutWatch out;
  r->m_running.store(true);
  std::thread consume(ConsumePacket, r);
  std::thread recv(ReceivePacket, r);
  // The ring holds 511 frames; the first refused claim reports the full ring. The loop drops
  // nothing, it waits and claims again once a second, so what follows counts the time it
  // waited, not its claims: a wait line is waited for.
  // Every line names the channel.
  ASSERT_TRUE(out.WaitFor("cache full (channel 239.9.3.1:9301): receive waited ")) << out.Text();
  const std::string text = out.Text();
  EXPECT_EQ(1u, CountOf(text,
                        "cache full (channel 239.9.3.1:9301): receive waits for a free slot\n"
                        "cache is full (channel 239.9.3.1:9301)\n"))
      << text;
  EXPECT_EQ(1u, CountOf(text, "cache is full")) << text;
  EXPECT_EQ(0u, CountOf(text, "refused")) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex("cache full \\(channel 239\\.9\\.3\\.1:9301\\): receive waited ([0-9]+) ms\n")))
      << text;
  EXPECT_GE(std::stoul(m[1]), 1000u) << "the first claim again comes a second later";
  gated.closed.store(false);
  ASSERT_TRUE(gated.WaitFor(600));
  EXPECT_EQ(0u, gated.outOfOrder());

  // Full again, with the consumer held: Stop must not wait out the second.
  // A refusal prints either a new overload's first line or, once a second, a wait line.
  auto refusalLines = [&] {
    return out.Count("cache full (channel 239.9.3.1:9301): receive waits for a free slot\n") +
           out.Count("cache full (channel 239.9.3.1:9301): receive waited ");
  };
  const size_t refusals = refusalLines();
  gated.closed.store(true);
  gated.entered.store(false);
  for (uint32_t seq = 601; seq <= 1200; ++seq)
    Inject(r, DatagramFrame(kGroup, kPort, NumberedIopv(seq)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (refusalLines() == refusals && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(refusalLines(), refusals) << "the ring never ran full again\n" << out.Text();
  auto t0 = std::chrono::steady_clock::now();
  r->m_running.store(false);
  recv.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  gated.closed.store(false);
  consume.join();
}

}  // namespace
