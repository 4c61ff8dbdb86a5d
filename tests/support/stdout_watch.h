// Standard output of the test process sent into a file while the object lives, so that a test
// can wait until another thread has printed a message (gtest's capture gives the text only
// when it ends). Header only.
#ifndef VORQ_TESTS_STDOUT_WATCH_H
#define VORQ_TESTS_STDOUT_WATCH_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vorq_test {

class StdoutWatch {
 public:
  StdoutWatch() {
    fflush(stdout);
    char path[] = "/tmp/vorq_stdout_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) abort();
    m_path = path;
    m_saved = dup(1);
    if (m_saved < 0 || dup2(fd, 1) < 0) abort();
    close(fd);
  }
  StdoutWatch(const StdoutWatch&) = delete;
  StdoutWatch& operator=(const StdoutWatch&) = delete;
  // A test that failed while the output was taken gets it back, its failure messages among it.
  ~StdoutWatch() {
    const bool watching = m_saved >= 0;
    const std::string text = Take();
    if (watching && testing::Test::HasFailure()) fputs(text.c_str(), stdout);
  }

  // Everything printed so far (standard output's buffer is flushed first).
  std::string Text() const {
    if (m_saved < 0) return m_text;
    fflush(stdout);
    std::ifstream in(m_path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Occurrences of `what` printed so far.
  size_t Count(const std::string& what) const {
    std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Waits until `what` has been printed at least `count` times; false after `timeoutMs`.
  bool WaitFor(const std::string& what, size_t count = 1, int timeoutMs = 30000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count(what) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Gives standard output back and returns what was printed; later calls return it again.
  std::string Take() {
    if (m_saved >= 0) {
      m_text = Text();
      dup2(m_saved, 1);
      close(m_saved);
      m_saved = -1;
      unlink(m_path.c_str());
    }
    return m_text;
  }

 private:
  std::string m_path;
  int m_saved = -1;
  std::string m_text;
};

}  // namespace vorq_test

#endif  // VORQ_TESTS_STDOUT_WATCH_H
