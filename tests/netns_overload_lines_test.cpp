// What the full-ring lines of a running channel count. A kernel-socket channel with a cache
// whose consumer is held: the receive thread waits for a slot while the socket buffer overflows,
// and its lines tell how long it waited and how many datagrams the kernel dropped, adding up to
// what was sent. A Stop during an open overload ends it with its total line: the cache ring's,
// the tick-to-snapshot worker's and the lost-security queue's. Runs inside a namespace of its
// own.
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "support/adapter_channel.h"
#include "support/stdout_watch.h"
#include "support/szse_tick_records.h"
#include "support/test_channel.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickRing.h"

using namespace vorqtest;

namespace {

constexpr const char* kGroup = "239.1.7.1";
constexpr uint16_t kPort = 31701;
// Far more than the ring (511 records) and the socket's receive buffer hold.
constexpr uint32_t kFlood = 20000;

// Holds the dispatching thread in the first IOPV callback until opened; counts the rest.
struct GatedSzseSpi : VorqMdSzseSpi {
  std::atomic<bool> closed{true};
  std::atomic<bool> entered{false};
  std::atomic<uint64_t> count{0};
  std::atomic<uint32_t> last{0};
  void onIOPVSz(IOPVSnapshotSz* p) override {
    entered.store(true);
    while (closed.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    last.store(reinterpret_cast<const MarketNewHead*>(p)->m_headSeq);
    count.fetch_add(1);
  }
};

Bytes Iopv(uint32_t seq) { return Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq, "159901"); }

// Datagrams the kernel dropped for the socket so far.
uint32_t KernelDrops(int sock) {
  uint32_t mem[SK_MEMINFO_VARS];
  socklen_t len = sizeof(mem);
  EXPECT_EQ(0, getsockopt(sock, SOL_SOCKET, SO_MEMINFO, mem, &len));
  return mem[SK_MEMINFO_DROPS];
}

// The cache ring's wait lines of a text: the sums of their waited milliseconds and kernel
// drops, and the numbers of the ended line (more, in all), if there is one.
struct WaitLines {
  int more = 0, ended = 0;
  uint64_t waitedMore = 0, droppedMore = 0;
  uint64_t endWaited = 0, endWaitedAll = 0, endDropped = 0, endDroppedAll = 0;
};
WaitLines ParseWaitLines(const std::string& text) {
  static const std::regex more(
      "cache full: receive waited ([0-9]+) ms, kernel dropped ([0-9]+) datagrams\n");
  static const std::regex ended(
      "cache full: ended, receive waited ([0-9]+) ms more, ([0-9]+) ms in all, kernel dropped "
      "([0-9]+) datagrams more, ([0-9]+) in all\n");
  WaitLines w;
  for (std::sregex_iterator it(text.begin(), text.end(), more), end; it != end; ++it) {
    ++w.more;
    w.waitedMore += std::stoull((*it)[1]);
    w.droppedMore += std::stoull((*it)[2]);
  }
  for (std::sregex_iterator it(text.begin(), text.end(), ended), end; it != end; ++it) {
    ++w.ended;
    w.endWaited = std::stoull((*it)[1]);
    w.endWaitedAll = std::stoull((*it)[2]);
    w.endDropped = std::stoull((*it)[3]);
    w.endDroppedAll = std::stoull((*it)[4]);
  }
  return w;
}

// Stop on a thread of its own; `release` lets what holds the channel go once Stop has
// cleared the running flag, so the channel's threads end in the middle of their overload.
template <class F>
void StopWhileHeld(TestChannel* ch, F release) {
  std::thread stop([ch] { EXPECT_EQ(0, ch->md->Stop()); });
  EXPECT_TRUE(vorq_test::WaitUntil([ch] { return !ch->receiver()->m_running.load(); }));
  release();
  stop.join();
}

// A started kernel-socket channel with a 512-slot cache whose consumer is held in its first
// callback, sent kFlood records flat out: the ring fills, the receive thread waits for a slot
// and the socket buffer overflows. Start it once the output is watched.
struct FloodedChannel {
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, kPort, 1));
  GatedSzseSpi& gated = *new GatedSzseSpi();  // the library keeps the pointer
  McastSender tx{kGroup, kPort};
  int sock = -1;

  void StartAndFlood() {
    ch->md->RegisterSzseSpi(&gated);
    ASSERT_EQ(0, ch->md->Start());
    sock = ch->receiver()->m_sock;
    for (uint32_t seq = 1; seq <= kFlood; ++seq) ASSERT_TRUE(tx.Send(Iopv(seq)));
  }
};

