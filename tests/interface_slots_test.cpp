// Virtual-table slot order of the callback interfaces and of the API object. Applications
// compiled against the public headers call the library's objects, and the library calls the
// application's callbacks, by slot number, so the order is binary interface.
//
// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the byte offset of
// its slot in the virtual table (and a this-adjustment of 0 under single inheritance).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "VorqMdImp.h"
#include "vorq_md_api.h"

namespace {

template <class C, class F>
using Pmf = F C::*;

// The slot index a pointer to a virtual member function refers to, or -1 if it is not virtual.
template <class P>
long slotOf(P pmf) {
  static_assert(sizeof(P) == 2 * sizeof(std::ptrdiff_t), "Itanium member function pointer");
  std::ptrdiff_t words[2];
  std::memcpy(words, &pmf, sizeof(words));
  if ((words[0] & 1) == 0 || words[1] != 0) return -1;
  return long((words[0] - 1) / std::ptrdiff_t(sizeof(void*)));
}

// Callback number (1-based, in interface order), name and record type. The complete and the
// deleting destructor take slots 0 and 1, so callback n sits in slot n + 1.
#define SSE_CALLBACKS(X)                                               \
  X(1, onMarketDataSnapshotSse, MarketDataSnapshotSse)                 \
  X(2, onBestOrdersSse, BestOrdersSse)                                 \
  X(3, onIndexSse, IndexSse)                                           \
  X(4, onAfterTradeSse, AfterTradeSse)                                 \
  X(5, onAfterSnapshotSse, AfterSnapshotSse)                           \
  X(6, onBondSnapshotSse, BondSnapshotSse)                             \
  X(7, onBondTickSse, BondTickSse)                                     \
  X(8, onTickMergeSse, TickMergeSse)                                   \
  X(9, onETFSnapshotSse, ETFSnapshotSse)                               \
  X(10, onStaticInfoSse, StaticInfo)                                   \
  X(11, onMarketDataTreeSnapSse, MarketDataTreeSnapSse)                \
  X(12, onBondTreeSnapSse, MarketDataTreeSnapSse)                      \
  X(13, onIndexSseL1, IndexSseL1)                                      \
  X(14, onStockSnapSseL1, StockBondSnapSseL1)                          \
  X(15, onBondSnapSseL1, StockBondSnapSseL1)                           \
  X(16, onFundSseL1, FundSseL1)                                        \
  X(17, onIOPVSseL1, FundSseL1)                                        \
  X(18, onOptionSseL1, OptionSseL1)                                    \
  X(19, onNationalDebtSseL1, NationalDebtSseL1)                        \
  X(20, onAfterTradeSseL1, AfterTradeSseL1)                            \
  X(21, onBond201SnapSseL1, StockBondSnapSseL1)

#define SZSE_CALLBACKS(X)                                              \
  X(1, onMarketDataSnapshotSz, MarketDataSnapshotSz)                   \
  X(2, onMarketDataTreeSnapSz, MarketDataTreeSnapSz)                   \
  X(3, onBestOrdersSz, BestOrdersSz)                                   \
  X(4, onIndexSz, IndexSz)                                             \
  X(5, onTradeSz, TradeSz)                                             \
  X(6, onOrderSz, OrderSz)                                             \
  X(7, onAfterSnapshotSz, AfterSnapshotSz)                             \
  X(8, onIOPVSz, IOPVSnapshotSz)                                       \
  X(9, onBlockTradeSz, BlockTradeSz)                                   \
  X(10, onBondSnapshotSz, BondSnapshotSz)                              \
  X(11, onBondTreeSnapSz, MarketDataTreeSnapSz)                        \
  X(12, onBondBestOrdersSz, BondBestOrdersSz)                          \
  X(13, onBondTradeSz, BondTradeSz)                                    \
  X(14, onBondBlockTradeSz, BondBlockTradeSz)                          \
  X(15, onBondBidTradeSz, BondBidTradeSz)                              \
  X(16, onBondOrderSz, BondOrderSz)                                    \
  X(17, onBondBlockOrderSz, BondBlockOrderSz)                          \
  X(18, onBondBidOrderSz, BondBidOrderSz)                              \
  X(19, onL1MarketDataSnapSz, L1MarketDataSnapSz)                      \
  X(20, onL1BondSnapSz, L1BondSnapSz)

// Slot, operation and signature. The destructors take slots 8 and 9, between Stop and the
// second Init.
#define API_OPERATIONS(X)                                              \
  X(0, GetVersion, void(_Version*))                                    \
  X(1, Login, bool(LoginReq*, LoginRsp*, MulticastAddr**))             \
  X(2, Init, int(_MdParam*, int))                                      \
  X(3, RegisterSseSpi, void(VorqMdSseSpi*))                            \
  X(4, RegisterSzseSpi, void(VorqMdSzseSpi*))                          \
  X(5, Start, int())                                                   \
  X(6, QueryStatic, StaticInfo*(char const*))                          \
  X(7, Stop, int())                                                    \
  X(10, Init, int(_MdParam**, int))

struct Slot {
  const char* name;
  long expected;
  long actual;
};

}  // namespace

