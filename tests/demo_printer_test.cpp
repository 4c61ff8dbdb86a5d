// The CSV printers: one golden line per record type, the dated files by record family, and the
// sequence-gap logs.
//
// Records are filled field by field in line order with 1, 2, 3, ... (levels with 100+i/200+i
// for bids and 300+i/400+i for offers), so a field out of place shows as a number out of
// sequence. Texts that fill their whole field are followed by non-zero bytes, so a text read
// past its field shows too.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "CsvLine.h"
#include "OutputFile.h"
#include "SsePrinter.h"
#include "SzsePrinter.h"
#include "UdpQueue.h"
#include "demo_test_util.h"

namespace {

using demotest::Dated;
using demotest::ReadFile;

const timespec kStamp = {1700000000, 123456789};
const std::string kStampText = "1700000000123456789,";

template <class R>
R Zeroed() {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  return r;
}

template <class R>
void SetHead(R& r, uint8_t type, uint8_t market, const char* code = "600000") {
  r.m_msgType = type;
  r.m_headSeq = 7;
  r.m_marketType = market;
  std::memset(r.m_securityId, 0, sizeof(r.m_securityId));
  std::memcpy(r.m_securityId, code, strnlen(code, sizeof(r.m_securityId)));
}

// "a,a+1,...,b"
std::string Seq(int a, int b) {
  std::string s;
  for (int i = a; i <= b; ++i) s += (i == a ? "" : ",") + std::to_string(i);
  return s;
}

// n bid levels then n offer levels, as the records are filled below.
std::string LevelsText(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(100 + i) + "," + std::to_string(200 + i) + ",";
  for (int i = 0; i < n; ++i) s += std::to_string(300 + i) + "," + std::to_string(400 + i) + ",";
  s.pop_back();
  return s;
}
template <class R>
void FillLevels(R& r) {
  int n = int(sizeof(r.m_bidLevels) / sizeof(r.m_bidLevels[0]));
  for (int i = 0; i < n; ++i) {
    r.m_bidLevels[i].m_price = 100 + i;
    r.m_bidLevels[i].m_qty = 200 + i;
    r.m_askLevels[i].m_price = 300 + i;
    r.m_askLevels[i].m_qty = 400 + i;
  }
}

// Level-1 levels with prices in units of 0.00001: 1.00000+i, 3.00000+i.
std::string L1LevelsText() {
  std::string s;
  for (int i = 0; i < 5; ++i) s += std::to_string(1 + i) + ".00000," + std::to_string(200 + i) + ",";
  for (int i = 0; i < 5; ++i) s += std::to_string(3 + i) + ".00000," + std::to_string(400 + i) + ",";
  s.pop_back();
  return s;
}
template <class R>
void FillL1Levels(R& r) {
  for (int i = 0; i < 5; ++i) {
    r.m_bidLevels[i].m_price = uint64_t(100000) * (1 + i);
    r.m_bidLevels[i].m_qty = 200 + i;
    r.m_askLevels[i].m_price = uint64_t(100000) * (3 + i);
    r.m_askLevels[i].m_qty = 400 + i;
  }
}

// The level-1 common prefix, filled with 1..10 (the scaled ones so that they read 7.00000 and
// 10.00) and the text "L1TEXT".
template <class R>
void FillL1Prefix(R& r) {
  r.m_value1 = 1;
  r.m_value2 = 2;
  r.m_value3 = 3;
  r.m_value4 = 4;
  r.m_value5 = 5;
  r.m_value6 = 6;
  r.m_value7 = 700000;
  r.m_value8 = 8;
  r.m_value9 = 9;
  r.m_value10 = 1000;
  std::memcpy(r.m_text1, "L1TEXT", 6);
}
const std::string kL1Prefix = "1,2,3,4,5,6,7.00000,8,9,10.00,L1TEXT";

// Prints `rec` through `print`, flushes, and returns the one line of `file`.
template <class Printer, class Fn>
std::string LineOf(Printer& p, Fn print, const char* file) {
  print();
  p.flush();
  return ReadFile(Dated(file));
}

class DemoSsePrinter : public testing::Test {
 protected:
  demotest::ScratchDir m_dir;
  SsePrinter m_printer;

