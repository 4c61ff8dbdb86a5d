// A scriptable TCP peer on 127.0.0.1 for the clients that talk to servers outside the system
// (auth server, restore server). It runs on its own thread, accepts one connection, reads the
// client's request, then answers as the script says: the whole answer, its first k bytes and
// a close, k bytes and then silence, nothing at all. Every wait is bounded, so a client that
// misbehaves cannot hang a test.
#ifndef VORQ_TEST_TCP_PEER_H
#define VORQ_TEST_TCP_PEER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PeerScript {
  std::size_t requestLen = 0;  // bytes of request read before answering
  std::string response;        // the answer
  long sendLimit = -1;         // send only the first k bytes of it (-1: all)
  bool holdOpen = false;       // after sending, stay connected and silent until the client closes
  long pauseAfter = -1;        // send k bytes, pause pauseMs, then send the rest
  int pauseMs = 0;
  // When set, the pause goes on after pauseMs until it returns true (at most 30 s more).
  std::function<bool()> pauseUntil;
};

class ScriptedTcpPeer {
 public:
  // Listens on a free port, or on `port` when it is not 0 (throws when that is taken), of
  // `ip`, an address of the loopback range.
  explicit ScriptedTcpPeer(PeerScript script, uint16_t port = 0, const char* ip = "127.0.0.1");
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  uint16_t port() const { return m_port; }
  // The request bytes received, once the exchange has ended (waits for the peer's thread).
  std::string Request();
  // Whether a client connected.
  bool Accepted() const { return m_accepted.load(); }

 private:
  void Run();

  PeerScript m_script;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_accepted{false};
  std::string m_request;
  std::thread m_thread;
};

// A listener whose accept queue is full and never served: a connect to it neither completes
// nor fails, as with a server that has stopped answering.
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  uint16_t port() const { return m_port; }
  bool ok() const { return m_ok; }

 private:
  int m_listenFd = -1;
  uint16_t m_port = 0;
  bool m_ok = false;
  std::vector<int> m_fillers;
};

// A TCP port on 127.0.0.1 with nothing listening on it (a connection there is refused).
uint16_t UnusedPort();

#endif  // VORQ_TEST_TCP_PEER_H
