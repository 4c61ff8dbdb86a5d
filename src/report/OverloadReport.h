// How a ring tells that it turns records away, without flooding standard output from the
// thread that feeds it.
//
// An overload of a ring opens at its first refused record and prints the ring's message as it
// stands. While refusals go on, at most one line a second follows, telling how many records
// were refused since the previous line:
//   "<message>: 104857 more refused"
// The overload ends at the first record the ring takes a second or more after its last
// refusal, with one line that gives the rest and the total; the next refusal opens a new one:
//   "<message>: ended, 37 more refused, 450000 in all"
// A ring that is one of several of its kind (a channel's cache ring, a worker's ring) has a
// name, which follows its message in every line, so that two rings in overload are told apart:
//   "cache full, drop 1 msg (channel 239.1.7.1:31701)"
//   "cache full, drop 1 msg (channel 239.1.7.1:31701): 104857 more refused"
//
// A producer that waits for room instead of dropping (countWaits) refuses no record: its
// refused claims only hold it up. Its report tells the time it waited, not its claims, and,
// where its source counts what was lost meanwhile (the kernel's drops for a socket), that too;
// no line of it says "drop", since it drops nothing itself:
//   "cache full (<name>): receive waits for a free slot"     (the first refusal)
//   "cache full (<name>): receive waited 1000 ms, kernel dropped 40312 datagrams"
//   "cache full (<name>): ended, receive waited 230 ms more, 5230 ms in all, kernel dropped
//    1200 datagrams more, 179000 in all"           (one line)
// A wait lasts from a refused claim to the producer's next claim that succeeds, or until the
// producer says it wants no slot for now (waitEnds). The count lines add up to the total.
//
// Threads: the ring's producer alone calls refused() and accepted() (under the ring's producer
// lock where it has one); the state is plain data. print() may run anywhere, so a ring with a
// producer lock can print after letting go of it.
//
// Cost: nothing on a ring's normal path. The rings call refused() where they refuse and
// accepted() only from their slow path (the recount of free slots); while an overload is open
// they trust at most kRecountEvery free slots, so that they come back to that path at least
// every kRecountEvery records and see the overload's end soon after it comes. The clock is
// read on those two calls only: the monotonic clock, which the vDSO serves without a system
// call (tests install their own).
#ifndef VORQ_OVERLOAD_REPORT_H
#define VORQ_OVERLOAD_REPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vorq {

// Nanoseconds of a monotonic clock.
using OverloadClockFn = uint64_t (*)();

inline uint64_t monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The clock of every overload report; set before the producers run.
inline OverloadClockFn g_overloadClock = monotonicNs;

// The pace of a report's lines, the same for every report: at most one line a second after
// the first, which goes out at once.
class LinePace {
 public:
  static constexpr uint64_t kIntervalNs = 1000000000ull;
  // A line went out at `now` whatever the pace (a report's first line).
  void restart(uint64_t now) { m_lastNs = now; }
  // Whether a line may go out at `now`; if so, it is the last line from now on.
  bool due(uint64_t now) {
    if (now - m_lastNs < kIntervalNs) return false;
    m_lastNs = now;
    return true;
  }

 private:
  uint64_t m_lastNs = 0;
};

// `text`, followed by " (<name>)" when there is a name, into `out` (cut to its size).
template <size_t N>
inline const char* namedText(char (&out)[N], const char* text, const char* name) {
  if (name == nullptr || *name == '\0') {
    snprintf(out, N, "%s", text);
  } else {
    snprintf(out, N, "%s (%s)", text, name);
  }
  return out;
}

class OverloadReport {
 public:
  static constexpr uint64_t kIntervalNs = LinePace::kIntervalNs;
  // While an overload is open, a ring recounts its free slots at least this often.
  static constexpr uint32_t kRecountEvery = 64;

  // What one call asks to print.
  struct Line {
    enum Kind : uint8_t { kNone, kFirst, kMore, kEnded };
    Kind kind = kNone;
    const char* text = nullptr;
    const char* name = nullptr;  // the ring's name, or null
    uint64_t more = 0;   // refused since the previous line
    uint64_t total = 0;  // refused in the whole overload (kEnded)
    // A report that counts waits: its prefix (null for one that counts refusals; set on every
    // line of one that counts waits, the first included), the whole
    // milliseconds waited since the previous line and in the whole overload, and what the
    // producer's source lost over the same spans when it has such a count.
    const char* waitText = nullptr;
    uint64_t waitedMs = 0, waitedMsTotal = 0;
    bool hasDrops = false;
    uint64_t dropsMore = 0, dropsTotal = 0;
  };

  explicit OverloadReport(const char* text = "", const char* name = nullptr)
      : m_text(text), m_name(name) {}

  // Before the producer runs: the ring's name (it must outlive the report), null for none.
  void setName(const char* name) { m_name = name; }
  const char* name() const { return m_name; }

  // Producer, before it produces: its refusals count the time it waits, with lines headed
  // `waitText`. `sourceDrops`, when given, is a cumulative 32-bit count of what the producer's
  // source lost (kept by the producer; it only moves forward, modulo 2^32); the lines add how
  // far it moved during the overload.
  void countWaits(const char* waitText, const uint32_t* sourceDrops) {
    m_waitText = waitText;
    m_drops = sourceDrops;
  }
  // Producer that waits: it wants no slot for now, so a wait in progress ends here.
  void waitEnds() {
    if (m_waiting) endWait(g_overloadClock());
  }

