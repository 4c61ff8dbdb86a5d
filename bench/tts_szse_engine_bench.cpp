// The SZSE tick-to-snapshot engine alone, on a synthetic trading day: records per second and
// nanoseconds per record (median, 99th, 99.9th percentile, maximum), with a snapshot
// published per record as the engine does; memory per security and per resting order.
//
// Baseline, measured in the same binary on the same records: the same rules over the
// textbook structures, std::map price levels (an ordered tree per side) and std::unordered_map
// order and security tables. Both must publish byte-identical snapshots; the run checks it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "../tests/support/szse_tick_gen.h"
#include "tts/Converter.h"
#include "tts/TickToSnapMG.h"
#include "tts/tts_tables.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Baseline: the same rules on std::map levels and std::unordered_map tables.
// ---------------------------------------------------------------------------------------------
class MapBookEngine {
 public:
  TickToSnapHandler m_handler = nullptr;
  unsigned char m_snapBuf[464];
  uint32_t m_snapCount = 0;

  int input(const unsigned char* rec) {
    const char* code = reinterpret_cast<const char*>(rec) + 6;
    Security& s = security(TickToSnapMG::securityKey(code), code, rec[0] == 5 ? 8 : 6);
    int rc = rec[0] == 5 ? order(*reinterpret_cast<const OrderSz*>(rec), s)
                         : exec(*reinterpret_cast<const TradeSz*>(rec), s);
    if (rc != 0) return -1;
    if (!s.bids.empty() && !s.asks.empty() && s.bids.begin()->first >= s.asks.begin()->first) {
      return 0;
    }
    fill(s);
    reinterpret_cast<MarketDataTreeSnapSz*>(m_snapBuf)->m_headSeq = ++m_snapCount;
    m_handler(m_snapBuf, 464);
    return 0;
  }

 private:
  struct Security {
    _VorqSnap snap{};
    std::map<uint64_t, uint64_t, std::greater<uint64_t>> bids;
    std::map<uint64_t, uint64_t> asks;
  };
  typedef std::unordered_map<uint64_t, OrderInfo> Orders;

  Security& security(int64_t key, const char* code, size_t n) {
    auto it = m_secs.find(key);
    if (it != m_secs.end()) return it->second;
    Security& s = m_secs[key];
    s.snap.m_msgType = 16;
    s.snap.m_marketType = 2;
    std::memcpy(s.snap.m_securityId, code, n);
    return s;
  }
  static uint64_t floorSub(uint64_t a, uint64_t b) { return b < a ? a - b : 0; }
  template <class M>
  static void take(M& m, uint64_t p, uint64_t q) {
    auto it = m.find(p);
    if (it == m.end()) return;
    it->second -= std::min(q, it->second);
    if (it->second == 0) m.erase(it);
  }
  template <class M>
  static void reduce(Orders& t, uint64_t seq, uint64_t q, M& levels, uint64_t& amount,
                     uint64_t& total) {
    auto it = t.find(seq);
    if (it == t.end()) return;
    uint64_t d = std::min(q, it->second.m_qty), p = it->second.m_price;
    total = floorSub(total, d);
    amount = floorSub(amount, p / 100 * d);
    it->second.m_qty -= d;
    take(levels, p, d);
    if (it->second.m_qty == 0) t.erase(it);
  }

