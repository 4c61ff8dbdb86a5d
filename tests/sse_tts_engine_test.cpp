// The SSE stock and bond tick-to-snapshot engines driven directly with hand-made record
// sequences: every record's result and the exact bytes of every snapshot it emits.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "md_globals.h"
#include "support/sse_snap_expect.h"
#include "support/sse_ticks.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_tables.h"

// Packed record fields are read through unary + (a copy), never bound to a reference.
namespace {

enum class Eng { kStock, kBond };

void SetUpEngine(Eng e, uint16_t depth, bool markLast) {
  // The captured snapshots and lengths are shared storage that outlives each test, so they are
  // emptied first. Otherwise the `before` counts and the `back()` reads below would see snapshots
  // left over from earlier tests.
  SnapCapture::snaps().clear();
  SnapCapture::lengths().clear();
  if (e == Eng::kStock) {
    // Depth and mark mode are set on the global engine before init() runs. The capture handler is
    // installed only after init() has returned 0.
    convert_mng_sse.m_depth = depth;
    convert_mng_sse.m_markLastMode = markLast;
    // In a void helper, ASSERT_EQ returns only from SetUpEngine. The calling test goes on, so a
    // failed init shows up as this failure followed by mismatches in later checks.
    ASSERT_EQ(0, convert_mng_sse.init());
    convert_mng_sse.m_handler = SnapCapture::handler;
  } else {
    bond_convert_mng_sse.m_depth = depth;
    bond_convert_mng_sse.m_markLastMode = markLast;
    ASSERT_EQ(0, bond_convert_mng_sse.init());
    bond_convert_mng_sse.m_handler = SnapCapture::handler;
  }
}

// Builds the engine's own input record from the test tick and returns the engine's result code. In
// the scenarios, 0 means the record was accepted and -1 means it was refused. Every branch other
// than kStock goes to the bond engine.
int Feed(Eng e, const SseTick& t) {
  if (e == Eng::kStock) {
    TickMergeSse_TTS v = ToStockView(t);
    return convert_mng_sse.input_tickmerge_new(&v);
  }
  TickBondSse_TTS v = ToBondView(t);
  return bond_convert_mng_sse.input_tickmerge_new(&v);
}

// Moves a tick onto the bond code "110030". The bond scenarios expect that code in their snapshots
// unless a step sets its own code.
SseTick Bond(SseTick t) { return t.withCode("110030"); }

// One record and what it must produce. When `snap` is set, the test requires exactly one new
// snapshot with exactly those bytes. When it is empty, the snapshot count must not change.
struct Step {
  SseTick tick;
  int rc;
  std::optional<SnapSpec> snap;  // the snapshot the record emits; none: it emits nothing
};

// One scenario's engine and mark mode are passed to SetUpEngine with depth 10 before its steps
// run, so each scenario starts from a freshly initialised engine.
struct Scenario {
  const char* name;
  Eng engine;
  bool markLast;
  std::vector<Step> steps;
};

// These overloads give readable names in failure messages instead of a byte dump of the parameter.
// gtest finds them by argument-dependent lookup in this namespace.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
void PrintTo(Eng e, std::ostream* os) { *os << (e == Eng::kStock ? "stock" : "bond"); }

// Built once, on the first call, which happens when the parameterised suite below is instantiated.
// In the expectations, `.seq(a, b)` shows up as lastSeq = a and time = b. headSeq counts emitted
// snapshots from 1 after each SetUpEngine, and records that emit nothing are skipped: in
// PartialThenFullDeletes, step 6 is refused, so step 7's snapshot has headSeq 6 and lastSeq 7.
const std::vector<Scenario>& Scenarios() {
  // The averages are floored quantity-weighted prices over every level on a side. In
  // PartialThenFullDeletes step 3, (10·150 + 9·30) / 180 = 1770 / 180 gives 9. In step 4, (10·110
  // + 9·30) / 140 = 1370 / 140 also gives 9.
  static const std::vector<Scenario> v = {
      {"TwoBuyAddsMakeTwoLevelsAndAFlooredAverage", Eng::kStock, false,
       {
           {AddBuy(1, 10, 100).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           // 3200 / 300 rounds down to 10.
           {AddBuy(2, 11, 200).seq(2, 2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2, .bidAvg = 10, .bidQty = 300,
                     .bids = {{11, 200}, {10, 100}}}},
       }},
      {"PartialThenFullDeletes", Eng::kStock, false,
       {
           {AddBuy(1, 10, 100).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {AddBuy(2, 10, 50).seq(2, 2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2, .bidAvg = 10, .bidQty = 150,
                     .bids = {{10, 150}}}},
           {AddBuy(3, 9, 30).seq(3, 3), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 3, .time = 3, .bidAvg = 9, .bidQty = 180,
                     .bids = {{10, 150}, {9, 30}}}},
           // Order 1 keeps 60; its level loses 40.
           {DelBuy(1, 40).seq(4, 4), 0,
            SnapSpec{.headSeq = 4, .lastSeq = 4, .time = 4, .bidAvg = 9, .bidQty = 140,
                     .bids = {{10, 110}, {9, 30}}}},
           {DelBuy(1, 60).seq(5, 5), 0,
            SnapSpec{.headSeq = 5, .lastSeq = 5, .time = 5, .bidAvg = 9, .bidQty = 80,
                     .bids = {{10, 50}, {9, 30}}}},
           // Order 1 is gone.
           {DelBuy(1, 10).seq(6, 6), -1, std::nullopt},
           // The last order at 10 goes, and the level with it.
           {DelBuy(2, 50).seq(7, 7), 0,
            SnapSpec{.headSeq = 6, .lastSeq = 7, .time = 7, .bidAvg = 9, .bidQty = 30,
                     .bids = {{9, 30}}}},
           {DelBuy(3, 30).seq(8, 8), 0,
            SnapSpec{.headSeq = 7, .lastSeq = 8, .time = 8, .bidAvg = 0, .bidQty = 0}},
       }},
      {"DeleteWithOrderNumberZeroOnlyStampsAndPublishes", Eng::kStock, false,
       {
           {AddSell(5, 20, 10).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .askAvg = 20, .askQty = 10,
                     .asks = {{20, 10}}}},
           {DelSell(0, 10).seq(2, 2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2, .askAvg = 20, .askQty = 10,
                     .asks = {{20, 10}}}},
           {DelBuy(0, 3).seq(3, 3), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 3, .time = 3, .askAvg = 20, .askQty = 10,
                     .asks = {{20, 10}}}},
       }},
      {"TradesReduceTheRestingOrdersThatAreKnown", Eng::kStock, false,
       {
           {AddBuy(1, 10, 100).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {AddSell(2, 12, 50).seq(2, 2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2, .bidAvg = 10, .bidQty = 100,
                     .askAvg = 12, .askQty = 50, .bids = {{10, 100}}, .asks = {{12, 50}}}},
           // Both orders known: each side loses 30 at its own price; the value is the record's.
           {Trade(1, 2, 11, 30, 330).seq(3, 3), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 3, .time = 3, .trades = 1, .volume = 30,
                     .value = 330, .last = 11, .high = 11, .low = 11, .bidAvg = 10,
                     .bidQty = 70, .askAvg = 12, .askQty = 20, .bids = {{10, 70}},
                     .asks = {{12, 20}}}},
           // Sell order unknown: only the bid side moves; a lower price lowers only the low.
           {Trade(1, 77, 10, 20, 200).seq(4, 4), 0,
            SnapSpec{.headSeq = 4, .lastSeq = 4, .time = 4, .trades = 2, .volume = 50,
                     .value = 530, .last = 10, .high = 11, .low = 10, .bidAvg = 10,
                     .bidQty = 50, .askAvg = 12, .askQty = 20, .bids = {{10, 50}},
                     .asks = {{12, 20}}}},
           // Both unknown: only the trade figures.
           {Trade(88, 99, 13, 5, 65).seq(5, 5), 0,
            SnapSpec{.headSeq = 5, .lastSeq = 5, .time = 5, .trades = 3, .volume = 55,
                     .value = 595, .last = 13, .high = 13, .low = 10, .bidAvg = 10,
                     .bidQty = 50, .askAvg = 12, .askQty = 20, .bids = {{10, 50}},
                     .asks = {{12, 20}}}},
           // The last ask goes: its total and average become 0.
           {Trade(77, 2, 12, 20, 240).seq(6, 6), 0,
            SnapSpec{.headSeq = 6, .lastSeq = 6, .time = 6, .trades = 4, .volume = 75,
                     .value = 835, .last = 12, .high = 13, .low = 10, .bidAvg = 10,
                     .bidQty = 50, .bids = {{10, 50}}}},
       }},
      {"LockedOrCrossedBooksStayUnpublished", Eng::kStock, false,
       {
           {AddSell(1, 12, 50).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .askAvg = 12, .askQty = 50,
                     .asks = {{12, 50}}}},
           {AddBuy(2, 12, 10).seq(2, 2), 0, std::nullopt},  // locked
           {AddBuy(3, 13, 5).seq(3, 3), 0, std::nullopt},   // crossed
           // The ask goes: published again, the counter moved by one only.
           {DelSell(1, 50).seq(4, 4), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 4, .time = 4, .bidAvg = 12, .bidQty = 15,
                     .bids = {{13, 5}, {12, 10}}}},
           {AddSell(4, 14, 7).seq(5, 5), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 5, .time = 5, .bidAvg = 12, .bidQty = 15,
                     .askAvg = 14, .askQty = 7, .bids = {{13, 5}, {12, 10}},
                     .asks = {{14, 7}}}},
       }},
      {"StatusAndUnknownTypesAreNotApplied", Eng::kStock, false,
       {
           {Status().seq(1, 1), 0, std::nullopt},
           {AddBuy(9, 10, 10).kind('X').seq(2, 2), -1, std::nullopt},
           {AddBuy(1, 10, 100).seq(3, 3), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 3, .time = 3, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {Status().seq(4, 4).mark(1), 0, std::nullopt},
       }},
      {"ZeroQuantityAddMakesAnEmptyLevel", Eng::kStock, false,
       {
           {AddBuy(1, 10, 0).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bids = {{10, 0}}}},
           {DelBuy(1, 0).seq(2, 2), 0, SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2}},
       }},
      {"DuplicateOrderNumberReplacesTheEntryAndAddsAgain", Eng::kStock, false,
       {
           {AddBuy(1, 10, 100).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {AddBuy(1, 12, 50).seq(2, 2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2, .bidAvg = 10, .bidQty = 150,
                     .bids = {{12, 50}, {10, 100}}}},
           // The entry now rests at 12 with 50.
           {DelBuy(1, 50).seq(3, 3), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 3, .time = 3, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {DelBuy(1, 1).seq(4, 4), -1, std::nullopt},
       }},
      {"OneOrderNumberOnTwoChannelsNamesTwoOrders", Eng::kStock, false,
       {
           {AddBuy(1, 10, 100).seq(1, 1).chan(1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {AddBuy(1, 11, 50).seq(1, 2).chan(2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 1, .time = 2, .bidAvg = 10, .bidQty = 150,
                     .bids = {{11, 50}, {10, 100}}}},
           {DelBuy(1, 100).seq(2, 3).chan(1), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 2, .time = 3, .bidAvg = 11, .bidQty = 50,
                     .bids = {{11, 50}}}},
           {DelBuy(1, 50).seq(2, 4).chan(2), 0, SnapSpec{.headSeq = 4, .lastSeq = 2, .time = 4}},
       }},
      // Reductions larger than what rests take what rests; nothing wraps.
      {"ReductionsTakeAtMostWhatIsHeld", Eng::kStock, false,
       {
           {AddBuy(1, 10, 100).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {AddBuy(2, 10, 50).seq(2, 2), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 2, .time = 2, .bidAvg = 10, .bidQty = 150,
                     .bids = {{10, 150}}}},
           // Order 1 holds 100: the other order's 50 stays at the level.
           {DelBuy(1, 150).seq(3, 3), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 3, .time = 3, .bidAvg = 10, .bidQty = 50,
                     .bids = {{10, 50}}}},
           {Trade(2, 0, 10, 500, 5000).seq(4, 4), 0,
            SnapSpec{.headSeq = 4, .lastSeq = 4, .time = 4, .trades = 1, .volume = 500,
                     .value = 5000, .last = 10, .high = 10, .low = 10}},
           {AddSell(3, 11, 5).seq(5, 5), 0,
            SnapSpec{.headSeq = 5, .lastSeq = 5, .time = 5, .trades = 1, .volume = 500,
                     .value = 5000, .last = 10, .high = 10, .low = 10, .askAvg = 11,
                     .askQty = 5, .asks = {{11, 5}}}},
           {DelSell(3, 9).seq(6, 6), 0,
            SnapSpec{.headSeq = 6, .lastSeq = 6, .time = 6, .trades = 1, .volume = 500,
                     .value = 5000, .last = 10, .high = 10, .low = 10}},
       }},
      // Order tables are per channel, so a trade of one security can name an order resting in
      // another's book: the other book is left alone and this one's totals stay at 0.
      {"ATradeNamingAnotherSecuritysOrderWrapsNothing", Eng::kStock, false,
       {
           {AddBuy(7, 10, 100).seq(1, 1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 10, .bidQty = 100,
                     .bids = {{10, 100}}}},
           {Trade(7, 0, 10, 100, 1000).seq(2, 2).withCode("600001"), 0,
            SnapSpec{.headSeq = 2, .code = "600001", .lastSeq = 2, .time = 2, .trades = 1,
                     .volume = 100, .value = 1000, .last = 10, .high = 10, .low = 10}},
           {DelBuy(7, 100).seq(3, 3), -1, std::nullopt},
           {AddSell(8, 11, 1).seq(4, 4), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 4, .time = 4, .bidAvg = 10, .bidQty = 100,
                     .askAvg = 11, .askQty = 1, .bids = {{10, 100}}, .asks = {{11, 1}}}},
       }},
      {"MarkLastGroupPublishesOnceAtItsMarkedRecord", Eng::kStock, true,
       {
           {AddBuy(1, 10, 100).seq(1, 1).mark(0), 0, std::nullopt},
           {AddSell(2, 12, 50).seq(2, 2).mark(0), 0, std::nullopt},
           {DelBuy(1, 40).seq(3, 3).mark(1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 3, .time = 3, .bidAvg = 10, .bidQty = 60,
                     .askAvg = 12, .askQty = 50, .bids = {{10, 60}}, .asks = {{12, 50}}}},
           {AddBuy(3, 11, 10).seq(4, 4).mark(1), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 4, .time = 4, .bidAvg = 10, .bidQty = 70,
                     .askAvg = 12, .askQty = 50, .bids = {{11, 10}, {10, 60}},
                     .asks = {{12, 50}}}},
       }},
      // A status record that ends a group publishes what the group applied before it.
      {"MarkLastStatusRecordEndsTheGroup", Eng::kStock, true,
       {
           {AddBuy(1, 10, 100).seq(1, 1).mark(0), 0, std::nullopt},
           {AddBuy(2, 11, 100).seq(2, 2).mark(0), 0, std::nullopt},
           {Status().seq(3, 3).mark(1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 2, .time = 2, .bidAvg = 10, .bidQty = 200,
                     .bids = {{11, 100}, {10, 100}}}},
           // Nothing applied since: nothing to publish.
           {Status().seq(4, 4).mark(1), 0, std::nullopt},
           {AddSell(3, 11, 10).seq(5, 5).mark(0), 0, std::nullopt},
           {Status().seq(6, 6).mark(1), 0, std::nullopt},  // locked
           {DelSell(3, 10).seq(7, 7).mark(1), 0,
            SnapSpec{.headSeq = 2, .lastSeq = 7, .time = 7, .bidAvg = 10, .bidQty = 200,
                     .bids = {{11, 100}, {10, 100}}}},
           {AddBuy(4, 9, 10).seq(8, 8).mark(0), 0, std::nullopt},
           // A refused delete still stamps the state, and the group's snapshot shows it.
           {DelBuy(99, 1).seq(9, 9).mark(0), -1, std::nullopt},
           {Status().seq(10, 10).mark(1), 0,
            SnapSpec{.headSeq = 3, .lastSeq = 9, .time = 9, .bidAvg = 10, .bidQty = 210,
                     .bids = {{11, 100}, {10, 100}, {9, 10}}}},
           {Status().seq(11, 11).mark(0), 0, std::nullopt},
       }},
      // A group whose marked record is refused publishes with the next accepted marked one.
      {"MarkLastRefusedMarkedRecordHoldsTheGroup", Eng::kStock, true,
       {
           {AddBuy(1, 10, 100).seq(1, 1).mark(0), 0, std::nullopt},
           {DelBuy(5, 1).seq(2, 2).mark(1), -1, std::nullopt},
           {AddBuy(2, 10, 1).seq(3, 3).mark(1), 0,
            SnapSpec{.headSeq = 1, .lastSeq = 3, .time = 3, .bidAvg = 10, .bidQty = 101,
                     .bids = {{10, 101}}}},
       }},
      {"BondBusinessIndexIsUnsigned32Bit", Eng::kBond, false,
       {
           {Bond(AddBuy(1, 100, 10).seq(4294967295u, 1)), 0,
            SnapSpec{.type = 19, .headSeq = 1, .code = "110030", .lastSeq = 4294967295u,
                     .time = 1, .bidAvg = 100, .bidQty = 10, .bids = {{100, 10}}}},
           {Bond(DelBuy(1, 4).seq(4294967295u, 2)), 0,
            SnapSpec{.type = 19, .headSeq = 2, .code = "110030", .lastSeq = 4294967295u,
                     .time = 2, .bidAvg = 100, .bidQty = 6, .bids = {{100, 6}}}},
           // The record keeps the low 32 bits of the builder's index.
           {Bond(Trade(1, 0, 100, 6, 600).seq(0x1FFFFFFFFull, 3)), 0,
            SnapSpec{.type = 19, .headSeq = 3, .code = "110030", .lastSeq = 4294967295u,
                     .time = 3, .trades = 1, .volume = 6, .value = 600, .last = 100,
                     .high = 100, .low = 100}},
       }},
      {"BondCodesWithAndWithoutLeadingZerosShareABook", Eng::kBond, false,
       {
           {AddBuy(1, 100, 10).seq(1, 1).withCode("010303"), 0,
            SnapSpec{.type = 19, .headSeq = 1, .code = "010303", .lastSeq = 1, .time = 1,
                     .bidAvg = 100, .bidQty = 10, .bids = {{100, 10}}}},
           {AddBuy(2, 101, 5).seq(2, 2).withCode("10303"), 0,
            SnapSpec{.type = 19, .headSeq = 2, .code = "010303", .lastSeq = 2, .time = 2,
                     .bidAvg = 100, .bidQty = 15, .bids = {{101, 5}, {100, 10}}}},
           {DelBuy(1, 10).seq(3, 3).withCode("0010303"), 0,
            SnapSpec{.type = 19, .headSeq = 3, .code = "010303", .lastSeq = 3, .time = 3,
                     .bidAvg = 101, .bidQty = 5, .bids = {{101, 5}}}},
       }},
      // The state keeps 8 code bytes: the text, its terminator and the byte behind it.
      {"BondStateKeepsEightCodeBytes", Eng::kBond, false,
       {
           {AddBuy(1, 100, 10).seq(1, 1).rawCode("110030\0XY"), 0,
            SnapSpec{.type = 19, .headSeq = 1, .lastSeq = 1, .time = 1, .bidAvg = 100,
                     .bidQty = 10, .bids = {{100, 10}}, .rawCode = "110030\0X"}},
       }},
      // A code that fills its 9 bytes has no terminator: the key ends with the field, so the
      // tick type behind it does not split the book.
      {"BondNineDigitCodeIsReadWithinItsField", Eng::kBond, false,
       {
           {AddBuy(1, 100, 10).seq(1, 1).withCode("123456789"), 0,
            SnapSpec{.type = 19, .headSeq = 1, .code = "12345678", .lastSeq = 1, .time = 1,
                     .bidAvg = 100, .bidQty = 10, .bids = {{100, 10}}}},
           {DelBuy(1, 10).seq(2, 2).withCode("123456789"), 0,
            SnapSpec{.type = 19, .headSeq = 2, .code = "12345678", .lastSeq = 2, .time = 2}},
           {AddSell(2, 120, 1).seq(3, 3).withCode("123456789"), 0,
            SnapSpec{.type = 19, .headSeq = 3, .code = "12345678", .lastSeq = 3, .time = 3,
                     .askAvg = 120, .askQty = 1, .asks = {{120, 1}}}},
       }},
      {"BondMarkLastGroupReadsTheBondMark", Eng::kBond, true,
       {
           {Bond(AddBuy(1, 100, 10).seq(1, 1).mark(0)), 0, std::nullopt},
           {Bond(AddBuy(2, 99, 10).seq(2, 2).mark(0)), 0, std::nullopt},
           {Bond(AddSell(3, 101, 10).seq(3, 3).mark(1)), 0,
            SnapSpec{.type = 19, .headSeq = 1, .code = "110030", .lastSeq = 3, .time = 3,
                     .bidAvg = 99, .bidQty = 20, .askAvg = 101, .askQty = 10,
                     .bids = {{100, 10}, {99, 10}}, .asks = {{101, 10}}}},
           {Bond(Status().seq(4, 4).mark(1)), 0, std::nullopt},
       }},
  };
  return v;
}

