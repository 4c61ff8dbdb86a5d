// What becomes of every datagram a kernel-socket channel receives: it reaches its callback, or
// a line counts it. A Stop right after a burst delivers what the socket still holds; datagrams
// longer than the receive size are counted per channel as they are cut; a cache ring whose
// receive thread waits for room says it waits, never that it drops. Runs inside a namespace of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "McastReceiver.h"
#include "support/adapter_channel.h"
#include "support/count_lines.h"
#include "support/stdout_watch.h"
#include "support/test_channel.h"

using namespace vorqtest;
using vorq_test::CountLines;
using vorq_test::CountOf;
using vorq_test::ParseCutLines;
using vorq_test::ParseDropLines;
using vorq_test::SocketMemInfo;

namespace {

constexpr const char* kGroups[2] = {"239.1.8.1", "239.1.8.2"};
constexpr uint16_t kPorts[2] = {31801, 31802};
constexpr const char* kNames[2] = {"channel 239.1.8.1:31801", "channel 239.1.8.2:31802"};

// The records the tests count: IOPV records of security 159901 whose header word runs 1, 2, 3.
Bytes Counted(uint32_t seq) { return Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq, "159901"); }

// While `closed`, holds the dispatching thread in the first callback it enters; counts the
// counted records and checks that their header words run on without a gap or a repeat.
struct GatedCounter : VorqMdSzseSpi {
  std::atomic<bool> closed{false};
  std::atomic<bool> entered{false};
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> outOfOrder{0};
  // The next header word expected; the dispatching threads of several channels take turns.
  std::atomic<uint32_t> next{1};
  void onIOPVSz(IOPVSnapshotSz* p) override {
    entered.store(true);
    while (closed.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const uint32_t seq = reinterpret_cast<const MarketNewHead*>(p)->m_headSeq;
    if (seq != next.load()) outOfOrder.fetch_add(1);
    next.store(seq + 1);
    count.fetch_add(1);
  }
};

// A started channel on the first group whose dispatching thread is held in the first record
// it gets, sent `sent` counted records flat out. Its output is watched from before Start.
struct HeldBurst {
  HeldBurst(int cacheSize, uint32_t sent)
      : sent(sent), ch(TestChannel::Open(SocketChannel(kGroups[0], kPorts[0], cacheSize))) {
    gate.closed.store(true);
    ch->md->RegisterSzseSpi(&gate);
  }
  void Start() {
    ASSERT_EQ(0, ch->md->Start());
    sock = ch->receiver()->m_sock;
    for (uint32_t seq = 1; seq <= sent; ++seq) ASSERT_TRUE(tx.Send(Counted(seq)));
  }
  const uint32_t sent;
  TestChannel* ch = nullptr;
  GatedCounter& gate = *new GatedCounter();  // the library keeps the pointer
  McastSender tx{kGroups[0], kPorts[0]};
  vorq_test::StdoutWatch out;
  int sock = -1;
};

// ---------------------------------------------------------------------------------------------
// A burst, then Stop
// ---------------------------------------------------------------------------------------------

class StopAfterABurst : public testing::TestWithParam<int> {};

// The dispatching thread is held in the burst's first record while the rest comes, so that at
// Stop the socket holds a backlog (and, past its buffer, the kernel has dropped some); it is let
// go only once Stop has cleared the running flag. Every datagram sent is then delivered, in
// order, or counted by a drop line; none is left in the socket.
TEST_P(StopAfterABurst, EveryDatagramSentIsDeliveredOrInTheDropLines) {
  constexpr uint32_t kSent = 3000;
  HeldBurst b(GetParam(), kSent);
  ASSERT_NO_FATAL_FAILURE(b.Start());
  TestChannel* ch = b.ch;
  GatedCounter& gate = b.gate;
  const int sock = b.sock;
  ASSERT_TRUE(vorq_test::WaitUntil([&] { return gate.entered.load(); }));
  ASSERT_GT(SocketMemInfo(sock, SK_MEMINFO_RMEM_ALLOC), 0u) << "the socket holds no backlog";

  std::thread stop([ch] { EXPECT_EQ(0, ch->md->Stop()); });
  ASSERT_TRUE(vorq_test::WaitUntil([ch] { return !ch->receiver()->m_running.load(); }));
  gate.closed.store(false);
  stop.join();
  const std::string text = b.out.Take();

  const uint32_t kernelDrops = SocketMemInfo(sock, SK_MEMINFO_DROPS);
  const CountLines d = ParseDropLines(text, kNames[0]);
  EXPECT_EQ(kernelDrops, d.endTotal) << text;
  EXPECT_EQ(d.endTotal, d.Sum()) << text;
  EXPECT_EQ(0u, CountOf(text, "stop discards")) << text;
  EXPECT_EQ(uint64_t(kSent), gate.count.load() + d.endTotal)
      << gate.count.load() << " delivered, " << d.endTotal << " in the drop lines\n"
      << text;
  EXPECT_EQ(0u, gate.outOfOrder.load());
  EXPECT_EQ(0u, SocketMemInfo(sock, SK_MEMINFO_RMEM_ALLOC)) << "datagrams left in the socket";
  // Stopped, the socket takes no more of the group: nothing is left to pile up until Start.
  ASSERT_TRUE(b.tx.Send(Counted(kSent + 1)));
  EXPECT_EQ(0u, SocketMemInfo(sock, SK_MEMINFO_RMEM_ALLOC));
  EXPECT_EQ(kernelDrops, SocketMemInfo(sock, SK_MEMINFO_DROPS));
}

INSTANTIATE_TEST_SUITE_P(Cache, StopAfterABurst, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param ? "WithCache" : "WithoutCache");
                         });

