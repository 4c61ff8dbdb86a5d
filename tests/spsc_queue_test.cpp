// The slot ring between one producer and one consumer: the full-ring rule, the producer's cached
// free count, wrapping, creation (sizes, refusals, lazily zero-filled memory, out-of-memory) and
// a two-thread run in both publication styles (flag last; flag first, length word last).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "SPSCQueueOPT.h"
#include "recv_buffer.h"
#include "support/overload_scenario.h"
#include "support/sanitized.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;

struct RingDeleter {
  void operator()(SPSCQueueOPT* q) const { delete q; }
};
using Ring = std::unique_ptr<SPSCQueueOPT, RingDeleter>;

Ring makeRing(uint64_t slots) {
  Ring q(SPSCQueueOPT::create(slots));
  if (q == nullptr) ADD_FAILURE() << "no ring of " << slots << " slots";
  return q;
}

// Producer: claim and publish one slot; the test fails when the claim is refused.
void claimAndPush(SPSCQueueOPT& q) {
  ASSERT_NE(nullptr, q.alloc());
  q.push();
}

void takeOne(SPSCQueueOPT& q) {
  ASSERT_NE(nullptr, q.front());
  q.pop();
}

uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

uint64_t meminfoValue(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string k;
  uint64_t v = 0;
  while (in >> k) {
    if (k == key) {
      in >> v;
      return v;
    }
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

int countSetFlags(SPSCQueueOPT& q) {
  int n = 0;
  for (uint32_t i = 0; i < q.capacity(); ++i) n += vorq::loadFlagAcquire(q.slot(i)) != 0;
  return n;
}

}  // namespace

// (How the refusals are reported over time: overload_report_test.cpp.)
TEST(SpscQueue, FullRingKeepsOneSlotFreeAndSaysSoAtTheFirstRefusedClaim) {
  Ring q = makeRing(512);
  for (uint32_t i = 0; i < 511; ++i) {
    ASSERT_EQ(q->slot(i), q->alloc()) << "claim " << i;
    q->push();
  }
  vorq_test::OverloadClock clock;
  clock.At(1000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, q->alloc());
  EXPECT_EQ(nullptr, q->alloc());
  EXPECT_EQ("cache full, drop 1 msg\n", testing::internal::GetCapturedStdout());
  // A refusal changes nothing: the last free slot is still free and still at the write index.
  EXPECT_EQ(511u, q->m_writeIndex);
  EXPECT_EQ(0, vorq::loadFlagAcquire(q->slot(511)));
  EXPECT_EQ(511, countSetFlags(*q));

  takeOne(*q);
  clock.At(2000);  // a second after the last refusal: the claim ends the overload
  testing::internal::CaptureStdout();
  EXPECT_EQ(q->slot(511), q->alloc());
  q->push();
  EXPECT_EQ("cache full, drop 1 msg: ended, 1 more refused, 2 in all\n",
            testing::internal::GetCapturedStdout());
  // The write index has wrapped and sits one behind the read index: full again.
  EXPECT_EQ(0u, q->m_writeIndex);
  EXPECT_EQ(1u, q->m_readIndex.load());
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, q->alloc());
  EXPECT_EQ("cache full, drop 1 msg\n", testing::internal::GetCapturedStdout());
}

TEST(SpscQueue, ProducerTrustsItsCountUntilOneThenRecountsFromTheReadIndex) {
  Ring q = makeRing(8);
  for (int i = 0; i < 3; ++i) claimAndPush(*q);
  for (int i = 0; i < 3; ++i) takeOne(*q);
  // The pops freed three slots, but the producer has not looked: its count only ran down.
  EXPECT_EQ(5u, q->m_freeCount);
  for (uint32_t expected : {4u, 3u, 2u, 1u}) {
    ASSERT_NE(nullptr, q->alloc());
    EXPECT_EQ(expected + 1, q->m_freeCount) << "alloc recounted early";
    q->push();
    EXPECT_EQ(expected, q->m_freeCount);
  }
  // Slots 3..6 filled, 7, 0, 1, 2 free: the recount finds all four.
  EXPECT_EQ(q->slot(7), q->alloc());
  EXPECT_EQ(4u, q->m_freeCount);
}

