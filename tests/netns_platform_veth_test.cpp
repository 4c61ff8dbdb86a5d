// Real frames through the adapter layer: a veth pair whose far end sits in a second
// namespace, datagrams sent there by the kernel (or raw frames), received here by an ef_vi VI
// and an ExaNIC filter buffer on the near end. Runs inside a namespace of its own
// (netns_run.sh); the pair dies with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/efvi.h"
#include "platform/exanic.h"
#include "platform/platform_test_hooks.h"
#include "support/eth_frames.h"
#include "support/test_vi.h"
#include "support/veth_pair.h"
#include "vorq_md_common.h"

using vorq_test::TestVi;
using vorq_test::UdpPayload;
using vorq_test::VethPair;

namespace {

constexpr const char* kLocal = "vq0";
constexpr const char* kPeer = "vq1";
constexpr const char* kGroup = "239.7.7.7";
constexpr uint16_t kPort = 7000;

class Veth : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pair.create(kLocal, "10.77.0.1", kPeer, "10.77.0.2")); }
  VethPair m_pair;
};

// Waits until `rx` gives `count` frames or `timeoutMs` have passed; the frames.
std::vector<std::string> Receive(exanic_rx_t* rx, size_t count, int timeoutMs = 30000) {
  std::vector<std::string> out;
  char buf[1500];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = exanic_receive_frame(rx, buf, sizeof(buf), nullptr);
    if (n > 0) {
      out.emplace_back(buf, size_t(n));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return out;
}

// The ExaNIC port of the near end, through open_exanic.
struct ExanicPort {
  exanic* nic = nullptr;
  exanic_rx* rx = nullptr;
  int port = -1;
  int open() {
    char name[] = "vq0";
    return open_exanic(name, &nic, &rx, &port);
  }
  int addGroupFilter() {
    exanic_ip_filter_t f{0, inet_addr(kGroup), 0, htons(kPort), IPPROTO_UDP};
    return exanic_filter_add_ip(nic, rx, &f);
  }
};

TEST_F(Veth, EfviBuffersReceiveOnlyTheFilteredGroupFromThePeerInOrder) {
  TestVi t;
  ASSERT_EQ(0, t.open(kLocal));
  t.postRange(0, 32);
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "sent before the filter"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(0, t.addUdpFilter(kGroup, kPort));

  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "a"));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort + 1, "other port"));
  ASSERT_TRUE(m_pair.sendUdp("239.7.7.8", kPort, "other group"));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, std::string(1000, 'd')));
  std::vector<ef_request_id> ids = t.collect(2, 30000);
  ASSERT_EQ(2u, ids.size());
  EXPECT_EQ(0u, ids[0]);
  EXPECT_EQ(1u, ids[1]);
  EXPECT_EQ("a", UdpPayload(t.frame(0, 42 + 1).data(), 43));
  EXPECT_EQ(std::string(1000, 'd'), UdpPayload(t.frame(1, 1042).data(), 1042));
  uint16_t len;
  std::memcpy(&len, t.buf(1) + TestVi::kArea + 8, 2);
  EXPECT_EQ(1042, len);
  EXPECT_TRUE(t.collect(1, 50).empty());
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(2u, st.delivered);
}

TEST_F(Veth, EfviMergedEventsReportEveryFrameOfABurst) {
  TestVi t;
  ASSERT_EQ(0, t.open(kLocal, EF_VI_RX_EVENT_MERGE));
  t.postRange(0, 32);
  ASSERT_EQ(0, t.addUdpFilter(kGroup, kPort));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, std::string(size_t(i + 1), 'm')));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<ef_request_id> ids = t.collect(5, 30000);
  ASSERT_EQ(5u, ids.size());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ef_request_id(i), ids[size_t(i)]);
    uint16_t len;
    std::memcpy(&len, t.buf(i) + TestVi::kArea + 8, 2);
    EXPECT_EQ(42 + i + 1, len);
  }
}


TEST_F(Veth, ExanicFilterBufferReceivesTheGroupFromThePeer) {
  ExanicPort x;
  ASSERT_EQ(0, x.open());
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "before the filter"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int id = x.addGroupFilter();
  ASSERT_GE(id, 0);
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "x"));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort + 1, "other port"));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, std::string(160, 'y')));
  std::vector<std::string> frames = Receive(x.rx, 2);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ("x", UdpPayload(frames[0].data(), frames[0].size()));
  EXPECT_EQ(std::string(160, 'y'), UdpPayload(frames[1].data(), frames[1].size()));
  EXPECT_EQ(202u, frames[1].size());
  EXPECT_TRUE(Receive(x.rx, 1, 100).empty());

  ASSERT_EQ(0, exanic_filter_remove_ip(x.nic, x.port, id));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "after removal"));
  EXPECT_TRUE(Receive(x.rx, 1, 100).empty());
}