// A restart after such a Stop makes a new socket that takes the group again.
TEST(StopAfterABurst, TheChannelReceivesAgainAfterARestart) {
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroups[0], kPorts[0], 0));
  auto& gate = *new GatedCounter();
  ch->md->RegisterSzseSpi(&gate);
  McastSender tx(kGroups[0], kPorts[0]);
  for (int run = 0; run < 3; ++run) {
    gate.next.store(1);
    ASSERT_EQ(0, ch->md->Start());
    const uint64_t before = gate.count.load();
    for (uint32_t seq = 1; seq <= 100; ++seq) ASSERT_TRUE(tx.Send(Counted(seq)));
    ASSERT_EQ(0, ch->md->Stop());
    EXPECT_EQ(before + 100, gate.count.load()) << "run " << run;
  }
  EXPECT_EQ(0u, gate.outOfOrder.load());
}

// ---------------------------------------------------------------------------------------------
// Datagrams longer than the receive size
// ---------------------------------------------------------------------------------------------

// A datagram of `size` bytes: SSE index records back to back (a payload the dispatch reads
// record by record), then zero bytes.
constexpr size_t kIndexSize = sizeof(IndexSse);
Bytes Long(size_t size, uint32_t seq) {
  Bytes b = Records(kIndexSize, size / kIndexSize, VORQ_SSE_INDEX, VORQ_MARKET_SSE_L2, seq);
  b.resize(size, 0);
  return b;
}

// Counts the SSE index records.
struct IndexCounter : VorqMdSseSpi {
  std::atomic<uint64_t> count{0};
  void onIndexSse(IndexSse*) override { count.fetch_add(1); }
};

