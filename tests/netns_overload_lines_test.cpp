// What the full-ring lines and the kernel-drop lines of a running channel count. A
// kernel-socket channel with a cache whose consumer is held: the receive thread waits for a
// slot while the socket buffer overflows, and its lines tell how long it waited and how many
// datagrams the kernel dropped, adding up to what was sent. A Stop during an open overload
// ends it with its total line: the cache ring's, the tick-to-snapshot worker's and the
// lost-security queue's. The kernel's drops are told whether a ring was full or not, without
// a cache too, each channel's in lines of its own that add up to its socket's own count.
// Every line names its channel or ring. Runs inside a namespace of its own.
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "support/adapter_channel.h"
#include "support/count_lines.h"
#include "support/stdout_watch.h"
#include "support/szse_tick_records.h"
#include "support/test_channel.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickRing.h"

using namespace vorqtest;
using vorq_test::CountLines;
using vorq_test::Escaped;
using vorq_test::ParseDropLines;

namespace {

constexpr const char* kGroup = "239.1.7.1";
constexpr uint16_t kPort = 31701;
// What the lines call the channel.
constexpr const char* kName = "channel 239.1.7.1:31701";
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
  static const std::string head = "cache full \\(" + Escaped(kName) + "\\): ";
  static const std::regex more(head +
                               "receive waited ([0-9]+) ms, kernel dropped ([0-9]+) datagrams\n");
  static const std::regex ended(head +
                                "ended, receive waited ([0-9]+) ms more, ([0-9]+) ms in all, "
                                "kernel dropped ([0-9]+) datagrams more, ([0-9]+) in all\n");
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

// A run's drop lines: a first line (none when the drops were first seen at Stop) and one total
// line, the lines adding up to the total, which is what the kernel counted for the socket.
void ExpectDropLinesOf(const std::string& text, const std::string& name, uint64_t kernelDrops) {
  SCOPED_TRACE(name);
  const CountLines d = ParseDropLines(text, name);
  EXPECT_LE(d.first, 1) << text;
  EXPECT_EQ(1, d.ended) << text;
  EXPECT_EQ(d.endTotal, d.Sum()) << text;
  EXPECT_EQ(kernelDrops, d.endTotal) << text;
}

// A small receive buffer for the socket (the kernel doubles it, and takes at least one
// datagram): a few datagrams fill it.
void ShrinkReceiveBuffer(int sock) {
  const int bytes = 4096;
  ASSERT_EQ(0, setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)));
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
  ASSERT_TRUE(out.WaitFor(std::string("cache full (") + kName + "): receive waited "))
      << out.Text();
  const uint32_t dropped = KernelDrops(f.sock);
  ASSERT_GT(dropped, 0u) << "the socket buffer never overflowed";
  f.gated.closed.store(false);
  ASSERT_TRUE(vorq_test::WaitUntil([&] { return f.gated.count.load() == kFlood - dropped; }))
      << f.gated.count.load() << " of " << kFlood - dropped << " delivered";

  // Records one at a time, each once the one before arrived, until the overload has ended.
  uint32_t seq = kFlood;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.Count(std::string("cache full (") + kName + "): ended") == 0) {
    ASSERT_LT(seq, kFlood + 1000000) << "the overload never ended";
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the overload never ended";
    ASSERT_TRUE(f.tx.Send(Iopv(++seq)));
    ASSERT_TRUE(vorq_test::WaitUntil([&] { return f.gated.last.load() == seq; }))
        << "record " << seq;
  }
  EXPECT_EQ(0, f.ch->md->Stop());
  const std::string text = out.Take();
  EXPECT_EQ(dropped, KernelDrops(f.sock)) << "nothing dropped after the flood";

  EXPECT_EQ(1u, vorq_test::CountOf(text, std::string("cache full (") + kName + "): receive waits for a free slot\n"))
      << text;
  EXPECT_EQ(0u, vorq_test::CountOf(text, "refused")) << "waits are no refused records\n" << text;
  EXPECT_EQ(0u, vorq_test::CountOf(text, "drop 1 msg")) << "the ring dropped nothing\n" << text;
  WaitLines w = ParseWaitLines(text);
  ASSERT_EQ(1, w.ended) << text;
  EXPECT_GE(w.more, 1) << text;
  EXPECT_EQ(w.waitedMore + w.endWaited, w.endWaitedAll) << text;
  EXPECT_GE(w.endWaitedAll, 1000u) << text;
  EXPECT_EQ(w.droppedMore + w.endDropped, w.endDroppedAll) << text;
  EXPECT_EQ(dropped, w.endDroppedAll) << "every datagram sent was delivered or counted\n" << text;
  // The drop report tells the same drops, the ring's overload aside.
  ExpectDropLinesOf(text, kName, dropped);
}

