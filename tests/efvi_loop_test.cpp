// The ef_vi receive loop one pass at a time, on the test's thread, over frames and events
// injected into the channel's own interface: which slots or buffers a poll fills, when buffers
// go back to the adapter, merged events, the waits, completions that carry no usable frame,
// and the repost count over many rounds of the buffer table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "platform/platform_test_hooks.h"
#include "recv_buffer.h"
#include "support/adapter_channel.h"
#include "support/eth_frames.h"
#include "support/overload_scenario.h"
#include "support/stdout_watch.h"

using namespace vorqtest;
using vorq_test::AdapterChannel;
using vorq_test::DatagramFrame;
using vorq_test::NumberedIopv;

namespace {

constexpr const char* kGroup = "239.9.1.1";
constexpr uint16_t kPort = 9101;
constexpr int kPrefix = 16;  // the layer's default prefix; its length entry is at 8

vorq_efvi_stats Stats(ef_vi* vi) {
  vorq_efvi_stats st;
  vorq_efvi_get_stats(vi, &st);
  return st;
}

// A channel on an interface of its own, set up by Init, whose loop the test drives pass by
// pass. Both callback objects record into `rec`.
class EfviLoop : public testing::Test {
 protected:
  // A new receiver on a new interface; the previous one (if any) is left as it is.
  void Open(int cacheSize, bool merge = false, bool polling = true) {
    StopConsumer();
    r = vorq_test::KeptReceiver();
    s = EfviLoopState();
    static int n = 0;
    std::string ifname = "vql" + std::to_string(n++);
    vorq_platform_add_test_interface(ifname.c_str());
    _MdParam p = AdapterChannel(ifname.c_str(), VORQ_NIC_EFVI, kGroup, kPort, cacheSize, polling);
    p.m_useMerge = merge;
    ASSERT_EQ(0, r->Init(&p));
    g_pSseSpi = &m_sse;
    g_pSzseSpi = &m_szse;
  }
  std::string Frame(const Bytes& payload, size_t padding = 0) {
    return DatagramFrame(kGroup, kPort, payload, padding);
  }
  void Inject(const std::string& frame) {
    ASSERT_EQ(0, vorq_efvi_inject_frame(&r->vi, frame.data(), frame.size(), true));
  }
  void InjectNumbered(uint32_t first, int count) {
    for (int i = 0; i < count; ++i) Inject(Frame(NumberedIopv(first + uint32_t(i))));
  }
  bool Pass() { return r->m_rb != nullptr ? r->EfviCachePass(s) : r->EfviDirectPass(s); }
  // The consumer thread of a channel with a cache, while the test produces on its own thread.
  void RunConsumer() {
    r->m_running.store(true);
    m_consumer = std::thread(ConsumePacket, r);
  }
  // Waits (at most 5 s) until the consumer's read index has reached `index`: the slots before
  // it released. False when it stalled short of it.
  bool ConsumerAt(uint32_t index) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (r->m_rb->m_readIndex.load() != index) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void StopConsumer() {
    if (r != nullptr) r->m_running.store(false);
    if (m_consumer.joinable()) m_consumer.join();
  }
  void TearDown() override { StopConsumer(); }

  McastReceiver* r = nullptr;
  EfviLoopState s;
  Recorder rec;