TEST(SpscQueue, RecountFindsTheTrueFreeCountWhereverTheConsumerIs) {
  // Capacity 8, the producer has filled 7 slots (count 1), the consumer has taken `pops`.
  struct Case {
    const char* name;
    int pops;
    uint32_t freeAfterRecount;  // 1 means refused
  };
  const Case cases[] = {
      {"consumer took nothing: full", 0, 1},
      {"consumer took one", 1, 2},
      {"consumer took half", 4, 5},
      {"consumer took all: empty ring", 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring q = makeRing(8);
    for (int i = 0; i < 7; ++i) claimAndPush(*q);
    for (int i = 0; i < c.pops; ++i) takeOne(*q);
    testing::internal::CaptureStdout();
    char* s = q->alloc();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.freeAfterRecount, q->m_freeCount);
    EXPECT_EQ(c.freeAfterRecount == 1 ? nullptr : q->slot(7), s);
    EXPECT_EQ(c.freeAfterRecount == 1 ? "cache full, drop 1 msg\n" : "", out);
  }
}

TEST(SpscQueue, IndicesWrapFromLastSlotToZero) {
  Ring q = makeRing(4);
  for (uint32_t i = 0; i < 10; ++i) {
    char* s = q->alloc();
    ASSERT_EQ(q->slot(i % 4), s);
    vorq::storeLenRelaxed(s, 100 + i);
    q->push();
    EXPECT_EQ((i + 1) % 4, q->m_writeIndex);
    char* f = q->front();
    ASSERT_EQ(s, f);
    EXPECT_EQ(100 + i, vorq::loadLenRelaxed(f));
    q->pop();
    EXPECT_EQ((i + 1) % 4, q->m_readIndex.load());
    EXPECT_EQ(nullptr, q->front());
  }
}

TEST(SpscQueue, FreshRingIsEmptyZeroFilledAndAligned) {
  Ring q = makeRing(512);
  EXPECT_EQ(nullptr, q->front());
  EXPECT_EQ(0u, q->m_writeIndex);
  EXPECT_EQ(0u, q->m_readIndex.load());
  EXPECT_EQ(512u, q->m_freeCount);
  EXPECT_EQ(512u, q->capacity());
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q->blk) % SPSCQueueOPT::kHugePage);
  EXPECT_EQ(0, countSetFlags(*q));
  // Bytes the ring never writes are zero too: the user's layout may rely on it.
  for (uint32_t i = 0; i < q->capacity(); ++i) ASSERT_EQ(0u, vorq::loadLenRelaxed(q->slot(i)));
  if (meminfoValue("HugePages_Free:") == 0) {
    EXPECT_FALSE(q->m_fromMmap) << "no huge pages here: the block is the aligned fallback";
  }
}

TEST(SpscQueue, BlockSizeIsRoundedUpToWholeHugePagesIn64Bits) {
  struct Case {
    const char* name;
    uint64_t slots;
    uint64_t blkSize;
  };
  const Case cases[] = {
      {"one slot takes a whole huge page", 1, 2 * kMiB},
      {"exactly one huge page", 1024, 2 * kMiB},
      {"one slot over", 1025, 4 * kMiB},
      {"backup queue, 1 GiB", 524288, 1024 * kMiB},
      {"largest ring: 4 GiB, past 32 bits", (1u << 21) - 1, 4096 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring q = makeRing(c.slots);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(c.blkSize, q->m_blkSize);
    EXPECT_EQ(c.slots, q->capacity());
    EXPECT_EQ(c.slots, q->m_freeCount);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q->blk) % SPSCQueueOPT::kHugePage);
    // The last slot lies inside the block and can be written.
    char* last = q->slot(uint32_t(c.slots - 1));
    EXPECT_LE(last + SPSCQueueOPT::kSlotSize, q->blk + q->m_blkSize);
    vorq::storeLenRelaxed(last, 7);
    EXPECT_EQ(7u, vorq::loadLenRelaxed(last));
  }
}

