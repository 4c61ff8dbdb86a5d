// Randomized feeds against the reference book: after every record, the engine's snapshot (or
// its absence) matches byte for byte what the reference computes from its live orders.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "support/szse_ref_book.h"
#include "support/szse_tick_gen.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

using namespace ttstest;

namespace {

std::vector<std::array<unsigned char, 464>> g_snaps;
void capture(unsigned char* buf, int) {
  std::array<unsigned char, 464> a;
  std::memcpy(a.data(), buf, 464);
  g_snaps.push_back(a);
}

struct Feed {
  const char* name;
  SzseGenConfig cfg;
  unsigned depth;
  uint32_t records;
};

void checkFeed(const Feed& f) {
  g_snaps.clear();
  convert_mng.m_depth = uint16_t(f.depth);
  ASSERT_EQ(0, convert_mng.init());
  convert_mng.m_handler = capture;
  SzseTickGen gen(f.cfg);
  SzseRefBook ref(f.depth);
  // Some channels carry the loss mark, which every accepted record copies into its state.
  channelLos_sz[f.cfg.firstChannel] = 1;
  ref.setLost(f.cfg.firstChannel, 1);

  uint32_t published = 0, crossedOrRefused = 0;
  for (uint32_t i = 0; i < f.records; ++i) {
    GenRecord r = gen.next();
    auto want = ref.apply(r.m_bytes);
    size_t before = g_snaps.size();
    if (r.m_bytes[0] == 5) {
      convert_mng.input_order_new(reinterpret_cast<SOrderSz*>(r.m_bytes));
    } else {
      convert_mng.input_trade_new(reinterpret_cast<STradeSz*>(r.m_bytes));
    }
    if (!want) {
      ASSERT_EQ(before, g_snaps.size()) << "record " << i << ": the engine published, the "
                                        << "reference has nothing to publish";
      ++crossedOrRefused;
      continue;
    }
    ASSERT_EQ(before + 1, g_snaps.size()) << "record " << i << ": no snapshot";
    ASSERT_EQ(0, std::memcmp(want->data(), g_snaps.back().data(), 464))
        << "record " << i << "\n" << diffTreeSnaps(want->data(), g_snaps.back().data());
    ++published;
  }
  EXPECT_EQ(ref.emitted(), convert_mng.m_snapCount);
  // The feed must exercise both outcomes to mean anything.
  EXPECT_GT(published, f.records / 2);
  EXPECT_GT(crossedOrRefused, 0u);
}

SzseGenConfig config(uint32_t securities, uint16_t channels, uint64_t seed, double anomaly) {
  SzseGenConfig c;
  c.securities = securities;
  c.channels = channels;
  c.seed = seed;
  c.pAnomaly = anomaly;
  return c;
}

// One test per feed, so each runs in a fresh process with a fresh engine.
const Feed kFeeds[] = {
    {"consistent_one_security", config(1, 1, 11, 0.0), 10, 20000},
    {"consistent_many_securities", config(40, 3, 12, 0.0), 10, 30000},
    {"deep_books_small_depth", [] {
       SzseGenConfig c = config(5, 2, 13, 0.0);
       c.meanDepthTicks = 12;
       c.pCancel = 0.25;
       return c;
     }(), 3, 20000},
    {"busy_crossing", [] {
       SzseGenConfig c = config(8, 2, 14, 0.0);
       c.pMarketable = 0.3;
       c.pMarketOrder = 0.05;
       c.pOwnBest = 0.1;
       return c;
     }(), 10, 20000},
    {"inconsistent_records_mixed_in", config(10, 2, 15, 0.05), 10, 30000},
};

TEST(SzseProperty, ConsistentOneSecurity) { checkFeed(kFeeds[0]); }
TEST(SzseProperty, ConsistentManySecurities) { checkFeed(kFeeds[1]); }
TEST(SzseProperty, DeepBooksSmallDepth) { checkFeed(kFeeds[2]); }
TEST(SzseProperty, BusyCrossing) { checkFeed(kFeeds[3]); }
TEST(SzseProperty, InconsistentRecordsMixedIn) { checkFeed(kFeeds[4]); }

}  // namespace
