// The demo's print rings and callback objects: capacity, order, routing to the printers, the
// receive stamp, records of several slots (best orders) written whole, and guarded rings under
// several producers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoSpi.h"
#include "DemoStop.h"
#include "demo_test_util.h"
#include "support/overload_scenario.h"

namespace {

using demotest::Dated;
using demotest::ReadFile;
using demotest::SplitLines;

template <class R>
R Zeroed() {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  return r;
}

template <class R>
void SetHead(R& r, uint8_t type, uint8_t market, uint32_t headSeq = 0) {
  r.m_msgType = type;
  r.m_headSeq = headSeq;
  r.m_marketType = market;
  std::memcpy(r.m_securityId, "600000", 7);
}

TEST(DemoUdpQueue, RingOfNSlotsHoldsNMinusOneRecords) {
  UdpQueue q;
  ASSERT_EQ(0, q.Init(8, "test ring is full", false));
  uint32_t v = 0;
  for (v = 1; v <= 7; ++v) ASSERT_TRUE(q.Put(&v, sizeof(v))) << v;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(q.Put(&v, sizeof(v)));
  EXPECT_EQ("test ring is full\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1u, q.Dropped());
  // The refused record left the ring as it was: 1 to 7, in order.
  timespec stamp;
  for (uint32_t want = 1; want <= 7; ++want) {
    char* rec = q.Front(&stamp);
    ASSERT_NE(nullptr, rec);
    uint32_t got;
    std::memcpy(&got, rec, sizeof(got));
    EXPECT_EQ(want, got);
    q.Pop();
    // A freed slot is taken again once the producer's free count runs out.
    uint32_t more = 100 + want;
    EXPECT_TRUE(q.Put(&more, sizeof(more)));
  }
  for (uint32_t want = 101; want <= 107; ++want) {
    char* rec = q.Front(&stamp);
    ASSERT_NE(nullptr, rec);
    uint32_t got;
    std::memcpy(&got, rec, sizeof(got));
    EXPECT_EQ(want, got);
    q.Pop();
  }
  EXPECT_EQ(nullptr, q.Front(&stamp));
}

TEST(DemoUdpQueue, StampIsTakenWhenTheRecordIsPut) {
  UdpQueue q;
  ASSERT_EQ(0, q.Init(4, "", false));
  timespec before, after, stamp;
  clock_gettime(CLOCK_REALTIME, &before);
  char rec[744];
  std::memset(rec, 0x5a, sizeof(rec));
  ASSERT_TRUE(q.Put(rec, sizeof(rec)));
  clock_gettime(CLOCK_REALTIME, &after);
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  char* got = q.Front(&stamp);
  ASSERT_NE(nullptr, got);
  auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  EXPECT_LE(ns(before), ns(stamp));
  EXPECT_LE(ns(stamp), ns(after));
  EXPECT_EQ(0, std::memcmp(rec, got, sizeof(rec)));
}

TEST(DemoUdpQueue, RefusesBadSizes) {
  UdpQueue a, b, c;
  EXPECT_EQ(-1, a.Init(0, "", false));
  EXPECT_EQ(-1, b.Init(12, "", false));
  ASSERT_EQ(0, c.Init(2, "", false));
  EXPECT_EQ(-1, c.Init(2, "", false));  // mapped once
}

TEST(DemoUdpQueue, GuardedRingTakesSeveralProducers) {
  UdpQueue q;
  ASSERT_EQ(0, q.Init(1u << 12, "", true));
  const uint32_t kPerProducer = 20000;
  const uint32_t kProducers = 3;
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p, kPerProducer] {
      for (uint32_t i = 0; i < kPerProducer;) {
        uint32_t rec[2] = {p, i};
        if (q.Put(rec, sizeof(rec))) ++i;  // full: try again once the consumer made room
      }
    });
  }
  std::vector<uint32_t> next(kProducers, 0);
  uint32_t total = 0;
  timespec stamp;
  while (total < kPerProducer * kProducers) {
    char* rec = q.Front(&stamp);
    if (rec == nullptr) continue;
    uint32_t v[2];
    std::memcpy(v, rec, sizeof(v));
    ASSERT_LT(v[0], kProducers);
    ASSERT_EQ(next[v[0]], v[1]);  // each producer's records arrive in its order
    ++next[v[0]];
    ++total;
    q.Pop();
  }
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(nullptr, q.Front(&stamp));
}