  int order(const OrderSz& o, Security& s) {
    if ((o.m_side != '1' && o.m_side != '2') || o.m_orderType == '1' || o.m_qty < 0) return -1;
    Orders& t = m_orders[o.m_channelNo];
    s.snap.m_lastSeq = o.m_seqNo;
    s.snap.m_updateTime = uint64_t(o.m_orderTime);
    uint64_t q = uint64_t(o.m_qty), p = o.m_price * 100;
    bool buy = o.m_side == '1';
    uint64_t& amount = buy ? s.snap.m_bidAvgPrice : s.snap.m_askAvgPrice;
    uint64_t& total = buy ? s.snap.m_totalBidQty : s.snap.m_totalAskQty;
    t[o.m_seqNo] = OrderInfo{p, q};
    if (o.m_orderType == '2') {
      (buy ? s.bids[p] : s.asks[p]) += q;
      amount += q * o.m_price;
    } else if (o.m_orderType == 'U') {
      if (buy ? s.bids.empty() : s.asks.empty()) {
        t.erase(o.m_seqNo);
        return -1;
      }
      uint64_t& bq = buy ? s.bids.begin()->second : s.asks.begin()->second;
      uint64_t bp = buy ? s.bids.begin()->first : s.asks.begin()->first;
      t[o.m_seqNo].m_price = bp;
      bq += q;
      amount += bp / 100 * q;
    }
    total += q;
    s.snap.m_lossFlag = channelLos_sz[o.m_channelNo % kTtsChannels];
    return 0;
  }

  int exec(const TradeSz& e, Security& s) {
    Orders& t = m_orders[e.m_channelNo];
    s.snap.m_updateTime = uint64_t(e.m_tradeTime);
    s.snap.m_lastSeq = e.m_seqNo;
    _VorqSnap& st = s.snap;
    if (e.m_execType == 2) {
      uint64_t p = e.m_price * 100;
      st.m_tradeCount++;
      st.m_totalVolume += e.m_qty;
      st.m_totalValue += e.m_price * e.m_qty / 100;
      st.m_lastPrice = p;
      if (p > st.m_highPrice) st.m_highPrice = p;
      if (st.m_lowPrice == 0 || p < st.m_lowPrice) st.m_lowPrice = p;
      reduce(t, uint64_t(e.m_bidOrderSeq), e.m_qty, s.bids, st.m_bidAvgPrice, st.m_totalBidQty);
      reduce(t, uint64_t(e.m_askOrderSeq), e.m_qty, s.asks, st.m_askAvgPrice, st.m_totalAskQty);
    } else if (e.m_execType == 1) {
      bool bid = e.m_bidOrderSeq != 0;
      uint64_t seq = uint64_t(bid ? e.m_bidOrderSeq : e.m_askOrderSeq);
      auto it = seq ? t.find(seq) : t.end();
      if (it == t.end()) return -1;
      uint64_t r = it->second.m_qty;
      if (bid) {
        reduce(t, seq, r, s.bids, st.m_bidAvgPrice, st.m_totalBidQty);
      } else {
        reduce(t, seq, r, s.asks, st.m_askAvgPrice, st.m_totalAskQty);
      }
    } else {
      return -1;
    }
    st.m_lossFlag = channelLos_sz[e.m_channelNo % kTtsChannels];
    return 0;
  }

  template <class M>
  static void levels(TreeLevelSz* out, const M& m) {
    std::memset(out, 0, 10 * sizeof(TreeLevelSz));
    size_t k = 0;
    for (auto it = m.begin(); it != m.end() && k < 10; ++it, ++k) out[k] = {it->first, it->second};
  }
  void fill(const Security& s) {
    auto* out = reinterpret_cast<MarketDataTreeSnapSz*>(m_snapBuf);
    std::memcpy(m_snapBuf, &s.snap, sizeof(_VorqSnap));
    levels(out->m_bidLevels, s.bids);
    levels(out->m_askLevels, s.asks);
    uint64_t bq = s.snap.m_totalBidQty, aq = s.snap.m_totalAskQty;
    out->m_bidAvgPrice = int64_t(bq ? s.snap.m_bidAvgPrice / bq * 100 : 0);
    out->m_askAvgPrice = int64_t(aq ? s.snap.m_askAvgPrice / aq * 100 : 0);
  }

  std::unordered_map<int64_t, Security> m_secs;
  std::unordered_map<uint16_t, Orders> m_orders;
};