  template <class R>
  std::string Print(R& r, const char* file) {
    return LineOf(m_printer, [&] { m_printer.PrintSse(reinterpret_cast<char*>(&r), kStamp); }, file);
  }
  template <class R>
  std::string PrintL1(R& r) {
    return LineOf(
        m_printer, [&] { m_printer.PrintSseL1(reinterpret_cast<char*>(&r), kStamp); }, "l1_sse.csv");
  }
};

TEST_F(DemoSsePrinter, MarketDataSnapshot) {
  auto r = Zeroed<MarketDataSnapshotSse>();
  SetHead(r, 1, 1);
  std::memcpy(r.m_text1, "T1", 2);
  std::memcpy(r.m_text2, "ABCDEFGHIJK", 11);  // fills its field; m_updateTime follows
  r.m_updateTime = 1;
  r.m_snapValue1 = 2;
  r.m_tradeCount = 3;
  r.m_totalVolume = -4;
  r.m_totalValue = 5;
  r.m_lastPrice = 6;
  r.m_snapValue2 = 7;
  r.m_value1 = 8;
  r.m_highPrice = 9;
  r.m_lowPrice = 10;
  r.m_value2 = 11;
  r.m_value3 = 12;
  r.m_bidAvgPrice = 13;
  r.m_totalBidQty = 14;
  r.m_askAvgPrice = 15;
  r.m_totalAskQty = 16;
  FillLevels(r);
  r.m_value4 = 17;
  r.m_value5 = 18;
  r.m_value6 = 19;
  r.m_value7 = 20;
  r.m_value8 = 21;
  r.m_value9 = 22;
  r.m_value10 = UINT64_MAX;
  EXPECT_EQ(kStampText + "1,7,1,600000,T1,ABCDEFGHIJK,1,2,3,-4," + Seq(5, 16) + "," +
                LevelsText(10) + "," + Seq(17, 22) + ",18446744073709551615\n",
            Print(r, "snap_sse.csv"));
}

TEST_F(DemoSsePrinter, BestOrdersWritesValue2FirstAndAtMostItsEntries) {
  struct Case {
    uint8_t count;
    std::string entries;
  } cases[] = {{0, ""}, {3, ",1,2,3"}, {200, "," + Seq(1, 50)}};
  std::string expected;
  for (const Case& c : cases) {
    auto r = Zeroed<BestOrdersSse>();
    SetHead(r, 2, 1);
    r.m_value2 = 1;
    r.m_value1 = 2;
    r.m_entryCount = c.count;
    r.m_value3 = 3;
    r.m_value4 = 4;
    for (int i = 0; i < 50; ++i) r.m_entries[i] = uint64_t(i + 1);
    m_printer.PrintSse(reinterpret_cast<char*>(&r), kStamp);
    expected += kStampText + "2,7,1,600000,1,2," + std::to_string(c.count) + ",3,4" + c.entries + "\n";
  }
  m_printer.flush();
  EXPECT_EQ(expected, ReadFile(Dated("snap_sse.csv")));
}

TEST_F(DemoSsePrinter, Index) {
  auto r = Zeroed<IndexSse>();
  SetHead(r, 3, 1, "000001");
  r.m_value1 = 1;
  r.m_value2 = 2;
  r.m_value3 = 3;
  r.m_value4 = 4;
  r.m_value5 = 5;
  r.m_value6 = 6;
  r.m_value7 = 7;
  r.m_value8 = 8;
  r.m_value9 = 9;
  r.m_value10 = 10;
  r.m_value11 = 11;
  EXPECT_EQ(kStampText + "3,7,1,000001," + Seq(1, 11) + "\n", Print(r, "index_sse.csv"));
}

TEST_F(DemoSsePrinter, AfterTrade) {
  auto r = Zeroed<AfterTradeSse>();
  SetHead(r, 8, 1);
  r.m_value1 = 'B';
  r.m_value2 = -2;
  r.m_value3 = 3;
  r.m_value4 = 4;
  r.m_value5 = 5;
  r.m_value6 = 6;
  r.m_value7 = 7;
  r.m_value8 = 8;
  r.m_value9 = 9;
  r.m_value10 = 10;
  EXPECT_EQ(kStampText + "8,7,1,600000,B,-2," + Seq(3, 10) + "\n", Print(r, "aft_trade_sse.csv"));
}

TEST_F(DemoSsePrinter, AfterSnapshot) {
  auto r = Zeroed<AfterSnapshotSse>();
  SetHead(r, 7, 1);
  std::memcpy(r.m_text1, "ABCDEF", 6);
  r.m_value1 = 1;
  r.m_value2 = 2;
  r.m_value3 = 3;
  r.m_value4 = -4;
  r.m_value5 = 5;
  r.m_value6 = 6;
  r.m_value7 = 7;
  r.m_value8 = 8;
  r.m_value9 = 9;
  r.m_value10 = 10;
  r.m_value11 = 11;
  r.m_value12 = 12;
  r.m_value13 = 13;
  r.m_value14 = 14;
  r.m_value15 = 15;
  r.m_value16 = 16;
  r.m_value17 = 17;
  r.m_value18 = 18;
  EXPECT_EQ(kStampText + "7,7,1,600000,ABCDEF,1,2,3,-4," + Seq(5, 18) + "\n",
            Print(r, "snap_sse.csv"));
}

TEST_F(DemoSsePrinter, BondSnapshot) {
  auto r = Zeroed<BondSnapshotSse>();
  SetHead(r, 12, 1, "019547");
  std::memcpy(r.m_text1, "BONDTXT", 7);
  r.m_updateTime = 1;
  r.m_snapValue1 = 2;
  r.m_snapValue2 = 3;
  r.m_highPrice = 4;
  r.m_lowPrice = 5;
  r.m_lastPrice = 6;
  r.m_value1 = 7;
  r.m_tradeCount = 8;
  r.m_totalVolume = -9;
  r.m_totalValue = 10;
  r.m_totalBidQty = -11;
  r.m_bidAvgPrice = 12;
  r.m_totalAskQty = 13;
  r.m_askAvgPrice = 14;
  r.m_value2 = 15;
  FillLevels(r);
  r.m_value3 = 16;
  r.m_value4 = 17;
  r.m_value5 = 18;
  r.m_value6 = 19;
  r.m_value7 = 20;
  r.m_value8 = 21;
  r.m_value9 = 22;
  EXPECT_EQ(kStampText + "12,7,1,019547,BONDTXT," + Seq(1, 8) + ",-9,10,-11," + Seq(12, 15) +
                "," + LevelsText(10) + "," + Seq(16, 22) + "\n",
            Print(r, "bond_snap_sse.csv"));
}

TEST_F(DemoSsePrinter, BondTickAndTickMerge) {
  auto b = Zeroed<BondTickSse>();
  SetHead(b, 13, 1, "019547");
  b.m_tickType = 'A';
  b.m_side = '0';
  b.m_bizIndex = 3;
  b.m_channelNo = 4;
  b.m_tickTime = 5;
  b.m_buyOrderNo = 6;
  b.m_sellOrderNo = 7;
  b.m_price = 8;
  b.m_qty = 9;
  b.m_amount = 10;
  b.m_value1 = 11;
  b.m_isLast = 1;
  EXPECT_EQ(kStampText + "13,7,1,019547,A,0," + Seq(3, 11) + ",1\n", Print(b, "bond_tick_sse.csv"));

  auto t = Zeroed<TickMergeSse>();
  SetHead(t, 17, 1);
  t.m_tickType = 'T';
  t.m_side = '1';
  t.m_bizIndex = 5000000000ull;  // wider than 32 bits: %lu
  t.m_channelNo = 4;
  t.m_tickTime = 5;
  t.m_buyOrderNo = 6;
  t.m_sellOrderNo = 7;
  t.m_price = 8;
  t.m_qty = 9;
  t.m_amount = 10;
  t.m_value1 = 11;
  t.m_isLast = 0;
  EXPECT_EQ(kStampText + "17,7,1,600000,T,1,5000000000," + Seq(4, 11) + ",0\n",
            Print(t, "tick_merge_sse.csv"));
}

TEST_F(DemoSsePrinter, StaticInfoWithSixDecimals) {
  auto r = Zeroed<StaticInfo>();
  SetHead(r, 15, 1, "600488");
  r.m_value1 = 12.5;
  r.m_value2 = -0.1234567;
  EXPECT_EQ(kStampText + "15,7,1,600488,12.500000,-0.123457\n", Print(r, "static_sse.csv"));
}

TEST_F(DemoSsePrinter, EtfSnapshot) {
  auto r = Zeroed<ETFSnapshotSse>();
  SetHead(r, 16, 1, "510050");
  r.m_value1 = 1;
  r.m_value2 = 2;
  r.m_value3 = 3;
  r.m_value4 = 4;
  r.m_value5 = 5;
  r.m_value6 = 6;
  r.m_value7 = 7;
  r.m_value8 = 8;
  EXPECT_EQ(kStampText + "16,7,1,510050," + Seq(1, 8) + "\n", Print(r, "snap_sse.csv"));
}

TEST_F(DemoSsePrinter, StockAndBondTreeSnapshotsShareOneFile) {
  std::string expected;
  for (uint8_t type : {18, 19}) {
    auto r = Zeroed<MarketDataTreeSnapSse>();
    SetHead(r, type, 1);
    r.m_lossFlag = 1;
    r.m_lastSeq = 2;
    r.m_updateTime = 3;
    r.m_snapValue1 = 4;
    r.m_tradeCount = 5;
    r.m_totalVolume = 6;
    r.m_totalValue = 7;
    r.m_lastPrice = 8;
    r.m_snapValue2 = 9;
    r.m_highPrice = 10;
    r.m_lowPrice = 11;
    r.m_bidAvgPrice = 12;
    r.m_totalBidQty = 13;
    r.m_askAvgPrice = 14;
    r.m_totalAskQty = 15;
    FillLevels(r);
    m_printer.PrintSse(reinterpret_cast<char*>(&r), kStamp);
    expected += kStampText + std::to_string(type) + ",7,1,600000," + Seq(1, 15) + "," +
                LevelsText(10) + "\n";
  }
  m_printer.flush();
  EXPECT_EQ(expected, ReadFile(Dated("tree_sse.csv")));
}

TEST_F(DemoSsePrinter, LevelOneIndex) {
  auto r = Zeroed<IndexSseL1>();
  SetHead(r, 1, 3, "000001");
  FillL1Prefix(r);
  r.m_value11 = 1100000;
  r.m_value12 = 1200001;
  r.m_value13 = 13;
  r.m_value14 = 0;
  r.m_value15 = 1500000;
  EXPECT_EQ(kStampText + "1,7,3,000001," + kL1Prefix + ",11.00000,12.00001,0.00013,0.00000,15.00000\n",
            PrintL1(r));
}

TEST_F(DemoSsePrinter, LevelOneSnapshotsAndNationalDebt) {
  std::string expected;
  for (uint8_t type : {2, 3, 8, 6}) {
    auto r = Zeroed<StockBondSnapSseL1>();  // NationalDebtSseL1 has the same layout
    static_assert(sizeof(StockBondSnapSseL1) == sizeof(NationalDebtSseL1), "one layout");
    SetHead(r, type, 3);
    FillL1Prefix(r);
    r.m_value11 = 1100000;
    r.m_value12 = 1200000;
    r.m_value13 = 1300000;
    r.m_value14 = 1400000;
    r.m_value15 = 1500000;
    r.m_value16 = 1600000;
    r.m_value17 = 1700000;
    FillL1Levels(r);
    m_printer.PrintSseL1(reinterpret_cast<char*>(&r), kStamp);
    expected += kStampText + std::to_string(type) + ",7,3,600000," + kL1Prefix +
                ",11.00000,12.00000,13.00000,14.00000,15.00000,16.00000,17.00000," +
                L1LevelsText() + "\n";
  }
  m_printer.flush();
  EXPECT_EQ(expected, ReadFile(Dated("l1_sse.csv")));
}

TEST_F(DemoSsePrinter, LevelOneFundAndOption) {
  std::string nine = ",11.00000,12.00000,13.00000,14.00000,15.00000,16.00000,17.00000,18.00000,"
                     "19.00000";
  std::string expected;
  for (uint8_t type : {4, 9}) {
    auto r = Zeroed<FundSseL1>();
    SetHead(r, type, 3, "510050");
    FillL1Prefix(r);
    r.m_value11 = 1100000;
    r.m_value12 = 1200000;
    r.m_value13 = 1300000;
    r.m_value14 = 1400000;
    r.m_value15 = 1500000;
    r.m_value16 = 1600000;
    r.m_value17 = 1700000;
    r.m_value18 = 1800000;
    r.m_value19 = 1900000;
    FillL1Levels(r);
    m_printer.PrintSseL1(reinterpret_cast<char*>(&r), kStamp);
    expected += kStampText + std::to_string(type) + ",7,3,510050," + kL1Prefix + nine + "," +
                L1LevelsText() + "\n";
  }
  auto o = Zeroed<OptionSseL1>();
  SetHead(o, 5, 3, "10004000");
  FillL1Prefix(o);
  o.m_value11 = 1100000;
  o.m_value12 = 1200000;
  o.m_value13 = 1300000;
  o.m_value14 = 1400000;
  o.m_value15 = 1500000;
  o.m_value16 = 1600000;
  o.m_value17 = 1700000;
  o.m_value18 = 1800000;
  o.m_value19 = 1900000;
  o.m_value20 = 20;
  FillL1Levels(o);
  m_printer.PrintSseL1(reinterpret_cast<char*>(&o), kStamp);
  expected += kStampText + "5,7,3,10004000," + kL1Prefix + nine + ",20," + L1LevelsText() + "\n";
  m_printer.flush();
  EXPECT_EQ(expected, ReadFile(Dated("l1_sse.csv")));
}

TEST_F(DemoSsePrinter, LevelOneAfterTrade) {
  auto r = Zeroed<AfterTradeSseL1>();
  SetHead(r, 7, 3);
  FillL1Prefix(r);
  r.m_value11 = 11;
  r.m_value12 = 12;
  r.m_value13 = 1300000;
  EXPECT_EQ(kStampText + "7,7,3,600000," + kL1Prefix + ",11,12,13.00000\n", PrintL1(r));
}

TEST_F(DemoSsePrinter, CodeThatFillsItsFieldIsPrintedWithinIt) {
  auto r = Zeroed<IndexSse>();
  SetHead(r, 3, 1, "123456789");  // nine characters, no terminator; reserved bytes follow
  std::memset(r.m_reserved1, 'X', sizeof(r.m_reserved1));
  std::string line = Print(r, "index_sse.csv");
  EXPECT_EQ(kStampText + "3,7,1,123456789,0,0,0,0,0,0,0,0,0,0,0\n", line);
}

TEST_F(DemoSsePrinter, TypesOutsideTheCatalogueWriteNothing) {
  for (uint8_t type : {0, 4, 5, 6, 9, 10, 11, 14, 20, 255}) {
    auto r = Zeroed<MarketDataSnapshotSse>();
    SetHead(r, type, 1);
    m_printer.PrintSse(reinterpret_cast<char*>(&r), kStamp);
  }
  for (uint8_t type : {0, 10, 200}) {
    auto r = Zeroed<OptionSseL1>();
    SetHead(r, type, 3);
    m_printer.PrintSseL1(reinterpret_cast<char*>(&r), kStamp);
  }
  m_printer.flush();
  const char* files[] = {"snap_sse.csv",      "aft_trade_sse.csv", "index_sse.csv",
                         "bond_tick_sse.csv", "bond_snap_sse.csv", "tick_merge_sse.csv",
                         "tree_sse.csv",      "l1_sse.csv",        "static_sse.csv"};
  for (const char* f : files) EXPECT_FALSE(demotest::FileExists(Dated(f))) << f;
}

// ---------------------------------------------------------------------------------------------
// Gap logs
// ---------------------------------------------------------------------------------------------

// The drop log's lines without their leading local time (six digits).
std::vector<std::string> DropLines(const std::string& file) {
  std::vector<std::string> out;
  std::regex line("^[0-9]{6} (.*)$");
  for (const std::string& l : demotest::SplitLines(ReadFile(Dated(file)))) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      out.push_back(m[1]);
    } else {
      out.push_back("BAD LINE: " + l);
    }
  }
  return out;
}

