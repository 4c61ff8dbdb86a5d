// A small reference for the SZSE tick-to-snapshot engine, written apart from it for
// property tests: it keeps the live orders themselves and recomputes every level, total and
// amount from them after each record, and from that the tree snapshot the engine must emit
// (or that it must emit none).
//
// It follows the book-update rules with their safety clamps: a trade takes from an order at
// most its remainder; an order number entered again leaves the earlier order's quantity in the
// book as an orphan that nothing removes. It assumes that executions name orders of their own
// security and on their own side, as the generator's feeds do.
#ifndef VORQ_TEST_SZSE_REF_BOOK_H
#define VORQ_TEST_SZSE_REF_BOOK_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorq_md_api.h"

namespace ttstest {

class SzseRefBook {
 public:
  explicit SzseRefBook(unsigned depth = 10) : m_depth(depth > 10 ? 10 : depth) {}

  // Applies one whole OrderSz or TradeSz; returns the 464-byte snapshot the engine must emit
  // for it, or nothing when it must emit none.
  std::optional<std::array<unsigned char, 464>> apply(const unsigned char* rec);

  // Loss flag per channel, as the engine reads it from the input stage's table.
  void setLost(uint16_t channel, uint8_t flag) { m_lost[channel] = flag; }
  uint32_t emitted() const { return m_emitted; }
  bool crossed(int64_t key) const;

  // Key of a security the way the rules define it: six code bytes, signed 48-bit.
  static int64_t keyOf(const char* code);

 private:
  struct Order {
    int64_t m_key;
    bool m_buy;
    uint64_t m_price;  // tree scale
    uint64_t m_qty;
    bool m_inLevel;    // limit and own-side-best orders; other types count in totals only
  };
  struct Security {
    unsigned char m_code[9] = {};
    uint8_t m_lossFlag = 0;
    uint64_t m_lastSeq = 0, m_updateTime = 0;
    uint64_t m_tradeCount = 0, m_volume = 0, m_value = 0;
    uint64_t m_last = 0, m_high = 0, m_low = 0;
    std::vector<Order> m_orphans;
  };
  struct Side {
    std::map<uint64_t, uint64_t> m_levels;  // price -> qty
    uint64_t m_total = 0, m_amount = 0;
  };

  Security& security(int64_t key, const char* code, size_t codeBytes);
  void sides(int64_t key, Side& bids, Side& asks) const;
  std::optional<std::array<unsigned char, 464>> publish(int64_t key);
  int applyOrder(const OrderSz& o, Security& s, int64_t key);
  int applyExec(const TradeSz& t, Security& s);
  void reduce(uint16_t channel, uint64_t seq, uint64_t qty);

  unsigned m_depth;
  std::map<int64_t, Security> m_secs;
  std::map<std::pair<uint16_t, uint64_t>, Order> m_orders;
  std::map<uint16_t, uint8_t> m_lost;
  uint32_t m_emitted = 0;
};

// Field-by-field description of where two snapshots differ (empty when equal).
std::string diffTreeSnaps(const unsigned char* expected, const unsigned char* actual);

}  // namespace ttstest

#endif  // VORQ_TEST_SZSE_REF_BOOK_H