// ---------------------------------------------------------------------------------------------
// The day, the handler and the clock.
// ---------------------------------------------------------------------------------------------
constexpr uint32_t kSecurities = 3000;
constexpr uint16_t kChannels = 8;
constexpr uint16_t kFirstChannel = 2011;
constexpr size_t kRecords = 6000000;

const std::vector<ttstest::GenRecord>& day() {
  static std::vector<ttstest::GenRecord> recs = [] {
    ttstest::SzseGenConfig cfg;
    cfg.securities = kSecurities;
    cfg.channels = kChannels;
    cfg.firstChannel = kFirstChannel;
    cfg.seed = 20240102;
    std::vector<ttstest::GenRecord> v;
    v.reserve(kRecords);
    ttstest::SzseTickGen gen(cfg);
    for (size_t i = 0; i < kRecords; ++i) v.push_back(gen.next());
    return v;
  }();
  return recs;
}

// The timed handler does what a light consumer does: it reads a few fields of the snapshot.
// A separate, untimed pass hashes every published byte so that two engines can be compared.
uint64_t g_sink = 0;
uint64_t g_published = 0;
void handler(unsigned char* buf, int) {
  auto* t = reinterpret_cast<MarketDataTreeSnapSz*>(buf);
  g_sink += t->m_headSeq + t->m_bidLevels[0].m_price + t->m_askLevels[0].m_price;
  ++g_published;
}
uint64_t g_hash = 0;
void hashingHandler(unsigned char* buf, int len) {
  uint64_t h = g_hash;
  for (int i = 0; i < len; i += 8) {
    uint64_t w;
    std::memcpy(&w, buf + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
  }
  g_hash = h;
  ++g_published;
}

double ticksPerNs() {
  static double v = [] {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t c0 = __rdtsc();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200)) {
    }
    uint64_t c1 = __rdtsc();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return double(c1 - c0) / ns;
  }();
  return v;
}

struct Figures {
  double recPerSec = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  uint64_t hash = 0, published = 0;
};

// Runs the day three times through `apply(record, pass)`, each pass on an engine of its own:
// pass 0 for throughput (no clock per record), pass 1 with every record timed, pass 2 untimed
// with the hashing handler.
template <class Apply>
Figures measure(Apply apply) {
  const auto& recs = day();
  Figures f;
  g_published = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& r : recs) apply(r.m_bytes, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.recPerSec = double(recs.size()) / s;
  f.published = g_published;
  std::vector<uint32_t> ticks;
  ticks.reserve(recs.size());
  for (const auto& r : recs) {
    uint64_t c0 = __rdtsc();
    apply(r.m_bytes, 1);
    uint64_t c1 = __rdtsc();
    ticks.push_back(uint32_t(std::min<uint64_t>(c1 - c0, UINT32_MAX)));
  }
  std::sort(ticks.begin(), ticks.end());
  double tpn = ticksPerNs();
  auto at = [&](double q) { return ticks[size_t(q * double(ticks.size() - 1))] / tpn; };
  f.p50 = at(0.5);
  f.p99 = at(0.99);
  f.p999 = at(0.999);
  f.max = ticks.back() / tpn;
  g_hash = 0;
  for (const auto& r : recs) apply(r.m_bytes, 2);
  f.hash = g_hash;
  return f;
}

Figures g_engine, g_baseline;
double g_bytesPerSecurity = 0, g_bytesPerOrder = 0;
size_t g_liveOrders = 0;

