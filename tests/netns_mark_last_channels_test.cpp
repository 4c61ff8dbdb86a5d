// Two kernel-socket channels in mark-last mode that carry SSE tick records at the same time,
// each dispatching on its own receive thread: every channel gathers and ends batches of its
// own, and the end of mark-last mode on one channel leaves the other channel's open batch to
// that channel's thread. Runs inside a namespace of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "md_globals.h"
#include "support/test_channel.h"

using namespace vorqtest;

namespace {

constexpr int kChannels = 2;
const char* const kGroups[kChannels] = {"239.9.11.1", "239.9.11.2"};
const uint16_t kPorts[kChannels] = {31101, 31102};
// Each channel's two securities: A and B.
const char* const kCodes[kChannels][2] = {{"600001", "600002"}, {"600003", "600004"}};
constexpr int kRecordsPerPayload = 10;
// Payloads sent to a channel before the test waits for it to have dispatched them all, so
// that no socket buffer overflows however slowly the receive threads are scheduled.
constexpr int kWindow = 16;

struct Seen {
  uint32_t seq;
  uint8_t mark;
  int security;  // 0 A, 1 B
};

// Which channel and security a code belongs to; -1 for none of the test's.
int ChannelOf(const char* code, int* security) {
  for (int c = 0; c < kChannels; ++c) {
    for (int s = 0; s < 2; ++s) {
      if (std::strncmp(code, kCodes[c][s], 6) == 0) {
        *security = s;
        return c;
      }
    }
  }
  return -1;
}

// The tick records each channel delivered, in delivery order. A channel's records are added
// only by the thread that dispatches that channel; each log has a lock of its own, since the
// test thread reads it while that thread may go on.
class TickLog : public VorqMdSseSpi {
 public:
  TickLog() {
    for (auto& s : m_seen) s.reserve(8192);
  }
  void onTickMergeSse(TickMergeSse* p) override { Add(p->m_securityId, p->m_headSeq, p->m_isLast); }
  void onBondTickSse(BondTickSse* p) override { Add(p->m_securityId, p->m_headSeq, p->m_isLast); }

  size_t Count(int c) const {
    std::lock_guard<std::mutex> g(m_lock[c]);
    return m_seen[c].size();
  }
  std::vector<Seen> Records(int c) const {
    std::lock_guard<std::mutex> g(m_lock[c]);
    return m_seen[c];
  }
  size_t Strays() const { return m_strays.load(); }

 private:
  void Add(const char* code, uint32_t seq, uint8_t mark) {
    int security = 0;
    int c = ChannelOf(code, &security);
    if (c < 0) {
      m_strays.fetch_add(1);
      return;
    }
    std::lock_guard<std::mutex> g(m_lock[c]);
    m_seen[c].push_back({seq, mark, security});
  }

  mutable std::mutex m_lock[kChannels];
  std::vector<Seen> m_seen[kChannels];
  std::atomic<size_t> m_strays{0};
};

// Sentinels (SZSE records, which touch no tick batch) tell that a channel has dispatched all
// that was sent to it before them.
class SentinelLog : public VorqMdSzseSpi {
 public:
  void onIOPVSz(IOPVSnapshotSz* p) override {
    int c = p->m_securityId[5] - '0';
    if (c >= 0 && c < kChannels) m_last[c].store(p->m_headSeq);
  }
  uint32_t Last(int c) const { return m_last[c].load(); }

 private:
  std::atomic<uint32_t> m_last[kChannels] = {};
};

class TwoMarkLastChannels : public testing::Test {
 protected:
  void SetUp() override {
    _MdParam params[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      params[c] = SocketChannel(kGroups[c], kPorts[c], 0, false);
      params[c].m_markLast = true;
      m_tx[c] = new McastSender(kGroups[c], kPorts[c]);
    }
    m_ch = TestChannel::Open(params, kChannels);
    m_ch->md->RegisterSseSpi(&m_ticks);
    m_ch->md->RegisterSzseSpi(&m_sentinels);
    ASSERT_TRUE(mark_last.load());
    ASSERT_EQ(0, m_ch->md->Start());
  }
  void TearDown() override {
    EXPECT_EQ(0, m_ch->md->Stop());
    for (McastSender* tx : m_tx) delete tx;
  }