// A record of more than 744 bytes takes the slots behind its first one; wherever the ring's end
// falls within it, the consumer gets it whole, and a ring without room for all of its slots
// refuses it whole. Records of one, two and three slots in turn, taken out at every position
// of a ring of 8 slots; their bytes (the first byte of every slot's share included) are never
// 0, so that a slot of a taken record that passed for ready would show.
TEST(DemoUdpQueue, ARecordOfSeveralSlotsIsTakenOutWholeWhereverTheRingEnds) {
  UdpQueue q;
  ASSERT_EQ(0, q.Init(8, "test ring is full", false));
  const uint32_t lens[] = {4, kPrintRecordRoom, kPrintRecordRoom + 1, 1496, kPrintMaxRecord};
  auto fill = [](std::vector<char>& rec, uint32_t n) {
    for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = char(1 + (n * 7 + i) % 255);
  };
  timespec stamp;
  uint32_t put = 0, taken = 0, used = 0;  // records put and taken out, slots they hold
  for (int round = 0; round < 200; ++round) {
    // Up to three records per round, as long as the ring has room for them (7 slots).
    for (int k = 0; k < 3; ++k) {
      const uint32_t len = lens[put % 5];
      std::vector<char> rec(len);
      fill(rec, put);
      const bool room = used + PrintSpan(len) <= 7;
      testing::internal::CaptureStdout();
      EXPECT_EQ(room, q.Put(rec.data(), len)) << "record " << put;
      testing::internal::GetCapturedStdout();
      if (!room) break;
      used += PrintSpan(len);
      ++put;
    }
    ASSERT_EQ(put - taken, q.Held());
    // One or two out per round, so that the records start at every slot in turn.
    for (int k = 0; k < 1 + round % 2 && taken < put; ++k, ++taken) {
      const uint32_t len = lens[taken % 5];
      std::vector<char> want(len);
      fill(want, taken);
      char* got = q.Front(&stamp);
      ASSERT_NE(nullptr, got) << "record " << taken;
      ASSERT_EQ(0, std::memcmp(want.data(), got, len)) << "record " << taken;
      q.Pop();
      used -= PrintSpan(len);
    }
  }
  while (taken < put) {
    ASSERT_NE(nullptr, q.Front(&stamp));
    q.Pop();
    ++taken;
  }
  EXPECT_EQ(nullptr, q.Front(&stamp));
  EXPECT_EQ(0u, q.Held());
  EXPECT_LT(0u, q.Dropped());  // the three-slot records met a ring without room for them
}

// The same between two threads: a producer putting records of one to three slots as the ring
// has room, the consumer finding each whole and in order.
TEST(DemoUdpQueue, RecordsOfSeveralSlotsPassBetweenThreads) {
  UdpQueue q;
  ASSERT_EQ(0, q.Init(64, "", false));
  const uint32_t kRecords = 20000;
  const uint32_t lens[] = {kPrintMaxRecord, 8, 1496, kPrintRecordRoom + 8, 100};
  std::thread producer([&] {
    std::vector<char> rec(kPrintMaxRecord);
    for (uint32_t n = 0; n < kRecords;) {
      const uint32_t len = lens[n % 5];
      for (uint32_t i = 0; i < len; ++i) rec[i] = char(n + i);
      if (q.Put(rec.data(), len)) {
        ++n;
      } else {
        std::this_thread::yield();  // full: the consumer makes room
      }
    }
  });
  timespec stamp;
  bool whole = true;
  for (uint32_t n = 0; n < kRecords && whole;) {
    char* got = q.Front(&stamp);
    if (got == nullptr) {
      std::this_thread::yield();
      continue;
    }
    for (uint32_t i = 0; i < lens[n % 5]; ++i) whole &= got[i] == char(n + i);
    EXPECT_TRUE(whole) << "record " << n;
    q.Pop();
    ++n;
  }
  producer.join();
  EXPECT_EQ(nullptr, q.Front(&stamp));
}

