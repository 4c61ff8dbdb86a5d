// A kernel-socket channel's life: start, stop and start again, a socket that cannot join, a
// restart onto a full cache ring, a stop while the ring holds records, static-information
// lookups while records arrive, and the project's own feed sender.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "recv_buffer.h"
#include "support/adapter_channel.h"
#include "support/test_channel.h"

using namespace vorqtest;

namespace {

const char* kGroup = "239.1.2.4";
const uint16_t kPort = 32002;

TEST(Channel, StartStopAndStartAgainDeliversAgain) {
  for (int cache : {0, 1}) {
    SCOPED_TRACE(cache ? "with cache" : "without cache");
    uint16_t port = uint16_t(kPort + cache);
    TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, port, cache));
    McastSender tx(kGroup, port);
    Bytes snap = Record(408, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, 7);
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(0, ch->md->Start());
      std::vector<Call> calls = SendAndCollect(*ch, tx, snap);
      ASSERT_EQ(1u, calls.size()) << "round " << round;
      EXPECT_EQ(snap, calls[0].bytes);
      ASSERT_EQ(0, ch->md->Stop());
    }
  }
}

// Descriptors the process has open.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST(Channel, ASocketThatCannotJoinFailsStartAndClosesTheSocket) {
  // 10.9.9.9 is no address of this namespace: the kernel refuses the join on it.
  _MdParam p = SocketChannel(kGroup, kPort);
  std::strcpy(p.m_interfaceIp, "10.9.9.9");
  for (int cache : {0, 1}) {
    p.m_cacheSize = cache;
    p.m_mcastPort = uint16_t(kPort + cache);
    TestChannel* ch = TestChannel::Open(p);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int open = OpenDescriptors();
      testing::internal::CaptureStdout();
      EXPECT_EQ(-1, ch->md->Start());
      fflush(stdout);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(std::string::npos, out.find("[md_vorq_api] set memship failed,errno")) << out;
      EXPECT_NE(std::string::npos,
                out.find(".\n[md_vorq_api] maybe local_ip 10.9.9.9 is wrong!\n"))
          << out;
      EXPECT_EQ(std::string::npos, out.find("startReceive")) << out;
      EXPECT_EQ(open, OpenDescriptors()) << "the failed socket was closed";
      EXPECT_EQ(0, ch->receiver()->m_sock);
      EXPECT_EQ(0, ch->md->Stop()) << "nothing left running";
    }
  }
}

// The API refuses a path that is not 0, 1 or 2 (see api_object_test); the receiver itself
// still runs one, receiving nothing.
TEST(Channel, AReceiverOnAnUnknownPathReceivesNothingAndStopsNormally) {
  static Recorder rec;
  static RecordingSzseSpi szse(&rec);
  g_pSzseSpi = &szse;
  _MdParam p = SocketChannel(kGroup, kPort);
  p.m_nicType = 5;
  McastReceiver* r = vorq_test::KeptReceiver();
  ASSERT_EQ(0, r->Init(&p));
  ASSERT_EQ(0, r->Start());
  McastSender tx(kGroup, kPort);
  ASSERT_TRUE(tx.Send(Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, 1)));
  usleep(20000);
  EXPECT_EQ(0u, rec.Count());
  EXPECT_EQ(0, r->Stop());
}

// Blocks the consumer in its first IOPV callback until released.
struct GatedSzseSpi : RecordingSzseSpi {
  using RecordingSzseSpi::RecordingSzseSpi;
  std::atomic<bool> closed{true};
  std::atomic<bool> entered{false};
  void onIOPVSz(IOPVSnapshotSz* p) override {
    entered.store(true);
    while (closed.load()) usleep(100);
    RecordingSzseSpi::onIOPVSz(p);
  }
};

