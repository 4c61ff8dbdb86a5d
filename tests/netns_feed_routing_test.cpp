// The routing table end to end: real multicast datagrams, received by a kernel-socket channel,
// dispatched by its receive thread (no cache) or by its cache consumer.
#include <gtest/gtest.h>

#include "SPSCQueueOPT.h"
#include "recv_buffer.h"
#include "support/test_channel.h"

using namespace vorqtest;

namespace {

struct Mode {
  const char* name;
  int cacheSize;
  bool polling;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class FeedRouting : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    m_ch = TestChannel::Open(SocketChannel("239.1.2.3", 32001, GetParam().cacheSize, GetParam().polling));
    ASSERT_EQ(0, m_ch->md->Start());
  }
  void TearDown() override { EXPECT_EQ(0, m_ch->md->Stop()); }

  // With a cache, every record lies in a ring slot behind 106 bytes, and the slot's length
  // word holds the datagram's length plus 42.
  void CheckSlot(const Call& c, size_t recordOffset, size_t datagramLen) {
    SPSCQueueOPT* rb = m_ch->ring();
    if (rb == nullptr) return;
    ptrdiff_t off = reinterpret_cast<const char*>(c.ptr) - rb->blk;
    ASSERT_GE(off, 0);
    ASSERT_LT(size_t(off), size_t(rb->capacity()) * vorq::kBufSize);
    EXPECT_EQ(106 + recordOffset, size_t(off) % vorq::kBufSize);
    char* slot = rb->blk + (size_t(off) / vorq::kBufSize) * vorq::kBufSize;
    EXPECT_EQ(datagramLen + 42, vorq::loadLenAcquire(slot));
  }

  TestChannel* m_ch = nullptr;
  McastSender m_tx{"239.1.2.3", 32001};
};

TEST_P(FeedRouting, EveryRowReachesExactlyItsCallbacksWithTheBytesSent) {
  for (const RoutingCase& c : RoutingTable()) {
    std::vector<Call> calls = SendAndCollect(*m_ch, m_tx, c.payload);
    CheckCalls(c, calls);
    for (size_t i = 0; i < calls.size() && i < c.expect.size(); ++i) {
      CheckSlot(calls[i], c.expect[i].offset, c.payload.size());
    }
  }
}

TEST_P(FeedRouting, ADatagramLongerThanTheReceiveSizeArrivesAsItsFirst1500Bytes) {
  // 25 ETF snapshots of 64 bytes make 1600 bytes; 1500 bytes hold 23 of them and 28 more.
  Bytes p = Records(64, 25, VORQ_SSE_ETF_SNAPSHOT, VORQ_MARKET_SSE_L2, 1);
  std::vector<Call> calls = SendAndCollect(*m_ch, m_tx, p);
  ASSERT_EQ(23u, calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ("onETFSnapshotSse", calls[i].name);
    EXPECT_EQ(Bytes(p.begin() + long(64 * i), p.begin() + long(64 * (i + 1))), calls[i].bytes);
    CheckSlot(calls[i], 64 * i, 1500);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FeedRouting,
                         testing::Values(Mode{"NoCachePolling", 0, true}, Mode{"NoCacheSleeping", 0, false},
                                         Mode{"CachePolling", 1, true}, Mode{"CacheSleeping", 1, false}),
                         [](const testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

}  // namespace
