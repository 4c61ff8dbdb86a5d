// What a process holds open, for tests that show an operation gives back what it took.
#ifndef VORQ_TEST_DESCRIPTORS_H
#define VORQ_TEST_DESCRIPTORS_H

#include <dirent.h>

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

#endif  // VORQ_TEST_DESCRIPTORS_H