// The fixture is empty. Each test instance copies one Scenario out of Scenarios() as its
// parameter.
class SseWorkedCase : public ::testing::TestWithParam<Scenario> {};

TEST_P(SseWorkedCase, EmitsExactlyTheExpectedSnapshots) {
  const Scenario& sc = GetParam();
  // The depth of 10 matches the ten level slots per side that the other tests read out of the
  // snapshot.
  SetUpEngine(sc.engine, 10, sc.markLast);
  for (size_t i = 0; i < sc.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = sc.steps[i];
    // The snapshot count is taken before the record is fed, so the checks below can tell "exactly
    // one new snapshot" apart from "none".
    size_t before = SnapCapture::snaps().size();
    EXPECT_EQ(step.rc, Feed(sc.engine, step.tick));
    if (step.snap) {
      // This is an ASSERT, so a step that emitted nothing stops here instead of reading back()
      // from an earlier step's snapshot.
      ASSERT_EQ(before + 1, SnapCapture::snaps().size());
      // Every emitted snapshot must have a captured length of 332.
      EXPECT_EQ(332, SnapCapture::lengths().back());
      // The whole snapshot is compared. Fields a SnapSpec leaves out are checked too, against
      // whatever BuildSnap puts in them.
      EXPECT_TRUE(SnapEquals(BuildSnap(*step.snap), SnapCapture::snaps().back()));
    } else {
      EXPECT_EQ(before, SnapCapture::snaps().size());
    }
  }
}

