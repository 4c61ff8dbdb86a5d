// A trading day with a large book, through each of the three tick-to-snapshot engines: first
// millions of resting limit orders in one channel (the book around the open), then the usual
// mix of adds near the touch, cancels and trades. Every record leaves the book uncrossed, so
// every record publishes a snapshot.
//
// Part 1, each engine alone (driven as its worker drives it: the record after the current one is
// handed over ahead), beside its baseline on the same records (the std::map books of the other
// engine benchmarks: std::map levels, std::unordered_map orders and securities):
//   records per second (a pass without a clock per record), then, in a second pass with the TSC
//   read around every call, the per-record p50, p99, p99.9, p99.99 and maximum, and the worst
//   gap between two consecutive snapshots.
// Part 2, each engine through its exported factory, as an application runs it: this thread
//   feeds the worker's ring at about 1 M records per second, the worker thread publishes, and
//   the handler notes the worst gap between two consecutive snapshots. The producer's own worst
//   lateness is printed beside it: on a shared machine a gap can come from this thread being
//   descheduled rather than from the engine.
// Part 3, each engine alone beside its baseline again, on a book that cancels empty: millions of
// resting orders in one channel, then a cancel of every one in random order. The process's
// resident memory is read when the book is full and when it is empty again (growth over the
// start, the records of a chunk already encoded): an emptied order table keeps its array, but
// nothing that only more orders would have needed.
//
// Sizes: VORQ_BENCH_RESTING (default 3000000) resting orders, then VORQ_BENCH_MIX (default
// 2000000) mixed records; VORQ_BENCH_FACTORY=0 skips part 2; VORQ_BENCH_EMPTIED (default
// 4300000, past half of the order table's cells) orders in part 3, 0 skips it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/sse_reference_book.h"
#include "../tests/support/sse_ticks.h"
#include "../tests/support/szse_tick_records.h"
#include "md_globals.h"
#include "szse_map_baseline.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/TickToSnapMG.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/tts_tables.h"
#include "vorq_md_api.h"

namespace {

size_t envSize(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? size_t(std::strtoull(v, nullptr, 10)) : fallback;
}
const size_t kResting = envSize("VORQ_BENCH_RESTING", 3000000);
const size_t kMix = envSize("VORQ_BENCH_MIX", 2000000);
const bool kFactoryRuns = envSize("VORQ_BENCH_FACTORY", 1) != 0;
const size_t kEmptied = envSize("VORQ_BENCH_EMPTIED", 4300000);
constexpr uint32_t kSecurities = 2000;
constexpr uint16_t kChannel = 1;
constexpr size_t kChunk = 200000;  // records encoded, then replayed, at a time

// ---------------------------------------------------------------------------------------------
// The day, as market-neutral events
// ---------------------------------------------------------------------------------------------

struct Event {
  char kind;         // 'A' add, 'C' cancel, 'T' trade
  bool buy;          // side of the order added, cancelled or traded against
  uint32_t sec;      // security index
  uint32_t ticks;    // price in ticks of 0.01
  uint64_t orderNo;  // the order added, cancelled or traded against
  uint64_t qty;      // added, cancelled (the whole remainder) or traded
};

// Every security has a fixed mid price; bids rest below it and asks above it, so no book ever
// crosses. The opening book spreads its orders over the whole daily band (+-10%), half of them
// within a few ticks of the touch; the mix adds near the touch, cancels a resting order picked
// at random (the random table access a large book costs) and trades part of one against an
// aggressor that never rests.
class LargeBookDay {
 public:
  explicit LargeBookDay(uint64_t seed) : m_rng(seed) {
    std::vector<double> w;
    for (uint32_t i = 0; i < kSecurities; ++i) {
      m_mid.push_back(300 + uint32_t(m_rng() % 19700));  // 3 to 200 yuan
      w.push_back(1.0 / (10.0 + i));                      // a few securities hold most orders
    }
    m_pick = std::discrete_distribution<uint32_t>(w.begin(), w.end());
    m_resting.reserve(kResting + kMix / 2);
  }

  size_t total() const { return kResting + kMix; }
  size_t done() const { return m_done; }

