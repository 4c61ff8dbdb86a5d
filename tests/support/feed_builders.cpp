/*
 * Builds market-record payloads for the routing tests, records each callback the receiver makes,
 * and sends datagrams over a kernel socket. Record lays a MarketNewHead over a byte pattern, and
 * the other builders shape particular records or concatenate them. The Recording*Spi callbacks
 * copy every record they get into a Recorder, under its mutex, and wake its waiters. RoutingTable
 * pairs each crafted payload with the calls it should produce. CheckCalls compares those against
 * what a Recorder collected. McastSender and SocketChannel cover the kernel-socket side.
 */
#include "support/feed_builders.h"
#include "support/md_param_builder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vorqtest {

Bytes Record(size_t size, uint8_t type, uint8_t market, uint32_t seq, const char* code) {
  Bytes b(size);
  // Each byte depends on seq and position, so records with different seq differ and a wrong offset
  // shows. For seq 100, byte 0 is 3101 mod 256 = 29.
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seq * 31u + i * 7u + 1u);
  // A size below the header's gets the pattern only.
  if (size >= sizeof(MarketNewHead)) {
    auto* h = reinterpret_cast<MarketNewHead*>(b.data());
    h->m_msgType = type;
    h->m_headSeq = seq;
    h->m_marketType = market;
    std::memset(h->m_securityId, 0, sizeof(h->m_securityId));
    // The code is zero-filled first and copied up to the field's width, with no terminator when it
    // fills the field.
    std::memcpy(h->m_securityId, code, strnlen(code, sizeof(h->m_securityId)));
  }
  return b;
}

Bytes BestOrders(uint8_t type, uint8_t count, uint32_t seq, const char* code) {
  Bytes b = Record(vorqBestOrdersSzSize(count), type, VORQ_MARKET_SZSE, seq, code);
  // The count is stored after sizing, so the callbacks' size computed from m_entryCount matches
  // the record's length.
  reinterpret_cast<BestOrdersSz*>(b.data())->m_entryCount = count;
  return b;
}

Bytes Tick(bool bond, const char* code, uint32_t seq, uint8_t isLast) {
  if (bond) {
    Bytes b = Record(sizeof(BondTickSse), VORQ_SSE_BOND_TICK, VORQ_MARKET_SSE_L2, seq, code);
    reinterpret_cast<BondTickSse*>(b.data())->m_isLast = isLast;
    return b;
  }
  Bytes b = Record(sizeof(TickMergeSse), VORQ_SSE_TICK_MERGE, VORQ_MARKET_SSE_L2, seq, code);
  reinterpret_cast<TickMergeSse*>(b.data())->m_isLast = isLast;
  return b;
}

Bytes Static(const char* code, const char* stamp, double value1, uint32_t seq) {
  Bytes b = Record(sizeof(StaticInfo), VORQ_SSE_STATIC_INFO, VORQ_MARKET_SSE_L2, seq, code);
  auto* s = reinterpret_cast<StaticInfo*>(b.data());
  std::memset(s->m_stamp, 0, sizeof(s->m_stamp));
  std::memcpy(s->m_stamp, stamp, strnlen(stamp, sizeof(s->m_stamp)));
  s->m_value1 = value1;
  return b;
}

Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) { return Cat(std::vector<Bytes>(parts)); }

Bytes Records(size_t size, size_t n, uint8_t type, uint8_t market, uint32_t seq0) {
  std::vector<Bytes> parts;
  // Sequence numbers run seq0, seq0 + 1, ..., seq0 + n - 1.
  for (size_t i = 0; i < n; ++i) parts.push_back(Record(size, type, market, seq0 + uint32_t(i)));
  return Cat(parts);
}

// ---------------------------------------------------------------------------------------------

void Recorder::Add(const char* name, const void* rec, size_t size) {
  const auto* p = static_cast<const unsigned char*>(rec);
  // Keeps the name, a copy of size bytes, and the address as given. Later checks compare the copy.
  Call c{name, Bytes(p, p + size), p};
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.push_back(std::move(c));
  }
  // Notifying after the lock is released means a woken waiter does not block on it straight away.
  m_cv.notify_all();
}