  // Producer: whether an overload is open.
  bool open() const { return m_total != 0; }
  // Producer: records refused in the open overload (0 when none is open).
  uint64_t refusedInOverload() const { return m_total; }
  // Producer: lines asked for so far.
  uint64_t lines() const { return m_lines; }

  // Producer: one record refused (a producer that waits: one claim refused).
  Line refused() {
    const uint64_t now = g_overloadClock();
    m_lastRefusalNs = now;
    if (m_waitText != nullptr && !m_waiting) {
      m_waiting = true;
      m_waitFromNs = now;
    }
    if (m_total++ == 0) {
      m_since = 0;
      m_pace.restart(now);
      m_waitedNs = 0;
      m_waitedMsShown = 0;
      m_dropsAtOpen = m_dropsAtLine = drops();
      return line(Line::kFirst);
    }
    ++m_since;
    if (!m_pace.due(now)) return Line();
    creditWait(now);
    Line l = line(Line::kMore);
    m_since = 0;
    return l;
  }

  // Producer: one record taken while an overload is open (nothing to do otherwise).
  Line accepted() {
    if (m_total == 0) return Line();
    const uint64_t now = g_overloadClock();
    if (m_waiting) endWait(now);
    if (now - m_lastRefusalNs < kIntervalNs) return Line();
    return close();
  }

  // Producer: ends an open overload now, whatever the clock says (a producer that stops for
  // good; nothing to do when none is open).
  Line close() {
    if (m_total == 0) return Line();
    if (m_waiting) endWait(g_overloadClock());
    Line l = line(Line::kEnded);
    m_total = 0;
    m_since = 0;
    return l;
  }

  static void print(const Line& l) {
    if (l.waitText != nullptr && l.kind != Line::kNone) {
      printWait(l);
      return;
    }
    if (l.kind == Line::kNone) return;
    char head[kHeadSize];
    namedText(head, l.text, l.name);
    switch (l.kind) {
      case Line::kFirst:
        puts(head);
        break;
      case Line::kMore:
        printf("%s: %llu more refused\n", head, ull(l.more));
        break;
      case Line::kEnded:
        printf("%s: ended, %llu more refused, %llu in all\n", head, ull(l.more), ull(l.total));
        break;
      case Line::kNone:
        break;
    }
  }

  // Producer, for rings that print where they count.
  void noteRefused() { print(refused()); }
  void noteAccepted() { print(accepted()); }

 private:
  using ull = unsigned long long;
  // Room for a message and its ring's name.
  static constexpr size_t kHeadSize = 160;

  Line line(Line::Kind kind) {
    ++m_lines;
    Line l;
    l.kind = kind;
    l.text = m_text;
    l.name = m_name;
    l.more = m_since;
    l.total = m_total;
    if (m_waitText != nullptr) l.waitText = m_waitText;
    if (m_waitText != nullptr && kind != Line::kFirst) {
      l.waitedMsTotal = m_waitedNs / 1000000ull;
      l.waitedMs = l.waitedMsTotal - m_waitedMsShown;
      m_waitedMsShown = l.waitedMsTotal;
      if (m_drops != nullptr) {
        const uint32_t now = drops();
        l.hasDrops = true;
        l.dropsMore = uint32_t(now - m_dropsAtLine);
        l.dropsTotal = uint32_t(now - m_dropsAtOpen);
        m_dropsAtLine = now;
      }
    }
    return l;
  }

  uint32_t drops() const { return m_drops != nullptr ? *m_drops : 0; }
  // The wait in progress counts up to `now` and goes on from there.
  void creditWait(uint64_t now) {
    if (!m_waiting) return;
    m_waitedNs += now - m_waitFromNs;
    m_waitFromNs = now;
  }
  void endWait(uint64_t now) {
    creditWait(now);
    m_waiting = false;
  }

  static void printWait(const Line& l) {
    char drops[96] = "";
    if (l.hasDrops && l.kind == Line::kMore) {
      snprintf(drops, sizeof(drops), ", kernel dropped %llu datagrams", ull(l.dropsMore));
    } else if (l.hasDrops) {
      snprintf(drops, sizeof(drops), ", kernel dropped %llu datagrams more, %llu in all",
               ull(l.dropsMore), ull(l.dropsTotal));
    }
    char head[kHeadSize];
    namedText(head, l.waitText, l.name);
    if (l.kind == Line::kFirst) {
      printf("%s: receive waits for a free slot\n", head);
    } else if (l.kind == Line::kMore) {
      printf("%s: receive waited %llu ms%s\n", head, ull(l.waitedMs), drops);
    } else {
      printf("%s: ended, receive waited %llu ms more, %llu ms in all%s\n", head,
             ull(l.waitedMs), ull(l.waitedMsTotal), drops);
    }
  }

  const char* m_text;
  const char* m_name;
  uint64_t m_total = 0;  // refused in the open overload; 0: none open
  uint64_t m_since = 0;  // refused since the last line
  LinePace m_pace;
  uint64_t m_lastRefusalNs = 0;
  uint64_t m_lines = 0;
  // A producer that waits (countWaits): the lines' prefix, its wait in progress, what it
  // waited in the open overload and how much of that the lines have shown, and its source's
  // loss count with its values at the overload's start and at the last line.
  const char* m_waitText = nullptr;
  bool m_waiting = false;
  uint64_t m_waitFromNs = 0;
  uint64_t m_waitedNs = 0;
  uint64_t m_waitedMsShown = 0;
  const uint32_t* m_drops = nullptr;
  uint32_t m_dropsAtOpen = 0;
  uint32_t m_dropsAtLine = 0;
};

}  // namespace vorq

#endif  // VORQ_OVERLOAD_REPORT_H