void PrintTick(SsePrinter& p, uint32_t channel, uint64_t biz) {
  auto t = Zeroed<TickMergeSse>();
  SetHead(t, 17, 1);
  t.m_tickType = 'A';
  t.m_channelNo = channel;
  t.m_bizIndex = biz;
  p.PrintSse(reinterpret_cast<char*>(&t), kStamp);
}

TEST_F(DemoSsePrinter, GapLogRules) {
  PrintTick(m_printer, 5, 10);   // first of channel 5: never a gap
  PrintTick(m_printer, 6, 900);  // first of channel 6
  PrintTick(m_printer, 5, 13);   // jump: expected 11
  PrintTick(m_printer, 5, 14);   // in sequence again
  PrintTick(m_printer, 5, 14);   // repeat
  PrintTick(m_printer, 6, 899);  // step back
  PrintTick(m_printer, 6, 900);
  // Bond ticks go through no gap check, whatever their numbers.
  for (uint32_t biz : {1u, 50u, 3u}) {
    auto b = Zeroed<BondTickSse>();
    SetHead(b, 13, 1);
    b.m_channelNo = 5;
    b.m_bizIndex = biz;
    m_printer.PrintSse(reinterpret_cast<char*>(&b), kStamp);
  }
  // Lines are flushed as they are written: no flush needed.
  std::vector<std::string> expected = {"channel 5, expert 11, recv 13",
                                       "channel 5, expert 15, recv 14",
                                       "channel 6, expert 901, recv 899"};
  EXPECT_EQ(expected, DropLines("drop_sse.log"));
}

TEST_F(DemoSsePrinter, NoGapNoDropLog) {
  for (uint64_t biz = 1; biz <= 5; ++biz) PrintTick(m_printer, 1, biz);
  EXPECT_FALSE(demotest::FileExists(Dated("drop_sse.log")));
}

// ---------------------------------------------------------------------------------------------
// Output that cannot be written
// ---------------------------------------------------------------------------------------------

// Files linked to /dev/full, where every write fails: the first failure of each is reported
// once, naming the file and the error; every line that did not reach a file is counted, more
// than a buffer's worth included; the other files are written as usual.
TEST_F(DemoSsePrinter, AFileThatCannotBeWrittenIsReportedOnceAndItsLostRecordsCounted) {
  ASSERT_EQ(0, symlink("/dev/full", Dated("snap_sse.csv").c_str()));
  ASSERT_EQ(0, symlink("/dev/full", Dated("drop_sse.log").c_str()));
  auto snap = Zeroed<MarketDataSnapshotSse>();
  SetHead(snap, 1, 1);
  auto index = Zeroed<IndexSse>();
  SetHead(index, 3, 1);
  testing::internal::CaptureStderr();
  const int kSnaps = 4000;  // lines of over 150 bytes: more than two buffers of 256 KiB
  for (int i = 0; i < kSnaps; ++i) m_printer.PrintSse(reinterpret_cast<char*>(&snap), kStamp);
  m_printer.PrintSse(reinterpret_cast<char*>(&index), kStamp);
  PrintTick(m_printer, 5, 10);
  PrintTick(m_printer, 5, 12);  // a gap: its drop-log line is lost
  m_printer.flush();
  m_printer.PrintSse(reinterpret_cast<char*>(&snap), kStamp);
  m_printer.flush();  // fails again: counted, not reported
  const std::string reported = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m_printer.ReportLost());
  const std::string lost = testing::internal::GetCapturedStderr();

  const std::string full = ": No space left on device\n";
  EXPECT_EQ("[md_vorq_demo] cannot write " + Dated("snap_sse.csv") + full +
                "[md_vorq_demo] cannot write " + Dated("drop_sse.log") + full,
            reported);
  EXPECT_EQ("[md_vorq_demo] " + Dated("snap_sse.csv") + ": " + std::to_string(kSnaps + 1) +
                " records lost\n[md_vorq_demo] " + Dated("drop_sse.log") + ": 1 records lost\n",
            lost);
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("index_sse.csv"))).size());
  EXPECT_EQ(2u, demotest::SplitLines(ReadFile(Dated("tick_merge_sse.csv"))).size());
}

