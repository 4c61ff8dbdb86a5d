// Mark-last batching of SSE tick records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "McastDispatch.h"
#include "md_globals.h"
#include "support/feed_builders.h"

using namespace vorqtest;

namespace {

// The batch states of two channels.
vorq::TickBatches g_channelA;
vorq::TickBatches g_channelB;

class MarkLast : public testing::Test {
 protected:
  void SetUp() override {
    g_pSseSpi = &m_sse;
    mark_last.store(true);
  }
  void Feed(const Bytes& b, vorq::TickBatches* channel = &g_channelA) {
    Bytes copy = b;
    vorq::DispatchSse(copy.data(), int(copy.size()), &m_stock, &m_bond, channel);
  }
  // "name code mark" per call, e.g. "onTickMergeSse 600001 0".
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (const Call& c : m_rec.Calls()) {
      bool bond = c.name == "onBondTickSse" || c.name == "ProcessTick:bond";
      char code[10] = {};
      std::memcpy(code, c.bytes.data() + 6, 9);
      uint8_t mark = bond ? reinterpret_cast<const BondTickSse*>(c.bytes.data())->m_isLast
                          : reinterpret_cast<const TickMergeSse*>(c.bytes.data())->m_isLast;
      out.push_back(c.name + " " + code + " " + std::to_string(mark));
    }
    return out;
  }

  Recorder m_rec;
  RecordingSseSpi m_sse{&m_rec};
  RecordingSseWorker m_stock{&m_rec};
  RecordingBondWorker m_bond{&m_rec};
};

std::vector<std::string> Delivered(bool bond, std::vector<std::pair<const char*, int>> recs) {
  std::vector<std::string> out;
  for (auto& r : recs) {
    std::string tail = std::string(" ") + r.first + " " + std::to_string(r.second);
    out.push_back((bond ? "onBondTickSse" : "onTickMergeSse") + tail);
    out.push_back((bond ? "ProcessTick:bond" : "ProcessTick:sse") + tail);
  }
  return out;
}

TEST_F(MarkLast, EachSecuritysLastRecordOfABatchCarriesTheMark) {
  // A1, B1, A2 arrive unmarked, B2 marked: in one payload, or one record per payload.
  for (bool bond : {false, true}) {
    for (bool spread : {false, true}) {
      SCOPED_TRACE(std::string(bond ? "bond" : "stock") + (spread ? ", spread" : ", one payload"));
      m_rec.Clear();
      std::vector<Bytes> recs = {Tick(bond, "600001", 1, 0), Tick(bond, "600002", 2, 0),
                                 Tick(bond, "600001", 3, 0), Tick(bond, "600002", 4, 1)};
      if (spread) {
        for (size_t i = 0; i < 3; ++i) Feed(recs[i]);
        EXPECT_EQ(0u, m_rec.Count()) << "nothing before the marked record";
        Feed(recs[3]);
      } else {
        Feed(Cat(recs));
      }
      EXPECT_EQ(Delivered(bond, {{"600001", 0}, {"600002", 0}, {"600001", 1}, {"600002", 1}}), Log());
    }
  }
}

TEST_F(MarkLast, TheThreeThousandthRecordEndsTheBatchAndTheMode) {
  const char* codes[] = {"600001", "600002", "600003", "600004", "600005", "600006", "600007"};
  // 2997 unmarked records in payloads of 18 (and the rest), then one payload of 5: the batch
  // ends on that payload's third record; its last two go out at once, marks as received.
  std::vector<Bytes> all;
  for (uint32_t i = 0; i < 3002; ++i) all.push_back(Tick(false, codes[i % 7], i + 1, i == 3001 ? 1 : 0));
  size_t at = 0;
  while (at < 2997) {
    size_t n = std::min<size_t>(18, 2997 - at);
    Feed(Cat(std::vector<Bytes>(all.begin() + long(at), all.begin() + long(at + n))));
    at += n;
  }
  EXPECT_EQ(0u, m_rec.Count());
  EXPECT_TRUE(mark_last.load());
  Feed(Cat(std::vector<Bytes>(all.begin() + 2997, all.end())));
  EXPECT_FALSE(mark_last.load());

  auto calls = m_rec.Calls();
  ASSERT_EQ(2 * 3002u, calls.size());
  for (uint32_t i = 0; i < 3002; ++i) {
    const Call& cb = calls[2 * i];
    const Call& pt = calls[2 * i + 1];
    ASSERT_EQ("onTickMergeSse", cb.name);
    ASSERT_EQ("ProcessTick:sse", pt.name);
    ASSERT_EQ(cb.bytes, pt.bytes);
    auto* t = reinterpret_cast<const TickMergeSse*>(cb.bytes.data());
    uint32_t seq = t->m_headSeq;
    EXPECT_EQ(i + 1, seq) << "arrival order";
    uint8_t want;
    if (i < 3000) {
      // In the batch: each security's last record (and the 3000th) carries 1.
      want = (i == 2999 || i + 7 > 2999) ? 1 : 0;
    } else {
      want = i == 3001 ? 1 : 0;  // behind the batch: as received
    }
    uint8_t mark = t->m_isLast;
    EXPECT_EQ(want, mark) << "record " << i + 1;
  }

  // From now on every tick goes out as it arrives.
  m_rec.Clear();
  Feed(Tick(false, "600001", 5000, 0));
  EXPECT_EQ(Delivered(false, {{"600001", 0}}), Log());
}