// Sends `n` datagrams to the group from the peer and waits until a socket of the test's own,
// joined on the near end, has them all: they have passed the interface by then.
void SendThrough(VethPair& pair, int n) {
  int probe = 0;
  ASSERT_EQ(0, addToMulticastGroup(kGroup, kPort, "10.77.0.1", probe));
  int arrived = 0;
  char buf[2048];
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(pair.sendUdp(kGroup, kPort, "while nothing listens"));
    while (recv(probe, buf, sizeof(buf), MSG_DONTWAIT) > 0) ++arrived;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (arrived < n && std::chrono::steady_clock::now() < deadline) {
    if (recv(probe, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
      ++arrived;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  close(probe);
  ASSERT_EQ(n, arrived);
}

// With its last filter gone a VI delivers nothing and takes in nothing from the interface (it
// once went on queueing every frame, and a later filter had to read through them all); a new
// filter sees the frames that follow it, first.
TEST_F(Veth, EfviFilterRemovalStopsDeliveryAndIntakeAndTheNextFilterStartsAfresh) {
  TestVi t;
  ASSERT_EQ(0, t.open(kLocal));
  t.postRange(0, 8);
  ef_filter_cookie cookie;
  ASSERT_EQ(0, t.addUdpFilter(kGroup, kPort, &cookie));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "on"));
  ASSERT_EQ(1u, t.collect(1, 30000).size());
  ASSERT_EQ(0, ef_vi_filter_del(&t.vi, t.dh, &cookie));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "off"));
  EXPECT_TRUE(t.collect(1, 100).empty());

  SendThrough(m_pair, 200);
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(0u, st.tap_backlog);
  const uint64_t taken = st.tap_taken;

  ASSERT_EQ(0, t.addUdpFilter(kGroup, kPort));
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "fresh"));
  ASSERT_EQ(1u, t.collect(1, 30000).size());
  EXPECT_EQ("fresh", UdpPayload(t.frame(1, 42 + 5).data(), 47));
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_LT(st.tap_taken - taken, 100u) << "read through what came while nothing listened";
}

TEST_F(Veth, ExanicWithoutAFilterTakesInNothingAndTheNextFilterStartsAfresh) {
  ExanicPort x;
  ASSERT_EQ(0, x.open());
  int id = x.addGroupFilter();
  ASSERT_GE(id, 0);
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "on"));
  ASSERT_EQ(1u, Receive(x.rx, 1).size());
  ASSERT_EQ(0, exanic_filter_remove_ip(x.nic, x.port, id));

  SendThrough(m_pair, 200);
  vorq_exanic_stats st;
  vorq_exanic_get_stats(x.rx, &st);
  EXPECT_EQ(0u, st.tap_backlog);
  const uint64_t taken = st.tap_taken;

  ASSERT_GE(x.addGroupFilter(), 0);
  ASSERT_TRUE(m_pair.sendUdp(kGroup, kPort, "fresh"));
  std::vector<std::string> frames = Receive(x.rx, 1);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("fresh", UdpPayload(frames[0].data(), frames[0].size()));
  vorq_exanic_get_stats(x.rx, &st);
  EXPECT_LT(st.tap_taken - taken, 100u) << "read through what came while nothing listened";
}

TEST_F(Veth, RawFramesArriveWithTheirExactLength) {
  // Frames the kernel would never send (a datagram shorter than the Ethernet minimum, without
  // padding): both paths report the length as it came.
  ExanicPort x;
  ASSERT_EQ(0, x.open());
  ASSERT_GE(x.addGroupFilter(), 0);
  TestVi t;
  ASSERT_EQ(0, t.open(kLocal));
  t.postRange(0, 4);
  ASSERT_EQ(0, t.addUdpFilter(kGroup, kPort));

  std::string frame = vorq_test::UdpFrame("10.77.0.2", kGroup, 40000, kPort, "odd");
  ASSERT_EQ(45u, frame.size());
  ASSERT_TRUE(m_pair.sendFrame(frame));
  std::vector<std::string> got = Receive(x.rx, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(frame, got[0]);
  std::vector<ef_event> evs;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (evs.empty() && std::chrono::steady_clock::now() < deadline) evs = t.poll();
  ASSERT_EQ(1u, evs.size());
  EXPECT_EQ(frame.size(), EF_EVENT_RX_BYTES(evs[0]));
  EXPECT_EQ(frame, t.frame(0, frame.size()));
}

}  // namespace