TEST_F(DemoSsePrinter, NothingLostNothingReported) {
  auto index = Zeroed<IndexSse>();
  SetHead(index, 3, 1);
  m_printer.PrintSse(reinterpret_cast<char*>(&index), kStamp);
  PrintTick(m_printer, 5, 10);
  PrintTick(m_printer, 5, 12);
  m_printer.flush();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m_printer.ReportLost());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("index_sse.csv"))).size());
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("drop_sse.log"))).size());
}

// ---------------------------------------------------------------------------------------------
// SZSE
// ---------------------------------------------------------------------------------------------

class DemoSzsePrinter : public testing::Test {
 protected:
  demotest::ScratchDir m_dir;
  SzsePrinter m_printer;

  template <class R>
  void Put(R& r) {
    m_printer.PrintSz(reinterpret_cast<char*>(&r), kStamp);
  }
  template <class R>
  std::string Print(R& r, const char* file) {
    return LineOf(m_printer, [&] { Put(r); }, file);
  }
};

template <class R>
void FillTrade(R& r, uint8_t type) {
  SetHead(r, type, 2, "000001");
  r.m_execType = 'F';
  r.m_seqNo = 1;
  r.m_tradeTime = -2;
  r.m_price = 3;
  r.m_qty = 4;
  r.m_bidOrderSeq = -5;
  r.m_askOrderSeq = 6;
}

TEST_F(DemoSzsePrinter, TradeAndBondTradeDifferInTheOrderSequenceConversion) {
  auto t = Zeroed<TradeSz>();
  FillTrade(t, 4);
  t.m_channelNo = 2011;
  t.m_pairWord2 = 8;
  EXPECT_EQ(kStampText + "4,7,2,000001,70,1,-2,3,4,-5,6,2011,8\n", Print(t, "trade_szse.csv"));

  auto b = Zeroed<BondTradeSz>();
  FillTrade(b, 8);
  b.m_channelNo = 2011;
  b.m_pairWord2 = 8;
  EXPECT_EQ(kStampText + "8,7,2,000001,70,1,-2,3,4,18446744073709551611,6,2011,8\n",
            Print(b, "bond_trade_szse.csv"));
}

TEST_F(DemoSzsePrinter, BondBlockAndBidTrades) {
  auto k = Zeroed<BondBlockTradeSz>();
  FillTrade(k, 9);
  k.m_value1 = 7;
  k.m_value2 = 8;
  k.m_pairWord1 = 9;
  k.m_pairWord2 = 10;
  auto d = Zeroed<BondBidTradeSz>();
  FillTrade(d, 17);
  d.m_value1 = 7;
  std::memcpy(d.m_text1, "ABCDEFGHIJKLMNOPQ", 17);  // fills its field
  d.m_value2 = 8;
  d.m_value3 = 9;
  d.m_value4 = 10;
  d.m_pairWord1 = 11;
  d.m_pairWord2 = 12;
  Put(k);
  Put(d);
  m_printer.flush();
  std::string common = ",7,2,000001,70,1,-2,3,4,18446744073709551611,6,";
  EXPECT_EQ(kStampText + "9" + common + "7,8,9,10\n" + kStampText + "17" + common +
                "7,ABCDEFGHIJKLMNOPQ,8,9,10,11,12\n",
            ReadFile(Dated("bond_trade_szse.csv")));
}

template <class R>
void FillOrder(R& r, uint8_t type) {
  SetHead(r, type, 2, "000001");
  r.m_orderType = '2';
  r.m_seqNo = 1;
  r.m_orderTime = -2;
  r.m_price = 3;
  r.m_qty = -4;
}

TEST_F(DemoSzsePrinter, OrderAndBondOrder) {
  auto o = Zeroed<OrderSz>();
  FillOrder(o, 5);
  o.m_side = '1';
  o.m_channelNo = 2011;
  o.m_pairWord2 = 5;
  EXPECT_EQ(kStampText + "5,7,2,000001,1,2,1,18446744073709551614,3,-4,2011,5\n",
            Print(o, "order_szse.csv"));
  auto b = Zeroed<BondOrderSz>();
  FillOrder(b, 10);
  b.m_side = '2';
  b.m_channelNo = 2012;
  b.m_pairWord2 = 5;
  EXPECT_EQ(kStampText + "10,7,2,000001,2,2,1,18446744073709551614,3,-4,2012,5\n",
            Print(b, "bond_order_szse.csv"));
}

TEST_F(DemoSzsePrinter, BondBlockAndBidOrders) {
  auto k = Zeroed<BondBlockOrderSz>();
  FillOrder(k, 11);
  std::memcpy(k.m_text1, "t1", 2);
  std::memcpy(k.m_text2, "t2", 2);
  std::memcpy(k.m_text3, "t33", 3);  // fills its field
  std::memcpy(k.m_text4, "t4", 2);
  std::memcpy(k.m_text5, "t5", 2);
  std::memcpy(k.m_text6, "t6", 2);
  k.m_value1 = 5;
  k.m_value2 = 6;
  k.m_pairWord1 = 7;
  k.m_pairWord2 = 8;
  auto d = Zeroed<BondBidOrderSz>();
  FillOrder(d, 18);
  std::memset(d.m_reserved3, 'R', sizeof(d.m_reserved3));  // not printed
  std::memcpy(d.m_text2, "t2", 2);
  std::memcpy(d.m_text3, "t3", 2);
  std::memcpy(d.m_text4, "t4", 2);
  std::memset(d.m_text5, 'x', sizeof(d.m_text5));  // 121 characters, no terminator
  std::memcpy(d.m_text6, "t6", 2);
  d.m_value1 = 5;
  d.m_value2 = 6;
  d.m_value3 = 7;
  d.m_value4 = 8;
  d.m_value5 = 9;
  std::memcpy(d.m_text7, "t7", 2);
  d.m_value6 = 10;
  d.m_value7 = 11;
  d.m_value8 = 12;
  d.m_pairWord1 = 13;
  d.m_pairWord2 = 14;
  Put(k);
  Put(d);
  m_printer.flush();
  // m_qty is %lu in the block and bid orders.
  std::string common = ",7,2,000001,2,1,18446744073709551614,3,18446744073709551612,";
  EXPECT_EQ(kStampText + "11" + common + "t1,t2,t33,t4,t5,t6,5,6,7,8\n" + kStampText + "18" +
                common + "t2,t3,t4," + std::string(121, 'x') + ",t6,5,6,7,8,9,t7,10,11,12,13,14\n",
            ReadFile(Dated("bond_order_szse.csv")));
}