 private:
  RecordingSseSpi m_sse{&rec};
  RecordingSzseSpi m_szse{&rec};
  std::thread m_consumer;
};

TEST_F(EfviLoop, WithACacheEachPollFillsConsecutiveSlotsAndTheFirstCountAbove2048Refills16) {
  Open(16);  // 8192 slots: room at the write index without a consumer
  const size_t frameLen = Frame(NumberedIopv(1)).size();
  for (int round = 0; round < 128; ++round) {
    InjectNumbered(uint32_t(round * 16 + 1), 16);
    ASSERT_TRUE(Pass());
    ASSERT_EQ(16 * (round + 1), r->m_consumed);
    for (int k = 0; k < 16; ++k) {
      ASSERT_EQ(frameLen, vorq::loadLenAcquire(r->m_rb->slot(uint32_t(round * 16 + k))));
    }
  }
  EXPECT_EQ(255u, Stats(&r->vi).pushes) << "a count of exactly 2048 does not refill";
  EXPECT_EQ(0u, vorq::loadLenAcquire(r->m_rb->slot(2048)));

  InjectNumbered(2049, 16);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(2048, r->m_consumed);
  vorq_efvi_stats st = Stats(&r->vi);
  EXPECT_EQ(256u, st.pushes);
  EXPECT_EQ(4096u, st.inits);
  EXPECT_EQ(4080u - 2064u + 16u, st.posted);
  EXPECT_EQ(4096u, r->m_rb->m_writeIndex);
  for (uint32_t i = 4080; i < 4096; ++i) {
    EXPECT_EQ(1, vorq::loadFlagAcquire(r->m_rb->slot(i)));
    EXPECT_EQ(0u, vorq::loadLenAcquire(r->m_rb->slot(i)));
    ef_addr addr;
    ef_request_id id;
    ASSERT_TRUE(vorq_efvi_posted_buffer(&r->vi, st.posted - 4096 + i, &addr, &id));
    EXPECT_EQ(i, id);
  }
}

TEST_F(EfviLoop, AnIdlePollRefillsOnlyWhenMoreThan15BuffersAreUsedUp) {
  struct Row {
    int cache, used;
    bool refills;
  } rows[] = {{16, 15, false}, {16, 16, true}, {0, 15, false}, {0, 16, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE("cache " + std::to_string(row.cache) + ", " + std::to_string(row.used) + " used");
    Open(row.cache);
    InjectNumbered(1, row.used);
    ASSERT_TRUE(Pass());
    ASSERT_EQ(row.used, r->m_consumed);
    const uint64_t pushes = Stats(&r->vi).pushes;
    ASSERT_FALSE(Pass());
    EXPECT_EQ(pushes + (row.refills ? 1 : 0), Stats(&r->vi).pushes);
    EXPECT_EQ(row.refills ? row.used - 16 : row.used, r->m_consumed);
  }
}

TEST_F(EfviLoop, AMergedEventOfFiveFramesTakesEachLengthFromItsOwnPrefix) {
  // The third payload is an SSE level-1 index record, told apart by its exact length of 118:
  // its frame carries 6 bytes of padding that only the UDP header leaves out.
  std::vector<Bytes> payloads = {NumberedIopv(1), Cat({NumberedIopv(2), Bytes(10, 0)}),
                                 Record(118, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, 3),
                                 NumberedIopv(4), Cat({NumberedIopv(5), Bytes(300, 7)})};
  std::vector<std::string> frames;
  for (size_t i = 0; i < payloads.size(); ++i) frames.push_back(Frame(payloads[i], i == 2 ? 6 : 0));
  std::vector<vorq_frame> bundle;
  for (const std::string& f : frames) bundle.push_back({f.data(), f.size(), -1});

  for (int cache : {1, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    rec.Clear();
    Open(cache, true);
    ASSERT_EQ(0, vorq_efvi_inject_completion(&r->vi, EF_EVENT_TYPE_RX_MULTI, bundle.data(), 5));
    ASSERT_TRUE(Pass());
    EXPECT_EQ(5, r->m_consumed);
    if (cache) {
      for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(frames[i].size(), vorq::loadLenAcquire(r->m_rb->slot(i)));
      RunConsumer();
      ASSERT_TRUE(rec.WaitUntil([](const std::vector<Call>& c) { return c.size() == 5; }));
      StopConsumer();
    }
    std::vector<Call> calls = rec.Calls();
    ASSERT_EQ(5u, calls.size());
    payloads[2][5] = VORQ_MARKET_SSE_L1;  // a level-1 record reaches the application as such
    const char* names[] = {"onIOPVSz", "onIOPVSz", "onIndexSseL1", "onIOPVSz", "onIOPVSz"};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(names[i], calls[i].name) << i;
      EXPECT_EQ(Bytes(payloads[i].begin(), payloads[i].begin() + long(calls[i].bytes.size())),
                calls[i].bytes);
    }
  }
}

TEST_F(EfviLoop, TheBatchWaitGivesUpAfterTenPausesAndPollsWhatIsThere) {
  Open(1);
  InjectNumbered(1, 1);
  ASSERT_TRUE(Pass()) << "one event, never 23: polled all the same";
  EXPECT_EQ(Frame(NumberedIopv(1)).size(), vorq::loadLenAcquire(r->m_rb->slot(0)));
  EXPECT_FALSE(Pass());
}

TEST_F(EfviLoop, WithoutBusyPollingAnIdlePassLooksForASwitchAndWaitsUpTo1ms) {
  // A backup group makes the idle pass read the clock; the test's clock stands outside
  // trading hours, so it never switches.
  vorq_test::TestClock::Install(vorq_test::TestClock::Utc("2024-01-06 20:00:00"));
  for (int cache : {1, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    Open(cache, false, false);
    r->m_backupMcastPort = 9102;
    s.idleMs = 0;
    const uint64_t reads = vorq_test::TestClock::Reads();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Pass());
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::microseconds(900));
    EXPECT_EQ(reads + 1, vorq_test::TestClock::Reads());
    EXPECT_NE(0u, s.idleMs) << "the silence is timed from this pass";
    EXPECT_FALSE(r->m_backupActive.load());
  }
}

TEST_F(EfviLoop, EveryPollWithAnEventOfAnyTypeEndsABackupPeriodAndTheSilence) {
  for (int cache : {1, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    Open(cache);
    r->m_backupActive.store(true);
    s.idleMs = 12345;
    ef_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.sw.type = EF_EVENT_TYPE_SW;
    ASSERT_EQ(0, vorq_efvi_inject_event(&r->vi, &ev));
    ASSERT_TRUE(Pass());
    EXPECT_FALSE(r->m_backupActive.load());
    EXPECT_EQ(0u, s.idleMs);
    EXPECT_EQ(0, r->m_consumed) << "it used no buffer";
  }
}

TEST_F(EfviLoop, CompletionsWithoutAUsableFrameGoBackToTheAdapterAndNeverReachTheDispatch) {
  for (int cache : {8, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    rec.Clear();
    Open(cache);
    const uint64_t full = Stats(&r->vi).posted;
    if (cache) RunConsumer();
    const std::string good = Frame(NumberedIopv(1));
    const std::string tooLong = Frame(Bytes(2100 - 42, 1));  // cut at the buffer's end
    const uint32_t room = vorq::kRecvAreaLen - kPrefix;
    auto completion = [&](unsigned type, const std::string& f, int reported) {
      vorq_frame fr{f.data(), f.size(), reported};
      ASSERT_EQ(0, vorq_efvi_inject_completion(&r->vi, type, &fr, 1));
    };
    auto event = [&](unsigned type, ef_request_id id) {
      ef_event ev;
      std::memset(&ev, 0, sizeof(ev));
      ev.rx.type = type;
      ev.rx.rq_id = id;
      ev.rx.len = 100;
      ASSERT_EQ(0, vorq_efvi_inject_event(&r->vi, &ev));
    };
    completion(EF_EVENT_TYPE_RX_DISCARD, good, -1);     // a discarded frame
    event(EF_EVENT_TYPE_SW, 0);                         // another event type, no buffer
    event(EF_EVENT_TYPE_RX, 0x7fffffff);                // a request id outside the table
    completion(EF_EVENT_TYPE_RX, good, 41);             // a byte count below 42
    completion(EF_EVENT_TYPE_RX, good, 0);              // no bytes at all
    completion(EF_EVENT_TYPE_RX, good, int(room) + 1);  // more than the buffer holds
    Inject(tooLong);                                    // cut short by the adapter
    Inject(good);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(6, r->m_consumed) << "every buffer that an event named counts as used up";
    InjectNumbered(2, 10);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(16, r->m_consumed);
    ASSERT_TRUE(rec.WaitUntil([](const std::vector<Call>& c) { return c.size() >= 11; }));
    if (cache) {
      ASSERT_TRUE(ConsumerAt(16)) << "the consumer stalled at a used slot";
    }
    ASSERT_FALSE(Pass());
    std::vector<Call> calls = rec.Calls();
    ASSERT_EQ(11u, calls.size());
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(NumberedIopv(i + 1), calls[i].bytes);
    EXPECT_EQ(0, r->m_consumed) << "the idle pass handed all 16 back";
    EXPECT_EQ(full, Stats(&r->vi).posted);
    if (cache) {
      StopConsumer();
      EXPECT_EQ(16u, r->m_rb->m_readIndex.load()) << "every used slot was released";
      EXPECT_EQ(0u, r->m_rb->m_writeIndex) << "and the 16 at the ring's end went back";
    }
  }
}

TEST_F(EfviLoop, MergedBurstsKeepTheAdapterSuppliedWithoutAnIdlePass) {
  // Each poll takes 16 merged events of 15 frames: 240 buffers. Handing back 16 per poll would
  // let the adapter run dry within a few dozen polls; the loop refills until it is back at its
  // threshold. With a cache the refill can hand back only slots that the consumer released:
  // the adapter stays supplied while the ring has room, a full ring alone leaves it short, and
  // the next busy poll after the consumer caught up supplies it again. The test waits for the
  // consumer wherever a check depends on it, so it holds whatever the scheduling.
  for (int cache : {16, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    Open(cache, true);
    auto& counter = *vorq_test::KeptCounter();
    g_pSzseSpi = &counter;
    const uint32_t slots = cache ? r->m_rb->capacity() : 0;
    uint32_t seq = 1;
    // `n` frames into the adapter's buffers, then one busy pass.
    auto burst = [&](uint32_t n) {
      InjectNumbered(seq, int(n));
      seq += n;
      ASSERT_TRUE(Pass());
    };
    if (cache) RunConsumer();
    for (int b = 0; b < 40; ++b) {
      // The ring has room: the consumer released every slot filled so far.
      if (cache) {
        ASSERT_TRUE(ConsumerAt((seq - 1) % slots)) << "burst " << b;
      }
      ASSERT_LE(240u, Stats(&r->vi).posted) << "the adapter ran short before burst " << b;
      burst(240);
      ASSERT_LE(r->m_consumed, r->m_busyRefillAbove) << "burst " << b;
    }
    if (cache) {
      // The consumer falls behind for good: bursts go on until a busy pass finds the ring full.
      StopConsumer();
      for (int b = 0; r->m_consumed <= r->m_busyRefillAbove; ++b) {
        ASSERT_GT(64, b) << "the ring never ran full";
        ASSERT_LE(240u, Stats(&r->vi).posted) << "the adapter ran short with room in the ring";
        burst(240);
      }
      const uint32_t claimed =
          (r->m_rb->m_writeIndex + slots - r->m_rb->m_readIndex.load()) % slots;
      EXPECT_EQ(slots - 1, claimed) << "only a full ring stops the refill";
      // Once the consumer has caught up, the next busy pass supplies the adapter again.
      RunConsumer();
      ASSERT_TRUE(ConsumerAt((seq - 1) % slots));
      burst(uint32_t(std::min<uint64_t>(240, Stats(&r->vi).posted)));
      EXPECT_LE(r->m_consumed, r->m_busyRefillAbove);
      EXPECT_LE(240u, Stats(&r->vi).posted);
    }
    ASSERT_TRUE(counter.WaitFor(seq - 1));
    EXPECT_EQ(0u, counter.outOfOrder());
    EXPECT_EQ(0u, Stats(&r->vi).dropped_no_buf);
    StopConsumer();
  }
}

TEST_F(EfviLoop, AMergedDiscardCountsAsUsedUpAndGoesBackWithoutADispatch) {
  // Frames that would pass every check, reported in a merged discard event, and a frame the
  // adapter cuts short (a merged discard of its own between two good frames): the discards
  // reach no callback and hold up no slot, and all their buffers go back to the adapter.
  for (int cache : {8, 0}) {
    SCOPED_TRACE(cache ? "with a cache" : "without a cache");
    rec.Clear();
    Open(cache, true);
    const uint64_t full = Stats(&r->vi).posted;
    if (cache) RunConsumer();
    std::vector<std::string> discarded;
    for (uint32_t i = 0; i < 13; ++i) discarded.push_back(Frame(NumberedIopv(100 + i)));
    std::vector<vorq_frame> bundle;
    for (const std::string& f : discarded) bundle.push_back({f.data(), f.size(), -1});
    ASSERT_EQ(0, vorq_efvi_inject_completion(&r->vi, EF_EVENT_TYPE_RX_MULTI_DISCARD,
                                             bundle.data(), int(bundle.size())));
    Inject(Frame(NumberedIopv(1)));
    Inject(Frame(Bytes(2100 - 42, 1)));  // cut at the buffer's end
    Inject(Frame(NumberedIopv(2)));
    ASSERT_TRUE(Pass());
    EXPECT_EQ(16, r->m_consumed) << "every buffer of every event counts as used up";
    ASSERT_TRUE(rec.WaitUntil([](const std::vector<Call>& c) { return c.size() >= 2; }));
    if (cache) {
      ASSERT_TRUE(ConsumerAt(16)) << "the consumer stalled at a discarded slot";
    }
    ASSERT_FALSE(Pass());
    std::vector<Call> calls = rec.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(NumberedIopv(1), calls[0].bytes);
    EXPECT_EQ(NumberedIopv(2), calls[1].bytes);
    EXPECT_EQ(0, r->m_consumed) << "the idle pass handed all 16 back";
    EXPECT_EQ(full, Stats(&r->vi).posted);
    StopConsumer();
  }
}

TEST_F(EfviLoop, AFullRingCountsTheTimeTheLoopWaitedForSlotsNotThePassesThatFoundNone) {
  // The loop drops nothing when the ring is full; the adapter goes short. The ring's lines
  // tell how long the loop wanted slots and found none: from the refused refill until a pass
  // that wants none (the adapter lacks no more than an idle refill waits for), not until the
  // next claim, however much later that comes.
  Open(1);  // 512 slots, 496 with the adapter
  r->m_rb->countWaits(nullptr);  // as the receive thread says when it starts
  vorq_test::OverloadClock clock;
  clock.At(1000);
  vorq_test::StdoutWatch out;
  InjectNumbered(1, 20);
  ASSERT_TRUE(Pass());  // 16 events a poll
  ASSERT_TRUE(Pass());
  ASSERT_FALSE(Pass());  // the idle refill gets the ring's last 15 free slots, then none
  EXPECT_EQ(5, r->m_consumed);
  EXPECT_EQ(0u, Stats(&r->vi).queued);
  clock.At(1003);
  ASSERT_FALSE(Pass());  // 5 used up: no refill wanted, so no more waiting
  for (int i = 0; i < 20; ++i) {  // the consumer's part, by hand
    ASSERT_NE(nullptr, r->m_rb->front());
    r->m_rb->pop();
  }
  clock.At(60000);
  InjectNumbered(21, 16);
  ASSERT_TRUE(Pass());
  ASSERT_FALSE(Pass());  // the refill claims again, long after the last refusal
  EXPECT_EQ(
      "cache full (channel 239.9.1.1:9101): receive waits for a free slot\n"
      "cache full (channel 239.9.1.1:9101): ended, receive waited 3 ms more, 3 ms in all\n",
      out.Take());
}

TEST_F(EfviLoop, WithoutACacheTheRepostCountGoesRoundTheTable16TimesAndPastItsTypesRange) {
  Open(0);
  // Start the running count where 4096 refills carry it past 2^32: the table index taken from
  // it must stay in step with the adapter's fill order.
  const uint32_t start = 0u - 4096u * 8;
  r->m_repostIndex = start;
  vorq_test::CountingSzseSpi counter;
  g_pSzseSpi = &counter;
  uint32_t seq = 1;
  for (int refill = 0; refill < 4096; ++refill) {
    InjectNumbered(seq, 16);
    seq += 16;
    ASSERT_TRUE(Pass());
    ASSERT_FALSE(Pass());  // 16 used up: the idle pass hands them back
  }
  EXPECT_EQ(start + 65536u, r->m_repostIndex);
  EXPECT_EQ(0u, r->m_repostIndex % 4096) << "buffer 0 goes back next";
  EXPECT_EQ(65536u, counter.count());
  EXPECT_EQ(0u, counter.outOfOrder());
  EXPECT_EQ(4096u, Stats(&r->vi).posted);
  EXPECT_EQ(0u, Stats(&r->vi).discarded);

  InjectNumbered(seq, 16);
  ASSERT_TRUE(Pass());
  ASSERT_FALSE(Pass());
  for (uint64_t k = 0; k < 16; ++k) {
    ef_addr addr;
    ef_request_id id;
    ASSERT_TRUE(vorq_efvi_posted_buffer(&r->vi, 4080 + k, &addr, &id));
    EXPECT_EQ(k, id);
    EXPECT_EQ(vorq::dmaAddr(r->m_bufTable[k]), addr);
  }
}

// Sleeps `delayUs` in every SZSE IOPV callback: a consumer far slower than the wire. Keeps the
// count and the last sequence number seen.
struct SlowSzseSpi : VorqMdSzseSpi {
  explicit SlowSzseSpi(int us) : delayUs(us) {}
  void onIOPVSz(IOPVSnapshotSz* p) override {
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    last.store(reinterpret_cast<const MarketNewHead*>(p)->m_headSeq, std::memory_order_release);
    count.fetch_add(1, std::memory_order_release);
  }
  const int delayUs;
  std::atomic<uint32_t> last{0};
  std::atomic<uint64_t> count{0};
};

TEST(EfviOverload, AfterASlowConsumerLetTheRingRunFullEveryLaterRecordArrives) {
  // A flood fills the ring while the consumer spends 200 us per record, and the adapter drops
  // what finds no buffer. The consumer then frees the slots one at a time, each refill finds
  // only a few, and every buffer the refills queued must still reach the adapter: records sent
  // one at a time afterwards all arrive, with and without busy polling.
  const uint32_t kFlood = vorq_test::kSanitized ? 8000 : 20000;
  const uint32_t kLater = 300;
  int round = 0;
  for (bool polling : {true, false}) {
    SCOPED_TRACE(polling ? "busy polling" : "waiting for events");
    const std::string ifname = "vqo" + std::to_string(round++);
    vorq_platform_add_test_interface(ifname.c_str());
    McastReceiver* r = vorq_test::KeptReceiver();
    _MdParam p = AdapterChannel(ifname.c_str(), VORQ_NIC_EFVI, kGroup, kPort, 8, polling);
    ASSERT_EQ(0, r->Init(&p));
    const uint64_t full = Stats(&r->vi).posted;
    static SlowSzseSpi slowPolling(200), slowWaiting(200);  // the library keeps the pointer
    SlowSzseSpi* spi = polling ? &slowPolling : &slowWaiting;
    g_pSzseSpi = spi;
    vorq_test::StdoutWatch out;
    vorq_test::LoopThreads threads(r);
    auto inject = [&](uint32_t seq) {
      const std::string f = DatagramFrame(kGroup, kPort, NumberedIopv(seq));
      return vorq_efvi_inject_frame(&r->vi, f.data(), f.size(), true) == 0;
    };
    for (uint32_t seq = 1; seq <= kFlood; ++seq) ASSERT_TRUE(inject(seq));
    // The adapter has taken or dropped every frame, and the consumer has dispatched every frame
    // the adapter took.
    ASSERT_TRUE(vorq_test::WaitUntil([&] {
      vorq_efvi_stats st = Stats(&r->vi);
      return st.delivered + st.dropped_no_buf == kFlood && spi->count.load() == st.delivered;
    })) << spi->count.load() << " dispatched";
    ASSERT_GT(Stats(&r->vi).dropped_no_buf, 0u) << "the ring never ran full";

    for (uint32_t k = 1; k <= kLater; ++k) {
      const uint32_t seq = kFlood + k;
      ASSERT_TRUE(inject(seq));
      ASSERT_TRUE(vorq_test::WaitUntil([&] { return spi->last.load() == seq; }))
          << "record " << k << " of " << kLater << " after the overload never arrived; "
          << Stats(&r->vi).posted << " buffers with the adapter, " << Stats(&r->vi).queued
          << " queued, " << r->m_consumed << " counted used up";
    }
    threads.Stop();
    // The loop dropped nothing itself: the lines tell its waits, not its refused claims.
    const std::string text = out.Take();
    EXPECT_LE(1u, vorq_test::CountOf(text, "cache full (channel 239.9.1.1:9101): receive waits for a free slot\n"))
        << text;
    EXPECT_EQ(0u, vorq_test::CountOf(text, "refused")) << text;
    vorq_efvi_stats st = Stats(&r->vi);
    EXPECT_EQ(0u, st.queued) << "a buffer queued without a push";
    EXPECT_EQ(full, st.posted + uint64_t(r->m_consumed)) << "the count is what the adapter lacks";
    EXPECT_LE(r->m_consumed, 15);
  }
}

}  // namespace
