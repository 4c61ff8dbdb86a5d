// Randomized property test: the SSE stock and bond engines against the reference model of
// support/sse_reference_book.h on hostile random feeds, in and outside mark-last mode and
// across the dispatch's mark-last switch-off. Every record's result and every snapshot's bytes
// must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "md_globals.h"
#include "support/sse_random_feed.h"
#include "support/sse_reference_book.h"
#include "support/sse_snap_expect.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_tables.h"

namespace {

std::vector<SseSnapBytes>& ModelSnaps() {
  static std::vector<SseSnapBytes> v;
  return v;
}
void ModelHandler(unsigned char* buf, int, void*) {
  SseSnapBytes b;
  std::memcpy(b.data(), buf, b.size());
  ModelSnaps().push_back(b);
}

struct Config {
  const char* name;
  bool bond;
  bool markLast;
  bool switchOff;  // the dispatch switches mark-last batching off halfway
  uint16_t depth;
  bool wide = false;  // many securities, deep books
};

// gtest calls this overload to print the parameter in failure messages, so a failing instance
// shows its Config name rather than raw bytes.
void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

class SseEngineVersusModel : public ::testing::TestWithParam<Config> {};

TEST_P(SseEngineVersusModel, AgreeOnEveryResultAndSnapshot) {
  const Config& c = GetParam();
  // Wide configs trade seeds for longer runs: 2 seeds of 40000 records each, against 12 seeds of
  // 6000 records.
  const int kSeeds = c.wide ? 2 : 12;
  const int kRecords = c.wide ? 40000 : 6000;
  // The same loss-flag array is handed to the model and cleared and written by the run, so any
  // loss flag set mid-run is seen by both the engine and the model.
  uint8_t* loss = c.bond ? channelLosSseBond : channelLosSse;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // mark_last is process-wide, so it is set again for every seed because a switch-off config
    // leaves it false.
    mark_last.store(c.markLast);
    sse_ref::Model model(c.bond ? sse_ref::Market::kBond : sse_ref::Market::kStock, loss);
    model.m_depth = c.depth;
    model.m_markLastMode = c.markLast;
    model.m_handler = ModelHandler;
    // A fresh engine per seed (the process-wide instance would keep its books).
    auto run = [&](auto& engine, auto toView) {
      engine.m_depth = c.depth;
      engine.m_markLastMode = c.markLast;
      // An ASSERT inside the lambda only returns from the lambda; the HasFatalFailure check after
      // the call stops the remaining seeds.
      ASSERT_EQ(0, engine.init());
      engine.m_handler = SnapCapture::handler;
      SnapCapture::snaps().clear();
      ModelSnaps().clear();
      std::memset(loss, 0, kTtsChannels);
      // The feed seed is derived from the loop seed, for example seed 3 gives 23757, so every
      // failure reproduces with the seed named in the trace.
      SseRandomFeed feed(static_cast<uint32_t>(seed) * 7919u, c.bond, c.wide);
      for (int i = 0; i < kRecords; ++i) {
        // With 6000 records, both the dispatch flag and the model's flag turn off just before
        // record 3000, so both sides handle that record under the new setting.
        if (c.switchOff && i == kRecords / 2) {
          mark_last.store(false);
          model.m_dispatchOff = true;
        }
        // When pick(500) yields zero, loss channel 1 + pick(3) is flagged before the record
        // reaches either side.
        if (feed.pick(500) == 0) loss[static_cast<uint16_t>(1 + feed.pick(3))] = 1;
        SseTick t = feed.next();
        auto view = toView(t);
        int rcEngine = engine.input_tickmerge_new(&view);
        int rcModel = model.apply(t);
        ASSERT_EQ(rcModel, rcEngine) << "record " << i << " type " << t.type;
        // Counts are compared after every record, so a missing or extra snapshot fails at the
        // record that caused it; only the newest snapshot's bytes are compared.
        ASSERT_EQ(ModelSnaps().size(), SnapCapture::snaps().size()) << "record " << i;
        if (!ModelSnaps().empty()) {
          ASSERT_TRUE(SnapEquals(ModelSnaps().back(), SnapCapture::snaps().back()))
              << "record " << i;
        }
      }
      // The feed keeps most books publishable.
      EXPECT_GT(SnapCapture::snaps().size(), size_t(kRecords / (c.markLast ? 20 : 6)));
    };
    if (c.bond) {
      auto engine = std::make_unique<BondTickToSnapMGSse>();
      run(*engine, ToBondView);
    } else {
      auto engine = std::make_unique<TickToSnapMGSse>();
      run(*engine, ToStockView);
    }
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sse, SseEngineVersusModel,
    ::testing::Values(Config{"Stock", false, false, false, 10},
                      Config{"StockDepth3", false, false, false, 3},
                      Config{"StockMarkLast", false, true, false, 10},
                      Config{"StockMarkLastSwitchOff", false, true, true, 10},
                      Config{"Bond", true, false, false, 10},
                      Config{"BondDepth0", true, false, false, 0},
                      Config{"BondMarkLast", true, true, false, 10},
                      Config{"BondMarkLastSwitchOff", true, true, true, 10},
                      Config{"StockWide", false, false, false, 10, true},
                      Config{"BondWideMarkLast", true, true, false, 10, true}),
    [](const ::testing::TestParamInfo<Config>& i) { return std::string(i.param.name); });

}  // namespace
