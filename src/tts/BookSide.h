// One side of a security's book: aggregate resting quantity per price, best price first when
// walked with level(k) / forBest. Shared by the SZSE book (64-bit prices) and the SSE books
// (32-bit prices); the two are separate instantiations and never mixed.
//
// Layout: a B+ tree whose leaves hold up to kLeafLevels levels in order from the worst price to
// the best, linked both ways; m_last is the leaf with the best prices, so the best level is the
// last entry of m_last and a snapshot reads the best levels backwards from there. A book of up
// to kLeafLevels levels (most books) is a single leaf: a short sorted array where the records
// of a live feed land at or near its end. Deeper books add inner levels of kFanout children.
//
// Every operation does bounded work whatever the book's depth: a walk down the tree (its
// height grows with the logarithm of the levels ever added), a search and a shift within one
// leaf of at most kLeafLevels entries, and at most one split or removal per tree level. A leaf
// that empties is removed at once, so every leaf holds at least one level; nodes are never
// merged otherwise. (No array is ever grown by copying all levels.)
//
// Quantities never wrap: add saturates, take removes at most what the level holds and never
// creates a level, and a level that reaches 0 by a take is removed. An add of 0 makes a level
// of quantity 0.
//
// Allocation: a node per kLeafLevels levels, made when a leaf or an inner node splits (the
// first add makes the first leaf); nodes are freed when they empty and when the side goes.
#ifndef VORQ_TTS_BOOK_SIDE_H
#define VORQ_TTS_BOOK_SIDE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class Price, bool kBid>
class BookSide {
 public:
  struct Level {
    Price m_price;
    uint64_t m_qty;
  };

  static constexpr unsigned kLeafLevels = 32;
  static constexpr unsigned kFanout = 32;

  BookSide() = default;
  ~BookSide() {
    if (m_root != nullptr) freeTree(m_root, m_height);
  }
  BookSide(const BookSide&) = delete;
  BookSide& operator=(const BookSide&) = delete;

  // Every leaf but a lone empty one holds a level, so the side is empty exactly when its best
  // leaf is.
  bool empty() const { return m_lastN == 0; }
  // Levels and node bytes, counted by walking the leaves (tests and tools; no engine path).
  size_t size() const {
    size_t n = m_lastN;
    for (const Leaf* l = m_last != nullptr ? m_last->prev : nullptr; l != nullptr; l = l->prev) n += l->n;
    return n;
  }
  size_t bytes() const { return m_root != nullptr ? nodeBytes(m_root, m_height) : 0; }
  unsigned height() const { return m_height; }

  // The k-th best level (0 = best); k < size(). Walks k levels at most.
  const Level& level(size_t k) const {
    if (k < m_lastN) return m_last->e[m_lastN - 1 - k];
    k -= m_lastN;
    const Leaf* l = m_last->prev;
    while (k >= l->n) {
      k -= l->n;
      l = l->prev;
    }
    return l->e[l->n - 1 - k];
  }
  // The best level; size() > 0. Found without reading the leaf's header.
  Level& best() { return m_last->e[m_lastN - 1]; }
  const Level& best() const { return m_last->e[m_lastN - 1]; }
  Price bestPrice() const { return best().m_price; }
  // The same, under the SSE engines' names.
  Price price(size_t k) const { return level(k).m_price; }
  uint64_t qty(size_t k) const { return level(k).m_qty; }

  // Calls f(level) for the best `n` levels (fewer when the side holds fewer), best first;
  // returns how many.
  template <class F>
  size_t forBest(size_t n, F f) const {
    size_t done = 0;
    for (const Leaf* l = m_last; l != nullptr && done < n; l = l->prev) {
      for (unsigned i = l->n; i > 0 && done < n; --i, ++done) f(l->e[i - 1]);
    }
    return done;
  }