TEST(Channel, ARestartOntoAFullRingWaitsForAFreeSlot) {
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, kPort, 1));
  static GatedSzseSpi gated(&ch->rec);
  ch->md->RegisterSzseSpi(&gated);
  ASSERT_EQ(0, ch->md->Start());
  ASSERT_EQ(0, ch->md->Stop());

  // Nothing runs: fill every slot the ring hands out, as the receive thread would have.
  testing::internal::CaptureStdout();
  SPSCQueueOPT* rb = ch->ring();
  uint32_t queued = 0;
  for (char* slot; (slot = rb->alloc()) != nullptr; ++queued) {
    Bytes r = Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, queued + 1);
    std::memcpy(vorq::recvArea(slot) + vorq::kFrameHeaderLen, r.data(), r.size());
    vorq::storeLenRelaxed(slot, uint32_t(r.size() + vorq::kFrameHeaderLen));
    rb->push();
  }
  ASSERT_EQ(rb->capacity() - 1, queued);
  EXPECT_EQ("cache full (channel 239.1.2.4:32002): receive waits for a free slot\n",
            testing::internal::GetCapturedStdout());

  // The consumer holds the first slot in its callback: the receive thread's first claim finds
  // the ring full and must wait, not write (its refusals fall within the overload that the
  // fill above opened, so they print nothing more within the second).
  ASSERT_EQ(0, ch->md->Start());
  while (!gated.entered.load()) usleep(100);
  usleep(30000);
  gated.closed.store(false);

  ASSERT_TRUE(ch->rec.WaitUntil([&](const std::vector<Call>& c) { return c.size() == queued; }));
  McastSender tx(kGroup, kPort);
  Bytes fresh = Record(408, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, 4242);
  ASSERT_TRUE(tx.Send(fresh));
  ASSERT_TRUE(ch->rec.WaitUntil([&](const std::vector<Call>& c) { return c.size() == queued + 1; }));
  auto calls = ch->rec.Calls();
  for (uint32_t i = 0; i < queued; ++i) {
    uint32_t seq = reinterpret_cast<const MarketNewHead*>(calls[i].bytes.data())->m_headSeq;
    EXPECT_EQ(i + 1, seq);
  }
  EXPECT_EQ(fresh, calls.back().bytes);
  EXPECT_EQ(0, ch->md->Stop());
}

// A Stop while the consumer is held in a callback and the ring holds the rest of a burst: the
// consumer delivers every datagram the ring holds, in order, before Stop returns.
TEST(Channel, AStopDeliversEveryDatagramTheCacheRingHolds) {
  constexpr uint32_t kBurst = 100;  // within the ring's 511 slots and the socket's buffer
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, kPort, 1));
  static GatedSzseSpi gated(&ch->rec);
  ch->md->RegisterSzseSpi(&gated);
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx(kGroup, kPort);
  auto iopv = [](uint32_t seq) { return Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq); };
  ASSERT_TRUE(tx.Send(iopv(1)));
  ASSERT_TRUE(vorq_test::WaitUntil([] { return gated.entered.load(); }));
  for (uint32_t seq = 2; seq <= kBurst; ++seq) ASSERT_TRUE(tx.Send(iopv(seq)));
  // The receive thread has put the whole burst into the ring: the slot in the callback and
  // the ones behind it are published (their ready flags, counted from the read index).
  SPSCQueueOPT* rb = ch->ring();
  auto published = [rb] {
    uint32_t n = 0;
    for (uint32_t i = rb->m_readIndex.load(); vorq::loadFlagAcquire(rb->slot(i)) == 1;
         i = (i + 1) % rb->capacity()) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(vorq_test::WaitUntil([&] { return published() == kBurst; })) << published();

  std::thread stop([ch] { EXPECT_EQ(0, ch->md->Stop()); });
  ASSERT_TRUE(vorq_test::WaitUntil([ch] { return !ch->receiver()->m_running.load(); }));
  gated.closed.store(false);
  stop.join();
  std::vector<Call> calls = ch->rec.Calls();
  ASSERT_EQ(kBurst, calls.size());
  for (uint32_t i = 0; i < kBurst; ++i) {
    uint32_t seq = reinterpret_cast<const MarketNewHead*>(calls[i].bytes.data())->m_headSeq;
    EXPECT_EQ(i + 1, seq);
  }
}

TEST(Channel, QueryStaticAnswersFromAnotherThreadWhileRecordsArrive) {
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, kPort, 1));
  ASSERT_EQ(0, ch->md->Start());
  McastSender tx(kGroup, kPort);
  const int kCodes = 20, kRounds = 40;
  char codes[kCodes][10];
  for (int c = 0; c < kCodes; ++c) snprintf(codes[c], sizeof(codes[c]), "6005%02d", c);

  std::atomic<bool> done{false};
  std::atomic<long> found{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (int c = 0; c < kCodes; ++c) {
        const StaticInfo* s = ch->md->QueryStatic(codes[c]);
        if (s == nullptr) continue;
        StaticInfo copy;
        std::memcpy(&copy, s, sizeof(copy));  // every byte of a handed-out copy stays readable
        EXPECT_EQ(0, std::strncmp(copy.m_securityId, codes[c], 9));
        found.fetch_add(1);
      }
    }
  });
  for (int round = 1; round <= kRounds; ++round) {
    char stamp[16];
    snprintf(stamp, sizeof(stamp), "R%03d", round);
    for (int c = 0; c < kCodes; ++c) ASSERT_TRUE(tx.Send(Static(codes[c], stamp, round, uint32_t(round))));
    // One round at a time, so that no datagram is lost to a full socket buffer.
    ASSERT_TRUE(ch->rec.WaitUntil(
        [&](const std::vector<Call>& calls) { return calls.size() == size_t(round * kCodes); }));
    // The reader has found a record of the first round before the others come, however late
    // it was scheduled: its lookups overlap their arrival.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (round == 1 && found.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  done.store(true);
  reader.join();
  EXPECT_GT(found.load(), 0);
  for (int c = 0; c < kCodes; ++c) {
    const StaticInfo* s = ch->md->QueryStatic(codes[c]);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, std::strncmp(s->m_stamp, "R040", 9));
    EXPECT_EQ(double(kRounds), s->m_value1);
  }
  EXPECT_EQ(0, ch->md->Stop());
}