  // The next event; the n-th event (from 1) is also the channel's n-th record.
  Event next() {
    ++m_done;
    if (m_done <= kResting || m_resting.empty()) return add(true);
    unsigned r = unsigned(m_rng() % 100);
    if (r < 45) return add(false);
    if (r < 85) return cancel();
    return trade();
  }

  static char codeDigit(uint32_t sec, int i) {
    uint32_t v = sec;
    for (int k = 5; k > i; --k) v /= 10;
    return char('0' + v % 10);
  }

 private:
  struct Resting {
    uint64_t orderNo;
    uint64_t qty;
    uint32_t sec;
    uint32_t ticks;
    bool buy;
  };

  uint64_t geometric(double mean) {
    return std::geometric_distribution<uint64_t>(1.0 / (1.0 + mean))(m_rng);
  }

  Event add(bool opening) {
    Event e;
    e.kind = 'A';
    e.sec = m_pick(m_rng);
    e.buy = m_rng() % 2 == 0;
    uint32_t mid = m_mid[e.sec];
    uint32_t band = mid / 10;
    uint32_t d = (opening && m_rng() % 2 == 0) ? 1 + uint32_t(m_rng() % band)
                                                : 1 + uint32_t(std::min<uint64_t>(geometric(3), band - 1));
    e.ticks = e.buy ? mid - d : mid + d;
    e.orderNo = m_done;
    e.qty = 100 * (1 + m_rng() % 50);
    m_resting.push_back(Resting{e.orderNo, e.qty, e.sec, e.ticks, e.buy});
    return e;
  }

  Event cancel() {
    size_t i = size_t(m_rng() % m_resting.size());
    Resting o = m_resting[i];
    m_resting[i] = m_resting.back();
    m_resting.pop_back();
    return Event{'C', o.buy, o.sec, o.ticks, o.orderNo, o.qty};
  }

  Event trade() {
    size_t i = size_t(m_rng() % m_resting.size());
    Resting& o = m_resting[i];
    uint64_t q = std::min<uint64_t>(o.qty, 100 * (1 + m_rng() % 10));
    Event e{'T', o.buy, o.sec, o.ticks, o.orderNo, q};
    o.qty -= q;
    if (o.qty == 0) {
      m_resting[i] = m_resting.back();
      m_resting.pop_back();
    }
    return e;
  }