void BM_SzseEngineDay(benchmark::State& state) {
  for (auto _ : state) {
    TickToSnapMG engines[3];
    for (auto& e : engines) {
      e.m_depth = 10;
      e.init();
      e.m_handler = handler;
    }
    engines[2].m_handler = hashingHandler;
    auto heap = [] {
      struct mallinfo2 m = mallinfo2();
      return m.uordblks + m.hblkhd;  // small blocks and mapped large ones
    };
    size_t heap0 = heap();
    g_engine = measure([&](const unsigned char* rec, int pass) {
      TickToSnapMG& e = engines[pass];
      if (rec[0] == 5) {
        e.input_order_new(reinterpret_cast<SOrderSz*>(const_cast<unsigned char*>(rec)));
      } else {
        e.input_trade_new(reinterpret_cast<STradeSz*>(const_cast<unsigned char*>(rec)));
      }
    });
    size_t heapBoth = heap() - heap0;
    // Memory of one engine: a third of what the three passes hold; the order tables' share is
    // what the live orders cost.
    size_t orderBytes = 0;
    g_liveOrders = 0;
    for (uint16_t ch = kFirstChannel; ch < kFirstChannel + kChannels; ++ch) {
      if (OrderTable* t = engines[0].m_converter->orderTable(ch)) {
        orderBytes += t->bytes();
        g_liveOrders += t->size();
      }
    }
    double perEngine = double(heapBoth) / 3;
    g_bytesPerOrder = g_liveOrders ? double(orderBytes) / double(g_liveOrders) : 0;
    g_bytesPerSecurity = (perEngine - double(orderBytes)) / double(engines[0].securityCount());
    state.SetIterationTime(double(day().size()) / g_engine.recPerSec);
  }
  state.counters["rec_per_s"] = g_engine.recPerSec;
  state.counters["ns_p50"] = g_engine.p50;
  state.counters["ns_p99"] = g_engine.p99;
  state.counters["ns_p999"] = g_engine.p999;
  state.counters["ns_max"] = g_engine.max;
}

void BM_SzseMapBookBaselineDay(benchmark::State& state) {
  for (auto _ : state) {
    MapBookEngine engines[3];
    for (auto& e : engines) e.m_handler = handler;
    engines[2].m_handler = hashingHandler;
    g_baseline = measure([&](const unsigned char* rec, int pass) { engines[pass].input(rec); });
    state.SetIterationTime(double(day().size()) / g_baseline.recPerSec);
  }
  state.counters["rec_per_s"] = g_baseline.recPerSec;
  state.counters["ns_p50"] = g_baseline.p50;
  state.counters["ns_p99"] = g_baseline.p99;
  state.counters["ns_p999"] = g_baseline.p999;
  state.counters["ns_max"] = g_baseline.max;
}

BENCHMARK(BM_SzseEngineDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzseMapBookBaselineDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  day();  // generated before any clock runs
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_engine.recPerSec == 0 || g_baseline.recPerSec == 0) return 0;
  printf("\nSZSE engine, synthetic day: %zu records, %u securities, %u channels, %llu snapshots\n",
         day().size(), kSecurities, unsigned(kChannels), (unsigned long long)g_engine.published);
  printf("%-28s %14s %9s %9s %9s %9s\n", "", "records/s", "p50 ns", "p99 ns", "p99.9 ns",
         "max ns");
  auto row = [](const char* name, const Figures& f) {
    printf("%-28s %14.0f %9.1f %9.1f %9.1f %9.0f\n", name, f.recPerSec, f.p50, f.p99, f.p999,
           f.max);
  };
  row("engine (contiguous levels)", g_engine);
  row("baseline (std::map levels)", g_baseline);
  printf("ratio engine / baseline: %.2fx records per second, %.2fx median latency\n",
         g_engine.recPerSec / g_baseline.recPerSec, g_baseline.p50 / g_engine.p50);
  printf("target: 3,000,000 records/s per core with snapshots: %s\n",
         g_engine.recPerSec >= 3e6 ? "met" : "NOT met");
  printf("snapshots identical to the baseline's: %s\n",
         g_engine.hash == g_baseline.hash && g_engine.published == g_baseline.published ? "yes"
                                                                                        : "NO");
  printf("memory: %.0f bytes per security, %.1f bytes per resting order (%zu resting at the end)\n",
         g_bytesPerSecurity, g_bytesPerOrder, g_liveOrders);
  return 0;
}
