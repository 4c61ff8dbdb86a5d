// Rings that turn records away say so without flooding the output: the first refusal prints
// the ring's message as it stands, then at most one line a second counts the refusals, and one
// line gives the total when the ring takes records again. The same overload on a moved clock
// for the slot ring, unnamed and named, and the three tick-to-snapshot workers, which name
// their market; an SZSE worker fed faster than its handler runs, on the real clock; the backup
// queue's report closed with its period; and the report of a socket's kernel drops, at the
// same pace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SPSCQueueOPT.h"
#include "report/DropReport.h"
#include "support/overload_scenario.h"
#include "support/szse_tick_records.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickRing.h"

using vorq_test::RingUnderTest;
using vorq_test::RunOverloadScenario;

namespace {

class SlotRing : public testing::TestWithParam<const char*> {};

// A ring without a name (as made) and one with a name (a channel's): the name follows the
// ring's message in every line.
TEST_P(SlotRing, FullRing) {
  std::unique_ptr<SPSCQueueOPT> q(SPSCQueueOPT::create(8));
  const std::string name = GetParam();
  if (!name.empty()) q->setName(GetParam());
  RingUnderTest ring;
  ring.fill = [&] {
    for (int i = 0; i < 7; ++i) {
      ASSERT_NE(nullptr, q->alloc());
      q->push();
    }
  };
  ring.put = [&] {
    if (q->alloc() == nullptr) return false;
    q->push();
    return true;
  };
  ring.take = [&] {
    ASSERT_NE(nullptr, q->front());
    q->pop();
  };
  RunOverloadScenario(ring, name.empty() ? std::string("cache full, drop 1 msg")
                                          : "cache full, drop 1 msg (" + name + ")");
}

INSTANTIATE_TEST_SUITE_P(Names, SlotRing, testing::Values("", "channel 239.1.2.3:4567"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(*i.param == '\0' ? "Unnamed" : "Named");
                         });

TEST(OverloadReport, SlotRingOfABackupPeriodEndsItsReportWithThePeriod) {
  std::unique_ptr<SPSCQueueOPT> q(SPSCQueueOPT::create(4));
  vorq_test::OverloadClock clock;
  clock.At(1000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(nullptr, q->alloc());
    q->push();
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, q->alloc());
  EXPECT_TRUE(q->overloadJustOpened());
  EXPECT_EQ(nullptr, q->alloc());
  EXPECT_FALSE(q->overloadJustOpened());
  q->closeFullReport();  // still full, at once: nothing follows
  q->closeFullReport();  // nothing open any more
  EXPECT_EQ("cache full, drop 1 msg\ncache full, drop 1 msg: ended, 1 more refused, 2 in all\n",
            testing::internal::GetCapturedStdout());
}

TEST(OverloadReport, AProducerThatWaitsForRoomIsToldByTheTimeItWaitedAndWhatItsSourceLost) {
  // The cache ring's receive thread drops nothing when the ring is full: it claims again
  // later. Its lines tell the milliseconds it waited (from a refused claim to the next one that
  // succeeds, or until it wants no slot) and how far its source's cumulative loss count moved.
  std::unique_ptr<SPSCQueueOPT> q(SPSCQueueOPT::create(4));
  uint32_t lost = 4000000000u;  // it wraps during the overload
  q->countWaits(&lost);
  vorq_test::OverloadClock clock;
  auto refused = [&](uint64_t ms) {
    clock.At(ms);
    EXPECT_EQ(nullptr, q->alloc()) << ms;
  };
  auto taken = [&](uint64_t ms) {
    ASSERT_NE(nullptr, q->front());
    q->pop();
    clock.At(ms);
    ASSERT_NE(nullptr, q->alloc()) << ms;
    q->push();
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(nullptr, q->alloc());
    q->push();
  }
  testing::internal::CaptureStdout();
  refused(10000);  // the ring's first line: it waits, and drops nothing; the wait starts
  refused(10400);
  lost += 300;
  refused(11000);  // a second on: 1000 ms waited so far
  taken(11250);    // the wait ends: 250 ms more
  lost += 500000000;
  refused(11300);  // full again (within a second of the last refusal: the same overload)
  clock.At(11400);
  q->waitEnds();   // 100 ms more, then no wait
  taken(12300);    // a second after the last refusal: the overload ends
  refused(20000);  // a new one, cut short by the producer's end
  clock.At(20600);
  q->closeFullReport();
  fflush(stdout);
  EXPECT_EQ(
      "cache full: receive waits for a free slot\n"
      "cache full: receive waited 1000 ms, kernel dropped 300 datagrams\n"
      "cache full: ended, receive waited 350 ms more, 1350 ms in all, kernel dropped 500000000 "
      "datagrams more, 500000300 in all\n"
      "cache full: receive waits for a free slot\n"
      "cache full: ended, receive waited 600 ms more, 600 ms in all, kernel dropped 0 datagrams "
      "more, 0 in all\n",
      testing::internal::GetCapturedStdout());
}

TEST(OverloadReport, ANamedRingThatWaitsNamesItselfInItsWaitLines) {
  std::unique_ptr<SPSCQueueOPT> q(SPSCQueueOPT::create(2));
  uint32_t lost = 0;
  q->setName("channel 239.1.2.3:4567");
  q->countWaits(&lost);
  vorq_test::OverloadClock clock;
  clock.At(1000);
  ASSERT_NE(nullptr, q->alloc());
  q->push();
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, q->alloc());
  lost += 7;
  clock.At(2000);
  EXPECT_EQ(nullptr, q->alloc());
  clock.At(2400);
  q->closeFullReport();
  EXPECT_EQ(
      "cache full (channel 239.1.2.3:4567): receive waits for a free slot\n"
      "cache full (channel 239.1.2.3:4567): receive waited 1000 ms, kernel dropped 7 datagrams\n"
      "cache full (channel 239.1.2.3:4567): ended, receive waited 400 ms more, 1400 ms in all, "
      "kernel dropped 0 datagrams more, 7 in all\n",
      testing::internal::GetCapturedStdout());
}