// gtest requires the generated names to be unique and made only of letters, digits and
// underscores, which the scenario names above are.
INSTANTIATE_TEST_SUITE_P(Sse, SseWorkedCase, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                           return std::string(i.param.name);
                         });

// Asks the stock engine's traits for the int64_t key its state and level maps use for a code, so
// tests can look up a book by code without repeating the key rule. Only the code is set on the
// tick.
int64_t StockKey(const char* code) {
  TickMergeSse_TTS v = ToStockView(SseTick().withCode(code));
  return SseStockEngineTraits::key(&v);
}

// A status record for a security never seen before is accepted but adds no entry to either map.
TEST(SseStockEngine, StatusRecordOfAnUnseenSecurityCreatesNothing) {
  SetUpEngine(Eng::kStock, 10, false);
  EXPECT_EQ(0, Feed(Eng::kStock, Status().seq(1, 1)));
  EXPECT_EQ(0u, convert_mng_sse.m_snapMap.size());
  EXPECT_EQ(0u, convert_mng_sse.m_levelMap.size());
}

// None of these ticks set a code, yet the state is looked up under "600000", so that is the code
// the test expects a default tick to carry.
TEST(SseStockEngine, RefusedRecordsLeaveWhatTheyDidBefore) {
  SetUpEngine(Eng::kStock, 10, false);
  // An unknown tick type: an empty book and a state with type, market and code only.
  EXPECT_EQ(-1, Feed(Eng::kStock, AddBuy(1, 10, 10).kind('X').seq(5, 5)));
  // `s` is read again after later Feed calls, so the test relies on this state staying at the same
  // address while records for the same security arrive.
  VorqSnapSse* s = convert_mng_sse.m_snapMap.find(StockKey("600000"));
  ASSERT_NE(nullptr, s);
  // 18 is the type the stock engine writes. StockAndBondCountTheirSnapshotsApart shows 19 for the
  // bond engine.
  EXPECT_EQ(18, +s->m_msgType);
  EXPECT_EQ(1, +s->m_marketType);
  // Nine bytes are compared: the six digits and three zero bytes.
  EXPECT_EQ(0, std::memcmp(s->m_securityId, "600000\0\0\0", 9));
  // lastSeq is still 0: the unknown-type refusal did not stamp its sequence, unlike the two
  // refusals below.
  EXPECT_EQ(0u, +s->m_lastSeq);
  ASSERT_NE(nullptr, convert_mng_sse.m_levelMap.find(StockKey("600000")));

  // An add with side 'B' has made the channel's table and stamped the state.
  EXPECT_EQ(nullptr, convert_mng_sse.m_converter->m_orderMap.find(9));
  // `.seq(6, 60)` gives lastSeq 6 and update time 60, and both values are checked after the
  // refusal.
  SseTick bad = AddBuy(1, 10, 10).seq(6, 60).chan(9);
  bad.side = 'B';
  EXPECT_EQ(-1, Feed(Eng::kStock, bad));
  EXPECT_NE(nullptr, convert_mng_sse.m_converter->m_orderMap.find(9));
  EXPECT_EQ(6u, +s->m_lastSeq);
  EXPECT_EQ(60u, +s->m_updateTime);

  // A delete of an order that is not resting stamps the state as well.
  EXPECT_EQ(-1, Feed(Eng::kStock, DelSell(42, 1).seq(7, 70)));
  EXPECT_EQ(7u, +s->m_lastSeq);
  EXPECT_EQ(70u, +s->m_updateTime);
  // None of the three refused records emitted a snapshot.
  EXPECT_TRUE(SnapCapture::snaps().empty());
}

