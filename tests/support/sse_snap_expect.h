// Expected SSE tree snapshots for the engine tests: a readable description (SnapSpec) turned
// into the exact 332 bytes, a capture handler, and a comparison that names the fields that
// differ.
#ifndef VORQ_TESTS_SSE_SNAP_EXPECT_H
#define VORQ_TESTS_SSE_SNAP_EXPECT_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vorq_md_api.h"

using SseSnapBytes = std::array<unsigned char, sizeof(MarketDataTreeSnapSse)>;

// Describes a snapshot field by field with zero defaults. Anything it does not name (the snapValue
// fields, levels past the given pairs) comes out as zero in BuildSnap.
struct SnapSpec {
  uint8_t type = 18;
  uint32_t headSeq = 0;
  const char* code = "600000";  // the code bytes of the state: the text, zeros behind it
  uint8_t loss = 0;
  uint64_t lastSeq = 0;
  uint32_t time = 0;
  uint32_t trades = 0;
  uint64_t volume = 0;
  uint64_t value = 0;
  uint32_t last = 0;
  uint32_t high = 0;
  uint32_t low = 0;
  uint32_t bidAvg = 0;
  uint64_t bidQty = 0;
  uint32_t askAvg = 0;
  uint64_t askQty = 0;
  std::vector<std::pair<uint32_t, uint64_t>> bids = {};
  std::vector<std::pair<uint32_t, uint64_t>> asks = {};
  // Raw code bytes (all 9) when the text form cannot say them; overrides code when set.
  const char* rawCode = nullptr;
};

// Zeroes the whole struct first, padding included. Because of that, two snapshots built from equal
// specs are byte-identical and can be compared with ==.
inline SseSnapBytes BuildSnap(const SnapSpec& s) {
  MarketDataTreeSnapSse t;
  std::memset(&t, 0, sizeof(t));
  t.m_msgType = s.type;
  t.m_headSeq = s.headSeq;
  t.m_marketType = VORQ_MARKET_SSE_L2;
  // rawCode is read for exactly sizeof(m_securityId) bytes, so it must point at that many bytes.
  if (s.rawCode != nullptr) {
    std::memcpy(t.m_securityId, s.rawCode, sizeof(t.m_securityId));
  } else {
    // Copies up to the first zero byte or the field's size. For "600000", six bytes are copied and
    // the remaining bytes keep the zeros from the memset.
    for (size_t i = 0; i < sizeof(t.m_securityId) && s.code[i] != 0; ++i) t.m_securityId[i] = s.code[i];
  }
  t.m_lossFlag = s.loss;
  t.m_lastSeq = s.lastSeq;
  t.m_updateTime = s.time;
  t.m_tradeCount = s.trades;
  t.m_totalVolume = s.volume;
  t.m_totalValue = s.value;
  t.m_lastPrice = s.last;
  t.m_highPrice = s.high;
  t.m_lowPrice = s.low;
  t.m_bidAvgPrice = s.bidAvg;
  t.m_totalBidQty = s.bidQty;
  t.m_askAvgPrice = s.askAvg;
  t.m_totalAskQty = s.askQty;
  // Only the first ten pairs are written; any more are ignored. Levels with no pair stay 0:0.
  for (size_t i = 0; i < s.bids.size() && i < 10; ++i) {
    t.m_bidLevels[i].m_price = s.bids[i].first;
    t.m_bidLevels[i].m_qty = s.bids[i].second;
  }
  for (size_t i = 0; i < s.asks.size() && i < 10; ++i) {
    t.m_askLevels[i].m_price = s.asks[i].first;
    t.m_askLevels[i].m_qty = s.asks[i].second;
  }
  SseSnapBytes out;
  std::memcpy(out.data(), &t, sizeof(t));
  return out;
}

// Prints every field, including the ones SnapSpec cannot set, so a mismatch in them still shows up
// in the message.
inline std::string DescribeSnap(const SseSnapBytes& b) {
  MarketDataTreeSnapSse t;
  std::memcpy(&t, b.data(), sizeof(t));
  std::ostringstream o;
  o << "type " << unsigned(t.m_msgType) << " head " << t.m_headSeq << " market "
    << unsigned(t.m_marketType) << " code [";
  // Bytes outside printable ASCII appear as '.', so zero padding in the code reads as dots.
  for (unsigned char c : t.m_securityId) o << (c >= 32 && c < 127 ? char(c) : '.');
  o << "] loss " << unsigned(t.m_lossFlag) << " lastSeq " << t.m_lastSeq << " time "
    << t.m_updateTime << " snapValues " << t.m_snapValue1 << "/" << t.m_snapValue2
    << " trades " << t.m_tradeCount << " vol " << t.m_totalVolume << " value "
    << t.m_totalValue << " last/high/low " << t.m_lastPrice << "/" << t.m_highPrice << "/"
    << t.m_lowPrice << " bid " << t.m_totalBidQty << "@" << t.m_bidAvgPrice << " ask "
    << t.m_totalAskQty << "@" << t.m_askAvgPrice << "\n  bids";
  for (const TreeLevelSse& l : t.m_bidLevels) o << " " << l.m_price << ":" << l.m_qty;
  o << "\n  asks";
  for (const TreeLevelSse& l : t.m_askLevels) o << " " << l.m_price << ":" << l.m_qty;
  return o.str();
}

// Equality is byte-for-byte over the whole array. The descriptions are built only on failure, for
// the gtest message.
inline ::testing::AssertionResult SnapEquals(const SseSnapBytes& expected,
                                             const SseSnapBytes& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\nexpected " << DescribeSnap(expected) << "\nactual   "
                                       << DescribeSnap(actual);
}

// Collects every snapshot a handler receives (the engines call it on the test's thread).
struct SnapCapture {
  // Function-local statics are shared by every test in the process; nothing in this struct clears
  // them between tests.
  static std::vector<SseSnapBytes>& snaps() {
    static std::vector<SseSnapBytes> v;
    return v;
  }
  static std::vector<int>& lengths() {
    static std::vector<int> v;
    return v;
  }
  // len is kept apart from the bytes so a test can check it. A full snapshot's worth of bytes is
  // copied whatever len says, and a null buf is stored as an all-zero snapshot.
  static void handler(unsigned char* buf, int len) {
    lengths().push_back(len);
    SseSnapBytes b{};
    if (buf != nullptr) std::memcpy(b.data(), buf, b.size());
    snaps().push_back(b);
  }
};

#endif  // VORQ_TESTS_SSE_SNAP_EXPECT_H
