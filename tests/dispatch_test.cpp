// The dispatch on its own, fed from exact-size heap buffers, so that a byte read past a
// payload is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "McastDispatch.h"
#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "recv_buffer.h"
#include "support/feed_builders.h"

using namespace vorqtest;

namespace {

// A payload in a heap block of exactly its size.
struct ExactBuffer {
  // Allocates exactly the payload's size, so a read one byte past `len` leaves the heap block and
  // AddressSanitizer reports it. An empty payload still gets a one-byte block, but `len` stays 0,
  // so the dispatch is told of no bytes.
  explicit ExactBuffer(const Bytes& b) : len(b.size()), data(new unsigned char[b.size() ? b.size() : 1]) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
  }
  // Keeps only the first `cut` bytes, which must not exceed b.size(). For example, a 408-byte
  // snapshot cut to 407 gets a 407-byte block, so any check that touched byte 407 would be caught.
  ExactBuffer(const Bytes& b, size_t cut) : ExactBuffer(Bytes(b.begin(), b.begin() + long(cut))) {}
  size_t len;
  std::unique_ptr<unsigned char[]> data;
};

// SetUp runs before each test and points both global callback pointers at this test's recorders. A
// test that sets them to null therefore affects only itself.
class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    g_pSseSpi = &m_sse;
    g_pSzseSpi = &m_szse;
  }
  void Feed(const Bytes& b) { Feed(ExactBuffer(b)); }
  // The temporary buffer lives until HandlePkt returns, so the receiver must not keep the pointer.
  void Feed(const ExactBuffer& b) { m_receiver.HandlePkt(b.data.get(), int(b.len)); }

  Recorder m_rec;
  RecordingSseSpi m_sse{&m_rec};
  RecordingSzseSpi m_szse{&m_rec};
  McastReceiver m_receiver;  // a channel without workers
};

TEST_F(Dispatch, EveryRowOfTheRoutingTableReachesExactlyItsCallbacks) {
  for (const RoutingCase& c : RoutingTable()) {
    // Clearing the recorder before each row lets CheckCalls see only the calls that this payload
    // caused.
    m_rec.Clear();
    Feed(c.payload);
    CheckCalls(c, m_rec.Calls());
  }
}

// Single records cut short reach nothing, whatever the type; lengths that select another
// record of the same type code (the level-1 lengths) are not cuts but other records.
TEST_F(Dispatch, SingleRecordsCutShortReachNothing) {
  for (const RoutingCase& c : RoutingTable()) {
    // Only rows that expect one callback over the whole payload are cut; payloads holding several
    // records are tested further down.
    if (c.expect.size() != 1 || c.expect[0].size != c.payload.size()) continue;
    // The cuts are 0, 5, 14, 15, half the record and one byte short. A cut of 5 keeps bytes 0 to
    // 4, which leaves out the market byte read at index 5.
    for (size_t cut : {size_t(0), size_t(5), size_t(14), size_t(15), c.payload.size() / 2,
                       c.payload.size() - 1}) {
      uint8_t market = c.payload[5];
      uint8_t type = c.payload[0];
      bool selectsL1 = market == VORQ_MARKET_SSE_L2 &&
                       ((type == 1 && cut == 118) || ((type == 2 || type == 3 || type == 8) && cut == 294) ||
                        (type == 7 && cut == 102));
      // SSE level-2 types 3 and 8 are read as runs of fixed-stride records, as the next test
      // shows. A cut there may still leave whole records, so it is not expected to reach nothing.
      bool multi = market == VORQ_MARKET_SSE_L2 && (type == 3 || type == 8);
      if (selectsL1 || multi) continue;
      m_rec.Clear();
      Feed(ExactBuffer(c.payload, cut));
      EXPECT_EQ(0u, m_rec.Count()) << c.what << " cut to " << cut;
    }
  }
}