TEST(StopDuringAnOverload, TheCacheRingEndsItWithItsTotalAndTheKernelsDrops) {
  FloodedChannel f;
  vorq_test::StdoutWatch out;
  ASSERT_NO_FATAL_FAILURE(f.StartAndFlood());
  const int sock = f.sock;
  ASSERT_TRUE(out.WaitFor(std::string("cache full (") + kName + "): receive waits for a free slot\n")) << out.Text();
  ASSERT_GT(KernelDrops(sock), 0u) << "the socket buffer never overflowed";

  StopWhileHeld(f.ch, [&] { f.gated.closed.store(false); });
  const std::string text = out.Take();
  WaitLines w = ParseWaitLines(text);
  ASSERT_EQ(1, w.ended) << text;
  EXPECT_EQ(w.waitedMore + w.endWaited, w.endWaitedAll) << text;
  EXPECT_EQ(KernelDrops(sock), w.endDroppedAll) << text;
  EXPECT_EQ(w.droppedMore + w.endDropped, w.endDroppedAll) << text;
  EXPECT_LT(size_t(text.find("cache full (" + std::string(kName) + "): receive waits")),
            text.find("cache full (" + std::string(kName) + "): ended"));
  ExpectDropLinesOf(text, kName, KernelDrops(sock));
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
  // A lost-security queue of 4 slots (the channel's own would take a gibibyte to fill), named
  // as the channel's is.
  m_szse_tts_snap = SPSCQueueOPT::create(4);
  m_szse_tts_snap->setName("szse lost-security queue");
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
  // Each ring's first line, named, and its total line. (A count line in between, should the
  // machine stall for a second, changes only the "more".)
  const std::pair<std::string, int> rings[] = {
      {"sz tick_to_snap :: queue is full (szse worker)", 5},
      {"cache full, drop 1 msg (szse lost-security queue)", 2}};
  for (const auto& ring : rings) {
    EXPECT_EQ(1u, vorq_test::CountOf(text, ring.first + "\n")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(Escaped(ring.first) +
                                                   ": ended, [0-9]+ more refused, " +
                                                   std::to_string(ring.second) + " in all\n")))
        << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Kernel drops told in lines of their own, a ring full or not
// ---------------------------------------------------------------------------------------------

// Two channels: their groups, and what the lines call them.
constexpr const char* kGroups[2] = {"239.1.7.2", "239.1.7.3"};
constexpr uint16_t kPorts[2] = {31702, 31703};
constexpr const char* kNames[2] = {"channel 239.1.7.2:31702", "channel 239.1.7.3:31703"};

// Channel c's records: IOPV records of security 15990<c+1>.
Bytes ChannelIopv(int c, uint32_t seq) {
  const char* code[2] = {"159901", "159902"};
  return Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq, code[c]);
}

