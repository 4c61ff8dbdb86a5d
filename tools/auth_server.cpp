// vorq_auth_server: a small auth server for tests, demos and local runs. It answers every
// login on its port with the groups given on the command line, or refuses it.
//
// Its options are in kUsage below (--help prints them on standard output, status 0; bad
// usage prints them on standard error, status 2).
//
// One login at a time: read the 160-byte request, answer, close. Each login prints one line
// with the user name and hardware-address text it carried (never the password).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/auth_peer.h"
#include "../tests/support/send_all.h"

namespace {

// Settings that Parse fills from the command line. The defaults here apply when an option is
// absent: a count of -1 means no login limit, and a maxSeconds of 0 means no time limit.
struct Options {
  std::string bind = "127.0.0.1";
  int port = 0;
  std::vector<MulticastAddr> groups;
  bool refuse = false;
  int32_t refuseCode = 0;
  std::string refuseText;
  bool checkUser = false;
  std::string user;
  std::string password;
  long count = -1;
  long maxSeconds = 0;
  int timeoutMs = 5000;
};

const char kUsage[] =
    "usage: vorq_auth_server [--bind IP] [--port N] [--group IP:PORT[:SYSTEM[:TYPE]]]...\n"
    "       [--refuse CODE[:TEXT]] [--user NAME --password PW] [--count N]\n"
    "       [--max-seconds S] [--timeout-ms MS]\n"
    "\n"
    "A test auth server: answers every login with the groups given, or refuses it.\n"
    "\n"
    "  --bind         address to listen on (default 127.0.0.1)\n"
    "  --port         port (default 0: a free one); the first line printed says which:\n"
    "                 \"vorq_auth_server listening on IP:PORT\"\n"
    "  --group        a group to answer, repeatable, in order (none: an empty list);\n"
    "                 SYSTEM is its market-data system number (default 0), TYPE its type text\n"
    "  --refuse       refuse every login with this non-zero code and text\n"
    "  --user/--password\n"
    "                 refuse (code 1, \"user or password wrong\") a login with another user\n"
    "                 name or password\n"
    "  --count        serve this many logins, then exit (default: no end)\n"
    "  --max-seconds  exit after this long (default: no end)\n"
    "  --timeout-ms   time to wait for a client's request (default 5000)\n"
    "  --help, -h     print this text and exit\n";

// Bad usage: the reason and the usage text on standard error, status 2.
[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "vorq_auth_server: %s\n%s", why, kUsage);
  std::exit(2);
}

// Parses text as a whole base-10 number in [lo, hi]. An overflow (errno set), no digits, trailing
// characters or an out-of-range value ends the program through Usage, with what as the reason, so
// callers never get a bad value back. For example, "70000" with hi 65535 exits with status 2.
long Number(const char* text, long lo, long hi, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) Usage(what);
  return v;
}

MulticastAddr ParseGroup(const std::string& spec) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t c = spec.find(':', pos);
    if (c == std::string::npos) break;
    parts.push_back(spec.substr(pos, c - pos));
    pos = c + 1;
  }
  parts.push_back(spec.substr(pos));
  if (parts.size() < 2 || parts[0].empty() || parts[0].size() > 16) Usage("bad --group");
  uint16_t port = static_cast<uint16_t>(Number(parts[1].c_str(), 0, 65535, "bad --group port"));
  uint32_t system = parts.size() > 2 ? static_cast<uint32_t>(Number(parts[2].c_str(), 0, 0xFFFFFFFFl, "bad --group system")) : 0;
  std::string type = parts.size() > 3 ? parts[3] : "";
  return MakeGroup(system, parts[0].c_str(), port, type.c_str());
}

// Walks argv once, in order. A repeated option overwrites its earlier value, except --group, which
// appends. Every error path exits through Usage, and --help exits with status 0 before later
// arguments are looked at.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so the loop never treats that value
    // as an option. An option at the end with no value exits through Usage.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--bind") {
      o.bind = value();
    } else if (a == "--port") {
      o.port = static_cast<int>(Number(value(), 0, 65535, "bad --port"));
    } else if (a == "--group") {
      o.groups.push_back(ParseGroup(value()));
    } else if (a == "--refuse") {
      std::string v = value();
      // Splits at the first colon only, so the text may contain colons. Without a colon the whole
      // value is the code and the text is empty.
      std::size_t c = v.find(':');
      o.refuse = true;
      o.refuseCode = static_cast<int32_t>(Number(v.substr(0, c).c_str(), -2147483647l - 1, 2147483647l, "bad --refuse code"));
      // An accepted login is answered with code 0, so 0 cannot mark a refusal.
      if (o.refuseCode == 0) Usage("a refusal needs a non-zero code");
      o.refuseText = c == std::string::npos ? "" : v.substr(c + 1);
    } else if (a == "--user") {
      // Either --user or --password turns the check on, so giving only one of them compares the
      // other against an empty string.
      o.checkUser = true;
      o.user = value();
    } else if (a == "--password") {
      o.checkUser = true;
      o.password = value();
    } else if (a == "--count") {
      o.count = Number(value(), 1, 1l << 30, "bad --count");
    } else if (a == "--max-seconds") {
      o.maxSeconds = Number(value(), 1, 1l << 30, "bad --max-seconds");
    } else if (a == "--timeout-ms") {
      o.timeoutMs = static_cast<int>(Number(value(), 1, 1l << 30, "bad --timeout-ms"));
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  return o;
}