Bytes ThreeThousandTicks(bool bond) {
  std::vector<Bytes> recs;
  for (uint32_t i = 0; i < 3000; ++i) recs.push_back(Tick(bond, "600009", i + 1, 0));
  return Cat(recs);
}

TEST_F(MarkLast, TheOtherKindsOpenBatchIsDeliveredWhenTheModeEnds) {
  Feed(Cat({Tick(true, "100001", 1, 0), Tick(true, "100002", 2, 0), Tick(true, "100001", 3, 0)}));
  EXPECT_EQ(0u, m_rec.Count());
  Bytes stock = ThreeThousandTicks(false);
  Bytes head(stock.begin(), stock.begin() + 80 * 1500), rest(stock.begin() + 80 * 1500, stock.end());
  Feed(head);
  Feed(rest);
  auto log = Log();
  ASSERT_EQ(2 * 3000u + 6, log.size());
  std::vector<std::string> bondPart(log.end() - 6, log.end());
  EXPECT_EQ(Delivered(true, {{"100001", 0}, {"100002", 1}, {"100001", 1}}), bondPart);
}

TEST_F(MarkLast, AnOpenBatchOfAnotherChannelIsDeliveredByThatChannel) {
  RecordingBondWorker bondOfB(&m_rec);
  {
    Bytes b = Cat({Tick(true, "100001", 1, 0), Tick(true, "100002", 2, 0)});
    vorq::DispatchSse(b.data(), int(b.size()), nullptr, &bondOfB, &g_channelB);
  }
  Feed(ThreeThousandTicks(false), &g_channelA);
  EXPECT_EQ(2 * 3000u, m_rec.Count()) << "channel A leaves channel B's batch alone";
  vorq::DispatchIdle(&g_channelA);
  EXPECT_EQ(2 * 3000u, m_rec.Count());
  vorq::DispatchIdle(&g_channelB);
  auto log = Log();
  ASSERT_EQ(2 * 3000u + 4, log.size());
  EXPECT_EQ(Delivered(true, {{"100001", 1}, {"100002", 1}}),
            std::vector<std::string>(log.end() - 4, log.end()));
  vorq::DispatchIdle(&g_channelB);
  EXPECT_EQ(2 * 3000u + 4, m_rec.Count()) << "delivered once";
}

TEST_F(MarkLast, ABatchLeftOpenIsDeliveredBeforeItsChannelsNextTicks) {
  for (bool bond : {true, false}) {
    SCOPED_TRACE(bond ? "bond" : "stock");
    mark_last.store(true);
    m_rec.Clear();
    Feed(Tick(bond, "100001", 1, 0), &g_channelB);
    Feed(ThreeThousandTicks(false), &g_channelA);
    m_rec.Clear();
    // Channel B's next payload: its open batch first, then the new record as it arrived.
    Feed(Tick(bond, "100001", 2, 0), &g_channelB);
    EXPECT_EQ(Delivered(bond, {{"100001", 1}, {"100001", 0}}), Log());
  }
}

TEST_F(MarkLast, EachChannelGathersAndEndsBatchesOfItsOwn) {
  // Two channels and a caller without one, their payloads interleaved, each channel's records
  // A B A B of its own two securities with the last B marked only in the channel's second
  // payload: a channel's batch ends with its own marked record alone, and holds only its own
  // records.
  for (bool bond : {false, true}) {
    SCOPED_TRACE(bond ? "bond" : "stock");
    m_rec.Clear();
    struct Source {
      vorq::TickBatches* batches;
      const char* a;
      const char* b;
    } sources[] = {{&g_channelA, "600001", "600002"},
                   {&g_channelB, "600003", "600004"},
                   {nullptr, "600005", "600006"}};
    auto payload = [&](const Source& s, uint32_t seq, uint8_t lastMark) {
      return Cat({Tick(bond, s.a, seq, 0), Tick(bond, s.b, seq + 1, 0), Tick(bond, s.a, seq + 2, 0),
                  Tick(bond, s.b, seq + 3, lastMark)});
    };
    for (const Source& s : sources) Feed(payload(s, 1, 0), s.batches);
    EXPECT_EQ(0u, m_rec.Count());
    for (const Source& s : sources) {
      Feed(payload(s, 5, 1), s.batches);
      EXPECT_EQ(Delivered(bond, {{s.a, 0}, {s.b, 0}, {s.a, 0}, {s.b, 0},
                                 {s.a, 0}, {s.b, 0}, {s.a, 1}, {s.b, 1}}),
                Log())
          << s.a;
      m_rec.Clear();
    }
  }
}

TEST_F(MarkLast, OneChannelsLimitLeavesAnotherChannelsOpenBatchOfTheSameKindToThatChannel) {
  for (bool bond : {false, true}) {
    SCOPED_TRACE(bond ? "bond" : "stock");
    mark_last.store(true);
    m_rec.Clear();
    Feed(Cat({Tick(bond, "600003", 1, 0), Tick(bond, "600004", 2, 0), Tick(bond, "600003", 3, 0)}),
         &g_channelB);
    Feed(ThreeThousandTicks(bond), &g_channelA);
    EXPECT_FALSE(mark_last.load());
    auto log = Log();
    ASSERT_EQ(2 * 3000u, log.size()) << "channel A delivers its own 3000 records only";
    for (const std::string& line : log) ASSERT_NE(std::string::npos, line.find(" 600009 ")) << line;
    m_rec.Clear();
    vorq::DispatchIdle(&g_channelB);
    EXPECT_EQ(Delivered(bond, {{"600003", 0}, {"600004", 1}, {"600003", 1}}), Log());
  }
}

}  // namespace