template <class R>
void FillSzSnapHead(R& r, uint8_t type, bool withValue1) {
  SetHead(r, type, 2, "000001");
  std::memcpy(r.m_text1, "ABCDEFGHIJKLMNO", 15);  // fills its field
  r.m_updateTime = 1;
  r.m_snapValue1 = 2;
  r.m_tradeCount = 3;
  r.m_totalVolume = -4;
  r.m_totalValue = 5;
  r.m_lastPrice = 6;
  r.m_snapValue2 = 7;
  (void)withValue1;
  r.m_highPrice = 9;
  r.m_lowPrice = 10;
  r.m_snapValue3 = 11;
  r.m_snapValue4 = 12;
  r.m_bidAvgPrice = 13;
  r.m_totalBidQty = -14;
  r.m_askAvgPrice = 15;
  r.m_totalAskQty = -16;
  FillLevels(r);
}
const std::string kSzSnapHead = "ABCDEFGHIJKLMNO,1,2,3,-4,5,6,7,";
const std::string kSzSnapSummary = "9,10,11,12,13,-14,15,-16,";

template <class R>
void FillSzSnapTail(R& r) {
  r.m_pairWord1 = 17;
  r.m_pairWord2 = 18;
  r.m_value2 = 19;
  int n = int(sizeof(r.m_array1) / sizeof(uint64_t));
  for (int i = 0; i < n; ++i) {
    r.m_array1[i] = uint64_t(500 + i);
    r.m_array2[i] = uint64_t(600 + i);
  }
  r.m_value3 = 20;
  r.m_value4 = 21;
  r.m_value5 = 22;
  r.m_value6 = 23;
}
std::string Arrays(int n) { return Seq(500, 500 + n - 1) + "," + Seq(600, 600 + n - 1); }

TEST_F(DemoSzsePrinter, LevelTwoAndLevelOneSnapshotsShareAFile) {
  auto r = Zeroed<MarketDataSnapshotSz>();
  FillSzSnapHead(r, 1, true);
  r.m_value1 = 8;
  FillSzSnapTail(r);
  auto l = Zeroed<L1MarketDataSnapSz>();
  FillSzSnapHead(l, 15, true);
  l.m_value1 = 8;
  FillSzSnapTail(l);
  Put(r);
  Put(l);
  m_printer.flush();
  EXPECT_EQ(kStampText + "1,7,2,000001," + kSzSnapHead + "8," + kSzSnapSummary + LevelsText(10) +
                ",17,18,19," + Arrays(10) + ",20,21,22,23\n" + kStampText + "15,7,2,000001," +
                kSzSnapHead + "8," + kSzSnapSummary + LevelsText(5) + ",17,18,19," + Arrays(5) +
                ",20,21,22,23\n",
            ReadFile(Dated("snap_szse.csv")));
}

template <class R>
void FillBondSnapTail(R& r) {
  for (int i = 0; i < 5; ++i) {
    std::memset(r.m_textGroups[i].m_groupText, 'a' + i, 7);  // fills its field
    r.m_textGroups[i].m_groupValue = uint8_t(30 + i);
  }
  r.m_value2 = 19;
  r.m_value3 = 20;
  r.m_pairWord1 = 21;
  r.m_pairWord2 = 22;
  r.m_value4 = 23;
  int n = int(sizeof(r.m_array1) / sizeof(uint64_t));
  for (int i = 0; i < n; ++i) {
    r.m_array1[i] = uint64_t(500 + i);
    r.m_array2[i] = uint64_t(600 + i);
  }
}
const std::string kGroups = "aaaaaaa,30,bbbbbbb,31,ccccccc,32,ddddddd,33,eeeeeee,34,";

TEST_F(DemoSzsePrinter, BondSnapshotsHaveNoValue1AndCarryTheTextGroups) {
  auto r = Zeroed<BondSnapshotSz>();
  FillSzSnapHead(r, 12, false);
  std::memset(r.m_reserved3, 0x7f, sizeof(r.m_reserved3));  // where the others hold m_value1
  FillBondSnapTail(r);
  auto l = Zeroed<L1BondSnapSz>();
  FillSzSnapHead(l, 14, false);
  FillBondSnapTail(l);
  Put(r);
  Put(l);
  m_printer.flush();
  EXPECT_EQ(kStampText + "12,7,2,000001," + kSzSnapHead + kSzSnapSummary + LevelsText(10) + "," +
                kGroups + "19,20,21,22,23," + Arrays(10) + "\n" + kStampText + "14,7,2,000001," +
                kSzSnapHead + kSzSnapSummary + LevelsText(5) + "," + kGroups + "19,20,21,22,23," +
                Arrays(5) + "\n",
            ReadFile(Dated("bond_snap_szse.csv")));
}

// A best-orders record in a buffer the size of a print-ring slot's record space.
// A best-orders record as the print ring hands it on: whole, up to 255 entries.
struct BestOrdersBuffer {
  alignas(8) char bytes[kPrintMaxRecord];
};

TEST_F(DemoSzsePrinter, BestOrdersCodeHasSixCharactersAndEveryEntryIsWritten) {
  struct Case {
    uint8_t type;
    const char* file;
    uint8_t count;
    std::string entries;
  } cases[] = {
      {2, "snap_szse.csv", 0, ""},
      {2, "snap_szse.csv", 3, ",-1,2,3"},
      {13, "bond_snap_szse.csv", 87, ",-1," + Seq(2, 87)},
      {13, "bond_snap_szse.csv", 88, ",-1," + Seq(2, 88)},
      {2, "snap_szse.csv", 181, ",-1," + Seq(2, 181)},
      {13, "bond_snap_szse.csv", 255, ",-1," + Seq(2, 255)},
  };
  std::string expected[2];
  for (const Case& c : cases) {
    BestOrdersBuffer buf;
    std::memset(buf.bytes, 0, sizeof(buf.bytes));
    BestOrdersSz* r = reinterpret_cast<BestOrdersSz*>(buf.bytes);
    SetHead(*r, c.type, 2, "123456789");
    r->m_value1 = 1;
    r->m_value2 = 2;
    r->m_entryCount = c.count;
    r->m_value3 = 3;
    r->m_value4 = -4;
    r->m_pairWord1 = 5;
    r->m_pairWord2 = 6;
    for (uint32_t i = 0; i < 255; ++i) r->m_entries[i] = i == 0 ? -1 : int64_t(i) + 1;
    m_printer.PrintSz(buf.bytes, kStamp);
    expected[c.type == 13] += kStampText + std::to_string(c.type) + ",7,2,123456,1,2," +
                              std::to_string(c.count) + ",3,-4,5,6" + c.entries + "\n";
  }
  m_printer.flush();
  EXPECT_EQ(expected[0], ReadFile(Dated("snap_szse.csv")));
  EXPECT_EQ(expected[1], ReadFile(Dated("bond_snap_szse.csv")));
}

TEST_F(DemoSzsePrinter, IndexAfterSnapshotBlockTradeAndIopv) {
  auto i = Zeroed<IndexSz>();
  SetHead(i, 3, 2, "399001");
  std::memcpy(i.m_text1, "IDXTEXT8", 8);  // fills its field
  i.m_value1 = 1;
  i.m_value2 = 2;
  i.m_value3 = 3;
  i.m_value4 = 4;
  i.m_value5 = 5;
  i.m_value6 = 6;
  i.m_value7 = 7;
  i.m_value8 = 8;
  i.m_value9 = 9;
  i.m_value10 = 10;
  i.m_pairWord1 = 11;
  i.m_pairWord2 = 12;
  EXPECT_EQ(kStampText + "3,7,2,399001,IDXTEXT8," + Seq(1, 12) + "\n", Print(i, "index_szse.csv"));

  auto a = Zeroed<AfterSnapshotSz>();
  SetHead(a, 6, 2);
  a.m_value1 = 1;
  std::memcpy(a.m_text1, "AS", 2);
  a.m_value2 = 2;
  a.m_value3 = 3;
  a.m_value4 = 4;
  a.m_value5 = -5;
  a.m_value6 = 6;
  a.m_value7 = 7;
  a.m_value8 = 8;
  a.m_value9 = 9;
  a.m_value10 = 10;
  a.m_pairWord1 = 11;
  a.m_pairWord2 = 12;
  auto b = Zeroed<BlockTradeSz>();
  SetHead(b, 7, 2);
  std::memcpy(b.m_text1, "BT", 2);
  b.m_value1 = 1;
  b.m_value2 = 2;
  b.m_value3 = 3;
  b.m_value4 = 4;
  b.m_value5 = 5;
  b.m_value6 = 6;
  b.m_value7 = 7;
  b.m_value8 = 8;
  b.m_value9 = 9;
  b.m_pairWord1 = 10;
  b.m_pairWord2 = 11;
  auto v = Zeroed<IOPVSnapshotSz>();
  SetHead(v, 19, 2, "159001");
  std::memcpy(v.m_text1, "IOPV", 4);
  v.m_value1 = 1;
  v.m_value2 = 2;
  v.m_pairWord1 = 3;
  v.m_pairWord2 = 4;
  Put(a);
  Put(b);
  Put(v);
  m_printer.flush();
  EXPECT_EQ(kStampText + "6,7,2,600000,1,AS,2,3,4,-5," + Seq(6, 12) + "\n" + kStampText +
                "7,7,2,600000,BT," + Seq(1, 11) + "\n" + kStampText + "19,7,2,159001,IOPV," +
                Seq(1, 4) + "\n",
            ReadFile(Dated("snap_szse.csv")));
}

