// The library's ExaNIC adapter layer without a network (interfaces made for the test, frames
// injected), and open_exanic on top of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>

#include <cstring>
#include <string>

#include "platform/exanic.h"
#include "platform/platform_test_hooks.h"
#include "support/eth_frames.h"
#include "vorq_md_common.h"

using vorq_test::UdpFrame;

namespace {

std::string Frame(const char* group, uint16_t port, const std::string& payload,
                  uint16_t srcPort = 5000) {
  return UdpFrame("10.0.0.9", group, srcPort, port, payload);
}

// A filter buffer of the port behind a test interface.
struct Port {
  // Filled by the port lookup in open with the device name that exanic_acquire_handle takes.
  char device[16] = {0};
  // Stays -1 until open has looked up the interface.
  int port = -1;
  exanic_t* nic = nullptr;
  exanic_rx_t* rx = nullptr;

  // The steps must run in this order: register the test interface, look up its device and port,
  // take the handle, then take a filter buffer on that port. A failed ASSERT ends only this
  // helper, not the calling test.
  void open(const char* ifname) {
    vorq_platform_add_test_interface(ifname);
    ASSERT_EQ(0, exanic_find_port_by_interface_name(ifname, device, sizeof(device), &port));
    nic = exanic_acquire_handle(device);
    ASSERT_NE(nullptr, nic) << exanic_get_last_error();
    rx = exanic_acquire_unused_filter_buffer(nic, port);
    ASSERT_NE(nullptr, rx) << exanic_get_last_error();
  }
  // Group and destination port are converted to network order here. The source address and source
  // port go in as given, so callers pass them already in network order; zero matches any value.
  // Returns the filter id, which is non-negative on success.
  int addFilter(const char* group, uint16_t dstPort, uint32_t src = 0, uint16_t srcPort = 0) {
    exanic_ip_filter_t f{src, inet_addr(group), srcPort, htons(dstPort), IPPROTO_UDP};
    return exanic_filter_add_ip(nic, rx, &f);
  }
  // Receives into a buffer of `size` bytes. `out` gets the frame only when the result is positive
  // and is empty otherwise. The raw result is returned, so callers see 0 for "no frame" and
  // negative codes such as -EXANIC_RX_FRAME_TRUNCATED.
  ssize_t receive(std::string* out, size_t size = 1500) {
    std::string buf(size, '\0');
    ssize_t n = exanic_receive_frame(rx, &buf[0], size, nullptr);
    out->assign(buf.data(), n > 0 ? size_t(n) : 0);
    return n;
  }
};

// Device names pair up interfaces: the test interface with index i belongs to device "exanic"
// followed by i/2, on port i%2. For example, index 5 gives exanic2, port 1. A 4-byte buffer cannot
// hold such a name, so the lookup returns -1.
TEST(ExanicLayer, PortLookupGivesDeviceNameAndPortNumberOfTheInterface) {
  int index = vorq_platform_add_test_interface("tx0");
  char device[16];
  int port = -1;
  ASSERT_EQ(0, exanic_find_port_by_interface_name("tx0", device, sizeof(device), &port));
  EXPECT_EQ("exanic" + std::to_string(index / 2), std::string(device));
  EXPECT_EQ(index % 2, port);
  char tiny[4];
  EXPECT_EQ(-1, exanic_find_port_by_interface_name("tx0", tiny, sizeof(tiny), &port));
  EXPECT_NE(nullptr, exanic_acquire_handle(device));
  // Names of no device: unknown numbers, other texts, and numbers out of range (also those
  // whose ports would have no interface index).
  for (const char* name : {"exanic99999", "eth0", "exanic", "exanic1x", "exanic-1", "exanic 0x",
                           "exanic1073741824", "exanic2147483648", "exanic99999999999999999999",
                           "exanic-2147483649"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, exanic_acquire_handle(name));
    // A rejected name leaves "No such device" in the library's last error.
    EXPECT_NE(nullptr, std::strstr(exanic_get_last_error(), "No such device"));
  }
}

TEST(ExanicLayer, FilterBufferDeliversOnlyFramesOfItsFiltersInArrivalOrder) {
  Port p;
  p.open("tx0");
  std::string early = Frame("239.2.2.2", 7000, "before any filter");
  // Injected before any filter exists, so it is counted as filtered out and never delivered.
  vorq_platform_inject_frame("tx0", early.data(), early.size());
  int id = p.addFilter("239.2.2.2", 7000);
  ASSERT_GE(id, 0);
  struct Row {
    std::string frame;
    bool taken;
  };
  const Row rows[] = {
      {Frame("239.2.2.2", 7000, "one"), true},
      {Frame("239.2.2.2", 7001, "other port"), false},
      {Frame("239.2.2.3", 7000, "other group"), false},
      {Frame("239.2.2.2", 7000, std::string(44, 'x')), true},
      {vorq_test::IpFrame(IPPROTO_TCP, "10.0.0.9", "239.2.2.2", 5000, 7000, "tcp"), false},
  };
  // All rows are queued before any receive, so the receive loop also checks arrival order.
  for (const Row& r : rows) vorq_platform_inject_frame("tx0", r.frame.data(), r.frame.size());
  std::string got;
  for (const Row& r : rows) {
    if (!r.taken) continue;
    ASSERT_EQ(ssize_t(r.frame.size()), p.receive(&got));
    EXPECT_EQ(r.frame, got);
  }
  // With the queue empty, receive returns 0, not an error. Of the six injected frames, 2 are
  // delivered and 4 (the early frame, other port, other group, TCP) are filtered out.
  EXPECT_EQ(0, p.receive(&got));
  vorq_exanic_stats st;
  vorq_exanic_get_stats(p.rx, &st);
  EXPECT_EQ(2u, st.delivered);
  EXPECT_EQ(4u, st.filtered_out);
  EXPECT_EQ(1u, st.filters);

  // Removing the filter a second time also fails, and afterwards a matching frame is dropped.
  EXPECT_EQ(-1, exanic_filter_remove_ip(p.nic, p.port + 1, id));  // the id is of another port
  ASSERT_EQ(0, exanic_filter_remove_ip(p.nic, p.port, id));
  EXPECT_EQ(-1, exanic_filter_remove_ip(p.nic, p.port, id));
  vorq_platform_inject_frame("tx0", rows[0].frame.data(), rows[0].frame.size());
  EXPECT_EQ(0, p.receive(&got));
}

TEST(ExanicLayer, SourceFieldsOfAFilterMatchAnyValueWhenZero) {
  Port p;
  p.open("tx0");
  ASSERT_GE(p.addFilter("239.2.2.2", 7000, inet_addr("10.0.0.9"), htons(5000)), 0);
  std::string right = Frame("239.2.2.2", 7000, "right source");
  std::string wrongPort = Frame("239.2.2.2", 7000, "wrong source port", 5001);
  vorq_platform_inject_frame("tx0", wrongPort.data(), wrongPort.size());
  vorq_platform_inject_frame("tx0", right.data(), right.size());
  std::string got;
  ASSERT_EQ(ssize_t(right.size()), p.receive(&got));
  EXPECT_EQ(right, got);
  EXPECT_EQ(0, p.receive(&got));
}

TEST(ExanicLayer, FrameLongerThanTheBufferIsAnErrorAndTheNextFrameStillArrives) {
  Port p;
  p.open("tx0");
  ASSERT_GE(p.addFilter("239.2.2.2", 7000), 0);
  // Headers plus 1500 payload bytes exceed the 1500-byte receive buffer. The receive reports
  // truncation and consumes that frame, so the next receive gets the small one.
  std::string big = Frame("239.2.2.2", 7000, std::string(1500, 'b'));
  std::string small = Frame("239.2.2.2", 7000, "after");
  vorq_platform_inject_frame("tx0", big.data(), big.size());
  vorq_platform_inject_frame("tx0", small.data(), small.size());
  std::string got;
  EXPECT_EQ(-EXANIC_RX_FRAME_TRUNCATED, p.receive(&got, 1500));
  EXPECT_EQ(ssize_t(small.size()), p.receive(&got, 1500));
  EXPECT_EQ(small, got);
}

TEST(ExanicLayer, InjectedResultsAndUnfilteredFramesComeBackAsQueued) {
  Port p;
  p.open("tx0");
  std::string tiny(60, 't');
  // A queued negative code comes back as the result of a receive. A positive value is refused with
  // -EINVAL.
  ASSERT_EQ(0, vorq_exanic_inject_result(p.rx, -EXANIC_RX_FRAME_SWOVFL));
  // The 60 bytes are no UDP frame and no filter was added, yet they are delivered in queue order
  // after the injected code.
  ASSERT_EQ(0, vorq_exanic_inject_frame(p.rx, tiny.data(), tiny.size(), true));
  EXPECT_EQ(-EINVAL, vorq_exanic_inject_result(p.rx, 5));
  std::string got;
  EXPECT_EQ(-EXANIC_RX_FRAME_SWOVFL, p.receive(&got));
  EXPECT_EQ(60, p.receive(&got));
  EXPECT_EQ(tiny, got);
}

TEST(ExanicLayer, ArmedFailuresOfTheHandleAndBufferCallsGiveNull) {
  vorq_platform_add_test_interface("tx0");
  char device[16];
  int port;
  ASSERT_EQ(0, exanic_find_port_by_interface_name("tx0", device, sizeof(device), &port));
  // An armed failure affects only the next call of the named function, so the retry on the
  // following line succeeds.
  vorq_platform_fail_next("exanic_acquire_handle", -EBUSY);
  EXPECT_EQ(nullptr, exanic_acquire_handle(device));
  exanic_t* nic = exanic_acquire_handle(device);
  ASSERT_NE(nullptr, nic);
  // Each device has only ports 0 and 1, so port 2 gives no buffer.
  EXPECT_EQ(nullptr, exanic_acquire_unused_filter_buffer(nic, 2));
  vorq_platform_fail_next("exanic_acquire_unused_filter_buffer", -EBUSY);
  EXPECT_EQ(nullptr, exanic_acquire_unused_filter_buffer(nic, port));
  exanic_rx_t* rx = exanic_acquire_unused_filter_buffer(nic, port);
  ASSERT_NE(nullptr, rx);
  exanic_ip_filter_t icmp{0, inet_addr("239.2.2.2"), 0, htons(7000), IPPROTO_ICMP};
  // Only UDP filters are accepted; an ICMP filter gives -1.
  EXPECT_EQ(-1, exanic_filter_add_ip(nic, rx, &icmp));
}

// open_exanic: the three outputs only on success; each failure names its step and the
// library's last error.
TEST(OpenExanic, StoresHandleBufferAndPortOfTheInterface) {
  int index = vorq_platform_add_test_interface("tx0");
  char name[] = "tx0";
  exanic* nic = nullptr;
  exanic_rx* rx = nullptr;
  int port = -1;
  ASSERT_EQ(0, open_exanic(name, &nic, &rx, &port));
  EXPECT_NE(nullptr, nic);
  EXPECT_NE(nullptr, rx);
  EXPECT_EQ(index % 2, port);
  exanic_ip_filter_t f{0, inet_addr("239.2.2.2"), 0, htons(7000), IPPROTO_UDP};
  ASSERT_GE(exanic_filter_add_ip(nic, rx, &f), 0);
  std::string frame = Frame("239.2.2.2", 7000, "through open_exanic");
  vorq_platform_inject_frame("tx0", frame.data(), frame.size());
  char buf[1500];
  EXPECT_EQ(ssize_t(frame.size()), exanic_receive_frame(rx, buf, sizeof(buf), nullptr));
}

TEST(OpenExanic, EachFailingStepWritesItsLineAndLeavesTheOutputs) {
  vorq_platform_add_test_interface("tx0");
  struct Row {
    const char* ifname;
    const char* armed;
    std::string line;
  };
  // The first row fails at the lookup with nothing armed. The others arm one failure of a later
  // step. The buffer step's line names exanic_acquire_rx_buffer before the library's error.
  const Row rows[] = {
      {"vorq-nosuch0", nullptr,
       "exanic_find_port_by_interface_name failed, reason: no ExaNIC port for interface "
       "vorq-nosuch0: No such device\n"},
      {"tx0", "exanic_acquire_handle", "exanic_acquire_handle: exanic_acquire_handle: injected failure\n"},
      {"tx0", "exanic_acquire_unused_filter_buffer",
       "exanic_acquire_rx_buffer: exanic_acquire_unused_filter_buffer: injected failure\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ifname);
    if (r.armed != nullptr) vorq_platform_fail_next(r.armed, -EBUSY);
    std::string name(r.ifname);
    // Sentinel values that are only compared, never used as handles, to show that a failing
    // open_exanic leaves all three outputs untouched.
    exanic* nic = reinterpret_cast<exanic*>(0x1);
    exanic_rx* rx = reinterpret_cast<exanic_rx*>(0x2);
    int port = 77;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, open_exanic(&name[0], &nic, &rx, &port));
    EXPECT_EQ(r.line, testing::internal::GetCapturedStderr());
    EXPECT_EQ(reinterpret_cast<exanic*>(0x1), nic);
    EXPECT_EQ(reinterpret_cast<exanic_rx*>(0x2), rx);
    EXPECT_EQ(77, port);
  }
}

}  // namespace
