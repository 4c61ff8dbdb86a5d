// An engine whose init meets memory exhaustion: the failure reaches the worker's creator, and
// the engine stays usable, so that a later worker of the market can be made and run.
//
// The allocation of the new rules object is made to fail by a replacement of the global
// operator new that refuses, once it is armed, the next request of exactly that object's size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "support/szse_tick_records.h"
#include "tts/Converter.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickToSnapMG.h"

namespace {
std::atomic<size_t> g_failSize{0};
}  // namespace

void* operator new(size_t n) {
  size_t armed = g_failSize.load(std::memory_order_relaxed);
  if (armed != 0 && n == armed && g_failSize.compare_exchange_strong(armed, 0)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replacements pair malloc with free; the compiler cannot see that both sides are ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace ttstest;

namespace {

uint32_t g_snaps = 0;
void handler(unsigned char* buf, int) {
  if (buf != nullptr) ++g_snaps;
}

TEST(SzseEngineInit, AFailedInitLeavesTheEngineUsableForTheNextWorker) {
  {
    std::unique_ptr<TickToSnapSzse> first(TickToSnapSzse::CreatInstance(10));
    ASSERT_NE(nullptr, first);
  }
  g_failSize = sizeof(Converter);
  EXPECT_THROW(TickToSnapSzse::CreatInstance(10), std::bad_alloc);
  EXPECT_EQ(0u, g_failSize.load());  // the rules object was the allocation refused

  // The failed worker gave its claim back; the next one initialises the engine again.
  std::unique_ptr<TickToSnapSzse> next(TickToSnapSzse::CreatInstance(10));
  ASSERT_NE(nullptr, next);
  convert_mng.m_handler = handler;
  OrderSz o = makeOrder("000001", 1, 1, kBuy, kLimit, 1000, 5);
  EXPECT_EQ(0, convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(&o)));
  EXPECT_EQ(1u, g_snaps);
}

// The engine as the failure leaves it, before any later worker: its rules still work.
TEST(SzseEngineInit, AFailedInitKeepsTheEarlierRules) {
  ASSERT_EQ(0, convert_mng.init());
  g_failSize = sizeof(Converter);
  EXPECT_THROW(convert_mng.init(), std::bad_alloc);
  convert_mng.m_handler = handler;
  OrderSz o = makeOrder("000001", 1, 1, kBuy, kLimit, 1000, 5);
  EXPECT_EQ(0, convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(&o)));
  EXPECT_EQ(1u, g_snaps);
}

}  // namespace