  // Hands the best `depth` levels to copy(end, n, at) one leaf at a time: the levels end[-1]
  // (the better) down to end[-n] are the at-th to (at + n - 1)-th best. Returns how many levels
  // were handed over. Most snapshots need one call: the best leaf holds ten levels or the
  // whole side.
  template <class CopyRun>
  unsigned copyBest(unsigned depth, CopyRun copy) const {
    const Leaf* l = m_last;
    if (l == nullptr) return 0;
    unsigned k = m_lastN < depth ? m_lastN : depth;
    copy(l->e + m_lastN, k, 0);
    if (m_height == 0) return k;  // a single leaf: no other levels
    while (k < depth && (l = l->prev) != nullptr) {
      unsigned take = l->n < depth - k ? l->n : depth - k;
      copy(l->e + l->n, take, k);
      k += take;
    }
    return k;
  }

  // Quantity at price p, 0 when there is no level (tests and tools).
  uint64_t qtyAt(Price p) const {
    if (m_root == nullptr) return 0;
    const Leaf* l = findLeaf(p);
    unsigned i = lowerBound(l, l->n, p);
    return (i < l->n && l->e[i].m_price == p) ? l->e[i].m_qty : 0;
  }

  // Adds q at price p (saturating), making the level (with q, possibly 0) when absent.
  void add(Price p, uint64_t q) {
    if (m_root == nullptr) {
      Leaf* l = newLeaf();
      m_root = l;
      setLast(l);
    }
    Path path;
    Leaf* l = descend(p, path);
    unsigned n = count(l);
    unsigned i = lowerBound(l, n, p);
    if (i < n && l->e[i].m_price == p) {
      uint64_t& held = l->e[i].m_qty;
      held = q > UINT64_MAX - held ? UINT64_MAX : held + q;
      return;
    }
    if (n < kLeafLevels) {
      insertAt(l, i, p, q);
      noteCount(l);
      return;
    }
    if (m_height > 0 && !path.walked) walk(p, path);
    splitLeafAndInsert(l, i, p, q, path);
  }

  // Takes at most q from the level at price p, if there is one; removes it when it reaches 0.
  void take(Price p, uint64_t q) {
    if (m_lastN == 0) return;
    Path path;
    Leaf* l = descend(p, path);
    unsigned n = count(l);
    unsigned i = lowerBound(l, n, p);
    if (i == n || l->e[i].m_price != p) return;
    uint64_t& held = l->e[i].m_qty;
    held -= q < held ? q : held;
    if (held != 0) return;
    std::memmove(&l->e[i], &l->e[i + 1], (n - i - 1) * sizeof(Level));
    --l->n;
    noteCount(l);
    if (l->n == 0 && m_height > 0) {
      if (!path.walked) walk(p, path);
      removeLeaf(l, path);
    }
  }

 private:
  struct Leaf {
    unsigned n = 0;
    Leaf* prev = nullptr;
    Leaf* next = nullptr;
    Level e[kLeafLevels];  // worst first, best last
  };
  // Child i holds the prices from sep[i - 1] (inclusive) to sep[i] (exclusive), in the order
  // worst to best; child 0 has no lower bound, child n - 1 no upper bound.
  struct Inner {
    unsigned n = 0;  // children
    Price sep[kFanout - 1];
    void* child[kFanout];
  };
  // The inner nodes passed on the way down, with the child taken at each; [0] is the lowest.
  // Sixteen levels of at least two children hold more levels than any feed can make.
  struct Path {
    Inner* node[16];
    unsigned at[16];
    bool walked;
  };

  // The best leaf's count is kept beside m_last, so that the best levels are found without
  // reading that leaf's header: count(l) is l's number of levels, noteCount(l) follows a change.
  unsigned count(const Leaf* l) const { return l == m_last ? m_lastN : l->n; }
  void noteCount(const Leaf* l) {
    if (l == m_last) m_lastN = l->n;
  }
  void setLast(Leaf* l) {
    m_last = l;
    m_lastN = l != nullptr ? l->n : 0;
  }

  // a is a worse price than b for this side.
  static bool worse(Price a, Price b) { return kBid ? a < b : a > b; }