TEST(DemoBestOrders, TheCopyIsTheWholeRecordInAsManySlotsAsItNeeds) {
  struct Case {
    uint8_t count;
    uint32_t len;
    uint32_t slots;
  } cases[] = {{0, 48, 1},     {10, 128, 1},   {87, 744, 1},  {88, 752, 2},
               {100, 848, 2},  {181, 1496, 2}, {183, 1512, 2}, {184, 1520, 3},
               {255, 2088, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.len, BestOrdersSzCopyLen(c.count)) << int(c.count);
    EXPECT_EQ(c.slots, PrintSpan(BestOrdersSzCopyLen(c.count))) << int(c.count);
  }
}

class DemoSpiFiles : public testing::Test {
 protected:
  demotest::ScratchDir m_dir;
};

TEST_F(DemoSpiFiles, SseCallbacksReachTheirFiles) {
  SsePrinter printer;
  DemoSseSpi spi;
  ASSERT_EQ(0, spi.Init(-1, &printer));
  auto snap = Zeroed<MarketDataSnapshotSse>();
  SetHead(snap, 1, 1);
  auto best = Zeroed<BestOrdersSse>();
  SetHead(best, 2, 1);
  auto index = Zeroed<IndexSse>();
  SetHead(index, 3, 1);
  auto aftSnap = Zeroed<AfterSnapshotSse>();
  SetHead(aftSnap, 7, 1);
  auto aftTrade = Zeroed<AfterTradeSse>();
  SetHead(aftTrade, 8, 1);
  auto bondSnap = Zeroed<BondSnapshotSse>();
  SetHead(bondSnap, 12, 1);
  auto bondTick = Zeroed<BondTickSse>();
  SetHead(bondTick, 13, 1);
  auto stat = Zeroed<StaticInfo>();
  SetHead(stat, 15, 1);
  auto etf = Zeroed<ETFSnapshotSse>();
  SetHead(etf, 16, 1);
  auto tick = Zeroed<TickMergeSse>();
  SetHead(tick, 17, 1);
  auto tree = Zeroed<MarketDataTreeSnapSse>();
  SetHead(tree, 18, 1);
  auto bondTree = Zeroed<MarketDataTreeSnapSse>();
  SetHead(bondTree, 19, 1);
  auto l1Index = Zeroed<IndexSseL1>();
  SetHead(l1Index, 1, 3);
  auto l1Stock = Zeroed<StockBondSnapSseL1>();
  SetHead(l1Stock, 2, 3);
  auto l1Bond = Zeroed<StockBondSnapSseL1>();
  SetHead(l1Bond, 3, 3);
  auto l1Bond201 = Zeroed<StockBondSnapSseL1>();
  SetHead(l1Bond201, 8, 3);
  auto l1Fund = Zeroed<FundSseL1>();
  SetHead(l1Fund, 4, 3);
  auto l1Iopv = Zeroed<FundSseL1>();
  SetHead(l1Iopv, 9, 3);
  auto l1Option = Zeroed<OptionSseL1>();
  SetHead(l1Option, 5, 3);
  auto l1Debt = Zeroed<NationalDebtSseL1>();
  SetHead(l1Debt, 6, 3);
  auto l1AftTrade = Zeroed<AfterTradeSseL1>();
  SetHead(l1AftTrade, 7, 3);

  spi.onMarketDataSnapshotSse(&snap);
  spi.onBestOrdersSse(&best);
  spi.onIndexSse(&index);
  spi.onAfterSnapshotSse(&aftSnap);
  spi.onAfterTradeSse(&aftTrade);
  spi.onBondSnapshotSse(&bondSnap);
  spi.onBondTickSse(&bondTick);
  spi.onStaticInfoSse(&stat);
  spi.onETFSnapshotSse(&etf);
  spi.onTickMergeSse(&tick);
  spi.onMarketDataTreeSnapSse(&tree);
  spi.onBondTreeSnapSse(&bondTree);
  spi.onIndexSseL1(&l1Index);
  spi.onStockSnapSseL1(&l1Stock);
  spi.onBondSnapSseL1(&l1Bond);
  spi.onBond201SnapSseL1(&l1Bond201);
  spi.onFundSseL1(&l1Fund);
  spi.onIOPVSseL1(&l1Iopv);
  spi.onOptionSseL1(&l1Option);
  spi.onNationalDebtSseL1(&l1Debt);
  spi.onAfterTradeSseL1(&l1AftTrade);
  spi.StopPrinter();
  printer.flush();

  struct Expect {
    const char* file;
    size_t lines;
  } expects[] = {{"snap_sse.csv", 4},      {"index_sse.csv", 1},  {"aft_trade_sse.csv", 1},
                 {"bond_snap_sse.csv", 1}, {"bond_tick_sse.csv", 1}, {"static_sse.csv", 1},
                 {"tick_merge_sse.csv", 1}, {"tree_sse.csv", 2},   {"l1_sse.csv", 9}};
  for (const Expect& e : expects) {
    EXPECT_EQ(e.lines, SplitLines(ReadFile(Dated(e.file))).size()) << e.file;
  }
  // The level-1 records (market 3, snapshot ring 5) went to PrintSseL1, written with the market
  // as a signed number; the bond snapshot of the same ring (market 1) to PrintSse.
  for (const std::string& l : SplitLines(ReadFile(Dated("l1_sse.csv")))) {
    EXPECT_NE(std::string::npos, demotest::WithoutStamp(l).find(",0,3,600000,")) << l;
  }
  EXPECT_EQ(0u, demotest::WithoutStamp(ReadFile(Dated("bond_snap_sse.csv"))).find("12,0,1,600000,"));
}

