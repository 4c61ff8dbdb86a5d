#include "tts/SseConverter.h"

#include "tts/SseConverter.inl"
#include "tts/tts_tables.h"

namespace sse {

// ---------------------------------------------------------------------------------------------
// OrderTable
// ---------------------------------------------------------------------------------------------

OrderTable::OrderTable()
    : m_slots(new Slot[kInitialSlots]()), m_mask(kInitialSlots - 1), m_shift(64 - 12) {
  static_assert(kInitialSlots == (1u << 12), "m_shift follows the initial size");
}

OrderInfo* OrderTable::find(uint64_t n) {
  for (size_t i = home(n);; i = (i + 1) & m_mask) {
    Slot& s = m_slots[i];
    if (!s.m_used) return nullptr;
    if (s.m_key == n) return &s.m_info;
  }
}

void OrderTable::put(uint64_t n, uint32_t price, uint64_t qty) {
  // At most 70% full: probe runs stay within a cache line or two.
  if ((m_size + 1) * 10 > (m_mask + 1) * 7) grow();
  for (size_t i = home(n);; i = (i + 1) & m_mask) {
    Slot& s = m_slots[i];
    if (!s.m_used) {
      s.m_used = 1;
      s.m_key = n;
      s.m_info.m_price = price;
      s.m_info.m_qty = qty;
      ++m_size;
      return;
    }
    if (s.m_key == n) {
      s.m_info.m_price = price;
      s.m_info.m_qty = qty;
      return;
    }
  }
}

void OrderTable::erase(OrderInfo* entry) {
  // m_info sits at a fixed offset in its slot, so the slot is found from the entry pointer.
  Slot* base = m_slots.get();
  size_t hole = static_cast<size_t>(reinterpret_cast<Slot*>(reinterpret_cast<unsigned char*>(entry) -
                                                          offsetof(Slot, m_info)) -
                                    base);
  // Backward shift: move later members of the probe run into the hole while their home lies
  // at or before it (cyclically), so every remaining key stays reachable from its home.
  size_t j = hole;
  for (;;) {
    j = (j + 1) & m_mask;
    Slot& s = base[j];
    if (!s.m_used) break;
    size_t h = home(s.m_key);
    bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
    if (movable) {
      base[hole] = s;
      hole = j;
    }
  }
  base[hole].m_used = 0;
  --m_size;
}

void OrderTable::grow() {
  size_t oldCap = m_mask + 1;
  std::unique_ptr<Slot[]> old = std::move(m_slots);
  m_slots.reset(new Slot[oldCap * 2]());
  m_mask = oldCap * 2 - 1;
  m_shift -= 1;
  for (size_t i = 0; i < oldCap; ++i) {
    const Slot& s = old[i];
    if (!s.m_used) continue;
    size_t k = home(s.m_key);
    while (m_slots[k].m_used) k = (k + 1) & m_mask;
    m_slots[k] = s;
  }
}

// ---------------------------------------------------------------------------------------------
// ChannelOrders
// ---------------------------------------------------------------------------------------------

OrderTable& ChannelOrders::create(uint16_t channel) {
  std::unique_ptr<std::unique_ptr<OrderTable>[]>& page = m_pages[channel >> 8];
  if (!page) page.reset(new std::unique_ptr<OrderTable>[256]);
  std::unique_ptr<OrderTable>& t = page[channel & 0xff];
  if (!t) t.reset(new OrderTable());
  return *t;
}

const OrderTable* ChannelOrders::find(uint16_t channel) const {
  const std::unique_ptr<OrderTable>* page = m_pages[channel >> 8].get();
  return page == nullptr ? nullptr : page[channel & 0xff].get();
}

// ---------------------------------------------------------------------------------------------
// AmountMap
// ---------------------------------------------------------------------------------------------

namespace {
constexpr size_t kInitialAmountSlots = 1u << 12;
}

AmountMap::AmountMap() : m_slots(new Slot[kInitialAmountSlots]()), m_mask(kInitialAmountSlots - 1) {}

uint64_t& AmountMap::get(uint32_t id) {
  for (size_t i = home(id);; i = (i + 1) & m_mask) {
    Slot& s = m_slots[i];
    if (s.m_used && s.m_id == id) return s.m_amount;
    if (!s.m_used) {
      if ((m_size + 1) * 2 > m_mask + 1) {
        grow();
        return get(id);
      }
      s.m_used = 1;
      s.m_id = id;
      s.m_amount = 0;
      ++m_size;
      return s.m_amount;
    }
  }
}

const uint64_t* AmountMap::find(uint32_t id) const {
  for (size_t i = home(id);; i = (i + 1) & m_mask) {
    const Slot& s = m_slots[i];
    if (!s.m_used) return nullptr;
    if (s.m_id == id) return &s.m_amount;
  }
}

void AmountMap::grow() {
  size_t oldCap = m_mask + 1;
  std::unique_ptr<Slot[]> old = std::move(m_slots);
  m_slots.reset(new Slot[oldCap * 2]());
  m_mask = oldCap * 2 - 1;
  for (size_t i = 0; i < oldCap; ++i) {
    const Slot& s = old[i];
    if (!s.m_used) continue;
    size_t k = home(s.m_id);
    while (m_slots[k].m_used) k = (k + 1) & m_mask;
    m_slots[k] = s;
  }
}

template class ConverterT<SseStockTraits>;

}  // namespace sse

std::map<uint16_t, uint8_t>& SseStockTraits::lossTable() { return channelLosSse; }
