// The engine's containers against the standard ones: random operations, same contents; and
// the work one operation does, counted, whatever the container holds.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "tts/BookSide.h"
#include "tts/FlatHashMap.h"

namespace {

template <bool kSequential>
void checkFlatHashMap(uint64_t seed, uint64_t keySpan, bool ascendingKeys) {
  FlatHashMap<uint64_t, uint64_t, UINT64_MAX, kSequential> m(16);
  std::map<uint64_t, uint64_t> ref;
  std::mt19937_64 rng(seed);
  uint64_t next = 1;
  for (int i = 0; i < 200000; ++i) {
    uint64_t k;
    if (ascendingKeys && rng() % 2) {
      k = next++;  // new keys in ascending order, as order numbers come
    } else if (rng() % 50 == 0) {
      k = UINT64_MAX;  // the key that marks empty cells is an ordinary key too
    } else {
      k = rng() % keySpan;
    }
    switch (rng() % 3) {
      case 0: {
        bool inserted;
        uint64_t* v = m.insert(k, i, inserted);
        ASSERT_EQ(ref.count(k) == 0, inserted);
        if (inserted) ref[k] = uint64_t(i);
        ASSERT_EQ(ref[k], *v);
        break;
      }
      case 1:
        ASSERT_EQ(ref.erase(k) == 1, m.erase(k)) << k;
        break;
      default: {
        uint64_t* v = m.find(k);
        auto it = ref.find(k);
        ASSERT_EQ(it != ref.end(), v != nullptr) << k;
        if (v) {
          ASSERT_EQ(it->second, *v);
        }
      }
    }
    ASSERT_EQ(ref.size(), m.size());
  }
  size_t seen = 0;
  m.forEach([&](uint64_t k, uint64_t& v) {
    ASSERT_EQ(ref.at(k), v);
    ++seen;
  });
  EXPECT_EQ(ref.size(), seen);
}

TEST(FlatHashMap, SpreadPlacementMatchesStdMap) {
  checkFlatHashMap<false>(1, 1000, false);
  checkFlatHashMap<false>(2, 1u << 30, true);
}

TEST(FlatHashMap, SequentialPlacementMatchesStdMap) {
  checkFlatHashMap<true>(3, 1000, false);
  checkFlatHashMap<true>(4, 1u << 30, true);
  // Keys one table size apart, the case a plain modulo placement would pile up.
  checkFlatHashMap<true>(5, 64, false);
}

// Millions of inserts and erases through several growths, then, from a table whose next array
// is all faulted in, a fall to a fifth of its cells. Every key stays findable with its value
// while the old and the new array serve side by side, and the growth work of every single
// operation stays within the bound: at most kMoveStep old cells moved (and looked at), at most
// two page steps faulted in or returned, no move finished at once, every next array faulted in
// before it took a cell, the unused one returned on the way down. Counted by the table, not
// timed.
template <bool kSequential>
void checkBoundedGrowth(uint64_t seed, bool ascendingKeys) {
  typedef FlatHashMap<uint64_t, uint64_t, UINT64_MAX, kSequential> Map;
  Map m(16);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> live;
  std::vector<uint64_t> gone;
  uint64_t next = 1;
  const size_t kOps = 3000000;
  bool falling = false;
  size_t fallTo = 0;
  for (size_t i = 0;; ++i) {
    if (!falling && i >= kOps && m.prepared().cells != nullptr &&
        m.prepared().faultedIn == m.prepared().mapped) {
      falling = true;
      fallTo = m.capacity() / 5;
    }
    if (falling && live.size() <= fallTo) break;
    // Two inserts for each erase, so the table keeps growing (then three erases for each
    // insert); a lookup of a live and of an erased key now and then.
    if (live.empty() || (falling ? rng() % 4 == 0 : rng() % 3 != 0)) {
      uint64_t k = ascendingKeys ? next++ : rng();
      bool inserted;
      uint64_t* v = m.insert(k, k * 3, inserted);
      if (!inserted) continue;  // a random key drawn twice
      ASSERT_EQ(k * 3, *v);
      live.push_back(k);
    } else {
      size_t at = size_t(rng() % live.size());
      uint64_t k = live[at];
      live[at] = live.back();
      live.pop_back();
      ASSERT_TRUE(m.erase(k)) << k;
      gone.push_back(k);
    }
    if (i % 64 == 0) {
      uint64_t k = live[size_t(rng() % live.size())];
      const uint64_t* v = m.find(k);
      ASSERT_NE(nullptr, v) << "live key " << k << " at op " << i << (m.growing() ? " (growing)" : "");
      ASSERT_EQ(k * 3, *v);
      if (!gone.empty()) {
        uint64_t g = gone[size_t(rng() % gone.size())];
        ASSERT_EQ(nullptr, m.find(g)) << "erased key " << g;
      }
    }
  }
  ASSERT_EQ(live.size(), m.size());
  for (uint64_t k : live) {
    const uint64_t* v = m.find(k);
    ASSERT_NE(nullptr, v) << k;
    ASSERT_EQ(k * 3, *v);
  }
  const typename Map::GrowthStats& g = m.growthStats();
  EXPECT_GE(g.growths, 14u);  // from 128 cells to millions
  EXPECT_LE(g.maxMovedInOneOp, Map::kMoveStep);
  EXPECT_LE(g.maxScannedInOneOp, Map::kMoveStep);
  EXPECT_LE(g.maxPagedInOneOp, 2 * tts::ZeroPages::kStep);
  EXPECT_EQ(0u, g.drainedAtOnce);
  EXPECT_EQ(0u, g.unpreparedGrowths);
  EXPECT_EQ(1u, g.releases);
  EXPECT_EQ(nullptr, m.prepared().cells);
}

TEST(FlatHashMap, MillionsOfKeysGrowWithBoundedWorkPerOperation) {
  checkBoundedGrowth<true>(11, true);    // order numbers of one channel
  checkBoundedGrowth<false>(12, true);
  checkBoundedGrowth<false>(13, false);  // keys from all over the range
}

// The order tables' growth preparation against a load that falls, as cancels make it fall: a
// table of 2^16 cells, whose next array (2^17 cells of 24 bytes) is mapped once an insert takes
// it past half load.
struct Order {
  uint64_t price, qty;
};
typedef FlatHashMap<uint64_t, Order, UINT64_MAX, true> OrderMap;
constexpr size_t kCells = size_t(1) << 16;

// Pages of [p, p + bytes) that the process holds (p page aligned).
size_t residentPages(const void* p, size_t bytes) {
  std::vector<unsigned char> v((bytes + 4095) / 4096);
  if (mincore(const_cast<void*>(p), bytes, v.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : v) n += c & 1;
  return n;
}

// Keys 1 to n are in the table; brings it to `to` entries by inserting or erasing the highest.
void loadTo(OrderMap& m, size_t& n, size_t to) {
  bool inserted;
  for (; n < to; ++n) m.insert(n + 1, Order{n + 1, 1}, inserted);
  for (; n > to; --n) ASSERT_TRUE(m.erase(n));
}

TEST(FlatHashMap, ErasesNeverFaultInTheNextArray) {
  OrderMap m(kCells);
  size_t n = 0;
  loadTo(m, n, kCells / 2 + 3000);  // past half: the next array is mapped, a few steps faulted in
  const OrderMap::Prepared p = m.prepared();
  ASSERT_NE(nullptr, p.cells);
  ASSERT_GT(p.faultedIn, 0u);
  ASSERT_LT(p.faultedIn, p.mapped);
  const size_t resident = residentPages(p.cells, p.mapped);
  ASSERT_NE(SIZE_MAX, resident);
  // Cancels take the load down to 0.3, still above where a prepared array goes back.
  loadTo(m, n, kCells * 3 / 10);
  EXPECT_EQ(p.cells, m.prepared().cells);
  EXPECT_EQ(p.faultedIn, m.prepared().faultedIn);
  EXPECT_EQ(resident, residentPages(p.cells, p.mapped));
  // Inserts alone still have it all in place before it takes over.
  loadTo(m, n, kCells * 7 / 10);
  EXPECT_EQ(p.mapped, m.prepared().faultedIn);
  loadTo(m, n, kCells * 7 / 10 + 1);
  EXPECT_TRUE(m.growing());
  EXPECT_EQ(2 * kCells, m.capacity());
  EXPECT_EQ(0u, m.growthStats().unpreparedGrowths);
  for (size_t k = 1; k <= n; ++k) ASSERT_NE(nullptr, m.find(k)) << k;
}

// The case, a table past half emptied by erases, and its way back up: the unused array
// goes once the load is below a quarter (not before), whether erases or inserts follow, and the
// table is then as large as it was before the preparation; a climb past half prepares anew.
TEST(FlatHashMap, UnusedNextArrayGoesBackWellBelowThePreparationPoint) {
  for (bool insertsAfter : {false, true}) {
    SCOPED_TRACE(insertsAfter ? "inserts after the fall" : "erases after the fall");
    OrderMap m(kCells);
    const size_t tableBytes = m.bytes(), mapped0 = tts::ZeroPages::mapped();
    size_t n = 0;
    loadTo(m, n, kCells * 6 / 10);
    const OrderMap::Prepared p = m.prepared();
    ASSERT_NE(nullptr, p.cells);
    ASSERT_EQ(p.mapped, p.faultedIn);
    loadTo(m, n, kCells / 4);  // at a quarter: kept
    EXPECT_EQ(p.mapped, m.prepared().faultedIn);
    EXPECT_EQ(0u, m.growthStats().releases);
    loadTo(m, n, kCells / 4 - 1);
    size_t ops = 0;
    for (; m.prepared().cells != nullptr && ops < kCells / 8; ++ops) {
      loadTo(m, n, insertsAfter ? n + 1 : n - 1);
    }
    EXPECT_EQ(nullptr, m.prepared().cells) << ops << " operations later";
    EXPECT_LE(ops, kCells / 10);
    EXPECT_EQ(1u, m.growthStats().releases);
    EXPECT_EQ(tableBytes, m.bytes());
    EXPECT_EQ(mapped0, tts::ZeroPages::mapped());
    EXPECT_LE(m.growthStats().maxPagedInOneOp, tts::ZeroPages::kStep);
    for (size_t k = 1; k <= n; ++k) ASSERT_NE(nullptr, m.find(k)) << k;
    if (insertsAfter) {
      loadTo(m, n, kCells / 2 + 1);
      EXPECT_NE(nullptr, m.prepared().cells);
      EXPECT_EQ(2u, m.growthStats().preparations);
    } else {
      loadTo(m, n, 0);
      EXPECT_EQ(0u, m.size());
      EXPECT_EQ(tableBytes, m.bytes());
    }
  }
}

// A load that swings across one of the two points, again and again, maps and returns the next
// array at most once.
TEST(FlatHashMap, LoadHoveringAtAThresholdMapsAndReturnsOnce) {
  struct Case {
    const char* name;
    size_t from;       // entries before the swings
    size_t around;     // the point swung across
    size_t preparations, releases;
  };
  const Case cases[] = {
      {"at the preparation point", kCells / 2 - 100, kCells / 2, 1, 0},
      {"at the release point", kCells * 6 / 10, kCells / 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderMap m(kCells);
    size_t n = 0;
    loadTo(m, n, c.from);
    for (int round = 0; round < 1000; ++round) {
      loadTo(m, n, c.around + 100);
      loadTo(m, n, c.around - 100);
    }
    EXPECT_EQ(c.preparations, m.growthStats().preparations);
    EXPECT_EQ(c.releases, m.growthStats().releases);
    EXPECT_EQ(c.releases == 0, m.prepared().cells != nullptr);
  }
}

template <bool kBid>
void checkBookSide(uint64_t seed, uint64_t prices) {
  BookSide<uint64_t, kBid> side;
  typedef typename std::conditional<kBid, std::greater<uint64_t>, std::less<uint64_t>>::type Order;
  std::map<uint64_t, uint64_t, Order> ref;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 100000; ++i) {
    uint64_t p = 1000 + rng() % prices;
    uint64_t q = rng() % 300;
    if (rng() % 2) {
      side.add(p, q);
      ref[p] += q;
    } else {
      side.take(p, q);
      auto it = ref.find(p);
      if (it != ref.end()) {
        it->second -= std::min(q, it->second);
        if (it->second == 0) ref.erase(it);
      }
    }
    ASSERT_EQ(ref.size(), side.size());
    size_t k = 0;
    // Best first, as a snapshot walks it; check the top and, now and then, everything.
    for (auto it = ref.begin(); it != ref.end() && k < 12; ++it, ++k) {
      ASSERT_EQ(it->first, side.level(k).m_price) << "level " << k;
      ASSERT_EQ(it->second, side.level(k).m_qty) << "level " << k;
    }
    if (i % 1000 == 0) {
      auto it = ref.begin();
      side.forBest(ref.size(), [&](const typename BookSide<uint64_t, kBid>::Level& l) {
        EXPECT_EQ(it->first, l.m_price);
        EXPECT_EQ(it->second, l.m_qty);
        ++it;
      });
      ASSERT_TRUE(it == ref.end());
    }
    ASSERT_EQ(ref.count(p) ? ref[p] : 0, side.qtyAt(p));
  }
}

TEST(BookSide, MatchesStdMapNearAndFarFromTheTouch) {
  checkBookSide<true>(7, 6);       // every level near the touch: one leaf
  checkBookSide<true>(8, 400);     // leaves under one inner node
  checkBookSide<false>(9, 6);
  checkBookSide<false>(10, 400);
  checkBookSide<true>(14, 20000);  // inner nodes under inner nodes
  checkBookSide<false>(15, 20000);
}

// A side of a hundred thousand levels, filled and then emptied again from both ends and the
// middle: every level in order at every stage, and a tree no taller than its size needs.
TEST(BookSide, DeepSideKeepsOrderAndStaysShallow) {
  BookSide<uint32_t, false> asks;  // lowest first
  std::map<uint32_t, uint64_t> ref;
  std::mt19937 rng(16);
  const uint32_t kLevels = 100000;
  std::vector<uint32_t> prices;
  for (uint32_t i = 0; i < kLevels; ++i) prices.push_back(5000 + 3 * i);
  std::shuffle(prices.begin(), prices.end(), rng);
  for (uint32_t p : prices) {
    asks.add(p, p % 7 + 1);
    ref[p] = p % 7 + 1;
  }
  // 32-level leaves under nodes of 32: a hundred thousand levels need three levels of nodes.
  EXPECT_LE(asks.height(), 3u);
  auto same = [&] {
    ASSERT_EQ(ref.size(), asks.size());
    size_t k = 0;
    for (const auto& kv : ref) {
      ASSERT_EQ(kv.first, asks.price(k)) << k;
      ASSERT_EQ(kv.second, asks.qty(k)) << k;
      if (++k == 50) break;
    }
    size_t n = 0;
    asks.forBest(ref.size(), [&](const BookSide<uint32_t, false>::Level&) { ++n; });
    ASSERT_EQ(ref.size(), n);
  };
  same();
  // Take every level out again, in an order that empties whole leaves at both ends.
  std::sort(prices.begin(), prices.end());
  for (size_t i = 0; i < prices.size(); ++i) {
    size_t at = i % 3 == 0 ? i / 3 : (i % 3 == 1 ? prices.size() - 1 - i / 3 : prices.size() / 2 + i / 3);
    if (at >= prices.size() || ref.count(prices[at]) == 0) continue;
    asks.take(prices[at], UINT64_MAX);
    ref.erase(prices[at]);
    if (i % 5000 == 0) same();
  }
  for (uint32_t p : prices) {
    if (ref.count(p) == 0) continue;
    asks.take(p, UINT64_MAX);
    ref.erase(p);
  }
  EXPECT_TRUE(asks.empty());
  EXPECT_EQ(0u, asks.height());
  asks.add(7, 1);
  EXPECT_EQ(7u, asks.bestPrice());
}

TEST(BookSide, QuantitiesNeverWrap) {
  BookSide<uint64_t, true> side;
  side.take(900, 5);  // no level: none is made
  EXPECT_TRUE(side.empty());
  side.add(900, 10);
  side.take(900, 25);  // more than it holds: the level goes
  EXPECT_TRUE(side.empty());
  side.add(900, UINT64_MAX - 1);
  side.add(900, 5);  // saturates
  EXPECT_EQ(UINT64_MAX, side.qtyAt(900));
  side.add(800, 0);  // an empty level is made by an add and removed by any take
  EXPECT_EQ(2u, side.size());
  side.take(800, 0);
  EXPECT_EQ(1u, side.size());
}

}  // namespace