// Counts each channel's records; while `closed`, holds every dispatching thread in the first
// callback it enters.
struct ChannelGates : VorqMdSzseSpi {
  std::atomic<bool> closed{false};
  std::atomic<bool> entered[2] = {{false}, {false}};
  std::atomic<uint64_t> count[2] = {{0}, {0}};
  void onIOPVSz(IOPVSnapshotSz* p) override {
    const int c = reinterpret_cast<const MarketNewHead*>(p)->m_securityId[5] == '2' ? 1 : 0;
    entered[c].store(true);
    while (closed.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    count[c].fetch_add(1);
  }
};

TEST(KernelDrops, WithoutACacheEachChannelsLinesTotalIsItsSocketsCountAndWhatItDidNotDeliver) {
  _MdParam ps[2] = {SocketChannel(kGroups[0], kPorts[0], 0, false),
                    SocketChannel(kGroups[1], kPorts[1], 0, false)};
  TestChannel* ch = TestChannel::Open(ps, 2);
  auto& gates = *new ChannelGates();  // the library keeps the pointer
  gates.closed.store(true);
  ch->md->RegisterSzseSpi(&gates);
  McastSender tx[2] = {{kGroups[0], kPorts[0]}, {kGroups[1], kPorts[1]}};
  const uint32_t sent[2] = {2000, 3000};
  vorq_test::StdoutWatch out;
  ASSERT_EQ(0, ch->md->Start());
  int sock[2];
  for (int c = 0; c < 2; ++c) {
    sock[c] = ch->receiver(c)->m_sock;
    ASSERT_NO_FATAL_FAILURE(ShrinkReceiveBuffer(sock[c]));
    ASSERT_TRUE(tx[c].Send(ChannelIopv(c, 1)));
  }
  // Each channel's receive thread is held in its first callback while the rest comes: its
  // socket's buffer overflows, and no datagram follows the drops.
  ASSERT_TRUE(vorq_test::WaitUntil([&] { return gates.entered[0] && gates.entered[1]; }));
  for (int c = 0; c < 2; ++c) {
    for (uint32_t seq = 2; seq <= sent[c]; ++seq) ASSERT_TRUE(tx[c].Send(ChannelIopv(c, seq)));
    ASSERT_TRUE(vorq_test::WaitUntil([&] { return KernelDrops(sock[c]) > 0; }))
        << "the socket buffer never overflowed";
  }
  gates.closed.store(false);
  for (int c = 0; c < 2; ++c) {
    ASSERT_TRUE(vorq_test::WaitUntil([&] {
      return gates.count[c].load() + KernelDrops(sock[c]) == sent[c];
    })) << gates.count[c].load()
        << " delivered, " << KernelDrops(sock[c]) << " dropped";
    // The thread finds the drops on its own (a look while idle), long before Stop.
    ASSERT_TRUE(out.WaitFor(std::string("[md_vorq_api] kernel drops (") + kNames[c] + "): "))
        << out.Text();
  }
  ASSERT_EQ(0, ch->md->Stop());
  const std::string text = out.Take();
  for (int c = 0; c < 2; ++c) {
    ExpectDropLinesOf(text, kNames[c], KernelDrops(sock[c]));
    EXPECT_EQ(sent[c] - gates.count[c].load(), ParseDropLines(text, kNames[c]).endTotal);
    EXPECT_EQ(1, ParseDropLines(text, kNames[c]).first);
  }
  // Every drop line is one of the two channels'.
  const CountLines a = ParseDropLines(text, kNames[0]), b = ParseDropLines(text, kNames[1]);
  EXPECT_EQ(size_t(a.Lines() + b.Lines()),
            vorq_test::CountOf(text, "[md_vorq_api] kernel drops (channel 239.1.7."))
      << text;
}

TEST(KernelDrops, WithACacheThatNeverFillsTheLinesTotalIsTheSocketsCountAndWhatWasNotDelivered) {
  // 4096 slots, a burst at most 3000 datagrams, each burst delivered before the next: the
  // ring never runs full, and what the kernel drops it drops because the receive thread,
  // which only moves datagrams into the ring, does not keep up with three senders for long
  // with so small a socket buffer.
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroups[0], kPorts[0], 8, false));
  auto& gates = *new ChannelGates();  // the library keeps the pointer
  ch->md->RegisterSzseSpi(&gates);
  vorq_test::StdoutWatch out;
  ASSERT_EQ(0, ch->md->Start());
  const int sock = ch->receiver()->m_sock;
  ASSERT_NO_FATAL_FAILURE(ShrinkReceiveBuffer(sock));
  constexpr int kSenders = 3;
  constexpr uint32_t kPerSender = 1000;
  uint64_t sent = 0;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int burst = 0; burst < 100 && KernelDrops(sock) == 0; ++burst) {
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the kernel never dropped";
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([] {
        McastSender tx(kGroups[0], kPorts[0]);
        for (uint32_t seq = 1; seq <= kPerSender; ++seq) tx.Send(ChannelIopv(0, seq));
      });
    }
    for (std::thread& t : senders) t.join();
    sent += kSenders * kPerSender;
    ASSERT_TRUE(vorq_test::WaitUntil([&] {
      return gates.count[0].load() + KernelDrops(sock) == sent;
    })) << gates.count[0].load()
        << " delivered, " << KernelDrops(sock) << " dropped of " << sent;
  }
  ASSERT_GT(KernelDrops(sock), 0u) << "the kernel never dropped";
  ASSERT_EQ(0, ch->md->Stop());
  const std::string text = out.Take();
  EXPECT_EQ(0u, vorq_test::CountOf(text, "cache full")) << text;
  ExpectDropLinesOf(text, kNames[0], KernelDrops(sock));
  EXPECT_EQ(sent - gates.count[0].load(), ParseDropLines(text, kNames[0]).endTotal);
}

}  // namespace