TEST(SseStockEngine, CodesAgreeingInTheirFirstSixCharactersShareABook) {
  SetUpEngine(Eng::kStock, 10, false);
  // Both codes start with "600000", so they are expected to reach the same book. The snapshot
  // shows the 6-character code and both levels.
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(1, 10, 5).seq(1, 1).withCode("6000001")));
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(2, 11, 5).seq(2, 2).withCode("6000002")));
  ASSERT_EQ(2u, SnapCapture::snaps().size());
  // The captured bytes are copied into a real snapshot object, and the fields are then read
  // through unary + as the file requires.
  MarketDataTreeSnapSse t;
  std::memcpy(&t, SnapCapture::snaps().back().data(), sizeof(t));
  EXPECT_EQ(0, std::memcmp(t.m_securityId, "600000\0\0\0", 9));
  EXPECT_EQ(11u, +t.m_bidLevels[0].m_price);
  EXPECT_EQ(10u, +t.m_bidLevels[1].m_price);
  // 10 is 5 + 5, one order from each of the two codes, so both adds landed in one book.
  EXPECT_EQ(10u, +t.m_totalBidQty);
}

// init replaces the rules (resting orders and amounts) but keeps states and books: the amount
// behind an average starts again from the new rules' empty table, even for a book that noted
// where its old amount was.
TEST(SseStockEngine, InitStartsTheAmountsAgainForBooksThatStay) {
  // The same sequence runs on both engines. The bond records are moved to "110030" by the `code`
  // lambda.
  for (Eng e : {Eng::kStock, Eng::kBond}) {
    SCOPED_TRACE(e == Eng::kStock ? "stock" : "bond");
    auto code = [e](SseTick t) { return e == Eng::kBond ? Bond(t) : t; };
    SetUpEngine(e, 10, false);
    ASSERT_EQ(0, Feed(e, code(AddBuy(1, 100, 10))));
    // The second set-up re-runs init() on an engine that already holds a state. It also empties
    // the capture, so only the next record's snapshot is counted.
    SetUpEngine(e, 10, false);
    ASSERT_EQ(0, Feed(e, code(AddBuy(2, 200, 10))));
    ASSERT_EQ(1u, SnapCapture::snaps().size());
    MarketDataTreeSnapSse t;
    std::memcpy(&t, SnapCapture::snaps().back().data(), sizeof(t));
    EXPECT_EQ(20u, +t.m_totalBidQty);   // the state kept the first order's 10
    EXPECT_EQ(100u, +t.m_bidAvgPrice);  // 200 x 10 from the fresh table, over 20
    // The amount tables are looked up by the number in the code. Only the second order's 200 × 10
    // is there: the first order's 100 × 10 left with the old table, which is why the average comes
    // out at 2000 / 20 = 100.
    const uint64_t* amount = e == Eng::kStock
                                 ? convert_mng_sse.m_converter->m_bidAmountMap.find(600000)
                                 : bond_convert_mng_sse.m_converter->m_bidAmountMap.find(110030);
    ASSERT_NE(nullptr, amount);
    EXPECT_EQ(2000u, *amount);
  }
}

