// Resource limits lowered for a while, so that a test can make the process run out of
// descriptors or of room for a thread as a loaded production host would.
#ifndef VORQ_TEST_PROCESS_LIMITS_H
#define VORQ_TEST_PROCESS_LIMITS_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

// While it lives, the process's soft limit of `resource` is `soft`; the limit it had comes
// back at the end. ok() false when the limit could not be set (or `soft` is 0: not known).
class LoweredLimit {
 public:
  LoweredLimit(int resource, rlim_t soft) : m_resource(resource) {
    if (soft == 0 || getrlimit(resource, &m_saved) != 0) return;
    rlimit low = m_saved;
    low.rlim_cur = soft;
    m_ok = setrlimit(resource, &low) == 0;
  }
  ~LoweredLimit() {
    if (m_ok) setrlimit(m_resource, &m_saved);
  }
  LoweredLimit(const LoweredLimit&) = delete;
  LoweredLimit& operator=(const LoweredLimit&) = delete;
  bool ok() const { return m_ok; }

 private:
  int m_resource;
  rlimit m_saved{};
  bool m_ok = false;
};

// The lowest free descriptor number: as RLIMIT_NOFILE it makes the next descriptor asked for
// (a socket, a file) fail with EMFILE, as in a process that has used up its table. 0 when no
// descriptor could be opened to find it.
inline rlim_t LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd < 0) return 0;
  close(fd);
  return rlim_t(fd);
}

// The address space the process uses now, in bytes, plus 1 MiB (0 when /proc cannot tell).
// As RLIMIT_AS it lets small allocations go on but leaves no room to map a new thread's stack
// (8 MiB): creating a thread fails with EAGAIN, as at a thread or memory limit.
inline rlim_t AddressSpaceWithNoRoomForAThread() {
  unsigned long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return 0;
  return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 20);
}

#endif  // VORQ_TEST_PROCESS_LIMITS_H