// A remainder longer than 40 bytes but shorter than a stride is skipped, never read as a record.
TEST_F(Dispatch, MultiRecordPayloadsYieldOnlyWholeRecords) {
  // Each row builds `records` whole records of `stride` bytes, followed by the first `extra` bytes
  // of one more record. For example, type 16 with 3 records and 63 extra bytes makes 3*64+63 = 255
  // bytes and must give exactly three calls.
  struct Row {
    uint8_t type;
    size_t stride;
    size_t records;
    size_t extra;
    const char* cb;
  } rows[] = {
      {3, 96, 1, 95, "onIndexSse"},       {3, 96, 2, 41, "onIndexSse"},
      {8, 72, 2, 41, "onAfterTradeSse"},  {13, 72, 2, 71, "onBondTickSse"},
      {16, 64, 3, 63, "onETFSnapshotSse"}, {17, 80, 1, 79, "onTickMergeSse"},
      {17, 80, 0, 79, "onTickMergeSse"},  {16, 64, 0, 41, "onETFSnapshotSse"},
  };
  for (const Row& r : rows) {
    Bytes p = Records(r.stride, r.records, r.type, VORQ_MARKET_SSE_L2, 7);
    // Sequence 99 marks the partial tail apart from the whole records, which carry sequence 7.
    Bytes tail = Record(r.stride, r.type, VORQ_MARKET_SSE_L2, 99);
    p.insert(p.end(), tail.begin(), tail.begin() + long(r.extra));
    m_rec.Clear();
    Feed(p);
    auto calls = m_rec.Calls();
    // ASSERT rather than EXPECT, so that the loop below never indexes past the calls that were
    // made.
    ASSERT_EQ(r.records, calls.size()) << "type " << int(r.type) << " extra " << r.extra;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(r.cb, calls[i].name);
      // Call i must carry bytes i*stride up to (i+1)*stride. For type 3, call 1 is bytes 96 to
      // 191.
      EXPECT_EQ(Bytes(p.begin() + long(i * r.stride), p.begin() + long((i + 1) * r.stride)),
                calls[i].bytes);
    }
  }
}

TEST_F(Dispatch, BestOrdersNeedTheirCountByteAndAllTheirEntries) {
  struct Row {
    const char* what;
    uint8_t type;
    uint8_t count;
    size_t len;
    bool delivered;
  } rows[] = {
      {"count 10, one byte short", 2, 10, 127, false},
      {"count 10, whole", 2, 10, 128, true},
      {"count 10, whole and more", 2, 10, 200, true},
      {"count byte not in the payload", 2, 0, 25, false},
      {"count 0 in a 26-byte payload", 2, 0, 26, false},
      {"count 255, one byte short", 13, 255, 48 + 8 * 255 - 1, false},
      {"count 255, whole", 13, 255, 48 + 8 * 255, true},
  };
  for (const Row& r : rows) {
    Bytes b = BestOrders(r.type, r.count, 5);
    // Zero padding extends the built record up to `len` when the row asks for more, as in the
    // 200-byte row. The cut in the next line then trims it to exactly `len`.
    b.resize(std::max(b.size(), r.len), 0);
    m_rec.Clear();
    Feed(ExactBuffer(b, r.len));
    EXPECT_EQ(r.delivered ? 1u : 0u, m_rec.Count()) << r.what;
  }
}

TEST_F(Dispatch, RandomBytesNeverReadPastThePayload) {
  // The fixed seed makes any failure repeat. The test has no expectations, so only a sanitizer
  // report can fail it.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    size_t len = rng() % 1600;
    Bytes b(len);
    for (auto& x : b) x = uint8_t(rng());
    // Bytes 5, 0 and 25 are biased toward known markets, known types and small best-order counts,
    // so most inputs get deep into the record checks instead of failing at the first one.
    if (len > 5) b[5] = uint8_t(1 + rng() % 3);       // mostly known markets
    if (len > 0 && rng() % 2) b[0] = uint8_t(rng() % 22);  // mostly known types
    if (len > 25 && rng() % 2) b[25] = uint8_t(rng() % 8);  // mostly short best orders
    Feed(b);
  }
  SUCCEED() << m_rec.Count() << " records delivered";
}

