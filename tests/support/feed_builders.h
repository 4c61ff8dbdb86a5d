// Datagram builders, recording callback objects and a multicast sender for the feed tests.
#ifndef VORQ_TEST_FEED_BUILDERS_H
#define VORQ_TEST_FEED_BUILDERS_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "vorq_md_api.h"

namespace vorqtest {

using Bytes = std::vector<uint8_t>;

// A record of `size` bytes: the common header (type, header word `seq`, market, code), then a
// body pattern derived from `seq`, so that two records built with different seq differ.
Bytes Record(size_t size, uint8_t type, uint8_t market, uint32_t seq, const char* code = "600000");
// A best-orders record (SZSE type 2 or 13) with `count` entries: 48 + 8 x count bytes.
Bytes BestOrders(uint8_t type, uint8_t count, uint32_t seq, const char* code = "000001");
// An SSE tick record: TickMergeSse (type 17, 80 bytes) or, with `bond`, BondTickSse (type 13,
// 72 bytes), carrying `isLast`.
Bytes Tick(bool bond, const char* code, uint32_t seq, uint8_t isLast);
// A static-information record (type 15) with the given stamp text and m_value1.
Bytes Static(const char* code, const char* stamp, double value1, uint32_t seq = 1);
// The records one after the other.
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Cat(const std::vector<Bytes>& parts);
// `n` records of `size` bytes and one type, seq from `seq0` on.
Bytes Records(size_t size, size_t n, uint8_t type, uint8_t market, uint32_t seq0);

// One callback as the application saw it: its name, the record's bytes (its type's size, or
// 48 + 8 x count for best orders) and where the record lay.
struct Call {
  std::string name;
  Bytes bytes;
  const unsigned char* ptr;
};

// Callback log shared by the recording objects (and the tests' fake workers). Safe for the
// library's threads to add to while a test thread reads.
class Recorder {
 public:
  void Add(const char* name, const void* rec, size_t size);
  std::vector<Call> Calls() const;
  size_t Count() const;
  void Clear();
  // Waits until `done` holds for the log, at most `timeoutMs`; true if it did.
  bool WaitUntil(const std::function<bool(const std::vector<Call>&)>& done,
                 int timeoutMs = 30000) const;

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_cv;
  std::vector<Call> m_calls;
};

// Every callback records itself; each copies exactly its record's size out of the pointer, so
// a record delivered from too few bytes shows up under AddressSanitizer.
class RecordingSseSpi : public VorqMdSseSpi {
 public:
  explicit RecordingSseSpi(Recorder* r) : m_rec(r) {}
  void onMarketDataSnapshotSse(MarketDataSnapshotSse* p) override;
  void onBestOrdersSse(BestOrdersSse* p) override;
  void onIndexSse(IndexSse* p) override;
  void onAfterTradeSse(AfterTradeSse* p) override;
  void onAfterSnapshotSse(AfterSnapshotSse* p) override;
  void onBondSnapshotSse(BondSnapshotSse* p) override;
  void onBondTickSse(BondTickSse* p) override;
  void onTickMergeSse(TickMergeSse* p) override;
  void onETFSnapshotSse(ETFSnapshotSse* p) override;
  void onStaticInfoSse(StaticInfo* p) override;
  void onMarketDataTreeSnapSse(MarketDataTreeSnapSse* p) override;
  void onBondTreeSnapSse(MarketDataTreeSnapSse* p) override;
  void onIndexSseL1(IndexSseL1* p) override;
  void onStockSnapSseL1(StockBondSnapSseL1* p) override;
  void onBondSnapSseL1(StockBondSnapSseL1* p) override;
  void onFundSseL1(FundSseL1* p) override;
  void onIOPVSseL1(FundSseL1* p) override;
  void onOptionSseL1(OptionSseL1* p) override;
  void onNationalDebtSseL1(NationalDebtSseL1* p) override;
  void onAfterTradeSseL1(AfterTradeSseL1* p) override;
  void onBond201SnapSseL1(StockBondSnapSseL1* p) override;

