// One side of a security's book: aggregate resting quantity per price, best price first when
// walked with best()/level(k).
//
// The levels live in one contiguous array sorted from the worst price to the best, so the
// best level is the last element: the records of a live feed land at or near the touch,
// where a new level costs a move of the few better levels behind it, and a snapshot reads the
// best levels from one run of memory. (An ordered tree gives the same order at the price of a
// node allocation and a pointer chase per level.)
//
// Quantities never wrap: add saturates, take removes at most what the level holds and never
// creates a level, and a level that reaches 0 by a take is removed.
#ifndef VORQ_TTS_BOOK_SIDE_H
#define VORQ_TTS_BOOK_SIDE_H

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Price, bool kBid>
class BookSide {
 public:
  struct Level {
    Price m_price;
    uint64_t m_qty;
  };

  bool empty() const { return m_levels.empty(); }
  size_t size() const { return m_levels.size(); }
  size_t bytes() const { return m_levels.capacity() * sizeof(Level); }

  // The k-th best level (0 = best); k < size().
  const Level& level(size_t k) const { return m_levels[m_levels.size() - 1 - k]; }
  Level& best() { return m_levels.back(); }

  // Adds q at price p, making the level (with q, possibly 0) when absent.
  void add(Price p, uint64_t q) {
    size_t i = lowerBound(p);
    if (i < m_levels.size() && m_levels[i].m_price == p) {
      uint64_t& lq = m_levels[i].m_qty;
      lq = (q > UINT64_MAX - lq) ? UINT64_MAX : lq + q;
      return;
    }
    m_levels.insert(m_levels.begin() + ptrdiff_t(i), Level{p, q});
  }

  // Takes at most q from the level at price p, if there is one; removes it when it reaches 0.
  void take(Price p, uint64_t q) {
    size_t i = lowerBound(p);
    if (i == m_levels.size() || m_levels[i].m_price != p) return;
    uint64_t& lq = m_levels[i].m_qty;
    lq -= (q < lq) ? q : lq;
    if (lq == 0) m_levels.erase(m_levels.begin() + ptrdiff_t(i));
  }

  // Quantity at price p, 0 when there is no level (tests and tools).
  uint64_t qtyAt(Price p) const {
    size_t i = lowerBound(p);
    return (i < m_levels.size() && m_levels[i].m_price == p) ? m_levels[i].m_qty : 0;
  }

 private:
  // a is a worse price than b for this side.
  static bool worse(Price a, Price b) { return kBid ? a < b : a > b; }

  // First index whose price is not worse than p (the level of p, or where it goes). Looks at
  // the few best levels first, since that is where a live feed works.
  size_t lowerBound(Price p) const {
    size_t n = m_levels.size();
    const Level* l = m_levels.data();
    size_t stop = n > kNearTouch ? n - kNearTouch : 0;
    size_t i = n;
    while (i > stop && !worse(l[i - 1].m_price, p)) --i;
    if (i > stop || i == 0) return i;
    // Deeper than the touch: binary search in [0, stop].
    size_t lo = 0, hi = stop;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (worse(l[mid].m_price, p)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  static constexpr size_t kNearTouch = 8;
  std::vector<Level> m_levels;  // worst first, best last
};

#endif  // VORQ_TTS_BOOK_SIDE_H