  std::mt19937_64 m_rng;
  std::vector<uint32_t> m_mid;
  std::discrete_distribution<uint32_t> m_pick;
  std::vector<Resting> m_resting;
  size_t m_done = 0;
};

// ---------------------------------------------------------------------------------------------
// The events in each market's record forms
// ---------------------------------------------------------------------------------------------

struct SzseRecord {
  unsigned char bytes[sizeof(TradeSz)];
  uint32_t len;
};

SzseRecord toSzse(const Event& e, uint64_t seq) {
  char code[7];
  for (int i = 0; i < 6; ++i) code[i] = LargeBookDay::codeDigit(e.sec, i);
  code[6] = 0;
  SzseRecord r;
  std::memset(&r, 0, sizeof(r));
  int64_t time = int64_t(seq);
  if (e.kind == 'A') {
    OrderSz o = ttstest::makeOrder(code, kChannel, seq, e.buy ? ttstest::kBuy : ttstest::kSell,
                                   ttstest::kLimit, uint64_t(e.ticks) * 100, int64_t(e.qty), time);
    std::memcpy(r.bytes, &o, sizeof(o));
    r.len = sizeof(o);
  } else {
    int64_t resting = int64_t(e.orderNo);
    uint8_t exec = e.kind == 'C' ? ttstest::kCancel : ttstest::kTrade;
    uint64_t price = e.kind == 'C' ? 0 : uint64_t(e.ticks) * 100;
    TradeSz t = ttstest::makeTrade(code, kChannel, seq, exec, price, e.qty, e.buy ? resting : 0,
                                   e.buy ? 0 : resting, time);
    std::memcpy(r.bytes, &t, sizeof(t));
    r.len = sizeof(t);
  }
  return r;
}

SseTick toSse(const Event& e, uint64_t seq, bool bond) {
  char code[7];
  for (int i = 0; i < 6; ++i) code[i] = LargeBookDay::codeDigit(e.sec, i);
  code[0] = bond ? '1' : '6';
  code[6] = 0;
  uint32_t price = e.ticks * 10;
  // Aggressors carry numbers no add ever used.
  uint64_t aggressor = (uint64_t(1) << 40) + seq;
  SseTick t;
  if (e.kind == 'A') {
    t = e.buy ? AddBuy(e.orderNo, price, e.qty) : AddSell(e.orderNo, price, e.qty);
  } else if (e.kind == 'C') {
    t = e.buy ? DelBuy(e.orderNo, e.qty) : DelSell(e.orderNo, e.qty);
  } else {
    t = Trade(e.buy ? e.orderNo : aggressor, e.buy ? aggressor : e.orderNo, price, e.qty,
              uint64_t(price) * e.qty);
  }
  t.withCode(code);
  t.chan(kChannel);
  t.seq(seq, uint32_t(seq));
  return t;
}

// ---------------------------------------------------------------------------------------------
// Clock, handlers, figures
// ---------------------------------------------------------------------------------------------

double tscPerNs() {
  static double v = [] {
    auto w0 = std::chrono::steady_clock::now();
    uint64_t t0 = __rdtsc();
    while (std::chrono::steady_clock::now() - w0 < std::chrono::milliseconds(200)) {
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count();
    return double(__rdtsc() - t0) / ns;
  }();
  return v;
}

// Snapshot handler state. Written by the thread that runs the engine (the bench thread in part
// 1, the worker thread in part 2); the bench thread reads it once the records are all handled
// (part 2: after the acquire load of g_snapshots that saw the last one).
uint64_t g_sink = 0;
uint64_t g_lastSnapTsc = 0;
uint64_t g_worstGapTsc = 0;
std::atomic<uint64_t> g_snapshots{0};

void countingHandler(unsigned char* buf, int) {
  g_sink += buf[1];
  g_snapshots.store(g_snapshots.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
void gapHandler(unsigned char* buf, int) {
  uint64_t now = __rdtsc();
  if (g_lastSnapTsc != 0 && now - g_lastSnapTsc > g_worstGapTsc) g_worstGapTsc = now - g_lastSnapTsc;
  g_lastSnapTsc = now;
  g_sink += buf[1];
  g_snapshots.store(g_snapshots.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
void modelCounting(unsigned char* buf, int len, void*) { countingHandler(buf, len); }
void modelGap(unsigned char* buf, int len, void*) { gapHandler(buf, len); }

struct Figures {
  double recPerSec = 0;
  double p50 = 0, p99 = 0, p999 = 0, p9999 = 0, max = 0;  // ns per record
  double worstGapMs = 0;
  uint64_t snapshots = 0;
};

// ---------------------------------------------------------------------------------------------
// Part 1: the engines alone
// ---------------------------------------------------------------------------------------------

enum class Who { kSzse, kSzseBaseline, kStock, kStockBaseline, kBond, kBondBaseline };

const char* whoName(Who w) {
  static const char* const n[] = {"SZSE engine",      "SZSE baseline", "SSE stock engine",
                                  "SSE stock baseline", "SSE bond engine", "SSE bond baseline"};
  return n[int(w)];
}

// One contender: a fresh engine (or baseline) of its market, records of a chunk in its form.
class Contender {
 public:
  Contender(Who who, bool gaps) : m_who(who) {
    TickToSnapHandler h = gaps ? gapHandler : countingHandler;
    sse_ref::Model::Handler mh = gaps ? modelGap : modelCounting;
    switch (who) {
      case Who::kSzse:
        m_szse.reset(new TickToSnapMG());
        m_szse->m_depth = 10;
        m_szse->init();
        m_szse->m_handler = h;
        break;
      case Who::kSzseBaseline:
        m_szseBase.reset(new vorqbench::MapBookEngine());
        m_szseBase->m_handler = h;
        break;
      case Who::kStock:
        m_stock.reset(new TickToSnapMGSse());
        m_stock->init();
        m_stock->m_handler = h;
        break;
      case Who::kBond:
        m_bond.reset(new BondTickToSnapMGSse());
        m_bond->init();
        m_bond->m_handler = h;
        break;
      default:
        m_model.reset(new sse_ref::Model(
            who == Who::kBondBaseline ? sse_ref::Market::kBond : sse_ref::Market::kStock,
            who == Who::kBondBaseline ? channelLosSseBond : channelLosSse));
        m_model->m_handler = mh;
        break;
    }
  }

  void encode(const std::vector<Event>& events, uint64_t firstSeq) {
    size_t n = events.size();
    m_count = n;
    bool bond = m_who == Who::kBond || m_who == Who::kBondBaseline;
    if (m_szse || m_szseBase) {
      m_szseRecs.resize(n);
      for (size_t i = 0; i < n; ++i) m_szseRecs[i] = toSzse(events[i], firstSeq + i);
    } else if (m_stock) {
      m_stockViews.resize(n);
      for (size_t i = 0; i < n; ++i) m_stockViews[i] = ToStockView(toSse(events[i], firstSeq + i, false));
    } else if (m_bond) {
      m_bondViews.resize(n);
      for (size_t i = 0; i < n; ++i) m_bondViews[i] = ToBondView(toSse(events[i], firstSeq + i, true));
    } else {
      m_ticks.resize(n);
      for (size_t i = 0; i < n; ++i) m_ticks[i] = toSse(events[i], firstSeq + i, bond);
    }
  }

  // Applies record i of the chunk, the engines with record i + 1 handed over ahead as their
  // workers do.
  void apply(size_t i) {
    bool ahead = i + 1 < m_count;
    switch (m_who) {
      case Who::kSzse: {
        if (ahead) m_szse->prefetch(m_szseRecs[i + 1].bytes);
        unsigned char* b = m_szseRecs[i].bytes;
        if (b[0] == VORQ_SZSE_ORDER) {
          m_szse->input_order_new(reinterpret_cast<SOrderSz*>(b));
        } else {
          m_szse->input_trade_new(reinterpret_cast<STradeSz*>(b));
        }
        break;
      }
      case Who::kSzseBaseline:
        m_szseBase->input(m_szseRecs[i].bytes);
        break;
      case Who::kStock:
        if (ahead) m_stock->prefetch(&m_stockViews[i + 1]);
        m_stock->input_tickmerge_new(&m_stockViews[i]);
        break;
      case Who::kBond:
        if (ahead) m_bond->prefetch(&m_bondViews[i + 1]);
        m_bond->input_tickmerge_new(&m_bondViews[i]);
        break;
      default:
        m_model->apply(m_ticks[i]);
        break;
    }
  }

 private:
  Who m_who;
  size_t m_count = 0;  // records in the chunk
  std::unique_ptr<TickToSnapMG> m_szse;
  std::unique_ptr<vorqbench::MapBookEngine> m_szseBase;
  std::unique_ptr<TickToSnapMGSse> m_stock;
  std::unique_ptr<BondTickToSnapMGSse> m_bond;
  std::unique_ptr<sse_ref::Model> m_model;
  std::vector<SzseRecord> m_szseRecs;
  std::vector<TickMergeSse_TTS> m_stockViews;
  std::vector<TickBondSse_TTS> m_bondViews;
  std::vector<SseTick> m_ticks;
};

constexpr uint64_t kSeed = 20250113;

// One pass over the day. With `ticks`, the TSC is read around every call and the gaps between
// snapshots are tracked; the records of a chunk are encoded before the chunk's clock starts,
// and the gap clock restarts after each encoding.
double pass(Who who, std::vector<uint32_t>* ticks) {
  Contender c(who, ticks != nullptr);
  LargeBookDay day(kSeed);
  std::vector<Event> events;
  double seconds = 0;
  uint64_t seq = 1;
  while (day.done() < day.total()) {
    events.clear();
    while (events.size() < kChunk && day.done() < day.total()) events.push_back(day.next());
    c.encode(events, seq);
    seq += events.size();
    if (ticks != nullptr) {
      g_lastSnapTsc = __rdtsc();
      for (size_t i = 0; i < events.size(); ++i) {
        uint64_t t0 = __rdtsc();
        c.apply(i);
        uint64_t t1 = __rdtsc();
        ticks->push_back(uint32_t(std::min<uint64_t>(t1 - t0, UINT32_MAX)));
      }
    } else {
      auto t0 = std::chrono::steady_clock::now();
      for (size_t i = 0; i < events.size(); ++i) c.apply(i);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  return seconds;
}

Figures g_alone[6];

void BM_Alone(benchmark::State& state, Who who) {
  for (auto _ : state) {
    Figures& f = g_alone[int(who)];
    g_snapshots = 0;
    double s = pass(who, nullptr);
    f.recPerSec = double(kResting + kMix) / s;
    f.snapshots = g_snapshots.load();
    state.SetIterationTime(s);

    std::vector<uint32_t> t;
    t.reserve(kResting + kMix);
    g_worstGapTsc = 0;
    pass(who, &t);
    f.worstGapMs = double(g_worstGapTsc) / tscPerNs() / 1e6;
    std::sort(t.begin(), t.end());
    auto at = [&](double q) { return t[std::min(t.size() - 1, size_t(q * double(t.size())))] / tscPerNs(); };
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.p999 = at(0.999);
    f.p9999 = at(0.9999);
    f.max = t.back() / tscPerNs();
  }
  state.counters["rec_per_s"] = g_alone[int(who)].recPerSec;
  state.counters["worst_gap_ms"] = g_alone[int(who)].worstGapMs;
}

// ---------------------------------------------------------------------------------------------
// Part 2: through the exported factories, paced
// ---------------------------------------------------------------------------------------------

struct FactoryFigures {
  double worstGapMs = 0;
  double producerLateMs = 0;  // worst delay of a ProcessTick call behind its schedule
  double recPerSec = 0;       // the pace reached
  uint64_t snapshots = 0;
  bool complete = false;
};
FactoryFigures g_factory[3];
const char* const kMarketNames[3] = {"SZSE", "SSE stock", "SSE bond"};

// The whole day as the market's feed records, laid out end to end (len bytes each, stride
// apart), made before the clock starts.
struct FeedRecords {
  std::vector<unsigned char> bytes;
  std::vector<uint8_t> lens;
  size_t stride = 0;
};

FeedRecords feedFor(int market) {
  FeedRecords f;
  f.stride = market == 0 ? sizeof(TradeSz) : market == 1 ? sizeof(TickMergeSse) : sizeof(BondTickSse);
  LargeBookDay day(kSeed);
  f.bytes.resize(day.total() * f.stride);
  f.lens.resize(day.total());
  for (size_t i = 0; i < day.total(); ++i) {
    Event e = day.next();
    unsigned char* out = f.bytes.data() + i * f.stride;
    if (market == 0) {
      SzseRecord r = toSzse(e, i + 1);
      std::memcpy(out, r.bytes, r.len);
      f.lens[i] = uint8_t(r.len);
    } else if (market == 1) {
      TickMergeSse r = ToStockRecord(toSse(e, i + 1, false));
      std::memcpy(out, &r, sizeof(r));
      f.lens[i] = sizeof(r);
    } else {
      BondTickSse r = ToBondRecord(toSse(e, i + 1, true));
      std::memcpy(out, &r, sizeof(r));
      f.lens[i] = sizeof(r);
    }
  }
  return f;
}

template <class Worker>
FactoryFigures runFactory(Worker* w, const FeedRecords& feed) {
  FactoryFigures f;
  g_snapshots = 0;
  g_lastSnapTsc = 0;
  g_worstGapTsc = 0;
  w->SetHanlder(gapHandler);
  w->Start();
  const size_t n = feed.lens.size();
  const double perRecord = tscPerNs() * 1000.0;  // 1 M records per second
  uint64_t start = __rdtsc();
  uint64_t late = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t due = start + uint64_t(double(i) * perRecord);
    uint64_t now = __rdtsc();
    while (now < due) {
      _mm_pause();
      now = __rdtsc();
    }
    if (now - due > late) late = now - due;
    w->ProcessTick(const_cast<unsigned char*>(feed.bytes.data() + i * feed.stride), feed.lens[i]);
  }
  double fedNs = double(__rdtsc() - start) / tscPerNs();
  // Every record publishes; wait for the last (generously: the worker may be descheduled).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (g_snapshots.load(std::memory_order_acquire) < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  w->Stop();
  f.snapshots = g_snapshots.load(std::memory_order_acquire);
  f.complete = f.snapshots == n;
  f.worstGapMs = double(g_worstGapTsc) / tscPerNs() / 1e6;
  f.producerLateMs = double(late) / tscPerNs() / 1e6;
  f.recPerSec = double(n) / (fedNs / 1e9);
  return f;
}

void BM_Factory(benchmark::State& state, int market) {
  for (auto _ : state) {
    FeedRecords feed = feedFor(market);
    FactoryFigures& f = g_factory[market];
    if (market == 0) {
      TickToSnapSzse* w = TickToSnapSzse::CreatInstance(10);
      f = runFactory(w, feed);
      delete w;
      convert_mng.init();  // lets the day's orders go
    } else if (market == 1) {
      TickToSnapSse* w = TickToSnapSse::CreatInstance(10, false);
      f = runFactory(w, feed);
      delete w;
      convert_mng_sse.init();
    } else {
      TickToSnapBondSse* w = TickToSnapBondSse::CreatInstance(10, false);
      f = runFactory(w, feed);
      delete w;
      bond_convert_mng_sse.init();
    }
    state.SetIterationTime(double(feed.lens.size()) / f.recPerSec);
  }
  state.counters["worst_gap_ms"] = g_factory[market].worstGapMs;
  state.counters["producer_late_ms"] = g_factory[market].producerLateMs;
}

// ---------------------------------------------------------------------------------------------
// Part 3: a book that cancels empty
// ---------------------------------------------------------------------------------------------

uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Record n (from 1) of the emptied book: adds of orders 1 to kEmptied, then a cancel of each,
// in an order drawn by an odd multiplier modulo a power of two. Every order is a function of
// its number, so that nothing but the contender grows while the book fills.
class EmptiedBook {
 public:
  EmptiedBook() {
    while (m_span < kEmptied) m_span <<= 1;
  }
  size_t total() const { return 2 * kEmptied; }
  size_t done() const { return m_done; }

  Event next() {
    ++m_done;
    if (m_done <= kEmptied) return order(m_done, 'A');
    uint64_t i;
    do {
      i = (m_at++ * 0x5851F42D4C957F2Dull + 12345) & (m_span - 1);
    } while (i >= kEmptied);
    return order(i + 1, 'C');
  }

 private:
  static Event order(uint64_t orderNo, char kind) {
    uint64_t h = mix64(orderNo);
    Event e;
    e.kind = kind;
    e.sec = uint32_t(h % kSecurities);
    e.buy = (h >> 20) % 2 == 0;
    uint32_t mid = 300 + uint32_t(mix64(e.sec) % 19700);
    uint32_t d = 1 + uint32_t((h >> 24) % (mid / 10));
    e.ticks = e.buy ? mid - d : mid + d;
    e.orderNo = orderNo;
    e.qty = 100 * (1 + (h >> 40) % 50);
    return e;
  }

  uint64_t m_span = 1;
  uint64_t m_at = 0;
  size_t m_done = 0;
};

double residentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct EmptiedFigures {
  double fullMiB = -1, emptyMiB = -1;  // resident growth over the start
};
EmptiedFigures g_emptied[6];

void BM_Emptied(benchmark::State& state, Who who) {
  for (auto _ : state) {
    malloc_trim(0);  // what earlier runs freed leaves the heap
    EmptiedFigures& f = g_emptied[int(who)];
    double start = -1;
    double seconds = 0;
    {
      Contender c(who, false);
      EmptiedBook book;
      std::vector<Event> events;
      events.reserve(kChunk);
      uint64_t seq = 1;
      while (book.done() < book.total()) {
        // No chunk holds both adds and cancels, so that the full book is seen between two.
        size_t end = book.done() < kEmptied ? kEmptied : book.total();
        events.clear();
        while (events.size() < kChunk && book.done() < end) events.push_back(book.next());
        c.encode(events, seq);
        if (start < 0) start = residentMiB();
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < events.size(); ++i) c.apply(i);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seq += events.size();
        if (book.done() == kEmptied) f.fullMiB = residentMiB() - start;
      }
      f.emptyMiB = residentMiB() - start;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["full_MiB"] = g_emptied[int(who)].fullMiB;
  state.counters["empty_MiB"] = g_emptied[int(who)].emptyMiB;
}

void printSummary() {
  std::printf("\nDay with a large book: %zu resting limit orders in one channel over %u securities, "
              "then %zu records of adds, cancels and trades; a snapshot per record\n",
              kResting, kSecurities, kMix);
  std::printf("\n%-20s %11s %8s %8s %9s %10s %10s %11s %7s\n", "engines alone", "records/s",
              "p50 ns", "p99 ns", "p99.9 ns", "p99.99 ns", "max us", "worst gap", "ratio");
  for (int m = 0; m < 3; ++m) {
    const Figures& e = g_alone[2 * m];
    const Figures& b = g_alone[2 * m + 1];
    if (e.recPerSec == 0) continue;
    auto row = [](const char* name, const Figures& f, double ratio) {
      std::printf("%-20s %11.0f %8.0f %8.0f %9.0f %10.0f %10.1f %8.3f ms", name, f.recPerSec, f.p50,
                  f.p99, f.p999, f.p9999, f.max / 1000, f.worstGapMs);
      if (ratio > 0) std::printf(" %6.2fx", ratio);
      std::printf("\n");
    };
    row(whoName(Who(2 * m)), e, b.recPerSec > 0 ? e.recPerSec / b.recPerSec : 0);
    if (b.recPerSec > 0) row(whoName(Who(2 * m + 1)), b, 0);
  }
  if (kFactoryRuns) {
    std::printf("\n%-20s %11s %14s %20s %10s\n", "through the factory", "records/s",
                "worst gap", "producer worst late", "all shown");
    for (int m = 0; m < 3; ++m) {
      const FactoryFigures& f = g_factory[m];
      std::printf("%-20s %11.0f %11.3f ms %17.3f ms %10s\n", kMarketNames[m], f.recPerSec,
                  f.worstGapMs, f.producerLateMs, f.complete ? "yes" : "NO");
    }
  }
  if (kEmptied == 0) return;
  std::printf("\nBook emptied by cancels: %zu resting orders in one channel over %u securities, then "
              "a cancel of each; resident memory grown since the start\n",
              kEmptied, kSecurities);
  std::printf("\n%-20s %12s %13s %7s\n", "engines alone", "book full", "book empty", "ratio");
  for (int m = 0; m < 3; ++m) {
    const EmptiedFigures& e = g_emptied[2 * m];
    const EmptiedFigures& b = g_emptied[2 * m + 1];
    if (e.emptyMiB < 0) continue;
    std::printf("%-20s %8.0f MiB %9.0f MiB", whoName(Who(2 * m)), e.fullMiB, e.emptyMiB);
    if (b.emptyMiB > 0) std::printf(" %6.2fx", e.emptyMiB / b.emptyMiB);
    std::printf("\n");
    if (b.emptyMiB >= 0) {
      std::printf("%-20s %8.0f MiB %9.0f MiB\n", whoName(Who(2 * m + 1)), b.fullMiB, b.emptyMiB);
    }
  }
}

// One run of each contender under `group`/<name>.
void registerEachEngine(const char* group, void (*bm)(benchmark::State&, Who)) {
  for (Who w : {Who::kSzse, Who::kSzseBaseline, Who::kStock, Who::kStockBaseline, Who::kBond,
                Who::kBondBaseline}) {
    benchmark::RegisterBenchmark((std::string(group) + "/" + whoName(w)).c_str(),
                                 [w, bm](benchmark::State& s) { bm(s, w); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tscPerNs();
  registerEachEngine("LargeBook", BM_Alone);
  if (kFactoryRuns) {
    for (int m = 0; m < 3; ++m) {
      benchmark::RegisterBenchmark((std::string("LargeBookFactory/") + kMarketNames[m]).c_str(),
                                   [m](benchmark::State& s) { BM_Factory(s, m); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (kEmptied != 0) registerEachEngine("EmptiedBook", BM_Emptied);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
