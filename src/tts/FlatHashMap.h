// Open-addressing hash map from an integer key to a small, trivially copyable value: the
// engines' order, amount and security tables. One probe sequence in one array, no node per
// entry; linear probing with backward-shift deletion (no tombstones), so a table that sees many
// inserts and erases keeps short probe runs and never needs a clean-up pass.
//
// Growth is spread over later operations, so that no single insert or erase pays for the
// table's size. With C the current array's cells:
//
//   at 0.5 C entries   the next array (2 C cells) is mapped; every insert then advances the
//                      faulting-in of its pages, kStep bytes now and then, so that all are
//                      present (and written) before it takes its first cell. Erases do not:
//                      a table emptied by erases has no use for a larger array;
//   at 0.7 C entries   it becomes the current array; the old one stays beside it:
//
//     cur  [ next array, 2 C cells ]      takes every insert
//     old  [ moved | not yet moved ]      still searched by lookups and erases
//            0     m_moved          C
//
//                      every insert or erase first moves the next kMoveStep cells of the old
//                      array (kMoveStep at most, whatever the table holds) and returns the
//                      pages the move has passed, kStep bytes at a time; lookups look in both
//                      arrays until the old one is drained and gone.
//
// A prepared array that no growth took goes back when erases bring the load below 0.25 C: later
// inserts and erases return what was faulted in, kStep bytes from the top at the pace at which
// the preparation went (so within 0.1 C operations), keeping it mapped so that it reads as
// zero again, and the array is unmapped with its last step. Should the load climb back above
// 0.5 C before that (the climb takes 0.25 C inserts, so it cannot), the preparation resumes
// from what is still present. The gap between the two points keeps a load that hovers at
// either from mapping and returning the array in turn: a round trip takes 0.25 C erases and as
// many inserts.
//
// The move always ends before the next growth: that needs 1.4 C entries, and the 0.7 C inserts
// on the way move 4 x 0.7 C > C cells. It also ends before the next array's preparation starts
// (at 2 C x 0.5 = C entries), so at most two arrays exist at a time.
//
// The old array's moved prefix is never read again. What is left of it works as a linear-probing
// array of its own over [m_moved, C): a probe that runs off the end continues at m_moved, and a
// key whose home lies in the moved prefix is looked for from m_moved on. (Every run that held a
// key at or after m_moved was contiguous up to it, so the key is still found; erases there shift
// back within the same virtual array.)
//
// Cells: the stored key is key ^ kEmpty and 0 marks an empty cell, so a fresh zero-filled array
// needs no clearing; the one key value kEmpty is kept in a side cell, so every key is accepted.
//
// Pointers returned by find/insert stay valid until the next insert or erase (either may move
// cells). Lookups allocate nothing and make no system call; an insert may map the next array
// or fault in a piece of it, and an insert or erase may return a piece of an array (ZeroPages).
//
// Two placements: kSequential false spreads keys with Fibonacci hashing; kSequential true is for
// keys that arrive mostly in ascending order (order numbers within a channel): blocks of 16
// consecutive keys keep their order within a contiguous run of 16 cells, and only the blocks
// are spread. A new order then lands next to the previous one, and the cancels and trades of
// recent orders find them in cache. (Longer blocks make longer runs where old blocks collide,
// and every erase scans the rest of its run.)
#ifndef VORQ_TTS_FLAT_HASH_MAP_H
#define VORQ_TTS_FLAT_HASH_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tts/Prefetch.h"
#include "tts/ZeroPages.h"

template <class Key, class Value, Key kEmpty, bool kSequential = false>
class FlatHashMap {
  static_assert(std::is_integral<Key>::value, "integer keys");
  static_assert(std::is_trivially_copyable<Value>::value, "cells move by copy");

  typedef tts::ZeroPages ZP;

 public:
  // Old cells moved (at most) by one insert or erase while the table grows.
  static constexpr size_t kMoveStep = 4;