TEST(InterfaceSlots, CallbackInterfacesAreDataFreeWithVirtualDestructors) {
  EXPECT_EQ(sizeof(void*), sizeof(VorqMdSseSpi));
  EXPECT_EQ(sizeof(void*), sizeof(VorqMdSzseSpi));
  EXPECT_EQ(sizeof(void*), sizeof(VorqMd));
  EXPECT_TRUE(std::has_virtual_destructor_v<VorqMdSseSpi>);
  EXPECT_TRUE(std::has_virtual_destructor_v<VorqMdSzseSpi>);
  EXPECT_TRUE(std::has_virtual_destructor_v<VorqMd>);
  EXPECT_TRUE(std::is_abstract_v<VorqMd>);
}

TEST(InterfaceSlots, SseCallbacksFollowTheDestructorsInInterfaceOrder) {
#define X(n, name, Rec) \
  {#name, (n) + 1, slotOf(Pmf<VorqMdSseSpi, void(Rec*)>(&VorqMdSseSpi::name))},
  const Slot slots[] = {SSE_CALLBACKS(X)};
#undef X
  EXPECT_EQ(21u, sizeof(slots) / sizeof(slots[0]));
  for (const Slot& s : slots) EXPECT_EQ(s.expected, s.actual) << s.name;
}

TEST(InterfaceSlots, SzseCallbacksFollowTheDestructorsInInterfaceOrder) {
#define X(n, name, Rec) \
  {#name, (n) + 1, slotOf(Pmf<VorqMdSzseSpi, void(Rec*)>(&VorqMdSzseSpi::name))},
  const Slot slots[] = {SZSE_CALLBACKS(X)};
#undef X
  EXPECT_EQ(20u, sizeof(slots) / sizeof(slots[0]));
  for (const Slot& s : slots) EXPECT_EQ(s.expected, s.actual) << s.name;
}

TEST(InterfaceSlots, ApiObjectHasTheSecondInitAfterTheDestructor) {
#define X(slot, name, ...) {#name, slot, slotOf(Pmf<VorqMd, __VA_ARGS__>(&VorqMd::name))},
  const Slot base[] = {API_OPERATIONS(X)};
#undef X
  for (const Slot& s : base) EXPECT_EQ(s.expected, s.actual) << "VorqMd::" << s.name;

  // The implementation overrides every operation in the same slots, without a this-adjustment.
#define X(slot, name, ...) {#name, slot, slotOf(Pmf<VorqMdImp, __VA_ARGS__>(&VorqMdImp::name))},
  const Slot impl[] = {API_OPERATIONS(X)};
#undef X
  for (const Slot& s : impl) EXPECT_EQ(s.expected, s.actual) << "VorqMdImp::" << s.name;
  VorqMd* md = VorqMd::CreatInstance();
  EXPECT_NE(nullptr, dynamic_cast<VorqMdImp*>(md));
  EXPECT_EQ(static_cast<void*>(md), static_cast<void*>(static_cast<VorqMdImp*>(md)));
  delete md;
}

namespace {

// Overrides one callback per interface and counts what reaches it.
class OneSse : public VorqMdSseSpi {
 public:
  int ticks = 0;
  void onTickMergeSse(TickMergeSse*) override { ++ticks; }
};

class OneSzse : public VorqMdSzseSpi {
 public:
  int orders = 0;
  void onOrderSz(OrderSz*) override { ++orders; }
};

// A record-sized block of noise that every default handler gets; no handler may change it.
struct Noise {
  alignas(8) unsigned char bytes[1024];
  Noise() {
    for (std::size_t i = 0; i < sizeof(bytes); ++i) {
      bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
  }
  bool untouched() const { return Noise().same(*this); }
  bool same(const Noise& o) const { return std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0; }
};

}  // namespace

TEST(InterfaceSlots, DefaultHandlersDoNothingAndReachNoOverride) {
  Noise rec;
  OneSse sse;
  VorqMdSseSpi* sseBase = &sse;
#define X(n, name, Rec)                                                \
  if (std::strcmp(#name, "onTickMergeSse") != 0) {            \
    sseBase->name(reinterpret_cast<Rec*>(rec.bytes));         \
    sseBase->name(nullptr);                                   \
  }
  SSE_CALLBACKS(X)
#undef X
  EXPECT_EQ(0, sse.ticks);
  sseBase->onTickMergeSse(reinterpret_cast<TickMergeSse*>(rec.bytes));
  EXPECT_EQ(1, sse.ticks);

  OneSzse szse;
  VorqMdSzseSpi* szseBase = &szse;
#define X(n, name, Rec)                                                \
  if (std::strcmp(#name, "onOrderSz") != 0) {                 \
    szseBase->name(reinterpret_cast<Rec*>(rec.bytes));        \
    szseBase->name(nullptr);                                  \
  }
  SZSE_CALLBACKS(X)
#undef X
  EXPECT_EQ(0, szse.orders);
  szseBase->onOrderSz(reinterpret_cast<OrderSz*>(rec.bytes));
  EXPECT_EQ(1, szse.orders);

  EXPECT_TRUE(rec.untouched());
}