// The kernel's drops for a socket: the first known drops at once, then at most a line a second
// while more become known (a count that came within the second waits for a later note), and
// the total when the run ends; a run without drops says nothing.
TEST(DropReport, FirstDropsAtOnceThenALineASecondAtMostAndTheTotalAtTheEnd) {
  vorq_test::OverloadClock clock;
  vorq::DropReport d;
  uint32_t count = 4294967000u;  // a cumulative count: it wraps during the run
  clock.At(1000);
  testing::internal::CaptureStdout();
  d.open("channel 239.1.2.3:4567", count);
  d.note(count);  // nothing dropped
  count += 37;
  clock.At(5000);
  d.note(count);  // the first drops: at once
  count += 300;
  clock.At(5500);
  d.note(count);  // within the second: no line yet
  clock.At(5999);
  d.note(count);
  clock.At(6000);
  d.note(count);  // a second on (a look that found nothing new): what waited
  clock.At(9000);
  d.note(count);  // nothing new: nothing
  count += 1000;
  d.note(count);  // more than a second since the last line: at once
  count += 2;
  clock.At(9001);
  d.note(count);
  d.close(count + 1);  // the rest and the total
  d.close(count + 9);  // ended already
  EXPECT_EQ(1340u, d.total());
  d.open("channel 239.1.2.3:4567", count);  // a new run
  clock.At(20000);
  d.note(count);
  d.close(count);
  EXPECT_EQ(0u, d.total());
  fflush(stdout);
  EXPECT_EQ(
      "[md_vorq_api] kernel drops (channel 239.1.2.3:4567): 37 datagrams\n"
      "[md_vorq_api] kernel drops (channel 239.1.2.3:4567): 300 more, 337 in all\n"
      "[md_vorq_api] kernel drops (channel 239.1.2.3:4567): 1000 more, 1337 in all\n"
      "[md_vorq_api] kernel drops (channel 239.1.2.3:4567): ended, 3 more, 1340 in all\n",
      testing::internal::GetCapturedStdout());
}

// The three workers, not started: the test takes records out of the ring itself.
struct WorkerKind {
  const char* name;
  const char* text;
};
void PrintTo(const WorkerKind& k, std::ostream* os) { *os << k.name; }

class WorkerRing : public testing::TestWithParam<WorkerKind> {};

template <class W>
void RunWorkerScenario(W* w, const unsigned char* rec, unsigned len, const char* text) {
  ASSERT_NE(nullptr, w);
  TickRing* r = w->m_ring;
  RingUnderTest ring;
  ring.fill = [&] {
    for (uint32_t i = 0; i < kTickRingMask; ++i) w->ProcessTick(const_cast<unsigned char*>(rec), len);
    ASSERT_EQ(kTickRingMask, r->m_writeIndex) << "nothing refused";
  };
  ring.put = [&] {
    const uint32_t before = r->m_writeIndex;
    w->ProcessTick(const_cast<unsigned char*>(rec), len);
    return r->m_writeIndex != before;
  };
  ring.take = [&] {
    ASSERT_NE(nullptr, tickRingFront(r));
    tickRingPop(r);
  };
  RunOverloadScenario(ring, text);
}