std::vector<Call> Recorder::Calls() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Returns a copy, so a caller can iterate it while callbacks keep adding calls.
  return m_calls;
}

size_t Recorder::Count() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls.size();
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  // Clear wakes no one; waiters re-test on the next Add.
  m_calls.clear();
}

bool Recorder::WaitUntil(const std::function<bool(const std::vector<Call>&)>& done,
                         int timeoutMs) const {
  std::unique_lock<std::mutex> g(m_lock);
  // The predicate runs under the lock, before the first wait and after each wake, so done must not
  // call Calls or Count (same mutex). At timeout the result is done's last value.
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done(m_calls); });
}

// #cb supplies the callback's name, and the recorded size is fixed at sizeof(Rec). Callbacks that
// share a record type, such as the two SSE tree snapshots, record the same size.
#define VORQ_RECORD(Cls, cb, Rec) \
  void Cls::cb(Rec* p) { m_rec->Add(#cb, p, sizeof(Rec)); }

VORQ_RECORD(RecordingSseSpi, onMarketDataSnapshotSse, MarketDataSnapshotSse)
VORQ_RECORD(RecordingSseSpi, onBestOrdersSse, BestOrdersSse)
VORQ_RECORD(RecordingSseSpi, onIndexSse, IndexSse)
VORQ_RECORD(RecordingSseSpi, onAfterTradeSse, AfterTradeSse)
VORQ_RECORD(RecordingSseSpi, onAfterSnapshotSse, AfterSnapshotSse)
VORQ_RECORD(RecordingSseSpi, onBondSnapshotSse, BondSnapshotSse)
VORQ_RECORD(RecordingSseSpi, onBondTickSse, BondTickSse)
VORQ_RECORD(RecordingSseSpi, onTickMergeSse, TickMergeSse)
VORQ_RECORD(RecordingSseSpi, onETFSnapshotSse, ETFSnapshotSse)
VORQ_RECORD(RecordingSseSpi, onStaticInfoSse, StaticInfo)
VORQ_RECORD(RecordingSseSpi, onMarketDataTreeSnapSse, MarketDataTreeSnapSse)
VORQ_RECORD(RecordingSseSpi, onBondTreeSnapSse, MarketDataTreeSnapSse)
VORQ_RECORD(RecordingSseSpi, onIndexSseL1, IndexSseL1)
VORQ_RECORD(RecordingSseSpi, onStockSnapSseL1, StockBondSnapSseL1)
VORQ_RECORD(RecordingSseSpi, onBondSnapSseL1, StockBondSnapSseL1)
VORQ_RECORD(RecordingSseSpi, onFundSseL1, FundSseL1)
VORQ_RECORD(RecordingSseSpi, onIOPVSseL1, FundSseL1)
VORQ_RECORD(RecordingSseSpi, onOptionSseL1, OptionSseL1)
VORQ_RECORD(RecordingSseSpi, onNationalDebtSseL1, NationalDebtSseL1)
VORQ_RECORD(RecordingSseSpi, onAfterTradeSseL1, AfterTradeSseL1)
VORQ_RECORD(RecordingSseSpi, onBond201SnapSseL1, StockBondSnapSseL1)

VORQ_RECORD(RecordingSzseSpi, onMarketDataSnapshotSz, MarketDataSnapshotSz)
VORQ_RECORD(RecordingSzseSpi, onMarketDataTreeSnapSz, MarketDataTreeSnapSz)
VORQ_RECORD(RecordingSzseSpi, onIndexSz, IndexSz)
VORQ_RECORD(RecordingSzseSpi, onTradeSz, TradeSz)
VORQ_RECORD(RecordingSzseSpi, onOrderSz, OrderSz)
VORQ_RECORD(RecordingSzseSpi, onAfterSnapshotSz, AfterSnapshotSz)
VORQ_RECORD(RecordingSzseSpi, onIOPVSz, IOPVSnapshotSz)
VORQ_RECORD(RecordingSzseSpi, onBlockTradeSz, BlockTradeSz)
VORQ_RECORD(RecordingSzseSpi, onBondSnapshotSz, BondSnapshotSz)
VORQ_RECORD(RecordingSzseSpi, onBondTreeSnapSz, MarketDataTreeSnapSz)
VORQ_RECORD(RecordingSzseSpi, onBondTradeSz, BondTradeSz)
VORQ_RECORD(RecordingSzseSpi, onBondBlockTradeSz, BondBlockTradeSz)
VORQ_RECORD(RecordingSzseSpi, onBondBidTradeSz, BondBidTradeSz)
VORQ_RECORD(RecordingSzseSpi, onBondOrderSz, BondOrderSz)
VORQ_RECORD(RecordingSzseSpi, onBondBlockOrderSz, BondBlockOrderSz)
VORQ_RECORD(RecordingSzseSpi, onBondBidOrderSz, BondBidOrderSz)
VORQ_RECORD(RecordingSzseSpi, onL1MarketDataSnapSz, L1MarketDataSnapSz)
VORQ_RECORD(RecordingSzseSpi, onL1BondSnapSz, L1BondSnapSz)
#undef VORQ_RECORD

void RecordingSzseSpi::onBestOrdersSz(BestOrdersSz* p) {
  // Best-orders records vary in length, so the size is computed from the entry count rather than
  // sizeof.
  m_rec->Add("onBestOrdersSz", p, vorqBestOrdersSzSize(p->m_entryCount));
}
void RecordingSzseSpi::onBondBestOrdersSz(BondBestOrdersSz* p) {
  m_rec->Add("onBondBestOrdersSz", p, vorqBestOrdersSzSize(p->m_entryCount));
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr uint8_t L2 = VORQ_MARKET_SSE_L2;
constexpr uint8_t SZ = VORQ_MARKET_SZSE;
constexpr uint8_t L1 = VORQ_MARKET_SSE_L1;

// `n` callbacks of one name over records of `size` bytes from the payload's start.
std::vector<Expect> each(const char* name, size_t size, size_t n) {
  std::vector<Expect> v;
  // Records lie back to back: the i-th starts at i * size.
  for (size_t i = 0; i < n; ++i) v.push_back({name, i * size, size});
  return v;
}
std::vector<Expect> one(const char* name, size_t size) { return each(name, size, 1); }
}  // namespace

std::vector<RoutingCase> RoutingTable() {
  std::vector<RoutingCase> t;
  // Pre-increments start the cases at 101, so every case has its own sequence numbers.
  uint32_t seq = 100;
  auto single = [&](const char* what, uint8_t market, uint8_t type, size_t size, const char* cb,
                    bool toL1 = false) {
    // toL1 marks a case whose callback should see the record with its market rewritten to SSE L1,
    // as Expected applies.
    t.push_back({what, Record(size, type, market, ++seq), one(cb, size), toL1});
  };
  auto multi = [&](const char* what, uint8_t type, size_t size, size_t n, size_t extra,
                   const char* cb) {
    // Records uses seq + 1 as its first number. With seq at 104 and n = 3, the records are 105 to
    // 107, seq becomes 108, and the next case starts at 109.
    Bytes p = Records(size, n, type, L2, ++seq);
    // Trailing 0xee bytes, shorter than a record, should produce no callback.
    p.resize(p.size() + extra, 0xee);
    t.push_back({what, p, each(cb, size, n), false});
    seq += uint32_t(n);
  };
  auto nothing = [&](const char* what, uint8_t market, uint8_t type, size_t size) {
    // An empty expectation: the record must reach no callback.
    t.push_back({what, Record(size, type, market, ++seq), {}, false});
  };

  // SSE level 2, with the level-1 records a level-2 channel carries.
  single("SSE L2 snapshot", L2, 1, 408, "onMarketDataSnapshotSse");
  // Type 1 is told apart by size here: 408 bytes routes to the level-2 snapshot, 118 bytes to the
  // L1 index.
  single("SSE L2 type 1 of 118 bytes is L1 index", L2, 1, 118, "onIndexSseL1", true);
  single("SSE L2 best orders", L2, 2, 440, "onBestOrdersSse");
  single("SSE L2 type 2 of 294 bytes is L1 stock", L2, 2, 294, "onStockSnapSseL1", true);
  multi("SSE L2 one index", 3, 96, 1, 0, "onIndexSse");
  multi("SSE L2 288 bytes of index: three", 3, 96, 3, 0, "onIndexSse");
  // 328 = 3 × 96 + 40: three index records, and the 40-byte leftover yields none.
  multi("SSE L2 328 bytes of index: three and 40 more", 3, 96, 3, 40, "onIndexSse");
  // 40 bytes hold no whole 96-byte index record.
  nothing("SSE L2 40 bytes of index: none", L2, 3, 40);
  single("SSE L2 type 3 of 294 bytes is L1 bond", L2, 3, 294, "onBondSnapSseL1", true);
  single("SSE L2 type 4 is L1 fund", L2, 4, 310, "onFundSseL1", true);
  single("SSE L2 type 5 is L1 option", L2, 5, 318, "onOptionSseL1", true);
  single("SSE L2 type 6 is L1 national debt", L2, 6, 294, "onNationalDebtSseL1", true);
  single("SSE L2 after-hours snapshot", L2, 7, 134, "onAfterSnapshotSse");
  single("SSE L2 type 7 of 102 bytes is L1 after trade", L2, 7, 102, "onAfterTradeSseL1", true);
  multi("SSE L2 after-hours trades: four", 8, 72, 4, 0, "onAfterTradeSse");
  multi("SSE L2 after-hours trades: two and 40 more", 8, 72, 2, 40, "onAfterTradeSse");
  single("SSE L2 type 8 of 294 bytes is L1 bond 201", L2, 8, 294, "onBond201SnapSseL1", true);
  single("SSE L2 type 9 is L1 IOPV", L2, 9, 310, "onIOPVSseL1", true);
  single("SSE L2 bond snapshot", L2, 12, 384, "onBondSnapshotSse");
  multi("SSE L2 bond ticks: three", 13, 72, 3, 0, "onBondTickSse");
  single("SSE L2 static information", L2, 15, 152, "onStaticInfoSse");
  multi("SSE L2 ETF snapshots: five and 40 more", 16, 64, 5, 40, "onETFSnapshotSse");
  multi("SSE L2 tick merge: eighteen", 17, 80, 18, 0, "onTickMergeSse");
  multi("SSE L2 tick merge: two and 39 more", 17, 80, 2, 39, "onTickMergeSse");
  single("SSE L2 stock tree snapshot", L2, 18, 332, "onMarketDataTreeSnapSse");
  single("SSE L2 bond tree snapshot", L2, 19, 332, "onBondTreeSnapSse");
  for (uint8_t type : {0, 10, 11, 14, 20, 255}) nothing("SSE L2 type outside catalogue", L2, type, 408);

  // SSE level 1.
  single("SSE L1 index", L1, 1, 118, "onIndexSseL1");
  single("SSE L1 stock", L1, 2, 294, "onStockSnapSseL1");
  single("SSE L1 bond", L1, 3, 294, "onBondSnapSseL1");
  single("SSE L1 fund", L1, 4, 310, "onFundSseL1");
  single("SSE L1 option", L1, 5, 318, "onOptionSseL1");
  single("SSE L1 national debt", L1, 6, 294, "onNationalDebtSseL1");
  single("SSE L1 after trade", L1, 7, 102, "onAfterTradeSseL1");
  single("SSE L1 bond 201", L1, 8, 294, "onBond201SnapSseL1");
  single("SSE L1 IOPV", L1, 9, 310, "onIOPVSseL1");
  for (uint8_t type : {0, 10}) nothing("SSE L1 type outside catalogue", L1, type, 318);

  // SZSE.
  single("SZSE snapshot", SZ, 1, 688, "onMarketDataSnapshotSz");
  // The sizes follow vorqBestOrdersSzSize: 48 bytes for count 0 and 128 for count 10, which is 8
  // bytes per entry. The bond case below gives 48 + 3 × 8 = 72.
  t.push_back({"SZSE best orders, count 0", BestOrders(2, 0, ++seq), one("onBestOrdersSz", 48), false});
  t.push_back({"SZSE best orders, count 10", BestOrders(2, 10, ++seq), one("onBestOrdersSz", 128), false});
  single("SZSE index", SZ, 3, 108, "onIndexSz");
  single("SZSE trade", SZ, 4, 68, "onTradeSz");
  single("SZSE order", SZ, 5, 54, "onOrderSz");
  single("SZSE after-hours snapshot", SZ, 6, 100, "onAfterSnapshotSz");
  single("SZSE block trade", SZ, 7, 100, "onBlockTradeSz");
  single("SZSE bond trade", SZ, 8, 68, "onBondTradeSz");
  single("SZSE bond block trade", SZ, 9, 71, "onBondBlockTradeSz");
  single("SZSE bond order", SZ, 10, 54, "onBondOrderSz");
  single("SZSE bond block order", SZ, 11, 219, "onBondBlockOrderSz");
  single("SZSE bond snapshot", SZ, 12, 712, "onBondSnapshotSz");
  t.push_back({"SZSE bond best orders, count 3", BestOrders(13, 3, ++seq), one("onBondBestOrdersSz", 72), false});
  single("SZSE L1 bond snapshot", SZ, 14, 472, "onL1BondSnapSz");
  single("SZSE L1 snapshot", SZ, 15, 448, "onL1MarketDataSnapSz");
  single("SZSE stock tree snapshot", SZ, 16, 464, "onMarketDataTreeSnapSz");
  single("SZSE bond bid trade", SZ, 17, 98, "onBondBidTradeSz");
  single("SZSE bond bid order", SZ, 18, 268, "onBondBidOrderSz");
  single("SZSE IOPV", SZ, 19, 44, "onIOPVSz");
  single("SZSE bond tree snapshot", SZ, 20, 464, "onBondTreeSnapSz");
  for (uint8_t type : {0, 21}) nothing("SZSE type outside catalogue", SZ, type, 712);

  // Markets outside the three.
  for (uint8_t market : {0, 4, 255}) nothing("market outside the three", market, 1, 688);
  return t;
}

Bytes Expected(const RoutingCase& c, const Expect& e) {
  Bytes b(c.payload.begin() + long(e.offset), c.payload.begin() + long(e.offset + e.size));
  // Only the market byte differs, so the rest of the expected bytes are the payload slice
  // unchanged.
  if (c.toL1) b[offsetof(MarketNewHead, m_marketType)] = VORQ_MARKET_SSE_L1;
  return b;
}

void CheckCalls(const RoutingCase& c, const std::vector<Call>& calls) {
  SCOPED_TRACE(c.what);
  // ASSERT_EQ returns on a count mismatch, so the loop never indexes past either vector.
  // SCOPED_TRACE labels every failure with the case name.
  ASSERT_EQ(c.expect.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(c.expect[i].name, calls[i].name) << "call " << i;
    EXPECT_EQ(Expected(c, c.expect[i]), calls[i].bytes) << "call " << i;
  }
}

// ---------------------------------------------------------------------------------------------

McastSender::McastSender(const char* group, uint16_t port, const char* iface) {
  m_fd = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr ifaddr{};
  ifaddr.s_addr = inet_addr(iface);
  // IP_MULTICAST_IF selects the outgoing interface by its address.
  setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(group);
  // m_addr is raw storage for the destination; the assertion makes sure a sockaddr_in fits in it.
  static_assert(sizeof(to) <= sizeof(m_addr), "address fits");
  std::memcpy(m_addr, &to, sizeof(to));
}

McastSender::~McastSender() {
  // m_fd is negative when socket() failed, and then there is nothing to close.
  if (m_fd >= 0) close(m_fd);
}

bool McastSender::Send(const Bytes& payload) { return Send(payload.data(), payload.size()); }

bool McastSender::Send(const void* data, size_t len) {
  ssize_t n = sendto(m_fd, data, len, 0, reinterpret_cast<const sockaddr*>(m_addr),
                     sizeof(sockaddr_in));
  // True only when the whole datagram went out in one send.
  return n == ssize_t(len);
}

_MdParam SocketChannel(const char* group, uint16_t port, int cacheSize, bool polling) {
  // Keeps KernelChannel's addressing and sets only the polling and cache fields, with the cache
  // CPU at -1.
  _MdParam p = vorq_test::KernelChannel(group, port);
  p.m_isPolling = polling;
  p.m_cacheSize = cacheSize;
  p.m_cacheCpuId = -1;
  return p;
}

}  // namespace vorqtest
