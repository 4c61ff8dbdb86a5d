// How a receiver tells the datagrams that the kernel dropped for a socket it receives on (the
// socket's receive buffer was full), whether a ring was full meanwhile or not. The lines name
// the channel and keep the pace of the overload reports (LinePace, OverloadReport.h):
//   "[md_vorq_api] kernel drops (channel 239.1.7.1:31701): 37 datagrams"      (the first, at once)
//   "[md_vorq_api] kernel drops (channel 239.1.7.1:31701): 40312 more, 40349 in all"
//   "[md_vorq_api] kernel drops (channel 239.1.7.1:31701): ended, 12 more, 40361 in all"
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
    char head[96];
    namedText(head, "[md_vorq_api] kernel drops", m_name);
    const ull more = ull(m_total - m_shown), total = ull(m_total);
    if (kind == kFirst) {
      printf("%s: %llu datagrams\n", head, total);
    } else if (kind == kMore) {
      printf("%s: %llu more, %llu in all\n", head, more, total);
    } else {
      printf("%s: ended, %llu more, %llu in all\n", head, more, total);
    }
    m_shown = m_total;
    ++m_lines;
  }

  const char* m_name = nullptr;
  bool m_open = false;
  uint32_t m_known = 0;  // the cumulative count as last taken
  uint64_t m_total = 0;  // dropped in the run
  uint64_t m_shown = 0;  // of which the lines have told
  uint64_t m_lines = 0;
  LinePace m_pace;
};

// One receiving socket of a receiver (the primary's, the backup's): the kernel's count over
// the sockets it makes, and the report, driven by its receive thread.
struct SocketDropWatch {
  // Idle passes between two looks at the kernel's count: a look costs a system call, and an
  // idle pass on a busy-polling path is a receive call that finds nothing, so a look every
  // 1024 of them costs that path about a thousandth of its idle time.
  static constexpr uint32_t kIdlePassesPerLook = 1024;

  SocketDrops drops;
  DropReport report;
  uint32_t idlePasses = 0;

  // A new socket starts receiving: the kernel is to hand its count out, a new run begins.
  void start(int sock, const char* name) {
    drops.newSocket();
    countSocketDrops(sock);
    report.open(name, drops.total);
    idlePasses = 0;
  }
  // One datagram into buf (cut to len bytes), noting the count it brings.
  ssize_t recv(int sock, void* buf, size_t len, int flags) {
    const ssize_t n = recvCountingDrops(sock, buf, len, flags, drops);
    if (__builtin_expect(report.moved(drops.total), 0)) report.note(drops.total);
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
  }
};

}  // namespace vorq

#endif  // VORQ_DROP_REPORT_H
