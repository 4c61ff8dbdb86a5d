// Helpers of the demo's tests: a scratch working directory, file reading, the dated names of
// the printers' files.
#ifndef VORQ_TESTS_DEMO_TEST_UTIL_H
#define VORQ_TESTS_DEMO_TEST_UTIL_H

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace demotest {

// Removes a directory tree (the tests' scratch directories only).
inline void RemoveTree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(p);
      } else {
        unlink(p.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

// A fresh directory under /tmp that becomes the working directory for the object's life
// (every test runs in its own process, so changing it is safe).
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/vorq_demo_test_XXXXXX";
    char* p = mkdtemp(tmpl);
    if (p == nullptr) abort();
    m_path = p;
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) != nullptr) m_old = cwd;
    if (chdir(m_path.c_str()) != 0) abort();
  }
  ~ScratchDir() {
    if (!m_old.empty() && chdir(m_old.c_str()) != 0) {
    }
    RemoveTree(m_path);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  std::string m_old;
};

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type b = 0;
  while (b < text.size()) {
    std::string::size_type e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  return lines;
}

// "<yyyymmdd>_<name>" for today, as the printers name their files.
inline std::string Dated(const std::string& name) {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char buf[160];
  snprintf(buf, sizeof(buf), "%04d%02d%02d_%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           name.c_str());
  return buf;
}

// A CSV line without its first column (the receive stamp).
inline std::string WithoutStamp(const std::string& line) {
  std::string::size_type c = line.find(',');
  return c == std::string::npos ? line : line.substr(c + 1);
}

// The sum of the "[md_vorq_demo] <what>: <n> records not written" counts in `err` (the demo's
// standard error after a stop) of the CSV files and print rings: the feed's records. The gap
// logs' lines, which a gap adds, are left out.
inline uint64_t NotWrittenIn(const std::string& err) {
  static const std::regex kCount("\\[md_vorq_demo\\] ([^\n]*): ([0-9]+) records not written\n");
  static const std::regex kGapLog(".*\\.log");
  uint64_t n = 0;
  for (std::sregex_iterator it(err.begin(), err.end(), kCount), end; it != end; ++it) {
    if (!std::regex_match((*it)[1].str(), kGapLog)) n += std::stoull((*it)[2]);
  }
  return n;
}

// Directory of the build (set by ctest), or empty.
inline std::string BinDir() {
  const char* d = getenv("VORQ_TEST_BIN_DIR");
  return d != nullptr ? d : "";
}

// Takes root's power to read and search any file (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) away
// from this process and from what it executes: out of the bounding set, and no capability left
// to inherit. The process keeps its user, so the paths it runs in stay its own, wherever the
// test tree lies. True when done (or when there was no such power to take).
inline bool DropFileOverride() {
  if (geteuid() != 0) return true;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  }
  struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  for (auto& d : data) d.inheritable = 0;
  return syscall(SYS_capset, &head, data) == 0;
}

// How a DemoProcess runs the program, beyond its directory and environment.
struct DemoOptions {
  std::string program = BinDir() + "/demo/vorq_md_api_demo";
  // Runs the program without root's power to read and search any file, so that a file's own
  // mode keeps it out as it keeps out any other user (see DropFileOverride).
  bool fileModesHold = false;
  // Limits, when not 0: the address space (RLIMIT_AS, ulimit -v) and the size of any file the
  // program writes (RLIMIT_FSIZE, ulimit -f), in bytes.
  rlim_t addressSpace = 0;
  rlim_t fileSize = 0;
  // The program's standard output and error go to <runDir>/<name>.out and .err, so that two
  // programs can run in one directory.
  std::string name = "demo";
};

// The demo program run as a child process in `runDir`, its output going to files there.
// Environment entries with an empty value are removed from the child's environment.
class DemoProcess {
 public:
  DemoProcess(const std::string& runDir,
              const std::vector<std::pair<std::string, std::string>>& env,
              const std::string& program = BinDir() + "/demo/vorq_md_api_demo",
              bool fileModesHold = false, rlim_t addressSpace = 0)
      : DemoProcess(runDir, env, Options(program, fileModesHold, addressSpace)) {}
  DemoProcess(const std::string& runDir,
              const std::vector<std::pair<std::string, std::string>>& env,
              const DemoOptions& opt)
      : m_outPath(runDir + "/" + opt.name + ".out"), m_errPath(runDir + "/" + opt.name + ".err") {
    // A run before this one in the same directory left its output: gone before the child
    // starts, so that a wait for a line never finds the earlier run's.
    unlink(m_outPath.c_str());
    unlink(m_errPath.c_str());
    m_pid = fork();
    if (m_pid == 0) {
      const std::pair<int, rlim_t> limits[] = {{RLIMIT_AS, opt.addressSpace},
                                               {RLIMIT_FSIZE, opt.fileSize}};
      for (const auto& l : limits) {
        rlimit lim = {l.second, l.second};
        if (l.second != 0 && setrlimit(l.first, &lim) != 0) _exit(125);
      }
      if (chdir(runDir.c_str()) != 0) _exit(120);
      for (const auto& e : env) {
        if (e.second.empty()) {
          unsetenv(e.first.c_str());
        } else {
          setenv(e.first.c_str(), e.second.c_str(), 1);
        }
      }
      if (freopen(m_outPath.c_str(), "w", stdout) == nullptr) _exit(121);
      if (freopen(m_errPath.c_str(), "w", stderr) == nullptr) _exit(122);
      if (opt.fileModesHold && !DropFileOverride()) _exit(124);
      execl(opt.program.c_str(), opt.program.c_str(), static_cast<char*>(nullptr));
      _exit(123);
    }
  }
  ~DemoProcess() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // Waits until the program's standard output holds `text`; false after `timeoutMs`.
  bool WaitForOutput(const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Out().find(text) != std::string::npos) return true;
      if (m_reaped || Reap(false)) return Out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Interrupt() { kill(m_pid, SIGINT); }
  void Signal(int sig) { kill(m_pid, sig); }
  pid_t pid() const { return m_pid; }

  // The exit status (0-255), 1000 + the signal that ended it, or -1 when it is still running
  // after `timeoutMs` (it is then killed).
  int Wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_reaped && std::chrono::steady_clock::now() < deadline) {
      if (Reap(false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!m_reaped) {
      kill(m_pid, SIGKILL);
      Reap(true);
      return -1;
    }
    return m_status;
  }

  std::string Out() const { return ReadFile(m_outPath); }
  std::string Err() const { return ReadFile(m_errPath); }

 private:
  static DemoOptions Options(const std::string& program, bool fileModesHold, rlim_t addressSpace) {
    DemoOptions o;
    o.program = program;
    o.fileModesHold = fileModesHold;
    o.addressSpace = addressSpace;
    return o;
  }
  bool Reap(bool block) {
    int st = 0;
    pid_t r = waitpid(m_pid, &st, block ? 0 : WNOHANG);
    if (r != m_pid) return false;
    m_reaped = true;
    m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    return true;
  }

  std::string m_outPath;
  std::string m_errPath;
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_status = -1;
};

}  // namespace demotest

#endif  // VORQ_TESTS_DEMO_TEST_UTIL_H
