// The vorq_auth_server program, as the demo and a person run it: Login against it accepted
// with the groups of the command line, or refused.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/login_run.h"
#include "vorq_md_api.h"

namespace {

// The program running with `args`; stopped and reaped by the destructor.
class AuthServerProcess {
 public:
  explicit AuthServerProcess(std::vector<std::string> args) {
    const char* dir = std::getenv("VORQ_TEST_BIN_DIR");
    std::string bin = std::string(dir ? dir : ".") + "/tools/vorq_auth_server";
    bool limited = false;
    // The scan runs before the binary path is prepended, so only caller arguments count, and a
    // match anywhere (even as another option's value) stops the 30 s default being added.
    for (const std::string& a : args) limited = limited || a == "--max-seconds";
    args.insert(args.begin(), bin);
    if (!limited) {
      args.push_back("--max-seconds");
      args.push_back("30");  // never outlives a forgotten test by much
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    // In the child, standard output goes to the pipe and both original ends are closed. execv
    // returns only on failure, and _exit(127) then ends the child without running the parent's
    // exit handlers or flushing its copied stdio buffers.
    if (m_pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      // execv needs mutable char pointers. &a[0] points into the constructor's own copy of args,
      // which lives until execv replaces the process.
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent drops its copy of the write end. Otherwise reads never see end of file after the
    // program exits, and Line would wait out its full poll time.
    close(fds[1]);
    m_out = fds[0];
  }
  // SIGTERM then waitpid, so no zombie is left behind. Nothing is signalled when fork failed and
  // m_pid stayed -1.
  ~AuthServerProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }
  // The next line the program prints, waiting at most 30 s.
  std::string Line() {
    // Bytes are read one at a time so nothing past the newline is taken from the pipe, leaving the
    // following line for the next call. On timeout, error or end of file, the text gathered so far
    // is returned.
    std::string line;
    char c;
    while (true) {
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0 || read(m_out, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  // The port of its first line, "vorq_auth_server listening on 127.0.0.1:PORT".
  uint16_t Port() {
    std::string l = Line();
    // rfind takes the last colon, the one before the port. For "...127.0.0.1:40123", atoi reads
    // 40123. A line without the prefix yields 0, which the tests reject.
    std::size_t c = l.rfind(':');
    if (l.find("vorq_auth_server listening on 127.0.0.1:") != 0 || c == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(l.c_str() + c + 1));
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// The program run with `args` until it ends (killed after 30 s): its status (-1 when it did not
// end by itself) and what it wrote on each stream.
struct Finished {
  int status = -1;
  std::string out, err;
};

// The child wrote through a file offset shared with this FILE, leaving it at the end, so the file
// is rewound before reading. The file is closed afterwards, so each can be read only once.
std::string Slurp(FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Temporary files, not pipes, take the output. A child writing more than a pipe holds would
// otherwise block while the parent only polls waitpid.
Finished RunToEnd(std::vector<std::string> args) {
  Finished r;
  const char* dir = std::getenv("VORQ_TEST_BIN_DIR");
  args.insert(args.begin(), std::string(dir ? dir : ".") + "/tools/vorq_auth_server");
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  bool ended = false;
  // Polls every 10 ms for at most 3000 tries, 3000 × 10 ms = 30 s.
  for (int i = 0; i < 3000 && !ended; ++i) {
    ended = waitpid(pid, &st, WNOHANG) == pid;
    if (!ended) usleep(10 * 1000);
  }
  // A child still running is killed and reaped. status then stays -1, as it does for a child ended
  // by a signal.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  } else if (WIFEXITED(st)) {
    r.status = WEXITSTATUS(st);
  }
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// One static instance serves every login in this file. Only standard output is captured, so stderr
// lines still reach the test log.
bool Login(uint16_t port, const char* user, const char* password, LoginRsp* rsp, MulticastAddr** addrs,
           std::string* out) {
  static VorqMd* md = VorqMd::CreatInstance();
  LoginReq req = MakeLoginReq(port, user, password, "02:11:22:33:44:55");
  testing::internal::CaptureStdout();
  bool ok = md->Login(&req, rsp, addrs);
  *out = testing::internal::GetCapturedStdout();
  return ok;
}

}  // namespace

TEST(AuthServerTool, AnswersWithTheGroupsOfItsCommandLine) {
  // The second group gives only address and port; the test checks just those two fields for it.
  AuthServerProcess server({"--group", "239.1.1.1:31001:1:sse-l2", "--group", "239.2.2.2:32002"});
  uint16_t port = server.Port();
  ASSERT_NE(0, port);
  LoginRsp rsp{};
  MulticastAddr* addrs = nullptr;
  std::string out;
  ASSERT_TRUE(Login(port, "trader01", "pw", &rsp, &addrs, &out)) << out;
  ASSERT_EQ(2u, rsp.m_addrNum);
  ASSERT_NE(nullptr, addrs);
  EXPECT_EQ(1u, addrs[0].m_mdSystem);
  EXPECT_STREQ("239.1.1.1", addrs[0].m_ip);
  EXPECT_EQ(31001, addrs[0].m_port);
  EXPECT_STREQ("sse-l2", addrs[0].m_mdType);
  EXPECT_STREQ("239.2.2.2", addrs[1].m_ip);
  EXPECT_EQ(32002, addrs[1].m_port);
  std::free(addrs);
  // After its listening line, the program prints one line per login, naming user and address.
  EXPECT_EQ("login user=trader01 mac=02:11:22:33:44:55 accepted", server.Line());
}

TEST(AuthServerTool, RefusesAsTold) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* user;
    const char* password;
    std::string out;
  } cases[] = {
      {"refusal option", {"--refuse", "5:account locked"}, "trader01", "pw", "err_msg: account locked\nauth info error\n"},
      {"wrong password", {"--user", "trader01", "--password", "right"}, "trader01", "wrong",
       "err_msg: user or password wrong\nauth info error\n"},
  };
  // Each case gets its own server process, stopped by the destructor at the end of the iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServerProcess server(c.args);
    uint16_t port = server.Port();
    ASSERT_NE(0, port);
    LoginRsp rsp{};
    MulticastAddr* addrs = nullptr;
    std::string out;
    EXPECT_FALSE(Login(port, c.user, c.password, &rsp, &addrs, &out));
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(nullptr, addrs);
    std::string line = server.Line();
    EXPECT_NE(std::string::npos, line.find(" refused")) << line;
    // The server's log line must not carry the password that was tried.
    EXPECT_EQ(std::string::npos, line.find(c.password));
  }
}

TEST(AuthServerTool, ALongTimeLimitStillServes) {
  // More milliseconds than an int holds: the server must wait, not end at once.
  AuthServerProcess server({"--max-seconds", "3000000", "--count", "1"});
  uint16_t port = server.Port();
  ASSERT_NE(0, port);
  LoginRsp rsp{};
  MulticastAddr* addrs = nullptr;
  std::string out;
  EXPECT_TRUE(Login(port, "trader01", "pw", &rsp, &addrs, &out)) << out;
  EXPECT_EQ(nullptr, addrs);
  EXPECT_EQ("login user=trader01 mac=02:11:22:33:44:55 accepted", server.Line());
}

// "--port 0 --help" shows that help wins even after other valid options. 70000 is above the 65535
// a port can hold.
TEST(AuthServerTool, HelpPrintsTheUsageAndBadUsageEndsWithTwo) {
  const std::string kUsageHead = "usage: vorq_auth_server [--bind IP] [--port N]";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usageOnStdout;
    std::string errHead;  // the start of standard error
  } cases[] = {
      {{"--help"}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"--port", "0", "--help"}, 0, true, ""},
      {{"--no-such-option"}, 2, false, "vorq_auth_server: unknown option --no-such-option\n" + kUsageHead},
      {{"--port", "70000"}, 2, false, "vorq_auth_server: bad --port\n" + kUsageHead},
      {{"--port"}, 2, false, "vorq_auth_server: missing value for --port\n" + kUsageHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Finished r = RunToEnd(c.args);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    if (c.usageOnStdout) {
      // find returns 0 only when the usage text starts the output.
      EXPECT_EQ(0u, r.out.find(kUsageHead)) << r.out;
      EXPECT_NE(std::string::npos, r.out.find("  --help, -h ")) << r.out;
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ("", r.out);
      EXPECT_EQ(0u, r.err.find(c.errHead)) << r.err;
    }
  }
}
