// The SSE engines' own tables against standard containers under random operations: the order
// table (open addressing with backward-shift deletes and growth), the amount table and one
// side of a book (sorted array, best at the back).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <unordered_map>

#include "tts/SseConverter.h"

// Packed record fields are read through unary + (a copy), never bound to a reference.
namespace {

TEST(SseOrderTable, MatchesAHashMapThroughInsertsOverwritesErasesAndGrowth) {
  std::mt19937_64 rng(42);
  sse::OrderTable table;
  std::unordered_map<uint64_t, std::pair<uint32_t, uint64_t>> ref;
  // Dense sequential numbers (as a feed has them) plus the extremes.
  auto number = [&]() -> uint64_t {
    unsigned r = rng() % 100;
    if (r == 0) return 0;
    if (r == 1) return UINT64_MAX;
    return 1 + rng() % 20000;
  };
  for (int i = 0; i < 300000; ++i) {
    uint64_t n = number();
    unsigned op = rng() % 10;
    if (op < 5) {
      uint32_t price = static_cast<uint32_t>(rng());
      uint64_t qty = rng();
      table.put(n, price, qty);
      ref[n] = {price, qty};
    } else if (op < 9) {
      sse::OrderInfo* e = table.find(n);
      auto it = ref.find(n);
      ASSERT_EQ(it != ref.end(), e != nullptr) << n;
      if (e != nullptr) {
        table.erase(e);
        ref.erase(it);
      }
    } else {
      sse::OrderInfo* e = table.find(n);
      auto it = ref.find(n);
      ASSERT_EQ(it != ref.end(), e != nullptr) << n;
      if (e != nullptr) {
        EXPECT_EQ(it->second.first, +e->m_price);
        EXPECT_EQ(it->second.second, +e->m_qty);
      }
    }
    ASSERT_EQ(ref.size(), table.size());
  }
  for (const auto& kv : ref) {
    sse::OrderInfo* e = table.find(kv.first);
    ASSERT_NE(nullptr, e) << kv.first;
    EXPECT_EQ(kv.second.first, +e->m_price);
    EXPECT_EQ(kv.second.second, +e->m_qty);
  }
  EXPECT_GT(table.capacity(), sse::OrderTable::kInitialSlots);
}

TEST(SseAmountMap, KeepsOneAmountPerSecurityNumberThroughGrowth) {
  sse::AmountMap amounts;
  std::unordered_map<uint32_t, uint64_t> ref;
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    uint32_t id = rng() % 9000;
    if (i % 97 == 0) id = 0;
    uint64_t add = rng() % 1000;
    amounts.get(id) += add;
    ref[id] += add;
  }
  ASSERT_EQ(ref.size(), amounts.size());
  for (const auto& kv : ref) {
    const uint64_t* a = amounts.find(kv.first);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(kv.second, *a);
  }
  EXPECT_EQ(nullptr, amounts.find(123456));
}

template <bool kAsk, class Cmp>
void CheckSideAgainstMap(uint32_t seed) {
  std::mt19937 rng(seed);
  sse::LevelSide<kAsk> side;
  std::map<uint32_t, uint64_t, Cmp> ref;
  for (int i = 0; i < 200000; ++i) {
    // Mostly near a moving touch, sometimes far away, sometimes the extremes.
    uint32_t touch = 100000 + (i / 1000) * 7;
    uint32_t p;
    unsigned r = rng() % 100;
    if (r < 70) {
      p = touch + rng() % 16 - 8;
    } else if (r < 98) {
      p = touch + rng() % 4000 - 2000;
    } else {
      p = r == 98 ? 0 : UINT32_MAX;
    }
    uint64_t q = rng() % 50;
    if (rng() % 2 == 0) {
      side.add(p, q);
      ref[p] += q;
    } else {
      side.take(p, q);
      auto it = ref.find(p);
      if (it != ref.end()) {
        it->second -= q < it->second ? q : it->second;
        if (it->second == 0) ref.erase(it);
      }
    }
    ASSERT_EQ(ref.size(), side.size());
    if (!ref.empty()) {
      ASSERT_EQ(ref.begin()->first, side.bestPrice());
      ASSERT_EQ(ref.begin()->second, side.qty(0));
    }
  }
  size_t k = 0;
  for (const auto& kv : ref) {
    ASSERT_EQ(kv.first, side.price(k));
    ASSERT_EQ(kv.second, side.qty(k));
    ++k;
  }
}

TEST(SseLevelSide, BidsMatchAnOrderedMapHighestFirst) {
  CheckSideAgainstMap<false, std::greater<uint32_t>>(1);
}

TEST(SseLevelSide, AsksMatchAnOrderedMapLowestFirst) {
  CheckSideAgainstMap<true, std::less<uint32_t>>(2);
}

}  // namespace