  // Work done by inserts and erases for growth, for tests that count it.
  struct GrowthStats {
    size_t growths = 0;             // arrays retired
    size_t maxMovedInOneOp = 0;     // old cells moved by one operation
    size_t maxScannedInOneOp = 0;   // old cells looked at by one operation
    size_t maxPagedInOneOp = 0;     // bytes faulted in or returned by one operation
    size_t unpreparedGrowths = 0;   // growths whose next array was not all faulted in
    size_t preparations = 0;        // next arrays mapped ahead of their growth
    size_t releases = 0;            // prepared arrays returned unused
    size_t drainedAtOnce = 0;       // growths that had to finish a move at once (none by design)
  };

  explicit FlatHashMap(size_t initialCapacity = 16) {
    m_cur = mapArray(roundUp(initialCapacity));
    ZP::populate(m_cur.cells, arrayBytes(m_cur));
    settle();
  }
  ~FlatHashMap() {
    unmapArray(m_cur, 0);
    if (m_old.cells != nullptr) unmapArray(m_old, m_oldReleased);
    if (m_next.cells != nullptr) unmapArray(m_next, 0);
  }
  FlatHashMap(const FlatHashMap&) = delete;
  FlatHashMap& operator=(const FlatHashMap&) = delete;

  size_t size() const { return m_curSize + m_oldSize + (m_hasEmptyKey ? 1 : 0); }
  size_t capacity() const { return m_cur.mask + 1; }
  // Bytes of the arrays mapped now (the old one less what is returned, a prepared next one).
  size_t bytes() const {
    size_t b = arrayBytes(m_cur);
    if (m_old.cells != nullptr) b += arrayBytes(m_old) - m_oldReleased;
    if (m_next.cells != nullptr) b += arrayBytes(m_next);
    return b;
  }
  bool growing() const { return m_old.cells != nullptr; }
  // The next array while it is prepared (or returned): where it lies, its mapped bytes, and the
  // bytes at its start faulted in; all null and 0 without one.
  struct Prepared {
    const void* cells;
    size_t mapped, faultedIn;
  };
  Prepared prepared() const {
    if (m_next.cells == nullptr) return Prepared{nullptr, 0, 0};
    return Prepared{m_next.cells, arrayBytes(m_next), m_nextReady};
  }
  // Changes whenever a cell may have moved (a growth step or an erase): a pointer from find or
  // insert stays good while moves() reads the same. Inserts without growth work move nothing.
  uint32_t moves() const { return m_moves; }
  const GrowthStats& growthStats() const { return m_stats; }

  Value* find(Key k) {
    if (k == kEmpty) return m_hasEmptyKey ? &m_emptyKeyValue : nullptr;
    const UKey s = stored(k);
    if (__builtin_expect(m_old.cells != nullptr, 0)) return findGrowing(k, s);
    Cell* c = findCur(k, s);
    return c != nullptr ? &c->value : nullptr;
  }
  const Value* find(Key k) const { return const_cast<FlatHashMap*>(this)->find(k); }

  // Brings the cache line where k would be looked for on its way, for a record ahead.
  void prefetch(Key k) const {
    tts::prefetchLine(&m_cur.cells[home(m_cur, k)]);
    if (m_old.cells != nullptr) tts::prefetchLine(&m_old.cells[home(m_old, k)]);
  }

  // The entry of `k`, created from `v` when absent; `inserted` tells which.
  Value* insert(Key k, const Value& v, bool& inserted) {
    if (k == kEmpty) {
      inserted = !m_hasEmptyKey;
      if (inserted) m_emptyKeyValue = v;
      m_hasEmptyKey = true;
      return &m_emptyKeyValue;
    }
    // One test in the common case: no growth under way and none due.
    if (__builtin_expect(m_growthWork || m_curSize + 1 > m_idleLimit, 0)) {
      Work w;
      growthStep(w, true);
      note(w);
    }
    const UKey s = stored(k);
    size_t i = home(m_cur, k);
    for (;; i = (i + 1) & m_cur.mask) {
      Cell& c = m_cur.cells[i];
      if (c.stored == s) {
        inserted = false;
        return &c.value;
      }
      if (c.stored == 0) break;
    }
    if (m_old.cells != nullptr) {
      if (Cell* c = findOld(home(m_old, k), s)) {
        inserted = false;
        return &c->value;
      }
    }
    Cell& c = m_cur.cells[i];
    c.stored = s;
    c.value = v;
    ++m_curSize;
    inserted = true;
    return &c.value;
  }