TEST_F(Dispatch, AMarketWithoutCallbackObjectGetsNothingAndNothingBreaks) {
  g_pSseSpi = nullptr;
  g_pSzseSpi = nullptr;
  // With both pointers null, every routing row is dropped without a call.
  for (const RoutingCase& c : RoutingTable()) Feed(c.payload);
  EXPECT_EQ(0u, m_rec.Count());
  // The other market's object is still called.
  g_pSzseSpi = &m_szse;
  Feed(Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, 1));
  // Only the SZSE pointer is restored, so of these two records only the SZSE one is counted.
  Feed(Record(408, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, 2));
  EXPECT_EQ(1u, m_rec.Count());
}

// ---------------------------------------------------------------------------------------------
// Tick records to the workers

class Workers : public Dispatch {
 protected:
  void Sse(const Bytes& b) {
    ExactBuffer x(b);
    // Calls the SSE dispatch directly, with recording stock and bond workers. The receiver's own
    // path is not used.
    vorq::DispatchSse(x.data.get(), int(x.len), &m_stock, &m_bond, nullptr);
  }
  void Szse(const Bytes& b) {
    ExactBuffer x(b);
    vorq::DispatchSzse(x.data.get(), int(x.len), &m_szseWorker);
  }
  RecordingSseWorker m_stock{&m_rec};
  RecordingBondWorker m_bond{&m_rec};
  RecordingSzseWorker m_szseWorker{&m_rec};
};

// The rows check three things. Orders of 54 and 60 bytes both reach the worker. Records one byte
// short (53 and 67) reach nothing. Bond trades and bond orders reach only their callback, not the
// worker.
TEST_F(Workers, SzseOrdersAndTradesFollowTheirCallbackWithTheWholePayload) {
  struct Row {
    uint8_t type;
    size_t len;
    std::vector<std::string> calls;
  } rows[] = {
      {VORQ_SZSE_TRADE, 68, {"onTradeSz", "ProcessTick:szse"}},
      {VORQ_SZSE_ORDER, 54, {"onOrderSz", "ProcessTick:szse"}},
      {VORQ_SZSE_ORDER, 60, {"onOrderSz", "ProcessTick:szse"}},
      {VORQ_SZSE_ORDER, 53, {}},
      {VORQ_SZSE_TRADE, 67, {}},
      {VORQ_SZSE_BOND_TRADE, 68, {"onBondTradeSz"}},
      {VORQ_SZSE_BOND_ORDER, 54, {"onBondOrderSz"}},
  };
  for (const Row& r : rows) {
    Bytes b = Record(r.len, r.type, VORQ_MARKET_SZSE, 3);
    m_rec.Clear();
    Szse(b);
    auto calls = m_rec.Calls();
    ASSERT_EQ(r.calls.size(), calls.size()) << int(r.type) << "/" << r.len;
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(r.calls[i], calls[i].name);
    if (calls.size() == 2) {
      // The worker gets the full payload it was fed, for example all 60 bytes of the longer order,
      // not a fixed record size.
      EXPECT_EQ(b, calls[1].bytes) << "the whole payload, " << r.len;
    }
  }
}

TEST_F(Workers, SseTicksReachTheirWorkerAfterEachCallback) {
  for (bool bond : {false, true}) {
    Bytes p = Cat({Tick(bond, "600001", 1, 0), Tick(bond, "600002", 2, 0), Tick(bond, "600003", 3, 1)});
    size_t stride = bond ? 72 : 80;
    m_rec.Clear();
    Sse(p);
    auto calls = m_rec.Calls();
    // Three records, each giving a callback followed by the matching worker call, make six calls.
    // Both calls of a record carry the same stride-sized bytes.
    ASSERT_EQ(6u, calls.size());
    for (size_t i = 0; i < 3; ++i) {
      Bytes rec(p.begin() + long(i * stride), p.begin() + long((i + 1) * stride));
      EXPECT_EQ(bond ? "onBondTickSse" : "onTickMergeSse", calls[2 * i].name);
      EXPECT_EQ(bond ? "ProcessTick:bond" : "ProcessTick:sse", calls[2 * i + 1].name);
      EXPECT_EQ(rec, calls[2 * i].bytes);
      EXPECT_EQ(rec, calls[2 * i + 1].bytes) << "whole record, length " << stride;
    }
  }
}

