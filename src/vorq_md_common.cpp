/*
 * Set-up helpers for the market-data receivers: thread pinning, allocation that ends the process
 * on failure, acquiring an ExaNIC receive buffer, and joining or leaving an IPv4 multicast group
 * on a non-blocking UDP socket. A short busy wait spaces out polling. Subscription handling runs
 * in two steps. GetSubscribeSet feeds each line of a file to LoadSecurityToSet, which collects
 * security-code patterns into a set or reports a line that subscribes to everything. isMatchSse
 * later tests one code against one such pattern. The functions keep no state between calls.
 */
#include "vorq_md_common.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/exanic.h"

// Pins the calling thread to one CPU. A negative id leaves the affinity alone, and an id beyond
// the configured CPUs only prints a line.
void BindCpu(int cpu) {
  if (cpu < 0) return;
  if (cpu >= sysconf(_SC_NPROCESSORS_CONF)) {
    printf("cpu id %d not exist\n", cpu);
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
    fprintf(stderr, "pthread_setaffinity_np erro\n");
  }
}

// malloc that prints an error line and ends the process with exit(-1) when memory runs out, so it
// never returns null.
void* TRY_MALLOC(unsigned int size) {
  void* p = malloc(size);
  if (p == nullptr) {
    fprintf(stderr, "ERROR: at %s:%d \n", "vorq_md_common", __LINE__);
    exit(-1);
  }
  return p;
}

// Finds the ExaNIC device and port behind an interface name, then acquires the device handle and
// an unused filter receive buffer on that port, and hands out all three. It returns 0, or -1 with
// nothing held and the outputs untouched.
int open_exanic(char* ifname, exanic** handle, exanic_rx** rx, int* port) {
  char device[16];
  int portNumber = 0;
  if (exanic_find_port_by_interface_name(ifname, device, sizeof(device), &portNumber) != 0) {
    fprintf(stderr, "exanic_find_port_by_interface_name failed, reason: %s\n",
            exanic_get_last_error());
    return -1;
  }
  exanic_t* h = exanic_acquire_handle(device);
  if (h == nullptr) {
    fprintf(stderr, "exanic_acquire_handle: %s\n", exanic_get_last_error());
    return -1;
  }
  exanic_rx_t* buffer = exanic_acquire_unused_filter_buffer(h, portNumber);
  if (buffer == nullptr) {
    fprintf(stderr, "exanic_acquire_rx_buffer: %s\n", exanic_get_last_error());
    exanic_release_handle(h);
    return -1;
  }
  *handle = h;
  *rx = buffer;
  *port = portNumber;
  return 0;
}

// Opens a fresh non-blocking UDP socket into sock, closing the previous one when sock is positive.
// The socket is bound to the group address and port and joins the group on the local interface. It
// returns 0 on success and -1 or -EIO on failure.
int addToMulticastGroup(char const* mcastIp, unsigned short port, char const* localIp, int& sock) {
  if (sock > 0) close(sock);
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    printf("[md_vorq_api] create multicast socket failed error %d.\n", errno);
    return -1;
  }
  int rcvbuf = 65536000;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  int one = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    printf("[md_vorq_api] set udp reuseable failed %d.\n", errno);
    return -1;
  }
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  inet_aton(mcastIp, &addr.sin_addr);
  addr.sin_port = htons(port);
  if (bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    printf("[md_vorq_api] bind failed %d.\n", errno);
    return -1;
  }
  if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof(one)) != 0) {
    printf("setsockopt():IP_MULTICAST_LOOP error : %d\n", errno);
    return -EIO;
  }
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
    printf("set socket SO_BROADCAST error : %d\n", errno);
  }
  // A local address of six characters or fewer skips the join. leaveMulticastGroup applies the
  // same test, so joins and leaves stay paired; the shortest dotted IPv4 text has seven
  // characters.
  if (strlen(localIp) > 6) {
    struct ip_mreq mreq;
    mreq.imr_multiaddr.s_addr = inet_addr(mcastIp);
    mreq.imr_interface.s_addr = inet_addr(localIp);
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
      printf("[md_vorq_api] set memship failed,errno %d.\n", errno);
      printf("[md_vorq_api] maybe local_ip %s is wrong!\n", localIp);
      return -1;
    }
  }
  int flags = fcntl(sock, F_GETFL, 0);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  return 0;
}

int leaveMulticastGroup(int sock, char const* mcastIp, char const* localIp) {
  if (strlen(localIp) <= 6) return 0;
  struct ip_mreq mreq;
  mreq.imr_multiaddr.s_addr = inet_addr(mcastIp);
  mreq.imr_interface.s_addr = inet_addr(localIp);
  return setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof(mreq)) == 0 ? 0 : -1;
}

// Spins on the monotonic clock for at least 31 nanoseconds without yielding the CPU.
void nanoSleep() {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 31);
}

// Matches a whole code against a pattern in which '*' matches any run and '?' matches one
// character. After a mismatch the text after the last star is retried one code character later.
// Example: for "600519" against "60*9", "60" matches and the star remembers code position 2. '9'
// is then tried at '0', '5' and '1' until it meets '9', and both pointers end together, giving
// true.
bool isMatchSse(char const* code, char const* pattern) {
  if (code == nullptr || pattern == nullptr) return false;
  const char* c = code;
  const char* p = pattern;
  const char* starP = nullptr;  // pattern position after the last run of stars
  const char* starC = nullptr;  // code position that run is retried from
  while (*c != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      starP = p;
      starC = c;
    } else if (*p == '?' || *p == *c) {
      ++p;
      ++c;
    } else if (starP == nullptr) {
      return false;
    } else {
      c = ++starC;
      p = starP;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

// Reads up to nine leading characters as decimal digits, so "600519" gives 600519.
unsigned int get_int_id(char const* code) {
  unsigned int v = 0;
  for (int i = 0; i < 9 && code[i] != '\0'; ++i) {
    v = v * 10u + static_cast<unsigned int>(static_cast<unsigned char>(code[i]) - 48u);
  }
  return v;
}

// Takes one line as fgets returns it, newline included, so the length limits of 2 to 10 count that
// newline. The pattern before the first ',' must be digits and '*' without "**": "600*,x\n" adds
// "600*". It returns 1 for the pattern "all", 0 when a pattern is added and -1 when the line is
// refused.
int LoadSecurityToSet(std::string const& line, std::set<std::string>& set) {
  if (line.size() < 2 || line.size() > 10) return -1;
  if (line.find("**") != std::string::npos) return -1;
  size_t comma = line.find(',');
  if (comma == std::string::npos) return -1;
  std::string pattern = line.substr(0, comma);
  if (pattern == "all") return 1;
  for (char ch : pattern) {
    if (!((ch >= '0' && ch <= '9') || ch == '*')) return -1;
  }
  set.insert(pattern);
  return 0;
}

// Reads the file at path line by line into set, skipping lines that begin with '#' and ignoring
// refused lines. It returns 1 as soon as an "all" line appears; reading stops there, and earlier
// patterns stay in set. Otherwise it returns 0, or -1 for an empty path or a file that cannot be
// opened.
int GetSubscribeSet(std::set<std::string>& set, std::string path) {
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  int result = 0;
  char buf[1024];
  for (;;) {
    std::memset(buf, 0, sizeof(buf));
    if (fgets(buf, 1024, f) == nullptr) break;
    if (buf[0] == '#') continue;
    if (LoadSecurityToSet(std::string(buf), set) == 1) {
      result = 1;
      break;
    }
  }
  fclose(f);
  return result;
}