  bool erase(Key k) {
    Value* v = find(k);
    if (v == nullptr) return false;
    eraseEntry(v);
    return true;
  }

  // Removes the entry that `v` (from find or insert, no insert or erase since) belongs to.
  void eraseEntry(Value* v) {
    if (v == &m_emptyKeyValue) {
      m_hasEmptyKey = false;
      return;
    }
    Cell* c = reinterpret_cast<Cell*>(reinterpret_cast<unsigned char*>(v) - offsetof(Cell, value));
    uintptr_t at = reinterpret_cast<uintptr_t>(c), cur = reinterpret_cast<uintptr_t>(m_cur.cells);
    if (at >= cur && at < cur + capacity() * sizeof(Cell)) {
      eraseCur(size_t(c - m_cur.cells));
    } else {
      eraseOld(size_t(c - m_old.cells));
    }
    // Erases that neither move cells nor return a prepared array have nothing else to do.
    if (m_eraseWork || m_curSize < m_releaseBelow) {
      Work w;
      growthStep(w, false);
      note(w);
    }
  }

  // Calls f(key, value&) for every entry, in no particular order.
  template <class F>
  void forEach(F f) {
    if (m_hasEmptyKey) f(kEmpty, m_emptyKeyValue);
    for (size_t i = 0; i <= m_cur.mask; ++i) {
      if (m_cur.cells[i].stored != 0) f(keyOf(m_cur.cells[i]), m_cur.cells[i].value);
    }
    if (m_old.cells == nullptr) return;
    for (size_t i = m_moved; i <= m_old.mask; ++i) {
      if (m_old.cells[i].stored != 0) f(keyOf(m_old.cells[i]), m_old.cells[i].value);
    }
  }

 private:
  typedef typename std::make_unsigned<Key>::type UKey;
  struct Cell {
    UKey stored;  // key ^ kEmpty; 0 = empty
    Value value;
  };
  struct Array {
    Cell* cells = nullptr;
    size_t mask = 0;
    int shift = 64;
  };
  struct Work {
    size_t moved = 0, scanned = 0, paged = 0;
  };

  // Load (percent of the cells) at which the next array is prepared and at which it takes over;
  // below the release load a prepared array goes back.
  static constexpr size_t kPreparePercent = 50;
  static constexpr size_t kGrowPercent = 70;
  static constexpr size_t kReleasePercent = 25;
  // The release ends before the load is back at the preparation point (see above).
  static_assert(kPreparePercent - kReleasePercent > (kGrowPercent - kPreparePercent) / 2, "");
  // The move ends before the next growth and before the next preparation (see above).
  static_assert(kMoveStep * kGrowPercent >= 100, "");
  static_assert(2 * kPreparePercent * kMoveStep > kGrowPercent * kMoveStep + 100, "");

  static constexpr int kBlockBits = 4;
  static constexpr uint64_t kBlockMask = (uint64_t(1) << kBlockBits) - 1;
  static constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

  static UKey stored(Key k) { return UKey(k) ^ UKey(kEmpty); }
  static Key keyOf(const Cell& c) { return Key(c.stored ^ UKey(kEmpty)); }