std::string SenderPath() {
  const char* dir = getenv("VORQ_TEST_BIN_DIR");
  return std::string(dir ? dir : ".") + "/tools/vorq_feed_sender";
}

TEST(FeedSender, SendsTheLengthPrefixedPayloadsOfAFile) {
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, kPort));
  ASSERT_EQ(0, ch->md->Start());
  std::vector<Bytes> payloads = {Record(688, VORQ_SZSE_SNAPSHOT, VORQ_MARKET_SZSE, 1),
                                 Records(80, 3, VORQ_SSE_TICK_MERGE, VORQ_MARKET_SSE_L2, 2),
                                 Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, 5)};
  std::string path = testing::TempDir() + "feed_sender_payloads.bin";
  {
    std::ofstream f(path, std::ios::binary);
    for (const Bytes& p : payloads) {
      uint32_t n = uint32_t(p.size());
      unsigned char len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      f.write(reinterpret_cast<const char*>(len), 4);
      f.write(reinterpret_cast<const char*>(p.data()), long(p.size()));
    }
  }
  // Six datagrams: the file twice over, at most 2000 a second.
  std::string cmd = SenderPath() + " --group " + kGroup + " --port " + std::to_string(kPort) +
                    " --file " + path + " --count 6 --rate 2000 --quiet";
  ASSERT_EQ(0, system(cmd.c_str()));
  ASSERT_TRUE(ch->rec.WaitUntil([](const std::vector<Call>& c) { return c.size() == 10; }));
  std::vector<std::string> names;
  for (const Call& c : ch->rec.Calls()) names.push_back(c.name);
  std::vector<std::string> once = {"onMarketDataSnapshotSz", "onTickMergeSse", "onTickMergeSse",
                                   "onTickMergeSse", "onIOPVSz"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(twice, names);
  EXPECT_EQ(payloads[0], ch->rec.Calls()[0].bytes);
  EXPECT_EQ(0, ch->md->Stop());
}

TEST(FeedSender, GeneratesRecordsTheDispatchAccepts) {
  TestChannel* ch = TestChannel::Open(SocketChannel(kGroup, kPort));
  ASSERT_EQ(0, ch->md->Start());
  struct Row {
    const char* kind;
    const char* callback;
    size_t perDatagram;
  } rows[] = {{"sse-snapshot", "onMarketDataSnapshotSse", 1}, {"sse-tick", "onTickMergeSse", 18},
              {"sse-static", "onStaticInfoSse", 1},          {"szse-order", "onOrderSz", 1},
              {"szse-trade", "onTradeSz", 1}};
  for (const Row& r : rows) {
    ch->rec.Clear();
    std::string cmd = SenderPath() + " --group " + kGroup + " --port " + std::to_string(kPort) +
                      " --generate " + r.kind + " --count 5 --rate 5000 --quiet";
    ASSERT_EQ(0, system(cmd.c_str())) << r.kind;
    ASSERT_TRUE(ch->rec.WaitUntil(
        [&](const std::vector<Call>& c) { return c.size() == 5 * r.perDatagram; }))
        << r.kind << ": " << ch->rec.Count();
    for (const Call& c : ch->rec.Calls()) EXPECT_EQ(r.callback, c.name);
  }
  EXPECT_NE(nullptr, ch->md->QueryStatic("600001"));
  EXPECT_EQ(0, ch->md->Stop());
}

TEST(FeedSender, RefusesBadUsage) {
  std::string base = SenderPath() + " --group " + kGroup + " --port " + std::to_string(kPort);
  EXPECT_EQ(2, WEXITSTATUS(system((base + " 2>/dev/null").c_str()))) << "no payload source";
  EXPECT_EQ(2, WEXITSTATUS(system((base + " --generate nonsense 2>/dev/null").c_str())));
  EXPECT_EQ(1, WEXITSTATUS(system((base + " --file /nonexistent 2>/dev/null").c_str())));
  EXPECT_EQ(0, WEXITSTATUS(system((SenderPath() + " --help >/dev/null").c_str())));
}

}  // namespace