TEST_F(DemoSpiFiles, SzseCallbacksReachTheirFiles) {
  SzsePrinter printer;
  DemoSzseSpi spi;
  ASSERT_EQ(0, spi.Init(-1, &printer));
  // Every record in a slot-sized buffer; each callback copies only its own record's size.
  std::vector<std::vector<char>> keep;
  auto rec = [&keep](uint8_t type, std::size_t size) {
    keep.emplace_back(size, 0);
    MarketNewHead* h = reinterpret_cast<MarketNewHead*>(keep.back().data());
    SetHead(*h, type, 2);
    return keep.back().data();
  };
  spi.onMarketDataSnapshotSz(reinterpret_cast<MarketDataSnapshotSz*>(rec(1, 688)));
  spi.onBestOrdersSz(reinterpret_cast<BestOrdersSz*>(rec(2, 48)));
  spi.onIndexSz(reinterpret_cast<IndexSz*>(rec(3, 108)));
  spi.onTradeSz(reinterpret_cast<TradeSz*>(rec(4, 68)));
  spi.onOrderSz(reinterpret_cast<OrderSz*>(rec(5, 54)));
  spi.onAfterSnapshotSz(reinterpret_cast<AfterSnapshotSz*>(rec(6, 100)));
  spi.onBlockTradeSz(reinterpret_cast<BlockTradeSz*>(rec(7, 100)));
  spi.onBondTradeSz(reinterpret_cast<BondTradeSz*>(rec(8, 68)));
  spi.onBondBlockTradeSz(reinterpret_cast<BondBlockTradeSz*>(rec(9, 71)));
  spi.onBondOrderSz(reinterpret_cast<BondOrderSz*>(rec(10, 54)));
  spi.onBondBlockOrderSz(reinterpret_cast<BondBlockOrderSz*>(rec(11, 219)));
  spi.onBondSnapshotSz(reinterpret_cast<BondSnapshotSz*>(rec(12, 712)));
  spi.onBondBestOrdersSz(reinterpret_cast<BondBestOrdersSz*>(rec(13, 48)));
  spi.onL1BondSnapSz(reinterpret_cast<L1BondSnapSz*>(rec(14, 472)));
  spi.onL1MarketDataSnapSz(reinterpret_cast<L1MarketDataSnapSz*>(rec(15, 448)));
  spi.onMarketDataTreeSnapSz(reinterpret_cast<MarketDataTreeSnapSz*>(rec(16, 464)));
  spi.onBondBidTradeSz(reinterpret_cast<BondBidTradeSz*>(rec(17, 98)));
  spi.onBondBidOrderSz(reinterpret_cast<BondBidOrderSz*>(rec(18, 268)));
  spi.onIOPVSz(reinterpret_cast<IOPVSnapshotSz*>(rec(19, 44)));
  spi.onBondTreeSnapSz(reinterpret_cast<MarketDataTreeSnapSz*>(rec(20, 464)));
  spi.StopPrinter();
  printer.flush();
  struct Expect {
    const char* file;
    size_t lines;
  } expects[] = {{"trade_szse.csv", 1},      {"order_szse.csv", 1},      {"index_szse.csv", 1},
                 {"snap_szse.csv", 6},       {"tree_szse.csv", 2},       {"bond_trade_szse.csv", 3},
                 {"bond_order_szse.csv", 3}, {"bond_snap_szse.csv", 3}};
  for (const Expect& e : expects) {
    EXPECT_EQ(e.lines, SplitLines(ReadFile(Dated(e.file))).size()) << e.file;
  }
}