  static size_t roundUp(size_t n) {
    size_t c = size_t(1) << (kBlockBits + 1);  // so a block index has at least one bit
    while (c < n) c <<= 1;
    return c;
  }
  static size_t home(const Array& a, Key k) {
    uint64_t x = uint64_t(UKey(k));
    if (!kSequential) return size_t((x * kGolden) >> a.shift) & a.mask;
    uint64_t block = ((x >> kBlockBits) * kGolden) >> (a.shift + kBlockBits);
    return size_t((block << kBlockBits) | (x & kBlockMask)) & a.mask;
  }

  static size_t arrayBytes(const Array& a) { return ZP::round((a.mask + 1) * sizeof(Cell)); }
  static Array mapArray(size_t cap) {
    Array a;
    a.cells = static_cast<Cell*>(ZP::map(cap * sizeof(Cell)));
    a.mask = cap - 1;
    int bits = 0;
    while ((size_t(1) << bits) < cap) ++bits;
    a.shift = 64 - bits;
    return a;
  }
  // Returns the array's pages from byte `from` on.
  static void unmapArray(const Array& a, size_t from) {
    ZP::unmap(reinterpret_cast<unsigned char*>(a.cells) + from, arrayBytes(a) - from);
  }

  size_t entries() const { return m_curSize + m_oldSize; }

  // The growth work of one insert (inserting) or erase: start, advance or undo the next array's
  // preparation (only inserts advance it), start a growth, move cells, return pages.
  void growthStep(Work& w, bool inserting) {
    if (m_old.cells != nullptr) {
      // Unreachable by the bound above; kept so that no sequence can overfill the array.
      if (inserting && (entries() + 1) * 100 > capacity() * kGrowPercent) drainNow(w);
      else moveStep(w);
    }
    if (m_next.cells != nullptr) {
      if (m_releasing) releaseStep(w);
      else if (inserting) prepareStep(w);
    }
    if (inserting && m_old.cells == nullptr) {
      if ((entries() + 1) * 100 > capacity() * kPreparePercent) {
        if (m_next.cells == nullptr) startPreparing(w);
        else m_releasing = false;
      }
      if ((entries() + 1) * 100 > capacity() * kGrowPercent) {
        startGrowth();
        moveStep(w);
      }
    } else if (!inserting && m_next.cells != nullptr && !m_releasing &&
               entries() * 100 < capacity() * kReleasePercent) {
      m_releasing = true;
      m_prepareCredit = 0;
      releaseStep(w);
    }
    settle();
  }

  // Sets the fields the fast paths test: whether an insert or an erase has growth work under
  // way, the size up to which no insert has any (the preparation starts above), and the size
  // below which an erase starts returning a prepared array.
  void settle() {
    m_eraseWork = m_old.cells != nullptr || m_releasing;
    m_growthWork = m_eraseWork || (m_next.cells != nullptr && m_nextReady != arrayBytes(m_next));
    m_idleLimit = capacity() * (m_next.cells == nullptr ? kPreparePercent : kGrowPercent) / 100;
    m_releaseBelow = m_next.cells != nullptr && !m_releasing ? capacity() * kReleasePercent / 100 : 0;
  }

  void startPreparing(Work& w) {
    m_next = mapArray(capacity() * 2);
    m_nextReady = 0;
    ++m_stats.preparations;
    // Spread the steps over half of the 0.2 C inserts left before the growth starts.
    size_t steps = (arrayBytes(m_next) + ZP::kStep - 1) / ZP::kStep;
    size_t budget = capacity() * (kGrowPercent - kPreparePercent) / 200;
    m_prepareEvery = steps < budget ? uint32_t(budget / steps) : 1;
    m_prepareCredit = 0;
    prepareStep(w);
  }

  // Faults in the next ZP::kStep bytes of the next array once every m_prepareEvery calls.
  void prepareStep(Work& w) {
    size_t total = arrayBytes(m_next);
    if (m_nextReady == total || ++m_prepareCredit < m_prepareEvery) return;
    m_prepareCredit = 0;
    size_t n = total - m_nextReady < ZP::kStep ? total - m_nextReady : ZP::kStep;
    ZP::populate(reinterpret_cast<unsigned char*>(m_next.cells) + m_nextReady, n);
    m_nextReady += n;
    w.paged += n;
  }

