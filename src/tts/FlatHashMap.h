// Open-addressing hash map from a 64-bit integer key to a small value, for the engines' order
// tables and security tables: one probe sequence in one array, no node per entry.
//
// Linear probing with backward-shift deletion (no tombstones), so a table that sees many
// inserts and erases keeps short probe runs and never needs a clean-up pass. One key value is
// reserved to mark empty cells; an entry under that key is kept in a side cell, so every key
// is accepted. The table doubles when it is 70% full; lookups and erases allocate nothing.
//
// Pointers returned by find/insert stay valid until the next insert (which may grow the
// table) or erase (which may move entries).
//
// Two placements: kSequential false spreads keys with Fibonacci hashing; kSequential true is
// for keys that arrive mostly in ascending order (order numbers within a channel): blocks of
// 64 consecutive keys keep their order within a contiguous run of 64 cells, and only the
// blocks are spread. A new order then lands next to the previous one, and the cancels and
// trades of recent orders find them in cache.
#ifndef VORQ_TTS_FLAT_HASH_MAP_H
#define VORQ_TTS_FLAT_HASH_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <class Key, class Value, Key kEmpty, bool kSequential = false>
class FlatHashMap {
 public:
  explicit FlatHashMap(size_t initialCapacity = 16) { allocate(roundUp(initialCapacity)); }
  ~FlatHashMap() { std::free(m_cells); }
  FlatHashMap(const FlatHashMap&) = delete;
  FlatHashMap& operator=(const FlatHashMap&) = delete;

  size_t size() const { return m_size + (m_hasEmptyKey ? 1 : 0); }
  size_t capacity() const { return m_mask + 1; }
  size_t bytes() const { return capacity() * sizeof(Cell); }

  Value* find(Key k) {
    if (k == kEmpty) return m_hasEmptyKey ? &m_emptyKeyValue : nullptr;
    for (size_t i = home(k);; i = (i + 1) & m_mask) {
      Cell& c = m_cells[i];
      if (c.key == k) return &c.value;
      if (c.key == kEmpty) return nullptr;
    }
  }

  // The entry of `k`, created from `v` when absent; `inserted` tells which.
  Value* insert(Key k, const Value& v, bool& inserted) {
    if (k == kEmpty) {
      inserted = !m_hasEmptyKey;
      if (inserted) m_emptyKeyValue = v;
      m_hasEmptyKey = true;
      return &m_emptyKeyValue;
    }
    if ((m_size + 1) * 10 > capacity() * 7) grow();
    for (size_t i = home(k);; i = (i + 1) & m_mask) {
      Cell& c = m_cells[i];
      if (c.key == k) {
        inserted = false;
        return &c.value;
      }
      if (c.key == kEmpty) {
        c.key = k;
        c.value = v;
        ++m_size;
        inserted = true;
        return &c.value;
      }
    }
  }

  bool erase(Key k) {
    if (k == kEmpty) {
      bool had = m_hasEmptyKey;
      m_hasEmptyKey = false;
      return had;
    }
    size_t i = home(k);
    for (;; i = (i + 1) & m_mask) {
      if (m_cells[i].key == k) break;
      if (m_cells[i].key == kEmpty) return false;
    }
    // Pull later members of the run back over the hole, so no probe run is broken.
    for (size_t j = (i + 1) & m_mask;; j = (j + 1) & m_mask) {
      Cell& c = m_cells[j];
      if (c.key == kEmpty) break;
      size_t h = home(c.key);
      // c may fill the hole at i only if its home does not lie cyclically in (i, j].
      bool homeInGap = (i <= j) ? (i < h && h <= j) : (i < h || h <= j);
      if (!homeInGap) {
        m_cells[i] = c;
        i = j;
      }
    }
    m_cells[i].key = kEmpty;
    --m_size;
    return true;
  }

  // Calls f(key, value&) for every entry, in no particular order.
  template <class F>
  void forEach(F f) {
    if (m_hasEmptyKey) f(kEmpty, m_emptyKeyValue);
    for (size_t i = 0; i <= m_mask; ++i) {
      if (m_cells[i].key != kEmpty) f(m_cells[i].key, m_cells[i].value);
    }
  }

 private:
  struct Cell {
    Key key;
    Value value;
  };

  static constexpr int kBlockBits = 6;
  static constexpr uint64_t kBlockMask = (uint64_t(1) << kBlockBits) - 1;

  static size_t roundUp(size_t n) {
    size_t c = size_t(1) << (kBlockBits + 1);  // so a block index has at least one bit
    while (c < n) c <<= 1;
    return c;
  }
  size_t home(Key k) const {
    uint64_t x = uint64_t(k);
    if (!kSequential) return size_t((x * 0x9E3779B97F4A7C15ull) >> m_shift) & m_mask;
    uint64_t block = ((x >> kBlockBits) * 0x9E3779B97F4A7C15ull) >> (m_shift + kBlockBits);
    return size_t((block << kBlockBits) | (x & kBlockMask)) & m_mask;
  }

  void allocate(size_t cap) {
    m_cells = static_cast<Cell*>(std::malloc(cap * sizeof(Cell)));
    if (m_cells == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < cap; ++i) m_cells[i].key = kEmpty;
    m_mask = cap - 1;
    int bits = 0;
    while ((size_t(1) << bits) < cap) ++bits;
    m_shift = 64 - bits;
  }

  void grow() {
    Cell* old = m_cells;
    size_t oldCap = capacity();
    allocate(oldCap * 2);
    for (size_t i = 0; i < oldCap; ++i) {
      if (old[i].key == kEmpty) continue;
      size_t j = home(old[i].key);
      while (m_cells[j].key != kEmpty) j = (j + 1) & m_mask;
      m_cells[j] = old[i];
    }
    std::free(old);
  }

  Cell* m_cells = nullptr;
  size_t m_mask = 0;
  int m_shift = 61;
  size_t m_size = 0;
  bool m_hasEmptyKey = false;
  Value m_emptyKeyValue{};
};

#endif  // VORQ_TTS_FLAT_HASH_MAP_H