TEST_F(DemoSpiFiles, OneRingInOrderRingsTakeTurns) {
  // The records wait in the rings before the printer thread starts.
  SsePrinter printer;
  DemoSseSpi spi;
  ASSERT_EQ(0, spi.InitRings(false));
  // Stock trees (tick ring 2) and bond trees (tick ring 3) share one file.
  for (uint32_t i = 1; i <= 3; ++i) {
    auto t = Zeroed<MarketDataTreeSnapSse>();
    SetHead(t, 18, 1, i);
    spi.onMarketDataTreeSnapSse(&t);
  }
  for (uint32_t i = 1; i <= 5; ++i) {
    auto t = Zeroed<MarketDataTreeSnapSse>();
    SetHead(t, 19, 1, 10 + i);
    spi.onBondTreeSnapSse(&t);
  }
  ASSERT_EQ(0, spi.StartPrinter(-1, &printer));
  spi.StopPrinter();
  printer.flush();
  std::vector<std::string> order;
  for (const std::string& l : SplitLines(ReadFile(Dated("tree_sse.csv")))) {
    std::string rest = demotest::WithoutStamp(l);
    order.push_back(rest.substr(0, rest.find(",1,600000")));
  }
  std::vector<std::string> expected = {"18,1", "19,11", "18,2", "19,12", "18,3", "19,13",
                                       "19,14", "19,15"};
  EXPECT_EQ(expected, order);
}

}  // namespace

namespace {

// A full print ring says so at its first drop, then at most once a second with the count,
// and with the total once records fit again; guarded rings print after letting go of the lock.
TEST(DemoUdpQueue, AFullRingReportsItsDropsWithoutAFlood) {
  for (bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "one producer");
    UdpQueue q;
    ASSERT_EQ(0, q.Init(8, "test ring is full", guarded));
    uint32_t v = 0;
    timespec stamp;
    vorq_test::RingUnderTest ring;
    ring.fill = [&] {
      for (int i = 0; i < 7; ++i) ASSERT_TRUE(q.Put(&v, sizeof(v)));
    };
    ring.put = [&] { return q.Put(&v, sizeof(v)); };
    ring.take = [&] {
      ASSERT_NE(nullptr, q.Front(&stamp));
      q.Pop();
    };
    vorq_test::RunOverloadScenario(ring, "test ring is full");
    EXPECT_EQ(7u, q.Dropped());
  }
}

