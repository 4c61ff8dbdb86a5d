// Channels on the user-level adapter paths, started and stopped through the API object: real
// datagrams over a veth pair (sent by the kernel in a second namespace) received by ef_vi and
// ExaNIC channels and routed as on the kernel-socket path, and ef_vi channels restarted over
// and over without the adapter running out of buffers. Runs inside a namespace of its own.
#include <gtest/gtest.h>

#include <errno.h>

#include <chrono>
#include <thread>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "platform/platform_test_hooks.h"
#include "recv_buffer.h"
#include "support/adapter_channel.h"
#include "support/md_param_builder.h"
#include "support/test_channel.h"
#include "support/veth_pair.h"

using namespace vorqtest;
using vorq_test::AdapterChannel;

namespace {

constexpr const char* kLocal = "vq0";
constexpr const char* kPeer = "vq1";
constexpr const char* kGroup = "239.7.8.1";
constexpr uint16_t kPort = 7801;
constexpr size_t kMaxUnfragmented = 1500 - 20 - 8;  // the veth's MTU less IPv4 and UDP headers

struct Path {
  const char* name;
  int nicType;
  int cacheSize;
  bool polling;
};
void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

class AdapterRouting : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pair.create(kLocal, "10.77.0.1", kPeer, "10.77.0.2"));
    const Path& path = GetParam();
    _MdParam p = AdapterChannel(kLocal, path.nicType, kGroup, kPort, path.cacheSize, path.polling);
    vorq_test::SetText(p.m_interfaceIp, "10.77.0.1");
    m_ch = TestChannel::Open(p);
    ASSERT_EQ(0, m_ch->md->Start());
  }
  void TearDown() override {
    if (m_ch != nullptr) {
      EXPECT_EQ(0, m_ch->md->Stop());
    }
  }
  bool Send(const Bytes& b) {
    return m_pair.sendUdp(kGroup, kPort, std::string(b.begin(), b.end()));
  }

  // With a cache, each record lies in a ring slot behind the frame's headers (and the ef_vi
  // receive prefix). On the ExaNIC path the slot's length word still holds the frame's length
  // (its slot is claimed again only when the write index comes round the ring); an ef_vi slot
  // goes back to the adapter, length 0, with the refill that follows its release.
  void CheckSlot(const Call& c, size_t recordOffset, size_t datagramLen) {
    SPSCQueueOPT* rb = m_ch->ring();
    if (rb == nullptr) return;
    ptrdiff_t off = reinterpret_cast<const char*>(c.ptr) - rb->blk;
    ASSERT_GE(off, 0);
    ASSERT_LT(size_t(off), size_t(rb->capacity()) * vorq::kBufSize);
    const size_t prefix = size_t(m_ch->receiver()->m_rxPrefixLen);
    EXPECT_EQ(64 + prefix + 42 + recordOffset, size_t(off) % vorq::kBufSize);
    if (GetParam().nicType != VORQ_NIC_EXANIC) return;
    char* slot = rb->blk + (size_t(off) / vorq::kBufSize) * vorq::kBufSize;
    EXPECT_EQ(datagramLen + 42, vorq::loadLenAcquire(slot));
  }

  vorq_test::VethPair m_pair;
  TestChannel* m_ch = nullptr;
};

TEST_P(AdapterRouting, EveryRowReachesExactlyItsCallbacksWithTheBytesSent) {
  auto send = [this](const Bytes& b) { return Send(b); };
  for (const RoutingCase& c : RoutingTable()) {
    ASSERT_LE(c.payload.size(), kMaxUnfragmented) << c.what;
    std::vector<Call> calls = SendAndCollect(*m_ch, send, c.payload);
    CheckCalls(c, calls);
    for (size_t i = 0; i < calls.size() && i < c.expect.size(); ++i) {
      CheckSlot(calls[i], c.expect[i].offset, c.payload.size());
    }
  }
}