  // First index of l whose price is not worse than p (the level of p, or where it goes). Looks
  // at the few best entries first, since that is where a live feed works.
  static unsigned lowerBound(const Leaf* l, unsigned n, Price p) {
    unsigned stop = n > kNearTouch ? n - kNearTouch : 0;
    unsigned i = n;
    while (i > stop && !worse(l->e[i - 1].m_price, p)) --i;
    if (i > stop || i == 0) return i;
    unsigned lo = 0, hi = stop;
    while (lo < hi) {
      unsigned mid = lo + (hi - lo) / 2;
      if (worse(l->e[mid].m_price, p)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // The child of `in` whose range holds p: the last child at once for a price at or better
  // than its lower bound (the touch), else a binary search.
  static unsigned childFor(const Inner* in, Price p) {
    unsigned n = in->n;
    if (n == 1 || !worse(p, in->sep[n - 2])) return n - 1;
    unsigned lo = 0, hi = n - 2;  // the answer is the number of separators not above p
    while (lo < hi) {
      unsigned mid = lo + (hi - lo) / 2;
      if (worse(p, in->sep[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  const Leaf* findLeaf(Price p) const {
    const void* node = m_root;
    for (unsigned h = m_height; h > 0; --h) {
      const Inner* in = static_cast<const Inner*>(node);
      node = in->child[childFor(in, p)];
    }
    return static_cast<const Leaf*>(node);
  }

  // The leaf whose range holds p, noting the way down in `path` (filled only for the levels
  // walked: a price at or better than the best leaf's first goes straight to that leaf, and
  // path.walked tells whether the way was noted).
  Leaf* descend(Price p, Path& path) {
    path.walked = false;
    if (m_height == 0 || !worse(p, m_last->e[0].m_price)) return m_last;
    return walk(p, path);
  }
  Leaf* walk(Price p, Path& path) {
    path.walked = true;
    void* node = m_root;
    for (unsigned h = m_height; h > 0; --h) {
      Inner* in = static_cast<Inner*>(node);
      unsigned c = childFor(in, p);
      path.node[h - 1] = in;
      path.at[h - 1] = c;
      node = in->child[c];
    }
    return static_cast<Leaf*>(node);
  }

  static void insertAt(Leaf* l, unsigned i, Price p, uint64_t q) {
    std::memmove(&l->e[i + 1], &l->e[i], (l->n - i) * sizeof(Level));
    l->e[i] = Level{p, q};
    ++l->n;
  }

  void splitLeafAndInsert(Leaf* l, unsigned i, Price p, uint64_t q, Path& path) {
    Leaf* r = newLeaf();
    const unsigned half = kLeafLevels / 2;
    std::memcpy(r->e, &l->e[half], (kLeafLevels - half) * sizeof(Level));
    r->n = kLeafLevels - half;
    l->n = half;
    r->prev = l;
    r->next = l->next;
    if (l->next != nullptr) l->next->prev = r;
    l->next = r;
    if (i <= half) {
      insertAt(l, i, p, q);
    } else {
      insertAt(r, i - half, p, q);
    }
    if (m_last == l) m_last = r;
    setLast(m_last);
    insertChild(path, 0, r->e[0].m_price, r);
  }

  // Enters `child`, whose prices start at `sep`, right of the child taken at path level h.
  void insertChild(Path& path, unsigned h, Price sep, void* child) {
    if (h == m_height) {
      // The root split: a new root above the two halves.
      Inner* root = newInner();
      root->n = 2;
      root->child[0] = m_root;
      root->child[1] = child;
      root->sep[0] = sep;
      m_root = root;
      ++m_height;
      return;
    }
    Inner* in = path.node[h];
    unsigned at = path.at[h] + 1;  // the new child's index
    if (in->n < kFanout) {
      std::memmove(&in->child[at + 1], &in->child[at], (in->n - at) * sizeof(void*));
      std::memmove(&in->sep[at], &in->sep[at - 1], (in->n - at) * sizeof(Price));
      in->child[at] = child;
      in->sep[at - 1] = sep;
      ++in->n;
      return;
    }
    // Full: lay the kFanout + 1 children out in order, keep the first half, move the rest to a
    // new node, and pass the separator between the halves up.
    void* kids[kFanout + 1];
    Price seps[kFanout];
    std::memcpy(kids, in->child, at * sizeof(void*));
    kids[at] = child;
    std::memcpy(&kids[at + 1], &in->child[at], (kFanout - at) * sizeof(void*));
    std::memcpy(seps, in->sep, (at - 1) * sizeof(Price));
    seps[at - 1] = sep;
    std::memcpy(&seps[at], &in->sep[at - 1], (kFanout - at) * sizeof(Price));
    const unsigned left = (kFanout + 1) / 2;
    Inner* r = newInner();
    in->n = left;
    std::memcpy(in->child, kids, left * sizeof(void*));
    std::memcpy(in->sep, seps, (left - 1) * sizeof(Price));
    r->n = kFanout + 1 - left;
    std::memcpy(r->child, &kids[left], r->n * sizeof(void*));
    std::memcpy(r->sep, &seps[left], (r->n - 1) * sizeof(Price));
    insertChild(path, h + 1, seps[left - 1], r);
  }

  void removeLeaf(Leaf* l, Path& path) {
    if (l->prev == nullptr && l->next == nullptr) {
      // The last leaf emptied, so the side is empty: keep this leaf as the whole tree.
      freeInners(m_root, m_height, l);
      m_root = l;
      setLast(l);
      m_height = 0;
      l->prev = l->next = nullptr;
      return;
    }
    if (l->prev != nullptr) l->prev->next = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    if (m_last == l) setLast(l->prev);
    delete l;
    removeChild(path, 0);
  }

  // Drops the child taken at path level h, which has emptied and is gone.
  void removeChild(Path& path, unsigned h) {
    Inner* in = path.node[h];
    unsigned at = path.at[h];
    if (in->n == 1) {
      // Cannot be the root: the side is not empty, so the root keeps a child.
      delete in;
      removeChild(path, h + 1);
      return;
    }
    // The emptied child's prices go to a neighbour: drop the separator on its left (or, for
    // the first child, the one on its right).
    unsigned s = at > 0 ? at - 1 : 0;
    std::memmove(&in->child[at], &in->child[at + 1], (in->n - at - 1) * sizeof(void*));
    std::memmove(&in->sep[s], &in->sep[s + 1], (in->n - 2 - s) * sizeof(Price));
    --in->n;
    // A root with one child hands the tree to that child.
    while (m_height > 0 && static_cast<Inner*>(m_root)->n == 1) {
      Inner* root = static_cast<Inner*>(m_root);
      m_root = root->child[0];
      delete root;
      --m_height;
    }
  }

  static Leaf* newLeaf() { return new Leaf; }
  static Inner* newInner() { return new Inner; }

  static size_t nodeBytes(const void* node, unsigned h) {
    if (h == 0) return sizeof(Leaf);
    const Inner* in = static_cast<const Inner*>(node);
    size_t b = sizeof(Inner);
    for (unsigned i = 0; i < in->n; ++i) b += nodeBytes(in->child[i], h - 1);
    return b;
  }

  // Frees every inner node of the subtree (of the given height) and every leaf but `keep`.
  void freeInners(void* node, unsigned h, Leaf* keep) {
    if (h == 0) {
      if (node != keep) delete static_cast<Leaf*>(node);
      return;
    }
    Inner* in = static_cast<Inner*>(node);
    for (unsigned i = 0; i < in->n; ++i) freeInners(in->child[i], h - 1, keep);
    delete in;
  }
  void freeTree(void* node, unsigned h) { freeInners(node, h, nullptr); }

  static constexpr unsigned kNearTouch = 4;

  // 24 bytes, so that a security's state and both sides fill three cache lines.
  void* m_root = nullptr;  // a Leaf at height 0, an Inner above
  Leaf* m_last = nullptr;  // the leaf with the best prices
  unsigned m_lastN = 0;    // its number of levels
  unsigned m_height = 0;
};

#endif  // VORQ_TTS_BOOK_SIDE_H
