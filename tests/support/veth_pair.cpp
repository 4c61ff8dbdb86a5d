/*
 * Sets up a veth pair across two network namespaces and sends traffic from the far end. create
 * checks VORQ_IN_NETNS and saves a handle to the calling thread's namespace. A forked child then
 * unshares a new namespace and waits while the parent opens it through /proc and creates the pair
 * into it. Each end is then configured with ip commands, switching the thread into the peer
 * namespace for that side and back. peerSocket uses the same switch, so sockets stay in the peer
 * namespace after the thread returns home; sendUdp and sendFrame open one such socket per send.
 */
#include "support/veth_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorq_test {

namespace {

// Runs a shell command with its output discarded; a non-zero status is reported on standard error
// and gives false.
bool run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  if (rc != 0) fprintf(stderr, "veth pair: '%s' failed (%d)\n", cmd.c_str(), rc);
  return rc == 0;
}

}  // namespace

VethPair::~VethPair() {
  // Deleting one end removes both ends; m_local is set only once the pair exists.
  if (!m_local.empty()) run("ip link del " + m_local);
  if (m_peerNs >= 0) close(m_peerNs);
  if (m_selfNs >= 0) close(m_selfNs);
}

bool VethPair::inPeer(bool enter) {
  // setns moves only the calling thread; the handle taken from /proc/thread-self brings it back to
  // where it started.
  return setns(enter ? m_peerNs : m_selfNs, CLONE_NEWNET) == 0;
}

bool VethPair::create(const std::string& local, const std::string& localIp,
                      const std::string& peer, const std::string& peerIp) {
  const char* inNs = std::getenv("VORQ_IN_NETNS");
  if (inNs == nullptr || std::strcmp(inNs, "1") != 0) {
    fprintf(stderr, "veth pair: refused outside a test namespace\n");
    return false;
  }
  m_selfNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (m_selfNs < 0) return false;

  // A child makes the peer namespace and holds it until we have a handle on it.
  int ready[2], hold[2];
  // ready carries the result of the child's unshare. hold keeps the child, and so its namespace,
  // alive until the parent has opened the namespace and moved the peer end into it.
  if (pipe(ready) != 0 || pipe(hold) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(ready[0]);
    close(hold[1]);
    char c = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    ssize_t r = read(hold[0], &c, 1);  // returns when the parent closes its end
    (void)r;
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 'n';
  bool ok = read(ready[0], &c, 1) == 1 && c == 'y';
  if (ok) {
    // The open handle keeps the namespace alive after the child exits.
    m_peerNs = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    ok = m_peerNs >= 0 &&
         run("ip link add " + local + " type veth peer name " + peer + " netns " + std::to_string(pid));
  }
  // Closing hold lets the child's read return whether or not the steps succeeded, so the waitpid
  // below does not wait forever.
  close(hold[1]);
  close(ready[0]);
  waitpid(pid, nullptr, 0);
  if (!ok) return false;
  m_local = local;
  m_peer = peer;
  m_peerIp = peerIp;
  ok = run("ip addr add " + localIp + "/24 dev " + local) && run("ip link set " + local + " up");
  // The peer side is configured from inside the peer namespace: lo comes up, and the multicast
  // range is routed out of the peer end.
  if (!ok || !inPeer(true)) return false;
  ok = run("ip link set lo up") && run("ip addr add " + peerIp + "/24 dev " + peer) &&
       run("ip link set " + peer + " up") && run("ip route add 224.0.0.0/4 dev " + peer);
  // The index is looked up inside the peer namespace, where the interface exists; 0 means not
  // found, and create then returns false.
  m_peerIfindex = int(if_nametoindex(peer.c_str()));
  // The thread returns home even when a peer step failed.
  inPeer(false);
  return ok && m_peerIfindex != 0;
}

int VethPair::peerSocket(int domain, int type, int protocol) {
  if (m_peerNs < 0 || !inPeer(true)) return -1;
  int s = socket(domain, type, protocol);
  // A socket stays in the namespace it was made in, so switching back at once leaves the caller in
  // its own namespace holding a peer socket.
  inPeer(false);
  return s;
}

bool VethPair::sendUdp(const char* dst, uint16_t port, const std::string& payload,
                       uint16_t srcPort) {
  int s = peerSocket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  struct sockaddr_in src;
  std::memset(&src, 0, sizeof(src));
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = inet_addr(m_peerIp.c_str());
  src.sin_port = htons(srcPort);
  int one = 1;
  // SO_REUSEADDR lets repeated sends bind the same source port. Binding to the peer address, with
  // IP_MULTICAST_IF set to it, makes multicast leave through the peer end and arrive on the local
  // end.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  struct in_addr ifaddr;
  ifaddr.s_addr = src.sin_addr.s_addr;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr));
  struct sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr(dst);
  to.sin_port = htons(port);
  bool ok = bind(s, reinterpret_cast<struct sockaddr*>(&src), sizeof(src)) == 0 &&
            sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<struct sockaddr*>(&to),
                   sizeof(to)) == ssize_t(payload.size());
  close(s);
  return ok;
}

bool VethPair::sendFrame(const std::string& frame) {
  int s = peerSocket(AF_PACKET, SOCK_RAW, 0);
  if (s < 0) return false;
  struct sockaddr_ll to;
  std::memset(&to, 0, sizeof(to));
  to.sll_family = AF_PACKET;
  to.sll_ifindex = m_peerIfindex;
  to.sll_halen = 6;
  // The frame's first six bytes, its destination MAC, also serve as the link-layer destination
  // address.
  std::memcpy(to.sll_addr, frame.data(), 6);
  bool ok = sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<struct sockaddr*>(&to),
                   sizeof(to)) == ssize_t(frame.size());
  close(s);
  return ok;
}

}  // namespace vorq_test