TEST(SseStockEngine, LossFlagFollowsTheStockTableOnly) {
  SetUpEngine(Eng::kStock, 10, false);
  SetUpEngine(Eng::kBond, 10, false);
  // Stock channel 5 and bond channel 6 are marked lost, each in its own table. The cases then show
  // that each engine reads only its own table.
  channelLosSse[5] = 1;
  channelLosSseBond[6] = 1;
  struct Case {
    Eng engine;
    SseTick tick;
    uint8_t loss;
  } cases[] = {
      {Eng::kStock, AddBuy(1, 10, 1).chan(5), 1},
      {Eng::kStock, DelBuy(1, 1).chan(5), 1},
      {Eng::kStock, Trade(0, 0, 10, 1, 10).chan(5), 1},
      {Eng::kStock, AddBuy(1, 10, 1).chan(6), 0},  // a lost bond channel of that number
      {Eng::kBond, Bond(AddBuy(1, 10, 1).chan(5)), 0},  // a lost stock channel of that number
      {Eng::kBond, Bond(Trade(0, 0, 10, 1, 10).chan(6)), 1},
      {Eng::kBond, Bond(AddBuy(2, 10, 1).chan(7)), 0},
      // The channel is the low 16 bits of m_channelNo; one above 3999 reads as not lost.
      {Eng::kStock, AddBuy(2, 10, 1).chan(65536 + 5), 1},
      {Eng::kBond, Bond(AddBuy(3, 10, 1).chan(65536 + 6)), 1},
      {Eng::kStock, AddBuy(3, 10, 1).chan(4005), 0},
  };
  // Every case record must be accepted and emit exactly one snapshot. The flag is then read as one
  // byte at its offset in the raw captured bytes.
  for (const Case& c : cases) {
    size_t before = SnapCapture::snaps().size();
    ASSERT_EQ(0, Feed(c.engine, c.tick));
    ASSERT_EQ(before + 1, SnapCapture::snaps().size());
    EXPECT_EQ(c.loss, SnapCapture::snaps().back()[offsetof(MarketDataTreeSnapSse, m_lossFlag)]);
  }
}