  // A payload of `n` records A B A B ... of channel c, numbered from `seq` on; the last one
  // carries `lastMark`, every other 0.
  Bytes Payload(bool bond, int c, uint32_t seq, int n, uint8_t lastMark) {
    std::vector<Bytes> recs;
    for (int i = 0; i < n; ++i) {
      recs.push_back(Tick(bond, kCodes[c][i % 2], seq + uint32_t(i), i == n - 1 ? lastMark : 0));
    }
    return Cat(recs);
  }
  void Send(int c, const Bytes& b) { ASSERT_TRUE(m_tx[c]->Send(b)); }
  // Sends a sentinel to each channel named and waits (resending now and then, in case one is
  // lost) until each has dispatched it.
  bool Settle(std::initializer_list<int> channels) {
    uint32_t s = ++m_sentinelSeq;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (int c : channels) {
        if (m_sentinels.Last(c) == s) continue;
        all = false;
        std::string code = "99999" + std::to_string(c);
        m_tx[c]->Send(Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, s, code.c_str()));
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until channel c has delivered `n` tick records.
  bool Delivered(int c, size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_ticks.Count(c) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Channel c's records from `from` on: numbered on from `seq`, alternating A and B, each
  // carrying the mark `mark(i)` for its index i within the range.
  template <class Mark>
  void ExpectRun(int c, size_t from, size_t n, uint32_t seq, Mark mark) {
    const std::vector<Seen> seen = m_ticks.Records(c);
    ASSERT_GE(seen.size(), from + n) << "channel " << c;
    for (size_t i = 0; i < n; ++i) {
      const Seen& s = seen[from + i];
      ASSERT_EQ(seq + uint32_t(i), s.seq) << "channel " << c << " record " << from + i;
      ASSERT_EQ(int(i % 2), s.security) << "channel " << c << " record " << from + i;
      ASSERT_EQ(mark(i), s.mark) << "channel " << c << " record " << from + i;
    }
  }

  TestChannel* m_ch = nullptr;
  McastSender* m_tx[kChannels] = {};
  TickLog m_ticks;
  SentinelLog m_sentinels;
  uint32_t m_sentinelSeq = 0;
};

TEST_F(TwoMarkLastChannels, InterleavedPayloadsEachEndTheirOwnChannelsBatch) {
  for (bool bond : {false, true}) {
    SCOPED_TRACE(bond ? "bond" : "stock");
    const int kPayloads = 400;  // per channel
    const size_t base[kChannels] = {m_ticks.Count(0), m_ticks.Count(1)};
    const uint32_t seq0 = bond ? 100000 : 1;
    for (int k = 0; k < kPayloads; ++k) {
      for (int c = 0; c < kChannels; ++c) {
        Send(c, Payload(bond, c, seq0 + uint32_t(k * kRecordsPerPayload), kRecordsPerPayload, 1));
      }
      if ((k + 1) % kWindow == 0) {
        ASSERT_TRUE(Settle({0, 1})) << "payload " << k;
      }
    }
    ASSERT_TRUE(Settle({0, 1}));
    for (int c = 0; c < kChannels; ++c) {
      ASSERT_EQ(base[c] + size_t(kPayloads * kRecordsPerPayload), m_ticks.Count(c));
      // Of each payload only the last A and the last B carry the mark.
      ExpectRun(c, base[c], size_t(kPayloads * kRecordsPerPayload), seq0,
                [](size_t i) { return uint8_t(i % kRecordsPerPayload >= kRecordsPerPayload - 2); });
    }
  }
  EXPECT_EQ(0u, m_ticks.Strays());
  EXPECT_TRUE(mark_last.load());
}

TEST_F(TwoMarkLastChannels, OneChannelsLimitEndsTheModeAndTheOtherDeliversItsOpenBatchItself) {
  // Channel 1 gathers an open batch while channel 0 gathers 3000 records, none marked.
  const int kLimitPayloads = 3000 / kRecordsPerPayload;
  const int kOpenPayloads = kLimitPayloads / 3;
  int sent1 = 0;
  for (int k = 0; k < kLimitPayloads - 1; ++k) {
    Send(0, Payload(false, 0, uint32_t(1 + k * kRecordsPerPayload), kRecordsPerPayload, 0));
    if (k % 3 == 0 && sent1 < kOpenPayloads) {
      Send(1, Payload(false, 1, uint32_t(1 + sent1 * kRecordsPerPayload), kRecordsPerPayload, 0));
      ++sent1;
    }
    if ((k + 1) % kWindow == 0) {
      ASSERT_TRUE(Settle({0, 1})) << "payload " << k;
    }
  }
  ASSERT_TRUE(Settle({0, 1}));
  EXPECT_EQ(0u, m_ticks.Count(0));
  EXPECT_EQ(0u, m_ticks.Count(1));
  ASSERT_TRUE(mark_last.load());

  // Channel 0's 3000th record ends its batch and the mode; channel 1, sent nothing more,
  // delivers its open batch on an idle pass of its own thread.
  Send(0, Payload(false, 0, uint32_t(1 + (kLimitPayloads - 1) * kRecordsPerPayload),
                  kRecordsPerPayload, 0));
  const size_t open1 = size_t(sent1 * kRecordsPerPayload);
  ASSERT_TRUE(Delivered(0, 3000));
  ASSERT_TRUE(Delivered(1, open1)) << "channel 1's open batch was never delivered";
  EXPECT_FALSE(mark_last.load());
  // In each batch the last A and the last B carry the mark (the last B being the 3000th).
  ExpectRun(0, 0, 3000, 1, [](size_t i) { return uint8_t(i >= 2998); });
  ExpectRun(1, 0, open1, 1, [open1](size_t i) { return uint8_t(i + 2 >= open1); });

  // From now on both channels deliver every record as it arrives, its mark as received.
  for (int k = 0; k < 2 * kWindow; ++k) {
    Send(0, Payload(false, 0, uint32_t(3001 + k * kRecordsPerPayload), kRecordsPerPayload, 1));
    Send(1, Payload(false, 1, uint32_t(open1 + 1 + size_t(k * kRecordsPerPayload)),
                    kRecordsPerPayload, 1));
    if ((k + 1) % kWindow == 0) {
      ASSERT_TRUE(Settle({0, 1}));
    }
  }
  const size_t after = size_t(2 * kWindow * kRecordsPerPayload);
  ASSERT_EQ(3000 + after, m_ticks.Count(0));
  ASSERT_EQ(open1 + after, m_ticks.Count(1));
  auto asReceived = [](size_t i) { return uint8_t(i % kRecordsPerPayload == kRecordsPerPayload - 1); };
  ExpectRun(0, 3000, after, 3001, asReceived);
  ExpectRun(1, open1, after, uint32_t(open1 + 1), asReceived);
  EXPECT_EQ(0u, m_ticks.Strays());
}

}  // namespace