  // Returns the top ZP::kStep bytes (or fewer) of what the next array has faulted in, once
  // every m_prepareEvery calls; the last step unmaps the array. The pages stay mapped until then
  // (reading as zero), so that a preparation can resume where the release stands.
  void releaseStep(Work& w) {
    if (++m_prepareCredit < m_prepareEvery) return;
    m_prepareCredit = 0;
    if (m_nextReady <= ZP::kStep) {
      w.paged += m_nextReady;
      unmapArray(m_next, 0);
      m_next = Array();
      m_nextReady = 0;
      m_releasing = false;
      ++m_stats.releases;
      return;
    }
    size_t below = (m_nextReady - 1) / ZP::kStep * ZP::kStep;
    ZP::discard(reinterpret_cast<unsigned char*>(m_next.cells) + below, m_nextReady - below);
    w.paged += m_nextReady - below;
    m_nextReady = below;
  }

  void startGrowth() {
    if (m_next.cells == nullptr) m_next = mapArray(capacity() * 2);
    if (m_nextReady != arrayBytes(m_next)) ++m_stats.unpreparedGrowths;
    m_old = m_cur;
    m_oldSize = m_curSize;
    m_cur = m_next;
    m_next = Array();
    m_nextReady = 0;
    m_curSize = 0;
    m_moved = 0;
    m_oldReleased = 0;
  }

  // Places a cell known to be absent from the current array.
  void place(const Cell& from) {
    size_t i = home(m_cur, keyOf(from));
    while (m_cur.cells[i].stored != 0) i = (i + 1) & m_cur.mask;
    m_cur.cells[i] = from;
  }

  // Moves the next kMoveStep cells of the old array, returns a step of the pages the move has
  // passed, and retires the old array once it is drained.
  void moveStep(Work& w) {
    ++m_moves;
    size_t oldCap = m_old.mask + 1;
    size_t end = m_moved + kMoveStep < oldCap ? m_moved + kMoveStep : oldCap;
    for (; m_moved < end; ++m_moved) {
      ++w.scanned;
      const Cell& c = m_old.cells[m_moved];
      if (c.stored == 0) continue;
      place(c);
      ++m_curSize;
      --m_oldSize;
      ++w.moved;
    }
    if (m_moved == oldCap) {
      // What is left is less than two steps: whole steps go as the move passes them.
      w.paged += arrayBytes(m_old) - m_oldReleased;
      unmapArray(m_old, m_oldReleased);
      m_old = Array();
      m_oldSize = 0;
      ++m_stats.growths;
      return;
    }
    size_t passed = m_moved * sizeof(Cell) / ZP::kStep * ZP::kStep;
    if (passed > m_oldReleased) {
      ZP::unmap(reinterpret_cast<unsigned char*>(m_old.cells) + m_oldReleased, ZP::kStep);
      m_oldReleased += ZP::kStep;
      w.paged += ZP::kStep;
    }
  }

  void drainNow(Work& w) {
    ++m_stats.drainedAtOnce;
    while (m_old.cells != nullptr) moveStep(w);
  }

  void note(const Work& w) {
    if (w.moved > m_stats.maxMovedInOneOp) m_stats.maxMovedInOneOp = w.moved;
    if (w.scanned > m_stats.maxScannedInOneOp) m_stats.maxScannedInOneOp = w.scanned;
    if (w.paged > m_stats.maxPagedInOneOp) m_stats.maxPagedInOneOp = w.paged;
  }

  Cell* findCur(Key k, UKey s) {
    for (size_t i = home(m_cur, k);; i = (i + 1) & m_cur.mask) {
      Cell& c = m_cur.cells[i];
      if (c.stored == s) return &c;
      if (c.stored == 0) return nullptr;
    }
  }