TEST_F(DemoSpiFiles, FullRingDropsWithItsMessage) {
  DemoSseSpi spi;
  ASSERT_EQ(0, spi.InitRings(false));  // no printer: nothing is taken out
  auto index = Zeroed<IndexSse>();
  SetHead(index, 3, 1);
  for (uint32_t i = 0; i < kSnapRingSlots - 1; ++i) spi.onIndexSse(&index);
  testing::internal::CaptureStdout();
  spi.onIndexSse(&index);
  EXPECT_EQ("UdpQueue Buffer is full (SSE snapshot ring 1)\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(1u, spi.m_snapQueue[1].Dropped());

  // The ring's contents are unchanged: the first record is still the first one put.
  timespec stamp;
  ASSERT_NE(nullptr, spi.m_snapQueue[1].Front(&stamp));
  // (The tick rings behave alike with "tickUdpQueue Buffer is full (SSE tick ring <i>)";
  // filling one touches 768 MiB, too much for a unit test.)
}

// An overload still open when the demo stops gives its total at the stop: no refusal goes
// untold. The records the ring held are all printed.
TEST_F(DemoSpiFiles, AnOverloadOpenAtStopPrintsItsTotal) {
  vorq_test::OverloadClock clock;
  clock.At(1000);
  SsePrinter printer;
  DemoSseSpi spi;
  ASSERT_EQ(0, spi.InitRings(false));
  auto index = Zeroed<IndexSse>();
  SetHead(index, 3, 1);
  for (uint32_t i = 0; i < kSnapRingSlots - 1; ++i) spi.onIndexSse(&index);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) spi.onIndexSse(&index);
  ASSERT_EQ(0, spi.StartPrinter(-1, &printer));
  spi.StopPrinter();
  EXPECT_EQ(
      "UdpQueue Buffer is full (SSE snapshot ring 1)\n"
      "UdpQueue Buffer is full (SSE snapshot ring 1): ended, 2 more refused, 3 in all\n",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(3u, spi.Refused());
  EXPECT_EQ(kSnapRingSlots - 1, SplitLines(ReadFile(Dated("index_sse.csv"))).size());
}

// Best-orders records of any size go through the callbacks, the print ring and the printer
// whole: every line's count field is the number of entries it holds, and those are all the
// record's. Each record sits in a buffer of its exact size, so that a copy past its end would
// be caught by the address checker; with a snapshot between them, so that the ring's slots
// hold records of one and several slots in turn.
TEST_F(DemoSpiFiles, BestOrdersAreWrittenWholeWhateverTheirEntries) {
  SzsePrinter printer;
  DemoSzseSpi spi;
  ASSERT_EQ(0, spi.Init(-1, &printer));
  const int counts[] = {0, 10, 87, 88, 100, 181, 255};
  std::vector<std::string> want[2];
  for (int count : counts) {
    for (int bond = 0; bond < 2; ++bond) {
      std::vector<char> buf(vorqBestOrdersSzSize(uint8_t(count)), 0);
      BestOrdersSz* r = reinterpret_cast<BestOrdersSz*>(buf.data());
      SetHead(*r, bond ? 13 : 2, 2, uint32_t(count));
      r->m_entryCount = uint8_t(count);
      std::string entries;
      for (int i = 0; i < count; ++i) {
        r->m_entries[i] = int64_t(count) * 1000 + i;
        entries += "," + std::to_string(int64_t(count) * 1000 + i);
      }
      if (bond) {
        spi.onBondBestOrdersSz(reinterpret_cast<BondBestOrdersSz*>(r));
      } else {
        spi.onBestOrdersSz(r);
      }
      want[bond].push_back(std::to_string(bond ? 13 : 2) + "," + std::to_string(count) +
                           ",2,600000,0,0," + std::to_string(count) + ",0,0,0,0" + entries);
    }
    auto snap = Zeroed<MarketDataSnapshotSz>();
    SetHead(snap, 1, 2);
    spi.onMarketDataSnapshotSz(&snap);
  }
  spi.StopPrinter();
  printer.flush();
  const char* files[2] = {"snap_szse.csv", "bond_snap_szse.csv"};
  for (int bond = 0; bond < 2; ++bond) {
    std::vector<std::string> got;
    for (const std::string& l : SplitLines(ReadFile(Dated(files[bond])))) {
      const std::string line = demotest::WithoutStamp(l);
      if (line.compare(0, 2, "1,") == 0) continue;  // the snapshots
      // The count field (the 7th) and the entries behind the 11 fixed fields agree.
      const std::size_t fields = size_t(std::count(line.begin(), line.end(), ',')) + 1;
      std::size_t at = 0;
      for (int f = 0; f < 6; ++f) at = line.find(',', at) + 1;
      EXPECT_EQ(std::stoul(line.substr(at)), fields - 11) << line.substr(0, 40);
      got.push_back(line);
    }
    EXPECT_EQ(want[bond], got) << files[bond];
  }
}

TEST_F(DemoSpiFiles, GuardedRingsTakeSeveralChannelThreads) {
  SzsePrinter printer;
  DemoSzseSpi spi;
  ASSERT_EQ(0, spi.Init(-1, &printer, true));
  const uint64_t kPerChannel = 20000;
  std::vector<std::thread> channels;
  for (uint16_t ch = 1; ch <= 3; ++ch) {
    channels.emplace_back([&spi, ch, kPerChannel] {
      auto t = Zeroed<TradeSz>();
      SetHead(t, 4, 2);
      t.m_channelNo = ch;
      for (uint64_t seq = 1; seq <= kPerChannel; ++seq) {
        t.m_seqNo = seq;
        spi.onTradeSz(&t);
      }
    });
  }
  for (std::thread& t : channels) t.join();
  spi.StopPrinter();
  printer.flush();
  EXPECT_EQ(3 * kPerChannel, SplitLines(ReadFile(Dated("trade_szse.csv"))).size());
  // Every channel's records arrived whole and in order: no gap logged.
  EXPECT_FALSE(demotest::FileExists(Dated("drop_szse.log")));
}

TEST_F(DemoSpiFiles, PrinterIsPinnedToItsCpu) {
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  SsePrinter printer;
  DemoSseSpi spi;
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, spi.Init(cpu, &printer));
  spi.StopPrinter();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// ---------------------------------------------------------------------------------------------
// Print rings that cannot be mapped
// ---------------------------------------------------------------------------------------------

// The rings reserve address space only (their pages come as records pass): under an address
// space limit (ulimit -v) the ring that does not fit is named, with its size, the system's
// error and what the exchange's rings take in all.
TEST(DemoUdpQueueDeathTest, ARingBeyondTheAddressSpaceLimitIsNamedWithItsSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  const struct Case {
    uint64_t room;  // address space beyond what the process has mapped
    const char* told;
  } cases[] = {
      // Two tick rings of 768 MiB fit, the third does not.
      {2048 * kMiB, "UdpQueue init failed: SZSE tick ring 2 of 805306624 bytes: Cannot allocate "
                    "memory \\(the SZSE print rings map 4429187584 bytes in all\\)"},
      // The four tick rings fit, the first snapshot ring of 192 MiB does not.
      {(3072 + 160) * kMiB, "UdpQueue init failed: SZSE snapshot ring 0 of 201326848 bytes: "
                            "Cannot allocate memory"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          std::ifstream statm("/proc/self/statm");
          uint64_t pages = 0;
          statm >> pages;
          rlimit lim{};
          lim.rlim_cur = lim.rlim_max = pages * uint64_t(sysconf(_SC_PAGESIZE)) + c.room;
          setrlimit(RLIMIT_AS, &lim);
          dup2(2, 1);  // the message goes to standard output
          DemoSzseSpi* spi = new DemoSzseSpi();
          const int rc = spi->InitRings(false);
          fflush(stdout);
          _exit(rc == -1 ? 3 : 0);
        },
        testing::ExitedWithCode(3), c.told);
  }
}

