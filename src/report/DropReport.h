// How a receiver tells the datagrams that the kernel dropped for a socket it receives on (the
// socket's receive buffer was full), whether a ring was full meanwhile or not. The lines name
// the channel and keep the pace of the overload reports (LinePace, OverloadReport.h):
//   "[md_vorq_api] kernel drops (channel 239.1.7.1:31701): 37 datagrams"      (the first, at once)
//   "[md_vorq_api] kernel drops (channel 239.1.7.1:31701): 40312 more, 40349 in all"
//   "[md_vorq_api] kernel drops (channel 239.1.7.1:31701): ended, 12 more, 40361 in all"
// The same report tells the datagrams a receive path took cut to its receive size (a datagram
// longer than 1500 bytes reaches the dispatch as its first 1500 bytes, and the records past the
// cut are lost), and the ExaNIC frames longer than the receive buffer, which are not delivered:
//   "[md_vorq_api] cut datagrams (channel 239.1.7.1:31701): 2 longer than 1500 bytes"
//   "[md_vorq_api] long frames (channel 239.1.7.1:31701): 2 longer than 1984 bytes, not delivered"
// then "...: 3 more, 5 in all" and "...: ended, 0 more, 5 in all" as above.
// A report runs from the start of a socket's receive (Start, a backup period) to its end (Stop,
// the period's end), which prints the last line when there were drops. The first line goes
// out as soon as drops are known; while more become known, at most one line a second follows,
// and what became known within the second waits for the next line: a later drop, a look the
// thread takes while idle, or the end. The numbers of the lines add up to the total.
//
// Where the count comes from (socket_drops.h): each datagram brings the kernel's count with it
// once it is not 0, at no cost beyond the receive; drops after which no datagram came show
// only when the thread asks the kernel (one getsockopt), which it does every
// kIdlePassesPerLook idle passes, while it waits for ring slots anyway, and at the end.
//
// Threads: the socket's receive thread alone, and whoever ends the report after that thread
// has ended (Stop, after the join). Cost on the receive path: one comparison of the count with
// the one the report knows, a value that changes only with drops; the clock is read only when
// drops are waiting for a line.
#ifndef VORQ_DROP_REPORT_H
#define VORQ_DROP_REPORT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "report/OverloadReport.h"
#include "socket_drops.h"

namespace vorq {

class DropReport {
 public:
  // `head` starts every line; `unit` follows the count of the first line. Both must outlive
  // the report.
  explicit DropReport(const char* head = "[md_vorq_api] kernel drops",
                      const char* unit = "datagrams")
      : m_head(head), m_unit(unit) {}

  // A new run: `name` names the channel (it must outlive the run), `count` is the cumulative
  // count as it stands.
  void open(const char* name, uint32_t count) {
    m_name = name;
    m_open = true;
    m_known = count;
    m_total = m_shown = m_lines = 0;
  }
  // Whether `count` is not the one the report knows (the receive path's one test).
  bool moved(uint32_t count) const { return count != m_known; }
  // The cumulative count as it stands now: a line if one is due.
  void note(uint32_t count) {
    take(count);
    if (m_total == m_shown) return;
    const uint64_t now = g_overloadClock();
    if (m_lines == 0) {
      m_pace.restart(now);
    } else if (!m_pace.due(now)) {
      return;
    }
    print(m_lines == 0 ? kFirst : kMore);
  }
  // The run ends: the last line, with the total, when it had drops.
  void close(uint32_t count) {
    take(count);
    if (m_open && m_total != 0) print(kEnded);
    m_open = false;
  }

  // Datagrams dropped in the run, and lines printed so far.
  uint64_t total() const { return m_total; }
  uint64_t lines() const { return m_lines; }

 private:
  using ull = unsigned long long;
  enum Kind { kFirst, kMore, kEnded };