// m_depth is changed between cases without init(). Each case uses a fresh code, so each case
// builds a new book.
TEST(SseStockEngine, DepthLimitsTheLevelsPerSide) {
  SetUpEngine(Eng::kStock, 10, false);
  struct Case {
    const char* code;
    uint16_t depth;
    unsigned levels;  // per side in the book
    unsigned shown;   // per side in the snapshot
  } cases[] = {
      {"600001", 3, 5, 3}, {"600002", 10, 12, 10}, {"600003", 10, 10, 10},
      {"600004", 0, 4, 0}, {"600005", 65535, 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    convert_mng_sse.m_depth = c.depth;
    // Order numbers restart at 1 in each case. The cases only add, and as
    // DuplicateOrderNumberReplacesTheEntryAndAddsAgain shows, an add under a reused number leaves
    // the earlier book's level in place.
    uint64_t no = 1;
    for (unsigned i = 0; i < c.levels; ++i) {
      // Bid level i rests at price 100 − i and ask level i at 200 + i, each with quantity 1.
      // Expected level i on each side is therefore fixed. For "600001", depth 3 shows bids 100, 99
      // and 98 and zeroes the rest.
      ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(no++, 100 - i, 1).withCode(c.code)));
      ASSERT_EQ(0, Feed(Eng::kStock, AddSell(no++, 200 + i, 1).withCode(c.code)));
    }
    MarketDataTreeSnapSse t;
    std::memcpy(&t, SnapCapture::snaps().back().data(), sizeof(t));
    for (unsigned i = 0; i < 10; ++i) {
      // Slots past the shown count must be zero. With depth 0 every slot is zero, and with depth
      // 65535 the snapshot still holds only 10 levels.
      EXPECT_EQ(i < c.shown ? 100 - i : 0u, +t.m_bidLevels[i].m_price) << i;
      EXPECT_EQ(i < c.shown ? 1u : 0u, +t.m_bidLevels[i].m_qty) << i;
      EXPECT_EQ(i < c.shown ? 200 + i : 0u, +t.m_askLevels[i].m_price) << i;
      EXPECT_EQ(i < c.shown ? 1u : 0u, +t.m_askLevels[i].m_qty) << i;
    }
    // The total covers every level in the book, not only those shown: for "600002", 12 levels give
    // 12 while only 10 appear.
    EXPECT_EQ(c.levels, +t.m_totalBidQty);
  }
}

