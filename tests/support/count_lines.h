// Reading the library's counted loss lines back out of a test's output: the kernel-drop, cut
// datagram and long-frame lines of one channel, which all take one shape:
//   "<head> (<name>): <n> <unit>"                 (the first)
//   "<head> (<name>): <n> more, <t> in all"
//   "<head> (<name>): ended, <n> more, <t> in all"
// and what a socket holds or has dropped as the kernel counts it. Header only.
#ifndef VORQ_TESTS_COUNT_LINES_H
#define VORQ_TESTS_COUNT_LINES_H

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstdint>
#include <regex>
#include <string>

namespace vorq_test {

// `text` as a regular expression that matches it.
inline std::string Escaped(const std::string& text) {
  static const std::regex special("[.^$|()\\[\\]{}*+?\\\\]");
  return std::regex_replace(text, special, "\\$&");
}

// One report's lines in a text: how many of each kind, the first line's count, the sum of the
// count lines' "more", and the ended line's numbers.
struct CountLines {
  int first = 0, more = 0, ended = 0;
  uint64_t firstCount = 0, moreSum = 0, endMore = 0, endTotal = 0;
  uint64_t Sum() const { return firstCount + moreSum + endMore; }
  int Lines() const { return first + more + ended; }
};

inline CountLines ParseCountLines(const std::string& text, const std::string& head,
                                  const std::string& name, const std::string& unit) {
  const std::string h = Escaped(head + " (" + name + "): ");
  const std::regex first(h + "([0-9]+) " + Escaped(unit) + "\n");
  const std::regex more(h + "([0-9]+) more, ([0-9]+) in all\n");
  const std::regex ended(h + "ended, ([0-9]+) more, ([0-9]+) in all\n");
  CountLines d;
  for (std::sregex_iterator it(text.begin(), text.end(), first), end; it != end; ++it) {
    ++d.first;
    d.firstCount = std::stoull((*it)[1]);
  }
  for (std::sregex_iterator it(text.begin(), text.end(), more), end; it != end; ++it) {
    ++d.more;
    d.moreSum += std::stoull((*it)[1]);
  }
  for (std::sregex_iterator it(text.begin(), text.end(), ended), end; it != end; ++it) {
    ++d.ended;
    d.endMore = std::stoull((*it)[1]);
    d.endTotal = std::stoull((*it)[2]);
  }
  return d;
}

// The kernel-drop lines of a channel ("channel <group>:<port>", "backup channel ...").
inline CountLines ParseDropLines(const std::string& text, const std::string& name) {
  return ParseCountLines(text, "[md_vorq_api] kernel drops", name, "datagrams");
}

// The cut-datagram lines of a channel's kernel socket.
inline CountLines ParseCutLines(const std::string& text, const std::string& name) {
  return ParseCountLines(text, "[md_vorq_api] cut datagrams", name, "longer than 1500 bytes");
}

// One value of the kernel's memory account of a socket (SK_MEMINFO_DROPS: the datagrams it
// dropped; SK_MEMINFO_RMEM_ALLOC: the bytes its receive queue holds).
inline uint32_t SocketMemInfo(int sock, int which) {
  uint32_t mem[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof(mem);
  if (getsockopt(sock, SOL_SOCKET, SO_MEMINFO, mem, &len) != 0) return 0;
  return mem[which];
}

}  // namespace vorq_test

#endif  // VORQ_TESTS_COUNT_LINES_H