// Reads the request within the time limit. True when all of it arrived.
bool ReadRequest(int fd, std::string* req, int timeoutMs) {
  char buf[kAuthRequestLen];
  std::size_t have = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Loops because recv may return fewer bytes than asked. The deadline covers the whole request,
  // not each read, so a client that trickles bytes is still cut off after timeoutMs.
  while (have < sizeof(buf)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    // An interrupted poll or recv is retried with the time left. A timeout, a poll error, a closed
    // connection or a recv error returns false, and the caller closes the socket without
    // answering.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    ssize_t r = recv(fd, buf + have, sizeof(buf) - have, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
  }
  // Only kAuthRequestLen bytes are ever asked for, so any bytes the client sent beyond them stay
  // unread.
  req->assign(buf, sizeof(buf));
  return true;
}

}  // namespace

// Opens one listening socket, prints its bound address, then serves logins one after another until
// --count is reached, --max-seconds runs out or poll fails.
int main(int argc, char** argv) {
  Options o = Parse(argc, argv);

  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // SO_REUSEADDR lets a restarted server bind the same port while connections from an earlier run
  // are still in TIME_WAIT.
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(o.port));
  if (inet_pton(AF_INET, o.bind.c_str(), &a.sin_addr) != 1) Usage("bad --bind");
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(lfd, 16) != 0) {
    std::perror("vorq_auth_server: listen");
    return 1;
  }
  socklen_t len = sizeof(a);
  // With --port 0 the kernel picks the port, so it is read back here. The printed line is how a
  // caller learns the port, and the flush makes it visible at once when stdout is a pipe.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("vorq_auth_server listening on %s:%u\n", o.bind.c_str(), ntohs(a.sin_port));
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  long served = 0;
  // A count of -1 means serve without end. Only logins whose request arrived in full count toward
  // the limit.
  while (o.count < 0 || served < o.count) {
    // A wait of -1 makes poll block without end when no time limit is set.
    int waitMs = -1;
    if (o.maxSeconds > 0) {
      auto left = std::chrono::seconds(o.maxSeconds) - (std::chrono::steady_clock::now() - start);
      // A long limit has more milliseconds left than poll() takes: wait in slices of at most
      // INT_MAX, never in a wrapped-around (negative or zero) count that would end the server.
      long long leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      // The limit is checked before each wait, so an idle server exits within one poll timeout of
      // it.
      if (leftMs <= 0) break;
      waitMs = leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs);
    }
    pollfd p{lfd, POLLIN, 0};
    int rc = poll(&p, 1, waitMs);
    if (rc < 0 && errno == EINTR) continue;
    // Any other poll error ends the loop, and the program still exits with status 0.
    if (rc < 0) break;
    // A timeout only loops back to recheck the time limit.
    if (rc == 0) continue;
    int fd = accept(lfd, nullptr, nullptr);
    // A failed accept is skipped, and the server keeps listening.
    if (fd < 0) continue;

    std::string req;
    // A client that sends too little in time gets no answer and is not counted toward --count.
    if (ReadRequest(fd, &req, o.timeoutMs)) {
      std::string user = RequestText(req, kAuthUserOffset, kAuthTextLen);
      std::string password = RequestText(req, kAuthPasswordOffset, kAuthTextLen);
      std::string mac = RequestText(req, kAuthMacOffset, kAuthMacLen);
      std::string answer;
      const char* verdict;
      // --refuse takes precedence over the user check, and neither refusal carries groups. Only an
      // accepted login gets the --group list, in command-line order.
      if (o.refuse) {
        answer = AuthResponse(o.refuseCode, o.refuseText, {});
        verdict = "refused";
      } else if (o.checkUser && (user != o.user || password != o.password)) {
        answer = AuthResponse(1, "user or password wrong", {});
        verdict = "refused";
      } else {
        answer = AuthResponse(0, "", o.groups);
        verdict = "accepted";
      }
      SendAll(fd, answer.data(), answer.size());
      std::printf("login user=%s mac=%s %s\n", user.c_str(), mac.c_str(), verdict);
      std::fflush(stdout);
      ++served;
    }
    // Each connection is closed after one answer, so a client must reconnect for another login.
    close(fd);
  }
  close(lfd);
  return 0;
}