  // While growing, look first where the key most likely is: a key whose home in the old array
  // lies ahead of the move is mostly still there (only keys inserted since the growth started
  // are not); one whose home the move has passed is mostly moved (it is in the old array only
  // if its cell lay beyond the move's position).
  Value* findGrowing(Key k, UKey s) {
    size_t h = home(m_old, k);
    Cell* c;
    if (h < m_moved) {
      c = findCur(k, s);
      if (c == nullptr) c = findOld(h, s);
    } else {
      c = findOld(h, s);
      if (c == nullptr) c = findCur(k, s);
    }
    return c != nullptr ? &c->value : nullptr;
  }

  // The old array's cell of the key with home h there (stored form s), or null; see the header
  // comment.
  Cell* findOld(size_t h, UKey s) {
    const size_t oldCap = m_old.mask + 1;
    size_t i = h < m_moved ? m_moved : h;
    for (size_t left = oldCap - m_moved; left != 0; --left) {
      Cell& c = m_old.cells[i];
      if (c.stored == s) return &c;
      if (c.stored == 0) return nullptr;
      i = i + 1 == oldCap ? m_moved : i + 1;
    }
    return nullptr;
  }

  // Backward-shift deletion: pull later members of the run back over the hole, so no probe
  // run is broken. A cell may fill the hole only if its home does not lie cyclically in
  // (hole, j].
  void eraseCur(size_t hole) {
    ++m_moves;
    for (size_t j = (hole + 1) & m_cur.mask;; j = (j + 1) & m_cur.mask) {
      Cell& c = m_cur.cells[j];
      if (c.stored == 0) break;
      size_t h = home(m_cur, keyOf(c));
      bool homeInGap = (hole <= j) ? (hole < h && h <= j) : (hole < h || h <= j);
      if (!homeInGap) {
        m_cur.cells[hole] = c;
        hole = j;
      }
    }
    m_cur.cells[hole].stored = 0;
    --m_curSize;
  }

  // The same within the old array's unmoved part [m_moved, C), in its own coordinates.
  void eraseOld(size_t hole) {
    ++m_moves;
    const size_t oldCap = m_old.mask + 1;
    const size_t base = m_moved;
    size_t j = hole;
    for (size_t left = oldCap - base; left > 1; --left) {
      j = j + 1 == oldCap ? base : j + 1;
      Cell& c = m_old.cells[j];
      if (c.stored == 0) break;
      size_t h = home(m_old, keyOf(c));
      if (h < base) h = base;
      size_t vh = h - base, vi = hole - base, vj = j - base;
      bool homeInGap = (vi <= vj) ? (vi < vh && vh <= vj) : (vi < vh || vh <= vj);
      if (!homeInGap) {
        m_old.cells[hole] = c;
        hole = j;
      }
    }
    m_old.cells[hole].stored = 0;
    --m_oldSize;
  }

  Array m_cur;
  Array m_old;               // cells == null unless growing
  Array m_next;              // cells == null unless being prepared
  size_t m_curSize = 0;
  size_t m_oldSize = 0;
  size_t m_moved = 0;        // old cells [0, m_moved) are moved
  size_t m_oldReleased = 0;  // bytes at the old array's start returned to the system
  size_t m_nextReady = 0;    // bytes at the next array's start faulted in
  uint32_t m_prepareEvery = 1;
  uint32_t m_prepareCredit = 0;
  uint32_t m_moves = 0;
  bool m_releasing = false;   // the next array goes back unused
  bool m_growthWork = false;  // a move, a preparation or a release is under way
  bool m_eraseWork = false;   // a move or a release is under way
  size_t m_idleLimit = 0;     // without growth work: no insert has any while size stays below
  size_t m_releaseBelow = 0;  // an erase to below this size starts returning the next array
  bool m_hasEmptyKey = false;
  Value m_emptyKeyValue{};
  GrowthStats m_stats;
};

#endif  // VORQ_TTS_FLAT_HASH_MAP_H
