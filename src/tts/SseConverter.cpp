/*
 * Creates the per-channel order tables on demand, instantiates the stock rules, and gives them the
 * stock loss table.
 */
#include "tts/SseConverter.h"

#include "tts/SseConverter.inl"
#include "tts/tts_tables.h"

namespace sse {

OrderTable& ChannelOrders::create(uint16_t channel) {
  // For channel 0x0305, the table is slot 5 of page 3; pages and tables are made once and kept.
  std::unique_ptr<std::unique_ptr<OrderTable>[]>& page = m_pages[channel >> 8];
  if (!page) page.reset(new std::unique_ptr<OrderTable>[256]);
  std::unique_ptr<OrderTable>& t = page[channel & 0xff];
  if (!t) t.reset(new OrderTable());
  return *t;
}

template class ConverterT<SseStockTraits>;

}  // namespace sse

const uint8_t* SseStockTraits::lossTable() { return channelLosSse; }