TEST_P(WorkerRing, FullRing) {
  const std::string kind = GetParam().name;
  if (kind == "Szse") {
    OrderSz o = ttstest::makeOrder("000001", 1, 1, ttstest::kBuy, ttstest::kLimit, 1000, 1);
    std::unique_ptr<ProtocolProcess> w(ProtocolProcess::Create(10, 10000));
    RunWorkerScenario(w.get(), reinterpret_cast<unsigned char*>(&o), sizeof(o), GetParam().text);
  } else if (kind == "SseStock") {
    unsigned char rec[sizeof(TickMergeSse)] = {VORQ_SSE_TICK_MERGE};
    std::unique_ptr<ProtocolProcessSse> w(ProtocolProcessSse::Create(10, false));
    RunWorkerScenario(w.get(), rec, sizeof(rec), GetParam().text);
  } else {
    unsigned char rec[sizeof(BondTickSse)] = {VORQ_SSE_BOND_TICK};
    std::unique_ptr<ProtocolProcessBondSse> w(ProtocolProcessBondSse::Create(10, false));
    RunWorkerScenario(w.get(), rec, sizeof(rec), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Markets, WorkerRing,
                         testing::Values(
                             WorkerKind{"Szse", "sz tick_to_snap :: queue is full (szse worker)"},
                             WorkerKind{"SseStock",
                                        "tick_to_snap :: queue is full (sse stock worker)"},
                             WorkerKind{"SseBond",
                                        "tick_to_snap :: queue is full (sse bond worker)"}),
                         [](const testing::TestParamInfo<WorkerKind>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A worker fed faster than its handler runs, on the real clock
// ---------------------------------------------------------------------------------------------

std::atomic<bool> g_gateOpen{false};
std::atomic<uint64_t> g_handled{0};

// Runs on the worker thread: holds it in the first snapshot until the gate opens.
void GatedHandler(unsigned char*, int) {
  while (!g_gateOpen.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  g_handled.fetch_add(1);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(OverloadReport, AWorkerFedFasterThanItsHandlerPrintsABoundedCountThatAddsUp) {
  // The worker's first line, and the same as a pattern.
  const std::string text = "sz tick_to_snap :: queue is full (szse worker)";
  const std::string pattern = "sz tick_to_snap :: queue is full \\(szse worker\\)";
  std::unique_ptr<ProtocolProcess> w(ProtocolProcess::Create(10, 10000));
  ASSERT_NE(nullptr, w);
  w->SetHanlder(GatedHandler);
  w->Start();
  TickRing* r = w->m_ring;
  uint64_t seq = 0;
  // Every record publishes: a buy of 1 at a price of its own.
  auto push = [&] {
    ++seq;
    OrderSz o = ttstest::makeOrder("000001", 1, seq, ttstest::kBuy, ttstest::kLimit,
                                   1000 + seq % 5000, 1);
    const uint32_t before = r->m_writeIndex;
    w->ProcessTick(reinterpret_cast<unsigned char*>(&o), sizeof(o));
    return r->m_writeIndex != before;
  };

  testing::internal::CaptureStdout();
  // Fed as fast as the test thread goes while the handler is held: the ring fills and refuses.
  // Fed until the report has printed three lines (two seconds of refusals at least).
  uint64_t refused = 0;
  const auto start = std::chrono::steady_clock::now();
  auto lastRefusal = start;
  const auto bound = start + std::chrono::seconds(60);
  while (w->m_ringFull.lines() < 3 && std::chrono::steady_clock::now() < bound) {
    for (int i = 0; i < 1000; ++i) {
      if (!push()) ++refused;
    }
    if (refused > 0) lastRefusal = std::chrono::steady_clock::now();
  }
  const double overloadSeconds = Seconds(lastRefusal - start);
  ASSERT_GE(w->m_ringFull.lines(), 3u) << "no overload within a minute";

  // The handler catches up; then records come one at a time until the overload has ended.
  g_gateOpen.store(true);
  const auto drainBound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (r->m_readIndex.load() != r->m_writeIndex &&
         std::chrono::steady_clock::now() < drainBound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(r->m_writeIndex, r->m_readIndex.load()) << "the worker did not catch up";
  const auto endBound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (w->m_ringFull.open() && std::chrono::steady_clock::now() < endBound) {
    ASSERT_TRUE(push());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  w->Stop();
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(w->m_ringFull.open()) << "the overload never ended";

  std::istringstream lines(out);
  std::string line;
  int first = 0, more = 0, ended = 0, other = 0;
  uint64_t counted = 1, endMore = 0, total = 0;
  const std::regex moreLine(pattern + ": ([0-9]+) more refused");
  const std::regex endLine(pattern + ": ended, ([0-9]+) more refused, ([0-9]+) in all");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line == text) {
      ++first;
    } else if (std::regex_match(line, m, moreLine)) {
      ++more;
      counted += std::stoull(m[1]);
    } else if (std::regex_match(line, m, endLine)) {
      ++ended;
      endMore = std::stoull(m[1]);
      total = std::stoull(m[2]);
    } else {
      ++other;
    }
  }
  EXPECT_EQ(1, first) << out;
  EXPECT_EQ(1, ended) << out;
  EXPECT_EQ(0, other) << out;
  EXPECT_GE(more, 2) << out;
  // A count line comes a second or more after the line before it, the first of them a second
  // or more after the first refusal, and all before the last refusal.
  EXPECT_LE(more, overloadSeconds) << out;
  EXPECT_EQ(refused, counted + endMore) << out;
  EXPECT_EQ(refused, total) << out;
  EXPECT_GT(g_handled.load(), 0u);
}

}  // namespace