// Two channels, one without a cache and one with, each sent counted records with long
// datagrams among them (a 1500-byte one, which is not cut, and some longer): each channel's cut
// lines count exactly its own datagrams over 1500 bytes, every counted record arrives, and of
// each long datagram the records within its first 1500 bytes do too.
TEST(CutDatagrams, EachChannelsLinesCountItsDatagramsOver1500BytesAndTheRestArrive) {
  _MdParam ps[2] = {SocketChannel(kGroups[0], kPorts[0], 0), SocketChannel(kGroups[1], kPorts[1], 1)};
  TestChannel* ch = TestChannel::Open(ps, 2);
  // Both channels' records reach the same objects: the channels are fed one after the other,
  // each burst fully delivered before the next.
  auto& gate = *new GatedCounter();
  auto& index = *new IndexCounter();
  ch->md->RegisterSzseSpi(&gate);
  ch->md->RegisterSseSpi(&index);
  const std::vector<size_t> longs[2] = {{1500, 1501, 1600, 9000}, {9000, 1500, 65507}};
  const uint64_t cut[2] = {3, 2};
  vorq_test::StdoutWatch out;
  ASSERT_EQ(0, ch->md->Start());
  uint64_t others = 0;
  uint32_t seq = 0;  // runs on from one channel to the next
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(kNames[c]);
    McastSender tx(kGroups[c], kPorts[c]);
    for (size_t size : longs[c]) {
      ASSERT_TRUE(tx.Send(Counted(++seq)));
      ASSERT_TRUE(tx.Send(Long(size, seq)));
      others += std::min<size_t>(size, 1500) / kIndexSize;
    }
    ASSERT_TRUE(tx.Send(Counted(++seq)));
    ASSERT_TRUE(vorq_test::WaitUntil([&] { return gate.count.load() == seq; }))
        << gate.count.load() << " of " << seq;
    ASSERT_TRUE(vorq_test::WaitUntil([&] { return index.count.load() == others; }))
        << index.count.load() << " of " << others;
    // The first cut is told at once.
    ASSERT_TRUE(out.WaitFor(std::string("[md_vorq_api] cut datagrams (") + kNames[c] +
                            "): 1 longer than 1500 bytes\n"))
        << out.Text();
  }
  ASSERT_EQ(0, ch->md->Stop());
  const std::string text = out.Take();
  EXPECT_EQ(0u, gate.outOfOrder.load());
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(kNames[c]);
    const CountLines l = ParseCutLines(text, kNames[c]);
    EXPECT_EQ(1, l.first) << text;
    EXPECT_EQ(1, l.ended) << text;
    EXPECT_EQ(cut[c], l.endTotal) << text;
    EXPECT_EQ(l.endTotal, l.Sum()) << text;
  }
  EXPECT_EQ(size_t(ParseCutLines(text, kNames[0]).Lines() + ParseCutLines(text, kNames[1]).Lines()),
            CountOf(text, "[md_vorq_api] cut datagrams ("))
      << text;
}

// ---------------------------------------------------------------------------------------------
// A cache ring whose receive thread waits
// ---------------------------------------------------------------------------------------------

// The consumer is held while more comes than the ring holds (511) but not more than the socket
// buffer takes besides: the receive thread waits for room and the kernel drops nothing. The
// lines say it waited, and not one says "drop"; every datagram arrives.
TEST(WaitingCache, SaysItWaitsAndNeverThatItDropsWhenNothingWasDropped) {
  constexpr uint32_t kSent = 600;
  HeldBurst b(1, kSent);
  ASSERT_NO_FATAL_FAILURE(b.Start());
  GatedCounter& gate = b.gate;
  vorq_test::StdoutWatch& out = b.out;
  ASSERT_TRUE(out.WaitFor(std::string("cache full (") + kNames[0] +
                          "): receive waits for a free slot\n"))
      << out.Text();
  ASSERT_EQ(0u, SocketMemInfo(b.sock, SK_MEMINFO_DROPS)) << "the socket buffer overflowed";
  gate.closed.store(false);
  ASSERT_TRUE(vorq_test::WaitUntil([&] { return gate.count.load() == kSent; }))
      << gate.count.load() << " of " << kSent;
  ASSERT_EQ(0, b.ch->md->Stop());
  const std::string text = out.Take();
  EXPECT_EQ(0u, CountOf(text, "drop 1 msg")) << text;
  EXPECT_EQ(0, ParseDropLines(text, kNames[0]).Lines()) << text;
  EXPECT_FALSE(std::regex_search(text, std::regex("dropp?e?d? [1-9]"))) << text;
  EXPECT_EQ(1u, CountOf(text, std::string("cache full (") + kNames[0] + "): ended, ")) << text;
  EXPECT_EQ(0u, gate.outOfOrder.load());
}

}  // namespace