  // A cumulative 32-bit count moves only forward, modulo 2^32; outside a run it is only known.
  void take(uint32_t count) {
    if (m_open) m_total += uint32_t(count - m_known);
    m_known = count;
  }
  void print(Kind kind) {
    char head[128];
    namedText(head, m_head, m_name);
    const ull more = ull(m_total - m_shown), total = ull(m_total);
    if (kind == kFirst) {
      printf("%s: %llu %s\n", head, total, m_unit);
    } else if (kind == kMore) {
      printf("%s: %llu more, %llu in all\n", head, more, total);
    } else {
      printf("%s: ended, %llu more, %llu in all\n", head, more, total);
    }
    m_shown = m_total;
    ++m_lines;
  }

  const char* m_head;
  const char* m_unit;
  const char* m_name = nullptr;
  bool m_open = false;
  uint32_t m_known = 0;  // the cumulative count as last taken
  uint64_t m_total = 0;  // dropped in the run
  uint64_t m_shown = 0;  // of which the lines have told
  uint64_t m_lines = 0;
  LinePace m_pace;
};

// The datagrams or frames of one receive path that were longer than its receive takes, counted
// by the path's receive thread as the receive call tells it (no call of its own), with their
// report. The count runs on over the path's runs; each run (Start to Stop, one backup period)
// has a report of its own.
struct LengthWatch {
  LengthWatch(const char* head, const char* unit) : report(head, unit) {}
  uint32_t count = 0;
  DropReport report;

  void start(const char* name) { report.open(name, count); }
  void note() {
    ++count;
    report.note(count);
  }
  void end() { report.close(count); }
};

// The receive size of the kernel-socket paths (primary and backup), which the cut report names.
constexpr size_t kSocketRecvSize = 1500;

// One receiving socket of a receiver (the primary's, the backup's): the kernel's count over
// the sockets it makes, and the report, driven by its receive thread; and the datagrams that
// came cut to the receive size (the receive call's MSG_TRUNC), with theirs.
struct SocketDropWatch {
  // Idle passes between two looks at the kernel's count: a look costs a system call, and an
  // idle pass on a busy-polling path is a receive call that finds nothing, so a look every
  // 1024 of them costs that path about a thousandth of its idle time.
  static constexpr uint32_t kIdlePassesPerLook = 1024;

  SocketDrops drops;
  DropReport report;
  LengthWatch cut{"[md_vorq_api] cut datagrams", "longer than 1500 bytes"};
  uint32_t idlePasses = 0;

  // A new socket starts receiving: the kernel is to hand its count out, a new run begins.
  void start(int sock, const char* name) {
    drops.newSocket();
    countSocketDrops(sock);
    report.open(name, drops.total);
    cut.start(name);
    idlePasses = 0;
  }
  // One datagram into buf (cut to len bytes, kSocketRecvSize on the receive paths), noting
  // the count it brings and whether it was cut.
  ssize_t recv(int sock, void* buf, size_t len, int flags) {
    int msgFlags = 0;
    const ssize_t n = recvCountingDrops(sock, buf, len, flags, drops, &msgFlags);
    if (__builtin_expect(report.moved(drops.total), 0)) report.note(drops.total);
    if (__builtin_expect((msgFlags & MSG_TRUNC) != 0, 0)) cut.note();
    return n;
  }
  // A receive that found nothing: a look at the kernel's count now and then.
  void idle(int sock) {
    if (__builtin_expect(++idlePasses < kIdlePassesPerLook, 1)) return;
    look(sock);
  }
  // The thread pauses anyway: a look now.
  void look(int sock) {
    idlePasses = 0;
    refreshSocketDrops(sock, drops);
    report.note(drops.total);
  }
  // The socket's receive has ended (its thread is done with it): the last look and line.
  void end(int sock) {
    if (sock > 0) refreshSocketDrops(sock, drops);
    report.close(drops.total);
    cut.end();
  }
};

}  // namespace vorq

#endif  // VORQ_DROP_REPORT_H