TEST_P(AdapterRouting, AFullSizeDatagramArrivesWhole) {
  const Bytes p = Records(64, 23, VORQ_SSE_ETF_SNAPSHOT, VORQ_MARKET_SSE_L2, 1);
  ASSERT_EQ(kMaxUnfragmented, p.size());
  std::vector<Call> calls = SendAndCollect(
      *m_ch, [this](const Bytes& b) { return Send(b); }, p);
  ASSERT_EQ(23u, calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(Bytes(p.begin() + long(64 * i), p.begin() + long(64 * (i + 1))), calls[i].bytes);
    CheckSlot(calls[i], 64 * i, p.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AdapterRouting,
                         testing::Values(Path{"EfviNoCache", VORQ_NIC_EFVI, 0, true},
                                         Path{"EfviCache", VORQ_NIC_EFVI, 1, true},
                                         Path{"EfviNoCacheSleeping", VORQ_NIC_EFVI, 0, false},
                                         Path{"EfviCacheSleeping", VORQ_NIC_EFVI, 1, false},
                                         Path{"ExanicNoCache", VORQ_NIC_EXANIC, 0, true},
                                         Path{"ExanicCache", VORQ_NIC_EXANIC, 1, true}),
                         [](const testing::TestParamInfo<Path>& i) {
                           return std::string(i.param.name);
                         });

vorq_efvi_stats Stats(ef_vi* vi) {
  vorq_efvi_stats st;
  vorq_efvi_get_stats(vi, &st);
  return st;
}

TEST(EfviFilter, AFilterThatCannotBeInstalledFailsStartWithItsTryLinesAndStopStillStops) {
  struct Row {
    const char* op;
    int rc;
    const char* text;
  } rows[] = {{"ef_filter_spec_set_ip4_local", -EINVAL,
               "ef_filter_spec_set_ip4_local(&filter_spec, IPPROTO_UDP, m_mcastIpNum, "
               "htons(m_mcastPort))"},
              {"ef_vi_filter_add", -ENOBUFS,
               "ef_vi_filter_add(&vi, dh, &filter_spec, &filter_cookie_out)"}};
  uint16_t port = kPort + 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    const std::string ifname = std::string("vqf") + std::to_string(port);
    vorq_platform_add_test_interface(ifname.c_str());
    TestChannel* ch = TestChannel::Open(AdapterChannel(ifname.c_str(), VORQ_NIC_EFVI, kGroup, ++port));
    vorq_platform_fail_next(row.op, row.rc);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, ch->md->Start());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find(std::string("ERROR: TRY(") + row.text + ") failed\nERROR: at ")) << err;
    EXPECT_EQ(std::string::npos, out.find("startReceive")) << out;
    EXPECT_TRUE(ch->receiver()->m_running.load()) << "the threads run until Stop";
    EXPECT_EQ(0, ch->md->Stop());
    EXPECT_FALSE(ch->receiver()->m_running.load());
  }
}

TEST(EfviRestart, ThreeStopStartRoundsLeaveEveryBufferWithTheAdapterOrCountedForItsRefill) {
  for (int cache : {8, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    const char* ifname = cache ? "vqr1" : "vqr0";
    vorq_platform_add_test_interface(ifname);
    const uint16_t port = uint16_t(kPort + 10 + cache);
    TestChannel* ch = TestChannel::Open(AdapterChannel(ifname, VORQ_NIC_EFVI, kGroup, port, cache));
    auto& counter = *vorq_test::KeptCounter();
    ch->md->RegisterSzseSpi(&counter);
    McastReceiver* r = ch->receiver();
    const uint64_t full = cache ? 4080 : 4096;
    // With the adapter, or queued for it (nothing should stay queued: every refill pushes what
    // it claimed).
    auto held = [r]() {
      vorq_efvi_stats st = Stats(&r->vi);
      return st.posted + st.queued;
    };
    uint32_t seq = uint32_t(counter.count()) + 1;
    const uint64_t base = counter.count();
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_EQ(0, ch->md->Start());
      // 26 frames a round: the idle passes hand back 16 at a time while more than 15 are used
      // up, and leave the rest counted when the channel stops.
      for (int i = 0; i < 26; ++i) {
        std::string f = vorq_test::DatagramFrame(kGroup, port, vorq_test::NumberedIopv(seq++));
        ASSERT_EQ(0, vorq_platform_inject_frame(ifname, f.data(), f.size()));
      }
      ASSERT_TRUE(counter.WaitFor(base + uint64_t(26 * round)));
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (held() + 15 < full && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(0, ch->md->Stop());
      EXPECT_LE(r->m_consumed, 15);
      EXPECT_EQ(full, held() + uint64_t(r->m_consumed)) << "no buffer stranded";
      EXPECT_EQ(0u, Stats(&r->vi).filters) << "Stop removed the filter";
    }
    EXPECT_EQ(0u, counter.outOfOrder());
    EXPECT_EQ(0u, Stats(&r->vi).dropped_no_buf);
  }
}

}  // namespace