// With both callback pointers null, the workers are still called for their ticks.
TEST_F(Workers, WorkersGetTicksEvenWithoutACallbackObject) {
  g_pSseSpi = nullptr;
  g_pSzseSpi = nullptr;
  Sse(Tick(false, "600001", 1, 0));
  Szse(Record(54, VORQ_SZSE_ORDER, VORQ_MARKET_SZSE, 3));
  auto calls = m_rec.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("ProcessTick:sse", calls[0].name);
  EXPECT_EQ("ProcessTick:szse", calls[1].name);
}

// ---------------------------------------------------------------------------------------------
// Lost-security copies

TEST_F(Dispatch, SnapshotsOfLostSecuritiesAreQueuedWholeForTheWorker) {
  g_tickToSnapDealLost.store(true);
  m_szse_tts_snap = SPSCQueueOPT::create(512);
  m_sse_tts_snap = SPSCQueueOPT::create(512);
  m_sse_tts_bond_snap = SPSCQueueOPT::create(512);
  // The lost sets hold numeric codes. Code "000001" matches entry 1, and "600000" matches 600000.
  g_szse_tree_lost_securities.insert(1);
  g_sse_tree_lost_securities.insert(600000);
  g_sse_tree_lost_securitiesBond.insert(100001);
  struct Row {
    const char* what;
    SPSCQueueOPT* queue;
    uint8_t market, type;
    size_t size;
    const char* code;
    size_t cut;
    bool queued;
  } rows[] = {
      {"SZSE lost", m_szse_tts_snap, VORQ_MARKET_SZSE, 1, 688, "000001", 688, true},
      {"SZSE not lost", m_szse_tts_snap, VORQ_MARKET_SZSE, 1, 688, "000002", 688, false},
      {"SZSE lost, cut short", m_szse_tts_snap, VORQ_MARKET_SZSE, 1, 688, "000001", 687, false},
      {"SSE lost", m_sse_tts_snap, VORQ_MARKET_SSE_L2, 1, 408, "600000", 408, true},
      {"SSE not lost", m_sse_tts_snap, VORQ_MARKET_SSE_L2, 1, 408, "600001", 408, false},
      {"SSE lost, cut short", m_sse_tts_snap, VORQ_MARKET_SSE_L2, 1, 408, "600000", 407, false},
      {"SSE bond lost", m_sse_tts_bond_snap, VORQ_MARKET_SSE_L2, 12, 384, "100001", 384, true},
      {"SSE bond lost, cut short", m_sse_tts_bond_snap, VORQ_MARKET_SSE_L2, 12, 384, "100001", 383, false},
  };
  for (const Row& r : rows) {
    Bytes b = Record(r.size, r.type, r.market, 9, r.code);
    m_rec.Clear();
    Feed(ExactBuffer(b, r.cut));
    // A null front means nothing was queued for this row.
    char* slot = r.queue->front();
    ASSERT_EQ(r.queued, slot != nullptr) << r.what;
    // The callback fires only for uncut records, whether the security is lost or not.
    EXPECT_EQ(r.cut == r.size ? 1u : 0u, m_rec.Count()) << r.what;
    if (slot != nullptr) {
      // The queued slot holds the whole record in its receive area. Popping it leaves the queue
      // empty for the next row's check.
      EXPECT_EQ(0, std::memcmp(vorq::recvArea(slot), b.data(), r.size)) << r.what;
      r.queue->pop();
    }
  }
}

// The queue and the lost entry are set up as in the test above, but g_tickToSnapDealLost is not
// stored. The snapshot reaches its callback once, and the queue stays empty.
TEST_F(Dispatch, WithoutLossHandlingNothingIsQueued) {
  m_szse_tts_snap = SPSCQueueOPT::create(512);
  g_szse_tree_lost_securities.insert(1);
  Feed(Record(688, 1, VORQ_MARKET_SZSE, 9, "000001"));
  EXPECT_EQ(nullptr, m_szse_tts_snap->front());
  EXPECT_EQ(1u, m_rec.Count());
}

}  // namespace