// ---------------------------------------------------------------------------------------------
// A stop cut short while a write does not return
// ---------------------------------------------------------------------------------------------

// The descriptor this process writes `path` through, or -1.
int WriterOf(const std::string& path) {
  int found = -1;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    const int fd = atoi(e->d_name);
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target));
    if (n > 0 && std::string(target, size_t(n)) == path &&
        (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
      found = fd;
    }
  }
  closedir(d);
  return found;
}

// Waits up to a minute for `done`; false when it did not come.
template <class Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A printer thread held inside a write(2) that does not return, as one on a stalled network
// mount is (here: the order FIFO, put back to blocking mode and not read). After the second
// stop signal the stop neither waits for the thread nor takes the file's lock: it ends within
// its bound, tells the file that holds it, counts every record that did not reach the file
// (the lines of that write and those the rings hold) and leaves the thread behind.
TEST_F(DemoSpiFiles, ASecondStopSignalDoesNotWaitForAWriteThatDoesNotReturn) {
  const std::string order = Dated("order_szse.csv");
  const std::string fifo = m_dir.path() + "/" + order;
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  SzsePrinter printer;
  DemoSzseSpi spi;
  ASSERT_EQ(0, spi.Init(-1, &printer));
  auto o = Zeroed<OrderSz>();
  SetHead(o, 5, 2);
  o.m_channelNo = 1;
  o.m_seqNo = 1;
  spi.onOrderSz(&o);  // opens the file
  int fd = -1;
  ASSERT_TRUE(WaitUntil([&] { return (fd = WriterOf(fifo)) >= 0; }));
  ASSERT_EQ(0, fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK));
  // Some 1.2 MB of lines: the first write-out of the buffer fills the FIFO and waits there.
  const uint64_t kOrders = 20000;
  for (uint64_t seq = 2; seq <= kOrders; ++seq) {
    o.m_seqNo = seq;
    spi.onOrderSz(&o);
  }
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_TRUE(WaitUntil([&] {
    int queued = 0;
    return ioctl(reader, FIONREAD, &queued) == 0 && queued > capacity - 4096;
  }));

  const std::atomic<int> again{SIGTERM};
  DemoOutputs out;
  out.szseSpi = &spi;
  out.szsePrinter = &printer;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const DemoStopResult r = DrainAndReport(out, again);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string told = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Let the thread go: read until it has ended.
  char buf[65536];
  ASSERT_TRUE(WaitUntil([&] { return read(reader, buf, sizeof(buf)) < 0 && spi.Ended(); }));
  spi.EndPrinter();
  close(reader);

  EXPECT_TRUE(r.abandoned);
  EXPECT_EQ(1, r.status);
  EXPECT_LT(took, std::chrono::seconds(20));  // a bound, not the aim of about a second
  EXPECT_EQ("[md_vorq_demo] second SIGTERM: no more lines are written\n", told);
  EXPECT_NE(std::string::npos, err.find("[md_vorq_demo] " + order + ": a write has not returned\n"))
      << err;
  EXPECT_NE(std::string::npos, err.find("[md_vorq_demo] SZSE print rings: ")) << err;
  // No write of the file returned: not one record counts as written.
  EXPECT_EQ(kOrders, demotest::NotWrittenIn(err)) << err;
}

}  // namespace