// One counter serves both securities, so 600000 gets 1 and 600001 gets 2.
TEST(SseStockEngine, OneEmissionCounterForAllSecuritiesThatWraps) {
  SetUpEngine(Eng::kStock, 10, false);
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(1, 10, 1).withCode("600000")));
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(2, 10, 1).withCode("600001")));
  // Setting the counter to its largest value makes the next snapshot carry 0, so the counter is
  // advanced before it is written and wraps at 32 bits.
  convert_mng_sse.m_snapCount = 0xFFFFFFFFu;
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(3, 10, 1).withCode("600000")));
  std::vector<uint32_t> seqs;
  for (const SseSnapBytes& b : SnapCapture::snaps()) {
    MarketDataTreeSnapSse t;
    std::memcpy(&t, b.data(), sizeof(t));
    seqs.push_back(+t.m_headSeq);
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 0}), seqs);
}

// The stock snapshots carry 1, 2 and 3 around the bond snapshot's 1, so each engine advances only
// its own counter.
TEST(SseEngines, StockAndBondCountTheirSnapshotsApart) {
  SetUpEngine(Eng::kStock, 10, false);
  SetUpEngine(Eng::kBond, 10, false);
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(1, 10, 1)));
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(2, 10, 1)));
  ASSERT_EQ(0, Feed(Eng::kBond, Bond(AddBuy(1, 10, 1))));
  ASSERT_EQ(0, Feed(Eng::kStock, AddBuy(3, 10, 1)));
  std::vector<std::pair<unsigned, uint32_t>> seen;  // type, head sequence
  for (const SseSnapBytes& b : SnapCapture::snaps()) {
    MarketDataTreeSnapSse t;
    std::memcpy(&t, b.data(), sizeof(t));
    seen.push_back({+t.m_msgType, +t.m_headSeq});
  }
  EXPECT_EQ((std::vector<std::pair<unsigned, uint32_t>>{{18, 1}, {18, 2}, {19, 1}, {18, 3}}),
            seen);
  // The bond order 1 is not the stock order 1: their tables are apart.
  EXPECT_EQ(0, Feed(Eng::kBond, Bond(DelBuy(1, 1))));
  // Both deletes return 0. The stock delete succeeds only because the bond add and delete of order
  // 1 never touched the stock engine's order 1.
  EXPECT_EQ(0, Feed(Eng::kStock, DelBuy(1, 1)));
}