TEST(KernelCacheFull, TheLinesTellTheWaitAndTheKernelsDropsAndAddUpToWhatWasSent) {
  FloodedChannel f;
  vorq_test::StdoutWatch out;
  ASSERT_NO_FATAL_FAILURE(f.StartAndFlood());

  // The ring is full and the receive thread waits; a second on, the first wait line.
  ASSERT_TRUE(out.WaitFor("cache full: receive waited ")) << out.Text();
  const uint32_t dropped = KernelDrops(f.sock);
  ASSERT_GT(dropped, 0u) << "the socket buffer never overflowed";
  f.gated.closed.store(false);
  ASSERT_TRUE(vorq_test::WaitUntil([&] { return f.gated.count.load() == kFlood - dropped; }))
      << f.gated.count.load() << " of " << kFlood - dropped << " delivered";

  // Records one at a time, each once the one before arrived, until the overload has ended.
  uint32_t seq = kFlood;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.Count("cache full: ended") == 0) {
    ASSERT_LT(seq, kFlood + 1000000) << "the overload never ended";
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the overload never ended";
    ASSERT_TRUE(f.tx.Send(Iopv(++seq)));
    ASSERT_TRUE(vorq_test::WaitUntil([&] { return f.gated.last.load() == seq; }))
        << "record " << seq;
  }
  EXPECT_EQ(0, f.ch->md->Stop());
  const std::string text = out.Take();
  EXPECT_EQ(dropped, KernelDrops(f.sock)) << "nothing dropped after the flood";

  EXPECT_EQ(1u, vorq_test::CountOf(text, "cache full, drop 1 msg\n")) << text;
  EXPECT_EQ(0u, vorq_test::CountOf(text, "refused")) << "waits are no refused records\n" << text;
  WaitLines w = ParseWaitLines(text);
  ASSERT_EQ(1, w.ended) << text;
  EXPECT_GE(w.more, 1) << text;
  EXPECT_EQ(w.waitedMore + w.endWaited, w.endWaitedAll) << text;
  EXPECT_GE(w.endWaitedAll, 1000u) << text;
  EXPECT_EQ(w.droppedMore + w.endDropped, w.endDroppedAll) << text;
  EXPECT_EQ(dropped, w.endDroppedAll) << "every datagram sent was delivered or counted\n" << text;
}

TEST(StopDuringAnOverload, TheCacheRingEndsItWithItsTotalAndTheKernelsDrops) {
  FloodedChannel f;
  vorq_test::StdoutWatch out;
  ASSERT_NO_FATAL_FAILURE(f.StartAndFlood());
  const int sock = f.sock;
  ASSERT_TRUE(out.WaitFor("cache full, drop 1 msg\n")) << out.Text();
  ASSERT_GT(KernelDrops(sock), 0u) << "the socket buffer never overflowed";

  StopWhileHeld(f.ch, [&] { f.gated.closed.store(false); });
  const std::string text = out.Take();
  WaitLines w = ParseWaitLines(text);
  ASSERT_EQ(1, w.ended) << text;
  EXPECT_EQ(w.waitedMore + w.endWaited, w.endWaitedAll) << text;
  EXPECT_EQ(KernelDrops(sock), w.endDroppedAll) << text;
  EXPECT_EQ(w.droppedMore + w.endDropped, w.endDroppedAll) << text;
  EXPECT_LT(size_t(text.find("cache full, drop 1 msg\n")), text.find("cache full: ended"));
}

std::atomic<bool> g_workerHeld{true};
// The SZSE worker's handler: holds the worker in its first snapshot while g_workerHeld.
void HeldHandler(unsigned char*, int) {
  while (g_workerHeld.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TEST(StopDuringAnOverload, TheWorkersRingAndTheLostSecurityQueueEndTheirsWithTheirTotals) {
  _MdParam p = SocketChannel(kGroup, kPort, 0);
  p.m_tickToSnap = VORQ_TTS_SZSE;
  TestChannel* ch = TestChannel::Open(p);
  ProtocolProcess* worker = ch->receiver()->m_szseTts;
  ASSERT_NE(nullptr, worker);
  worker->SetHanlder(HeldHandler);
  // A lost-security queue of 4 slots (the channel's own would take a gibibyte to fill).
  m_szse_tts_snap = SPSCQueueOPT::create(4);
  vorq_test::StdoutWatch out;
  ASSERT_EQ(0, ch->md->Start());

  // This thread stands in for the channel's dispatching thread, the producer of both (no
  // datagram is sent, so the channel's own thread produces nothing). The first record holds
  // the worker in its snapshot; the rest are of a channel the input stage passes over (above
  // 3999), so that the Stop, which has the worker take all of them, stays quick.
  OrderSz first = ttstest::makeOrder("000001", 1, 1, ttstest::kBuy, ttstest::kLimit, 1000, 100);
  worker->ProcessTick(ttstest::bytes(first), sizeof(first));
  OrderSz order = ttstest::makeOrder("000001", 4000, 1, ttstest::kBuy, ttstest::kLimit, 1000, 100);
  uint64_t refused = 0;
  for (uint64_t i = 0; i < 4 * (uint64_t(1) << 20) && refused < 5; ++i) {
    const uint32_t before = worker->m_ring->m_writeIndex;
    worker->ProcessTick(ttstest::bytes(order), sizeof(order));
    if (worker->m_ring->m_writeIndex == before) ++refused;
  }
  ASSERT_EQ(5u, refused) << "the worker's ring never ran full";
  {
    std::lock_guard<std::mutex> g(g_szse_tts_snap_lock);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(nullptr, m_szse_tts_snap->alloc());
      m_szse_tts_snap->push();
    }
    EXPECT_EQ(nullptr, m_szse_tts_snap->alloc());
    EXPECT_EQ(nullptr, m_szse_tts_snap->alloc());
  }

  StopWhileHeld(ch, [] { g_workerHeld.store(false); });
  const std::string text = out.Take();
  // (A count line in between, should the machine stall for a second, changes only the "more".)
  EXPECT_EQ(1u, vorq_test::CountOf(text, "sz tick_to_snap :: queue is full\n")) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex("sz tick_to_snap :: queue is full: ended, [0-9]+ more refused, 5 in all\n")))
      << text;
  EXPECT_EQ(1u, vorq_test::CountOf(text, "cache full, drop 1 msg\n")) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex("cache full, drop 1 msg: ended, [0-9]+ more refused, 2 in all\n")))
      << text;
}

}  // namespace
