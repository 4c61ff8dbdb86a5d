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

class OverloadReport {
 public:
  static constexpr uint64_t kIntervalNs = 1000000000ull;
  // While an overload is open, a ring recounts its free slots at least this often.
  static constexpr uint32_t kRecountEvery = 64;

  // What one call asks to print.
  struct Line {
    enum Kind : uint8_t { kNone, kFirst, kMore, kEnded };
    Kind kind = kNone;
    const char* text = nullptr;
    uint64_t more = 0;   // refused since the previous line
    uint64_t total = 0;  // refused in the whole overload (kEnded)
  };

  explicit OverloadReport(const char* text = "") : m_text(text) {}

  // Producer: whether an overload is open.
  bool open() const { return m_total != 0; }
  // Producer: records refused in the open overload (0 when none is open).
  uint64_t refusedInOverload() const { return m_total; }
  // Producer: lines asked for so far.
  uint64_t lines() const { return m_lines; }

  // Producer: one record refused.
  Line refused() {
    const uint64_t now = g_overloadClock();
    m_lastRefusalNs = now;
    if (m_total++ == 0) {
      m_since = 0;
      m_lastLineNs = now;
      return line(Line::kFirst);
    }
    ++m_since;
    if (now - m_lastLineNs < kIntervalNs) return Line();
    m_lastLineNs = now;
    Line l = line(Line::kMore);
    m_since = 0;
    return l;
  }

  // Producer: one record taken while an overload is open (nothing to do otherwise).
  Line accepted() {
    if (m_total == 0) return Line();
    if (g_overloadClock() - m_lastRefusalNs < kIntervalNs) return Line();
    return close();
  }

  // Producer: ends an open overload now, whatever the clock says (a producer that stops for
  // good; nothing to do when none is open).
  Line close() {
    if (m_total == 0) return Line();
    Line l = line(Line::kEnded);
    m_total = 0;
    m_since = 0;
    return l;
  }

  static void print(const Line& l) {
    switch (l.kind) {
      case Line::kFirst:
        puts(l.text);
        break;
      case Line::kMore:
        printf("%s: %llu more refused\n", l.text, static_cast<unsigned long long>(l.more));
        break;
      case Line::kEnded:
        printf("%s: ended, %llu more refused, %llu in all\n", l.text,
               static_cast<unsigned long long>(l.more), static_cast<unsigned long long>(l.total));
        break;
      case Line::kNone:
        break;
    }
  }

  // Producer, for rings that print where they count.
  void noteRefused() { print(refused()); }
  void noteAccepted() { print(accepted()); }

 private:
  Line line(Line::Kind kind) {
    ++m_lines;
    Line l;
    l.kind = kind;
    l.text = m_text;
    l.more = m_since;
    l.total = m_total;
    return l;
  }

  const char* m_text;
  uint64_t m_total = 0;  // refused in the open overload; 0: none open
  uint64_t m_since = 0;  // refused since the last line
  uint64_t m_lastLineNs = 0;
  uint64_t m_lastRefusalNs = 0;
  uint64_t m_lines = 0;
};

}  // namespace vorq

#endif  // VORQ_OVERLOAD_REPORT_H