// With mark-last mode on, a marked status record for an unseen bond still creates no state or book
// and emits nothing.
TEST(SseBondEngine, StatusRecordCreatesNothing) {
  SetUpEngine(Eng::kBond, 10, true);
  EXPECT_EQ(0, Feed(Eng::kBond, Bond(Status().mark(1))));
  EXPECT_EQ(0u, bond_convert_mng_sse.m_snapMap.size());
  EXPECT_EQ(0u, bond_convert_mng_sse.m_levelMap.size());
  EXPECT_TRUE(SnapCapture::snaps().empty());
}

// Once the dispatch switches mark-last batching off, records arrive with their marks as
// received (mostly 0): an engine that followed the dispatch then treats every record as
// ending its group, and a group held back at the switch is published by its next record.
class SseMarkLastSwitchOff : public ::testing::TestWithParam<Eng> {};

// Traced: orders 1–3 give 3 levels and one snapshot. Order 4 is held. The status record after the
// switch publishes it as snapshot 2, with lastSeq 4, total 100 + 100 + 1 + 1 = 202 and level 9
// fourth.
TEST_P(SseMarkLastSwitchOff, EveryRecordPublishesAfterTheSwitch) {
  Eng e = GetParam();
  // The flag is set before SetUpEngine because, per the comment above the next test, an engine set
  // up with batching off follows the marks whatever the flag later says.
  mark_last.store(true);
  SetUpEngine(e, 10, true);
  // The "other security" row below is fed without this wrapper and with a stock code, whichever
  // engine is under test.
  auto code = [e](SseTick t) { return e == Eng::kBond ? Bond(t) : t; };
  struct Row {
    const char* what;
    SseTick tick;
    bool switchOffBefore;
    size_t snapsAfter;
  } rows[] = {
      {"held while batching", code(AddBuy(1, 10, 100).seq(1, 1)), false, 0},
      {"held while batching", code(AddBuy(2, 11, 100).seq(2, 2)), false, 0},
      {"marked record publishes", code(AddBuy(3, 12, 1).seq(3, 3).mark(1)), false, 1},
      {"held while batching", code(AddBuy(4, 9, 1).seq(4, 4)), false, 1},
      // The switch: the held group goes out with the next record, a status record included.
      {"status after the switch", code(Status().seq(5, 5)), true, 2},
      {"unmarked add publishes", code(AddSell(5, 20, 1).seq(6, 6)), false, 3},
      {"unmarked delete publishes", code(DelSell(5, 1).seq(7, 7)), false, 4},
      {"other security publishes", AddBuy(6, 10, 1).seq(8, 8).withCode("600009"), false, 5},
      {"status with nothing new", code(Status().seq(9, 9)), false, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The flag is switched off between two records, the way the dispatch would do it.
    if (r.switchOffBefore) mark_last.store(false);
    EXPECT_EQ(0, Feed(e, r.tick));
    EXPECT_EQ(r.snapsAfter, SnapCapture::snaps().size());
  }
  MarketDataTreeSnapSse t;
  // snaps()[1] is the snapshot the status record emitted just after the switch, holding the group
  // that was held back.
  std::memcpy(&t, SnapCapture::snaps()[1].data(), sizeof(t));
  EXPECT_EQ(4u, +t.m_lastSeq);  // the status record applies nothing
  EXPECT_EQ(202u, +t.m_totalBidQty);
  EXPECT_EQ(9u, +t.m_bidLevels[3].m_price);
}

// An engine set up while the library's batching was off (an application feeding its own
// marked records) follows the marks whatever the flag says.
TEST_P(SseMarkLastSwitchOff, MarksAreFollowedWhenTheDispatchNeverBatched) {
  Eng e = GetParam();
  // Batching is off at set-up, so this engine keeps holding unmarked records even though the flag
  // stays false.
  mark_last.store(false);
  SetUpEngine(e, 10, true);
  auto code = [e](SseTick t) { return e == Eng::kBond ? Bond(t) : t; };
  EXPECT_EQ(0, Feed(e, code(AddBuy(1, 10, 100).seq(1, 1))));
  EXPECT_EQ(0, Feed(e, code(AddBuy(2, 10, 100).seq(2, 2))));
  EXPECT_TRUE(SnapCapture::snaps().empty());
  EXPECT_EQ(0, Feed(e, code(AddBuy(3, 10, 100).seq(3, 3).mark(1))));
  EXPECT_EQ(1u, SnapCapture::snaps().size());
}

// Both engines run each test above, named "Stock" and "Bond".
INSTANTIATE_TEST_SUITE_P(Sse, SseMarkLastSwitchOff, ::testing::Values(Eng::kStock, Eng::kBond),
                         [](const ::testing::TestParamInfo<Eng>& i) {
                           return std::string(i.param == Eng::kStock ? "Stock" : "Bond");
                         });

}  // namespace
