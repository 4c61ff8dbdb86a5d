// What a process holds open, for tests that show an operation gives back what it took.
#ifndef VORQ_TEST_DESCRIPTORS_H
#define VORQ_TEST_DESCRIPTORS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// Descriptors open in this process (the listing's own is not counted); -1 when /proc is not
// there to list them.
inline int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;
}

// While it lives, the process's descriptor limit is the lowest free descriptor number: the next
// descriptor asked for (a socket, a file) fails with EMFILE, as in a process that has used up
// its table. ok() false when the limit could not be lowered.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
    const int lowestFree = open("/dev/null", O_RDONLY);
    if (lowestFree < 0) return;
    close(lowestFree);
    rlimit low = m_saved;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    m_ok = setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoDescriptorLeft() {
    if (m_ok) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
  bool ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

#endif  // VORQ_TEST_DESCRIPTORS_H
