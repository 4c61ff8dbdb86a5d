// The cache consumer on a ring filled by hand: which slots reach the dispatch, from where and
// with which length. No network: the receive thread is not started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "recv_buffer.h"
#include "support/feed_builders.h"

using namespace vorqtest;

namespace {

// A receiver with a 512-slot ring whose consumer thread runs while the test looks on.
class Consumer : public testing::Test {
 protected:
  void SetUp() override {
    g_pSseSpi = &m_sse;
    g_pSzseSpi = &m_szse;
    m_r.m_rb = SPSCQueueOPT::create(512);
  }
  void TearDown() override {
    delete m_r.m_rb;
    m_r.m_rb = nullptr;
  }
  // A slot holding `payload` behind the prefix and the frame headers, with length word `len`.
  void Put(SPSCQueueOPT* q, const Bytes& payload, uint32_t len, uint32_t at) {
    char* slot = q->alloc();
    ASSERT_NE(nullptr, slot);
    std::memcpy(slot + at, payload.data(), payload.size());
    vorq::storeLenRelaxed(slot, len);
    q->push();
  }
  void PutFrame(const Bytes& payload, uint32_t frameLen) {
    Put(m_r.m_rb, payload, frameLen, vorq::kRecvAreaOff + uint32_t(m_r.m_rxPrefixLen) + vorq::kFrameHeaderLen);
  }
  // Runs the consumer until it has taken every published ring slot and, when `calls` is
  // given, until that many callbacks have been made (the backup queue's read index is the
  // consumer's own, so the test waits on what the consumer delivered).
  void Drain(size_t calls = 0) {
    m_r.m_running.store(true);
    std::thread t(ConsumePacket, &m_r);
    while (m_r.m_rb->m_readIndex.load() != m_r.m_rb->m_writeIndex) usleep(100);
    if (calls > 0) {
      EXPECT_TRUE(m_rec.WaitUntil([calls](const std::vector<Call>& c) { return c.size() >= calls; }));
    }
    m_r.m_running.store(false);
    t.join();
  }

  Recorder m_rec;
  RecordingSseSpi m_sse{&m_rec};
  RecordingSzseSpi m_szse{&m_rec};
  McastReceiver m_r;
};

TEST_F(Consumer, FramesThatCannotHoldAPayloadNeverReachTheDispatch) {
  const Bytes iopv = Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, 1);
  for (int prefix : {0, 14}) {
    SCOPED_TRACE("receive prefix " + std::to_string(prefix));
    m_rec.Clear();
    m_r.m_rxPrefixLen = prefix;
    const uint32_t room = vorq::kRecvAreaLen - uint32_t(prefix);  // frame bytes the slot holds
    // The longest frame a slot holds: 30 ETF snapshots and 22 more bytes of payload.
    Bytes etf = Records(64, 30, VORQ_SSE_ETF_SNAPSHOT, VORQ_MARKET_SSE_L2, 10);
    etf.resize(room - vorq::kFrameHeaderLen, 0);
    struct Row {
      const char* what;
      const Bytes* payload;
      uint32_t frameLen;
      size_t calls;
    } rows[] = {
        {"a frame of 1 byte", &iopv, 1, 0},
        {"a frame of 41 bytes", &iopv, 41, 0},
        {"a frame of bare headers", &iopv, 42, 0},
        {"a 44-byte payload", &iopv, 86, 1},
        {"a frame filling the slot", &etf, room, 30},
        {"a frame one byte longer than the slot holds", &etf, room + 1, 0},
        {"a length word far past the slot", &etf, 0xffffffffu, 0},
        {"a 44-byte payload after them", &iopv, 86, 1},
    };
    size_t want = 0;
    for (const Row& r : rows) {
      PutFrame(*r.payload, r.frameLen);
      want += r.calls;
    }
    Drain();
    auto calls = m_rec.Calls();
    ASSERT_EQ(want, calls.size());
    EXPECT_EQ(iopv, calls.front().bytes);
    EXPECT_EQ(iopv, calls.back().bytes);
    for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ("onETFSnapshotSse", calls[i].name);
  }
}

TEST_F(Consumer, DuringABackupPeriodTheBackupQueueIsDeliveredWhenTheRingHasNothing) {
  SPSCQueueOPT* backup = SPSCQueueOPT::create(16);
  Bytes a = Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, 1);
  Bytes b = Record(408, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, 2);
  Put(backup, a, uint32_t(a.size()), vorq::kRecvAreaOff);
  Put(backup, b, uint32_t(b.size()), vorq::kRecvAreaOff);
  m_r.m_backupQueue.store(backup);
  m_r.m_backupActive.store(true);
  Drain(2);
  auto calls = m_rec.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(a, calls[0].bytes);
  EXPECT_EQ(b, calls[1].bytes);
  m_r.m_backupQueue.store(nullptr);
  delete backup;
}

}  // namespace
