// A veth pair for tests that need real frames: the local end in the test's own network
// namespace, the far end ("peer") in a second namespace that only this process holds, so
// frames sent from the peer arrive on the local end as from another host. Only inside a
// namespace made for the test (netns_*_test files, VORQ_IN_NETNS=1): create() refuses
// elsewhere, so the host's interfaces are never touched. Both namespaces, and the pair with
// them, end with the process; the destructor removes the pair earlier.
#ifndef VORQ_TEST_VETH_PAIR_H
#define VORQ_TEST_VETH_PAIR_H

#include <cstdint>
#include <string>

namespace vorq_test {

class VethPair {
 public:
  VethPair() = default;
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;
  ~VethPair();

  // Makes the pair: `local` with address localIp/24 here, `peer` with peerIp/24 in the peer
  // namespace, both up, multicast routed out of the peer end. False (with a message on
  // standard error) when anything fails.
  bool create(const std::string& local, const std::string& localIp, const std::string& peer,
              const std::string& peerIp);

  // A socket made inside the peer namespace; -1 on failure.
  int peerSocket(int domain, int type, int protocol);
  // One UDP datagram from the peer address and srcPort to dst:port (multicast leaves through
  // the peer end). False when the send fails.
  bool sendUdp(const char* dst, uint16_t port, const std::string& payload, uint16_t srcPort = 40000);
  // One Ethernet frame, as given, out of the peer end.
  bool sendFrame(const std::string& frame);

 private:
  bool inPeer(bool enter);
  std::string m_local, m_peer, m_peerIp;
  int m_selfNs = -1;
  int m_peerNs = -1;
  int m_peerIfindex = 0;
};

}  // namespace vorq_test

#endif  // VORQ_TEST_VETH_PAIR_H
