// One overload, told the same way for every ring that reports its refusals (the cache ring
// and the other slot rings, the tick-to-snapshot workers' rings, the demo's print rings), on a
// clock that the test moves.
#ifndef VORQ_TEST_OVERLOAD_SCENARIO_H
#define VORQ_TEST_OVERLOAD_SCENARIO_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "report/OverloadReport.h"

namespace vorq_test {

inline std::atomic<uint64_t> g_overloadNs{0};
inline uint64_t OverloadTestClock() { return g_overloadNs.load(); }

// Stands the overload reports' clock at `ms` milliseconds while it lives.
class OverloadClock {
 public:
  OverloadClock() { vorq::g_overloadClock = OverloadTestClock; }
  ~OverloadClock() { vorq::g_overloadClock = vorq::monotonicNs; }
  void At(uint64_t ms) { g_overloadNs.store(ms * 1000000ull); }
};

// A ring as the scenario drives it, all from the test's thread.
struct RingUnderTest {
  std::function<void()> fill;  // producer: fills every slot the ring hands out, none refused
  std::function<bool()> put;   // producer: one record; true when the ring took it
  std::function<void()> take;  // consumer: frees the oldest record
};

// The ring is full from the start. Refusals within a second print the ring's text once;
// a refusal a second after that line counts the ones since; records taken within a second of
// the last refusal keep the overload open; the first one taken a second after it ends the
// overload with the total; the next refusal opens a new one.
inline void RunOverloadScenario(const RingUnderTest& ring, const std::string& text) {
  OverloadClock clock;
  clock.At(500000);
  ring.fill();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ring.put());
  clock.At(500999);
  EXPECT_FALSE(ring.put());
  clock.At(501000);
  EXPECT_FALSE(ring.put());  // a second after the first line
  ring.take();
  ring.take();
  clock.At(501500);
  EXPECT_TRUE(ring.put());
  EXPECT_TRUE(ring.put());
  EXPECT_FALSE(ring.put());  // full again: half a second after the last line, silent
  ring.take();
  clock.At(502499);
  EXPECT_TRUE(ring.put());  // not yet a second without a refusal
  ring.take();
  clock.At(502500);
  EXPECT_TRUE(ring.put());  // a second without a refusal: the overload is over
  clock.At(502600);
  EXPECT_FALSE(ring.put());  // a new one
  fflush(stdout);
  EXPECT_EQ(text + "\n" +                                  //
                text + ": 4 more refused\n" +              //
                text + ": ended, 1 more refused, 6 in all\n" +  //
                text + "\n",
            testing::internal::GetCapturedStdout());
}

}  // namespace vorq_test

#endif  // VORQ_TEST_OVERLOAD_SCENARIO_H