TEST_F(DemoSzsePrinter, StockAndBondTreeSnapshotsShareOneFile) {
  std::string expected;
  for (uint8_t type : {16, 20}) {
    auto r = Zeroed<MarketDataTreeSnapSz>();
    SetHead(r, type, 2);
    r.m_lossFlag = 1;
    r.m_lastSeq = 2;
    r.m_updateTime = 3;
    r.m_snapValue1 = 4;
    r.m_tradeCount = 5;
    r.m_totalVolume = -6;
    r.m_totalValue = 7;
    r.m_lastPrice = 8;
    r.m_snapValue2 = 9;
    r.m_highPrice = 10;
    r.m_lowPrice = 11;
    r.m_snapValue3 = 12;
    r.m_snapValue4 = 13;
    r.m_bidAvgPrice = -14;
    r.m_totalBidQty = 15;
    r.m_askAvgPrice = 16;
    r.m_totalAskQty = -17;
    FillLevels(r);
    Put(r);
    expected += kStampText + std::to_string(type) + ",7,2,600000,1,2,3,4,5,-6," + Seq(7, 13) +
                ",-14,15,16,-17," + LevelsText(10) + "\n";
  }
  m_printer.flush();
  EXPECT_EQ(expected, ReadFile(Dated("tree_szse.csv")));
}

TEST_F(DemoSzsePrinter, TypesOutsideTheCatalogueWriteNothing) {
  for (uint8_t type : {0, 21, 255}) {
    auto r = Zeroed<MarketDataSnapshotSz>();
    SetHead(r, type, 2);
    Put(r);
  }
  m_printer.flush();
  const char* files[] = {"trade_szse.csv", "order_szse.csv",      "index_szse.csv",
                         "snap_szse.csv",  "tree_szse.csv",       "bond_trade_szse.csv",
                         "bond_order_szse.csv", "bond_snap_szse.csv"};
  for (const char* f : files) EXPECT_FALSE(demotest::FileExists(Dated(f))) << f;
}

// Order and trade records of every kind in one slot-sized buffer, so that a type whose record
// is larger than OrderSz or TradeSz is still read within memory the test owns.
void PutTick(SzsePrinter& p, bool order, uint8_t type, uint16_t channel, uint64_t seq) {
  BestOrdersBuffer buf;
  std::memset(buf.bytes, 0, sizeof(buf.bytes));
  if (order) {
    OrderSz* o = reinterpret_cast<OrderSz*>(buf.bytes);
    SetHead(*o, type, 2);
    o->m_channelNo = channel;
    o->m_seqNo = seq;
  } else {
    TradeSz* t = reinterpret_cast<TradeSz*>(buf.bytes);
    SetHead(*t, type, 2);
    t->m_channelNo = channel;
    t->m_seqNo = seq;
  }
  p.PrintSz(buf.bytes, kStamp);
}
void PutOrder(SzsePrinter& p, uint8_t type, uint16_t channel, uint64_t seq) {
  PutTick(p, true, type, channel, seq);
}
void PutTrade(SzsePrinter& p, uint8_t type, uint16_t channel, uint64_t seq) {
  PutTick(p, false, type, channel, seq);
}

TEST_F(DemoSzsePrinter, OrdersAndTradesOfAChannelShareOneSequence) {
  PutOrder(m_printer, 5, 2011, 7);
  PutTrade(m_printer, 4, 2011, 8);   // follows the order: no gap
  PutOrder(m_printer, 5, 2012, 1);   // another channel's first record
  PutTrade(m_printer, 4, 2011, 10);  // expected 9
  PutOrder(m_printer, 5, 2012, 2);
  // Bond orders and trades never reach the drop log.
  PutOrder(m_printer, 10, 2011, 100);
  PutTrade(m_printer, 8, 2011, 3);
  struct {
    uint8_t type;
    uint64_t seq;
  } bonds[] = {{9, 50}, {11, 60}, {17, 1}, {18, 2}};
  for (auto& b : bonds) PutTrade(m_printer, b.type, 2011, b.seq);
  PutOrder(m_printer, 5, 2011, 11);  // in sequence after 10
  std::vector<std::string> expected = {"channel 2011, expert 9, recv 10"};
  EXPECT_EQ(expected, DropLines("drop_szse.log"));
}

TEST_F(DemoSzsePrinter, TradeAfterAGapLogsTheExpectedNumber) {
  PutOrder(m_printer, 5, 1, 7);
  PutTrade(m_printer, 4, 1, 9);
  std::vector<std::string> expected = {"channel 1, expert 8, recv 9"};
  EXPECT_EQ(expected, DropLines("drop_szse.log"));
}

