/*
 * Scripted TCP servers and unreachable endpoints on loopback addresses, for client tests.
 * ScriptedTcpPeer binds in its constructor. A worker thread then accepts one connection, reads up
 * to the script's request length, sends the scripted response (possibly cut short or split by a
 * pause), optionally stays connected, and closes. Request joins that thread before it returns
 * m_request, so the string is never read while Run writes it. m_stop, set by the destructor, ends
 * every wait loop within one slice. UnansweredListener fills an accept queue that is never served,
 * and UnusedPort returns a port it has just freed.
 */
#include "support/tcp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/send_all.h"

namespace {

// Bounds in milliseconds on each wait. Waits run in kPollSliceMs slices, so a stop request is
// noticed within 20 ms.
constexpr int kAcceptWaitMs = 10000;
constexpr int kRequestWaitMs = 5000;
constexpr int kHoldOpenMaxMs = 30000;
constexpr int kPollSliceMs = 20;
constexpr int kPauseUntilMaxMs = 30000;

// Binds a listening socket to ip:wanted, where wanted 0 lets the kernel pick, and reports the
// bound port through port; throws on failure.
int ListenLoopback(int backlog, uint16_t* port, uint16_t wanted = 0, const char* ip = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
    close(fd);
    throw std::runtime_error("test peers listen on loopback addresses only");
  }
  a.sin_port = htons(wanted);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen");
  }
  // Reads the bound address back so that a kernel-chosen port is known.
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Waits for `events` on fd in short slices until `stop` is set or `ms` pass. True when ready.
bool WaitReady(int fd, short events, int ms, const std::atomic<bool>& stop) {
  // Each pass counts one slice, whether poll timed out or was interrupted by a signal; with ms 0
  // it returns false at once.
  for (int waited = 0; waited < ms && !stop.load(); waited += kPollSliceMs) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, kPollSliceMs);
    // poll also reports hang-up and error states, so the caller's next recv sees the close or the
    // error.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

ScriptedTcpPeer::ScriptedTcpPeer(PeerScript script, uint16_t port, const char* ip)
    : m_script(std::move(script)) {
  // The listener exists before the thread starts, so port() is valid when the constructor returns;
  // if ListenLoopback throws, no thread is started.
  m_listenFd = ListenLoopback(4, &m_port, port, ip);
  m_thread = std::thread([this] { Run(); });
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  // Setting m_stop before the join makes Run's waits end within a slice.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listenFd >= 0) close(m_listenFd);
}

std::string ScriptedTcpPeer::Request() {
  // Blocks until the whole exchange is over, including any holdOpen wait; after this the
  // destructor finds nothing to join.
  if (m_thread.joinable()) m_thread.join();
  return m_request;
}

void ScriptedTcpPeer::Run() {
  // If no client connects within kAcceptWaitMs, Run returns and Accepted() stays false.
  if (!WaitReady(m_listenFd, POLLIN, kAcceptWaitMs, m_stop)) return;
  int fd = accept(m_listenFd, nullptr, nullptr);
  if (fd < 0) return;
  m_accepted = true;

  std::vector<char> req(m_script.requestLen);
  std::size_t have = 0;
  // Reads until requestLen bytes are in, the client closes, recv fails, or no data comes for
  // kRequestWaitMs. m_request keeps whatever arrived; a requestLen of 0 skips reading.
  while (have < req.size() && WaitReady(fd, POLLIN, kRequestWaitMs, m_stop)) {
    ssize_t r = recv(fd, req.data() + have, req.size() - have, 0);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  m_request.assign(req.data(), have);

  std::size_t n = m_script.response.size();
  // A negative limit sends the whole response, and so does a limit larger than the response.
  if (m_script.sendLimit >= 0 && static_cast<std::size_t>(m_script.sendLimit) < n) {
    n = static_cast<std::size_t>(m_script.sendLimit);
  }
  const char* p = m_script.response.data();
  // The pause applies only when pauseAfter falls inside the bytes to send. Example: a 100-byte
  // response with sendLimit 60 and pauseAfter 20 sends 20 bytes, pauses, then sends 40. With
  // pauseAfter 60 or more, all 60 bytes go out without a pause.
  if (m_script.pauseAfter >= 0 && static_cast<std::size_t>(m_script.pauseAfter) < n) {
    SendAll(fd, p, static_cast<std::size_t>(m_script.pauseAfter));
    std::this_thread::sleep_for(std::chrono::milliseconds(m_script.pauseMs));
    // After the fixed pause, checks pauseUntil every slice until it returns true, 30 s pass, or
    // stop is set; an empty pauseUntil skips the loop.
    for (int waited = 0; m_script.pauseUntil && !m_script.pauseUntil() && waited < kPauseUntilMaxMs &&
                         !m_stop.load();
         waited += kPollSliceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
    SendAll(fd, p + m_script.pauseAfter, n - static_cast<std::size_t>(m_script.pauseAfter));
  } else {
    SendAll(fd, p, n);
  }

  if (m_script.holdOpen) {
    // Silent until the client gives up and closes (or the test ends).
    char sink[256];
    // Drains what the client sends and ends on the client's close, a recv error, stop, or 30 s of
    // silence.
    while (WaitReady(fd, POLLIN, kHoldOpenMaxMs, m_stop)) {
      ssize_t r = recv(fd, sink, sizeof(sink), 0);
      if (r <= 0) break;
    }
  }
  close(fd);
}

UnansweredListener::UnansweredListener() {
  // Backlog 0 keeps the queue as short as the kernel allows, and this listener never calls accept.
  m_listenFd = ListenLoopback(0, &m_port);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(m_port);
  // Connect until one connection stays pending: from then on the queue is full and the
  // listener drops every new connection request.
  for (int i = 0; i < 16 && !m_ok; ++i) {
    // Non-blocking connects return at once. A connect that completes, or becomes writable within
    // 200 ms, took a place in the queue, and the loop tries again. Every filler stays open so its
    // queued connection stays pending.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    m_fillers.push_back(fd);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    if (rc == 0) continue;
    if (errno != EINPROGRESS) break;
    pollfd p{fd, POLLOUT, 0};
    // 200 ms without completion is taken as a full queue; ok() reports whether that happened
    // within 16 attempts.
    if (poll(&p, 1, 200) == 0) m_ok = true;
  }
}

UnansweredListener::~UnansweredListener() {
  for (int fd : m_fillers) close(fd);
  if (m_listenFd >= 0) close(m_listenFd);
}

uint16_t UnusedPort() {
  uint16_t port = 0;
  // Binds a kernel-chosen port only to learn its number, then closes the listener so connects
  // there are refused.
  int fd = ListenLoopback(1, &port);
  close(fd);  // nothing listens there any more
  return port;
}