 private:
  Recorder* m_rec;
};

class RecordingSzseSpi : public VorqMdSzseSpi {
 public:
  explicit RecordingSzseSpi(Recorder* r) : m_rec(r) {}
  void onMarketDataSnapshotSz(MarketDataSnapshotSz* p) override;
  void onMarketDataTreeSnapSz(MarketDataTreeSnapSz* p) override;
  void onBestOrdersSz(BestOrdersSz* p) override;
  void onIndexSz(IndexSz* p) override;
  void onTradeSz(TradeSz* p) override;
  void onOrderSz(OrderSz* p) override;
  void onAfterSnapshotSz(AfterSnapshotSz* p) override;
  void onIOPVSz(IOPVSnapshotSz* p) override;
  void onBlockTradeSz(BlockTradeSz* p) override;
  void onBondSnapshotSz(BondSnapshotSz* p) override;
  void onBondTreeSnapSz(MarketDataTreeSnapSz* p) override;
  void onBondBestOrdersSz(BondBestOrdersSz* p) override;
  void onBondTradeSz(BondTradeSz* p) override;
  void onBondBlockTradeSz(BondBlockTradeSz* p) override;
  void onBondBidTradeSz(BondBidTradeSz* p) override;
  void onBondOrderSz(BondOrderSz* p) override;
  void onBondBlockOrderSz(BondBlockOrderSz* p) override;
  void onBondBidOrderSz(BondBidOrderSz* p) override;
  void onL1MarketDataSnapSz(L1MarketDataSnapSz* p) override;
  void onL1BondSnapSz(L1BondSnapSz* p) override;

 private:
  Recorder* m_rec;
};

// Fake tick-to-snapshot workers: each ProcessTick is logged under the worker's name with the
// bytes and length it was given, in the same log as the callbacks.
template <class Interface>
class RecordingWorker : public Interface {
 public:
  RecordingWorker(Recorder* r, const char* name) : m_rec(r), m_name(name) {}
  void ProcessTick(unsigned char* data, unsigned int len) override { m_rec->Add(m_name, data, len); }
  void SetHanlder(TickToSnapHandler) override {}
  void SetCpu(int) override {}
  void SetSubFile(const char*) override {}
  void Start() override {}
  void Stop() override {}

 private:
  Recorder* m_rec;
  const char* m_name;
};
struct RecordingSzseWorker : RecordingWorker<TickToSnapSzse> {
  explicit RecordingSzseWorker(Recorder* r) : RecordingWorker(r, "ProcessTick:szse") {}
};
struct RecordingSseWorker : RecordingWorker<TickToSnapSse> {
  explicit RecordingSseWorker(Recorder* r) : RecordingWorker(r, "ProcessTick:sse") {}
};
struct RecordingBondWorker : RecordingWorker<TickToSnapBondSse> {
  explicit RecordingBondWorker(Recorder* r) : RecordingWorker(r, "ProcessTick:bond") {}
};

// One expected callback: its name and the bytes of the payload it must carry.
struct Expect {
  std::string name;
  size_t offset;
  size_t size;
};

// One row of the routing table: a payload and the callbacks it must produce, in order. With
// `toL1`, every delivered record carries market byte 3.
struct RoutingCase {
  std::string what;
  Bytes payload;
  std::vector<Expect> expect;
  bool toL1;
};

// The routing table of every market, type and length the dispatch tells apart, plus the
// payloads that reach nothing. Every payload is well formed (whole records, then at most 40
// other bytes), so it may be sent over the network as it is.
std::vector<RoutingCase> RoutingTable();

// The bytes a case's callback must have seen for one expectation.
Bytes Expected(const RoutingCase& c, const Expect& e);

// Checks calls against a case's expectations (gtest failures, with the case's name).
void CheckCalls(const RoutingCase& c, const std::vector<Call>& calls);

// Sends datagrams to a group from a local interface address (IP_MULTICAST_IF).
class McastSender {
 public:
  McastSender(const char* group, uint16_t port, const char* iface = "127.0.0.1");
  ~McastSender();
  bool Send(const Bytes& payload);
  bool Send(const void* data, size_t len);

 private:
  int m_fd;
  uint8_t m_addr[16];
};

// A kernel-socket channel record for a group on 127.0.0.1.
_MdParam SocketChannel(const char* group, uint16_t port, int cacheSize = 0, bool polling = true);

}  // namespace vorqtest

#endif  // VORQ_TEST_FEED_BUILDERS_H