TEST_F(DemoSzsePrinter, AFileThatCannotBeWrittenIsReportedOnceAndItsLostRecordsCounted) {
  ASSERT_EQ(0, symlink("/dev/full", Dated("order_szse.csv").c_str()));
  testing::internal::CaptureStderr();
  PutOrder(m_printer, 5, 1, 7);
  PutTrade(m_printer, 4, 1, 8);
  PutOrder(m_printer, 5, 1, 9);
  m_printer.flush();
  EXPECT_EQ("[md_vorq_demo] cannot write " + Dated("order_szse.csv") +
                ": No space left on device\n",
            testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m_printer.ReportLost());
  EXPECT_EQ("[md_vorq_demo] " + Dated("order_szse.csv") + ": 2 records lost\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("trade_szse.csv"))).size());
}

// A directory where the file would be created: told once, every record meant for the file
// counted as lost, the other files written as usual.
TEST_F(DemoSzsePrinter, AFileThatCannotBeOpenedIsToldOnceAndItsRecordsCountedAsLost) {
  ASSERT_EQ(0, mkdir(Dated("order_szse.csv").c_str(), 0755));
  testing::internal::CaptureStderr();
  PutOrder(m_printer, 5, 1, 7);
  PutTrade(m_printer, 4, 1, 8);
  PutOrder(m_printer, 5, 1, 9);
  PutOrder(m_printer, 5, 1, 10);
  m_printer.flush();
  EXPECT_EQ("[md_vorq_demo] cannot open " + Dated("order_szse.csv") + ": Is a directory\n",
            testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m_printer.ReportLost());
  EXPECT_EQ("[md_vorq_demo] " + Dated("order_szse.csv") + ": 3 records lost\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("trade_szse.csv"))).size());
}

// Once the writing is stopped, what the files hold and what they are given is counted per
// file as not written, and nothing more reaches them.
TEST_F(DemoSzsePrinter, StoppedWritingCountsTheRestAsNotWritten) {
  PutOrder(m_printer, 5, 1, 7);
  PutTrade(m_printer, 4, 1, 8);
  m_printer.flush();
  PutOrder(m_printer, 5, 1, 9);  // buffered when the writing stops
  m_printer.StopWriting();
  PutOrder(m_printer, 5, 1, 10);
  PutTrade(m_printer, 4, 1, 12);  // a gap: its drop-log line is not written either
  m_printer.flush();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m_printer.ReportLost());
  EXPECT_EQ("[md_vorq_demo] " + Dated("trade_szse.csv") + ": 1 records not written\n" +
                "[md_vorq_demo] " + Dated("order_szse.csv") + ": 2 records not written\n" +
                "[md_vorq_demo] " + Dated("drop_szse.log") + ": 1 records not written\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("order_szse.csv"))).size());
  EXPECT_EQ(1u, demotest::SplitLines(ReadFile(Dated("trade_szse.csv"))).size());
  EXPECT_EQ("", ReadFile(Dated("drop_szse.log")));
}

// ---------------------------------------------------------------------------------------------
// Text and byte fields, whatever bytes they hold
// ---------------------------------------------------------------------------------------------

// What a text field (%s) and a byte field (%c) of each content are written as.
TEST(DemoCsvText, TextBytesAndTheirWrittenForm) {
  struct Case {
    std::string field;  // the field's bytes, as wide as given (NUL bytes included)
    std::string written;
  } texts[] = {
      {std::string("600000\0\0\0", 9), "600000"},
      {std::string(" ~az09.-_:;\0", 12), " ~az09.-_:;"},  // printable ASCII as it is
      {std::string("AB\nCD\0", 6), "AB\\nCD"},
      {std::string("\r\n\0", 3), "\\r\\n"},
      {std::string("a\tb\0", 4), "a\\tb"},
      {std::string("a,b\0", 4), "a\\x2cb"},     // a comma would add a column
      {std::string("a\\nb\0", 5), "a\\\\nb"},   // the backslash itself, so the form reads back
      {std::string("\x1b[2J\0", 5), "\\x1b[2J"},  // a terminal's escape sequence
      {std::string("\x01\x1f\x7f\0", 4), "\\x01\\x1f\\x7f"},
      {std::string("\x80\x9b\xff\0", 4), "\\x80\\x9b\\xff"},
      {std::string("\xe4\xb8\xad\0", 4), "\\xe4\\xb8\\xad"},  // non-ASCII text: its bytes
      {std::string("x\0\n\r", 4), "x"},         // up to the NUL: nothing behind it
      {std::string("\0\n", 2), ""},
      {std::string("ABCDEFG\n", 8), "ABCDEFG\\n"},  // fills its field: not a byte past it
  };
  for (const Case& c : texts) {
    // The bytes behind the field would each break the line if they were read.
    std::string room = c.field + "\n\r,\x1b";
    CsvLine line;
    line.Begin(kStamp);
    line.Text(room.data(), c.field.size());
    EXPECT_EQ(kStampText + c.written + ",", std::string(line.data(), line.size()))
        << testing::PrintToString(c.field);
  }
  struct ByteCase {
    char byte;
    const char* written;
  } bytes[] = {{'A', "A"},       {'0', "0"},      {' ', " "},     {'\0', "\\x00"},
               {'\n', "\\n"},    {'\r', "\\r"},   {'\t', "\\t"},  {',', "\\x2c"},
               {'\\', "\\\\"},  {'\x1b', "\\x1b"}, {'\x7f', "\\x7f"}, {'\xff', "\\xff"}};
  for (const ByteCase& c : bytes) {
    CsvLine line;
    line.Begin(kStamp);
    line.Char(c.byte);
    EXPECT_EQ(kStampText + c.written + ",", std::string(line.data(), line.size()))
        << int(static_cast<unsigned char>(c.byte));
  }
}

// Every record type of both printers, its bytes all set to one value: whatever the value, the
// record is one line of printable ASCII with the columns it has with ordinary bytes.
struct RecordKind {
  const char* printer;  // "sse", "sse_l1" or "szse"
  uint8_t type;
  uint8_t market;
};
std::vector<RecordKind> EveryRecordKind() {
  std::vector<RecordKind> kinds;
  for (uint8_t t : {1, 2, 3, 7, 8, 12, 13, 15, 16, 17, 18, 19}) kinds.push_back({"sse", t, 1});
  for (uint8_t t = 1; t <= 9; ++t) kinds.push_back({"sse_l1", t, 3});
  for (uint8_t t = 1; t <= 20; ++t) kinds.push_back({"szse", t, 2});
  return kinds;
}

// The lines that `kind` filled with `fill` writes, in a directory of its own (a fresh printer
// whose files hold nothing else); the drop logs are left out.
std::vector<std::string> LinesOfFilledRecord(const RecordKind& kind, unsigned char fill) {
  demotest::ScratchDir dir;
  BestOrdersBuffer buf;
  std::memset(buf.bytes, fill, sizeof(buf.bytes));
  MarketNewHead* head = reinterpret_cast<MarketNewHead*>(buf.bytes);
  head->m_msgType = kind.type;
  head->m_marketType = kind.market;
  // Best orders: a fixed number of entries, so that the columns do not follow the fill.
  if (std::string(kind.printer) == "sse" && kind.type == 2) {
    reinterpret_cast<BestOrdersSse*>(buf.bytes)->m_entryCount = 3;
  }
  if (std::string(kind.printer) == "szse" && (kind.type == 2 || kind.type == 13)) {
    reinterpret_cast<BestOrdersSz*>(buf.bytes)->m_entryCount = 3;
  }
  std::string text;
  if (std::string(kind.printer) == "szse") {
    SzsePrinter p;
    p.PrintSz(buf.bytes, kStamp);
    p.flush();
  } else {
    SsePrinter p;
    if (std::string(kind.printer) == "sse") {
      p.PrintSse(buf.bytes, kStamp);
    } else {
      p.PrintSseL1(buf.bytes, kStamp);
    }
    p.flush();
  }
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n.find("_drop_") != std::string::npos) continue;
    text += ReadFile(n);
  }
  closedir(d);
  std::vector<std::string> lines = demotest::SplitLines(text);
  if (text.empty() || text.back() != '\n') lines.push_back("NO LINE END");
  return lines;
}

TEST(DemoCsvText, EveryRecordIsOneLineOfItsColumnsWhateverItsBytes) {
  const unsigned char fills[] = {'\n', '\r', ',', '\\', 0x1b, 0x7f, 0x80, 0xff, 0x01};
  for (const RecordKind& kind : EveryRecordKind()) {
    const std::string name = std::string(kind.printer) + " type " + std::to_string(kind.type);
    const std::vector<std::string> plain = LinesOfFilledRecord(kind, 'A');
    ASSERT_EQ(1u, plain.size()) << name;
    const auto columns = std::count(plain[0].begin(), plain[0].end(), ',');
    for (unsigned char fill : fills) {
      const std::vector<std::string> lines = LinesOfFilledRecord(kind, fill);
      ASSERT_EQ(1u, lines.size()) << name << " fill " << int(fill);
      const std::string& l = lines[0];
      EXPECT_EQ(columns, std::count(l.begin(), l.end(), ',')) << name << " fill " << int(fill);
      EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
          << name << " fill " << int(fill) << ": " << l;
    }
  }
}

// A line feed and a carriage return in a record's code: one line, written in full and counted
// as written.
TEST_F(DemoSzsePrinter, LineBreaksInATextGiveOneLine) {
  auto o = Zeroed<OrderSz>();
  SetHead(o, 5, 2, "00\n0\r01");
  o.m_side = '1';
  o.m_orderType = '2';
  o.m_seqNo = 8;
  o.m_channelNo = 3;
  Put(o);
  Put(o);
  m_printer.flush();
  const std::string line = kStampText + "5,7,2,00\\n0\\r01,1,2,8,0,0,0,3,0\n";
  EXPECT_EQ(line + line, ReadFile(Dated("order_szse.csv")));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m_printer.ReportLost());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// ---------------------------------------------------------------------------------------------
// A disk that fills up, then has room again
// ---------------------------------------------------------------------------------------------

// Exit codes of the child below, besides 0 (done).
constexpr int kNoMountNamespace = 77;
constexpr int kChildSetupFailed = 78;