TEST(SpscQueue, CapacitiesTheIndicesCannotHoldAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    uint64_t slots;
  };
  const Case cases[] = {
      {"empty ring", 0},
      {"2^21 slots: a 4096 cache size", uint64_t(1) << 21},
      {"truncates to 512 in 32 bits", (uint64_t(1) << 32) + 512},
      {"huge", UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    SPSCQueueOPT* q = SPSCQueueOPT::create(c.slots);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, q);
    delete q;
    EXPECT_NE(std::string::npos, out.find("capacity " + std::to_string(c.slots))) << out;
  }
}

TEST(SpscQueue, LargeRingWithoutHugePagesCostsNoMemoryUntilTouched) {
  const uint64_t before = residentBytes();
  Ring q = makeRing(524288);
  ASSERT_NE(nullptr, q);
  const uint64_t afterCreate = residentBytes();
  EXPECT_LT(afterCreate, before + 16 * kMiB) << "creation touched the block";
  if (meminfoValue("HugePages_Free:") == 0) {
    EXPECT_FALSE(q->m_fromMmap);
  }
  // Some kernels back even a read with a fresh page, so look at a few slots only: the first
  // ones, one per 128 MiB and the last.
  for (uint32_t i = 0; i < q->capacity(); i += (i < 16 ? 1 : 65536)) {
    ASSERT_EQ(0, vorq::loadFlagAcquire(q->slot(i))) << "slot " << i;
  }
  EXPECT_EQ(0, vorq::loadFlagAcquire(q->slot(q->capacity() - 1)));
  // Filling a few slots costs a few pages, not the block.
  for (int i = 0; i < 8; ++i) claimAndPush(*q);
  EXPECT_LT(residentBytes(), before + 64 * kMiB) << "using the ring populated the block";
}

TEST(SpscQueueDeathTest, NoMemoryForTheBlockEndsTheProcessWithAFailureStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Room for small allocations but not for a 4 GiB block; stdout to the captured stderr.
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = pages * uint64_t(sysconf(_SC_PAGESIZE)) + 256 * kMiB;
        setrlimit(RLIMIT_AS, &lim);
        dup2(2, 1);
        SPSCQueueOPT::create((1u << 21) - 1);
        fputs("created\n", stderr);
        _exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "malloc cache failed");
}

// ---------------------------------------------------------------------------------------------
// Two threads. Each item i travels in one slot: its sequence number at byte 64, a payload of
// itemLength(i) bytes behind it, and a checksum of the payload at byte 56. The consumer checks
// that items arrive one by one in order, whole and unchanged.

namespace {

#ifdef VORQ_SANITIZED
constexpr uint64_t kItems = 150000;
#else
constexpr uint64_t kItems = 2000000;
#endif
constexpr uint32_t kRingSlots = 64;
constexpr uint32_t kClaimAhead = 16;  // like the adapter path's batches of posted buffers
constexpr uint32_t kSeqOff = 64;
constexpr uint32_t kSumOff = 56;

uint32_t itemLength(uint64_t seq) { return 8 + uint32_t(seq * 2654435761u % 241); }

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 29;
  return x;
}

// Writes item `seq` into the slot; returns its length word.
uint32_t fillItem(char* s, uint64_t seq) {
  const uint32_t len = itemLength(seq);
  std::memcpy(s + kSeqOff, &seq, 8);
  uint64_t sum = 0, x = seq;
  char* p = s + kSeqOff + 8;
  for (uint32_t i = 0; i < len; ++i) {
    x = mix(x + i);
    p[i] = char(x);
    sum = sum * 31 + uint8_t(p[i]);
  }
  std::memcpy(s + kSumOff, &sum, 8);
  return len;
}

