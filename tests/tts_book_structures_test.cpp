// The engine's containers against the standard ones: random operations, same contents.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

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
    for (auto it = ref.begin(); it != ref.end() && (k < 12 || i % 1000 == 0); ++it, ++k) {
      ASSERT_EQ(it->first, side.level(k).m_price) << "level " << k;
      ASSERT_EQ(it->second, side.level(k).m_qty) << "level " << k;
    }
    ASSERT_EQ(ref.count(p) ? ref[p] : 0, side.qtyAt(p));
  }
}

TEST(BookSide, MatchesStdMapNearAndFarFromTheTouch) {
  checkBookSide<true>(7, 6);      // every level near the touch
  checkBookSide<true>(8, 400);    // deep books: the binary search
  checkBookSide<false>(9, 6);
  checkBookSide<false>(10, 400);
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