// What the child below writes: orders of one code through the SZSE printer.
struct OrderWriter {
  static constexpr const char* kFile = "order_szse.csv";
  const char* code;
  SzsePrinter printer;
  explicit OrderWriter(const char* c) : code(c) {}
  void Write(uint64_t seq) {
    auto o = Zeroed<OrderSz>();
    SetHead(o, 5, 2, code);
    o.m_channelNo = 1;
    o.m_seqNo = seq;
    printer.PrintSz(reinterpret_cast<char*>(&o), kStamp);
  }
  void Flush() { printer.flush(); }
  void Report() { printer.ReportLost(); }
};

// Or records of two line feeds and a carriage return each, handed to an output file as they
// are: what a full disk takes back and counts goes by records, whatever bytes they hold.
std::string RawRecord(uint64_t seq) {
  return std::to_string(seq) + "\n" + std::string(40, 'x') + "\r\n";  // 49 bytes
}
struct RawRecordWriter {
  static constexpr const char* kFile = "raw.txt";
  OutputFile file{kFile};
  void Write(uint64_t seq) {
    const std::string r = RawRecord(seq);
    file.Open();
    file.PutLine(r.data(), r.size());
  }
  void Flush() { file.Flush(); }
  void Report() {
    const OutputFile* f = &file;
    ReportLostRecords(&f, 1);
  }
};

// In a mount namespace of its own (nothing it mounts is seen outside), a 64 KiB tmpfs on
// "<dir>/fs" is filled up but for one page; 100 records then meet the full disk part-way
// through a record, the filler goes, and 50 more records find room. What the child saw is left
// in `dir`: "free" (bytes free before the records), "file" (the written file as it ends) and
// "err.txt" (the writer's standard error).
template <class Writer>
int FullDiskChild(const std::string& dir, Writer& writer) {
  if (unshare(CLONE_NEWNS) != 0) return kNoMountNamespace;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoMountNamespace;
  const std::string fs = dir + "/fs";
  if (mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=64k") != 0) return kNoMountNamespace;
  if (chdir(fs.c_str()) != 0) return kChildSetupFailed;
  int filler = open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (filler < 0) return kChildSetupFailed;
  char page[4096];
  std::memset(page, 'f', sizeof(page));
  off_t filled = 0;
  while (write(filler, page, sizeof(page)) == ssize_t(sizeof(page))) filled += sizeof(page);
  if (filled < off_t(sizeof(page)) || ftruncate(filler, filled - off_t(sizeof(page))) != 0) {
    return kChildSetupFailed;
  }
  close(filler);
  struct statvfs vfs;
  if (statvfs(".", &vfs) != 0) return kChildSetupFailed;
  demotest::WriteFile(dir + "/free", std::to_string(uint64_t(vfs.f_bavail) * vfs.f_bsize));
  if (freopen((dir + "/err.txt").c_str(), "w", stderr) == nullptr) return kChildSetupFailed;
  // Six-digit sequence numbers: every record has the same length.
  for (uint64_t seq = 100000; seq < 100100; ++seq) writer.Write(seq);
  writer.Flush();  // the disk fills up within this write
  if (unlink("filler") != 0) return kChildSetupFailed;
  for (uint64_t seq = 100100; seq < 100150; ++seq) writer.Write(seq);
  writer.Flush();
  writer.Report();
  fflush(stderr);
  demotest::WriteFile(dir + "/file", ReadFile(Dated(Writer::kFile)));
  return 0;
}

// Runs FullDiskChild in a child process, in the working directory `dir`: its exit code, or -1.
template <class Writer>
int RunFullDiskChild(const std::string& dir, Writer& writer) {
  if (mkdir("fs", 0755) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(FullDiskChild(dir, writer));
  int st = 0;
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// The field after `n` commas of a line.
std::string FieldOf(const std::string& line, int n) {
  std::string::size_type b = 0;
  for (int i = 0; i < n && b != std::string::npos; ++i) {
    b = line.find(',', b);
    if (b != std::string::npos) ++b;
  }
  if (b == std::string::npos) return "";
  return line.substr(b, line.find(',', b) - b);
}

// The file of the orders of `code` across a full disk, as FullDiskChild leaves it: the orders
// that fitted, then the 50 written once there was room, each one line of 13 fields whose code
// reads `written`; those that did not fit counted as lost.
void ExpectOrdersAcrossAFullDisk(const char* code, const std::string& written) {
  demotest::ScratchDir dir;
  OrderWriter writer(code);
  const int status = RunFullDiskChild(dir.path(), writer);
  if (status == kNoMountNamespace) GTEST_SKIP() << "no mount namespace for the test";
  ASSERT_EQ(0, status);

  const std::vector<std::string> lines = demotest::SplitLines(ReadFile("file"));
  ASSERT_FALSE(lines.empty());
  const uint64_t lineLen = lines[0].size() + 1;
  const uint64_t freeBytes = std::stoull(ReadFile("free"));
  // The disk filled up within a line, and before the 100 orders were written.
  ASSERT_NE(0u, freeBytes % lineLen);
  ASSERT_LT(freeBytes, 100 * lineLen);
  const uint64_t fitted = freeBytes / lineLen;

  std::vector<std::string> seqs;
  for (const std::string& l : lines) {
    EXPECT_EQ(12, std::count(l.begin(), l.end(), ',')) << l;
    EXPECT_EQ(written, FieldOf(l, 4)) << l;
    seqs.push_back(FieldOf(l, 7));
  }
  std::vector<std::string> want;
  for (uint64_t seq = 100000; seq < 100000 + fitted; ++seq) want.push_back(std::to_string(seq));
  for (uint64_t seq = 100100; seq < 100150; ++seq) want.push_back(std::to_string(seq));
  EXPECT_EQ(want, seqs);
  EXPECT_EQ("[md_vorq_demo] cannot write " + Dated("order_szse.csv") +
                ": No space left on device\n[md_vorq_demo] " + Dated("order_szse.csv") + ": " +
                std::to_string(100 - fitted) + " records lost\n",
            ReadFile("err.txt"));
}

// A line that a full disk cut short is never continued by the next one once there is room
// again: the file holds whole lines only, and the lines that did not fit are counted as lost.
TEST(DemoOutputFullDisk, ALineCutByAFullDiskIsTakenBackNotContinued) {
  ExpectOrdersAcrossAFullDisk("600000", "600000");
}

// The same with a line feed and a carriage return in every order's code.
TEST(DemoOutputFullDisk, LineBreaksInATextStayOneLineAcrossTheTakeBack) {
  ExpectOrdersAcrossAFullDisk("00\n0\r01", "00\\n0\\r01");
}

// Records that hold line feeds of their own reach the file whole or not at all, and the count
// of those lost is that of the records.
TEST(DemoOutputFullDisk, RecordsHoldingLineFeedsAreTakenBackWhole) {
  demotest::ScratchDir dir;
  RawRecordWriter writer;
  const int status = RunFullDiskChild(dir.path(), writer);
  if (status == kNoMountNamespace) GTEST_SKIP() << "no mount namespace for the test";
  ASSERT_EQ(0, status);

  const uint64_t recordLen = RawRecord(100000).size();
  const uint64_t freeBytes = std::stoull(ReadFile("free"));
  ASSERT_NE(0u, freeBytes % recordLen);
  ASSERT_LT(freeBytes, 100 * recordLen);
  const uint64_t fitted = freeBytes / recordLen;
  std::string want;
  for (uint64_t seq = 100000; seq < 100000 + fitted; ++seq) want += RawRecord(seq);
  for (uint64_t seq = 100100; seq < 100150; ++seq) want += RawRecord(seq);
  EXPECT_EQ(want, ReadFile("file"));
  EXPECT_EQ("[md_vorq_demo] cannot write " + Dated("raw.txt") +
                ": No space left on device\n[md_vorq_demo] " + Dated("raw.txt") + ": " +
                std::to_string(100 - fitted) + " records lost\n",
            ReadFile("err.txt"));
}

}  // namespace