// Empty string when the slot holds item `seq` intact.
std::string checkItem(char* s, uint32_t len, uint64_t seq) {
  uint64_t got = 0, sum = 0, stored = 0;
  std::memcpy(&got, s + kSeqOff, 8);
  if (got != seq) return "item " + std::to_string(got) + " where " + std::to_string(seq) + " was due";
  if (len != itemLength(seq)) return "item " + std::to_string(seq) + " has length " + std::to_string(len);
  const char* p = s + kSeqOff + 8;
  for (uint32_t i = 0; i < len; ++i) sum = sum * 31 + uint8_t(p[i]);
  std::memcpy(&stored, s + kSumOff, 8);
  if (sum != stored) return "item " + std::to_string(seq) + " corrupted";
  return "";
}

enum class Publish {
  FlagLast,          // data, length word, then push: the socket, ExaNIC and backup paths
  LengthWordLast,    // push with length 0 ahead of the data, length word later: the adapter path
};

// Stdout goes to /dev/null while it lives: a producer that outruns the consumer is told about
// every refused claim, which here is expected and frequent.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    m_saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }

 private:
  int m_saved;
};

struct RunResult {
  std::string error;
  uint64_t received = 0;
  uint64_t refusedClaims = 0;
};

RunResult runTwoThreads(SPSCQueueOPT& q, Publish mode) {
  RunResult r;
  std::atomic<bool> failed{false};
  std::thread consumer([&] {
    for (uint64_t seq = 0; seq < kItems && !failed.load(std::memory_order_relaxed);) {
      char* s = q.front();
      uint32_t len = s == nullptr ? 0 : vorq::loadLenAcquire(s);
      if (len == 0) continue;  // nothing published, or claimed and not yet filled
      std::string e = checkItem(s, len, seq);
      if (!e.empty()) {
        r.error = e;
        failed.store(true);
        return;
      }
      q.pop();
      ++seq;
      r.received = seq;
      // Now and then fall behind, so that the producer meets a full ring.
      if (seq % 8192 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  char* claimed[kClaimAhead];
  uint32_t claimedHead = 0, claimedCount = 0;
  uint64_t nextClaim = 0, nextFill = 0;
  while (nextFill < kItems && !failed.load(std::memory_order_relaxed)) {
    if (mode == Publish::FlagLast) {
      char* s = q.alloc();
      if (s == nullptr) {
        ++r.refusedClaims;
        continue;
      }
      vorq::storeLenRelaxed(s, fillItem(s, nextFill++));
      q.push();
      continue;
    }
    // Keep up to kClaimAhead slots claimed and published with length 0, and fill the oldest.
    if (claimedCount < kClaimAhead && nextClaim < kItems) {
      char* s = q.alloc();
      if (s != nullptr) {
        vorq::storeLenRelaxed(s, 0);
        q.push();
        claimed[(claimedHead + claimedCount++) % kClaimAhead] = s;
        ++nextClaim;
        continue;
      }
      ++r.refusedClaims;
    }
    if (claimedCount > 0) {
      char* s = claimed[claimedHead];
      claimedHead = (claimedHead + 1) % kClaimAhead;
      --claimedCount;
      uint32_t len = fillItem(s, nextFill++);
      vorq::storeLenRelease(s, len);
    }
  }
  consumer.join();
  return r;
}

}  // namespace

TEST(SpscQueueTwoThreads, EveryItemArrivesOnceInOrderAndIntact) {
  struct Case {
    const char* name;
    Publish mode;
  };
  const Case cases[] = {
      {"ready flag published last", Publish::FlagLast},
      {"claimed ahead, length word published last", Publish::LengthWordLast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring q = makeRing(kRingSlots);
    ASSERT_NE(nullptr, q);
    RunResult r;
    {
      QuietStdout quiet;
      r = runTwoThreads(*q, c.mode);
    }
    EXPECT_EQ("", r.error);
    EXPECT_EQ(kItems, r.received);
    EXPECT_GT(r.refusedClaims, 0u) << "the producer never met a full ring";
    EXPECT_EQ(nullptr, q->front());
    EXPECT_EQ(q->m_writeIndex, q->m_readIndex.load());
    EXPECT_EQ(0, countSetFlags(*q));
  }
}
