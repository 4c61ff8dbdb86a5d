// The library's ef_vi adapter layer without a network: interfaces made for the test, frames
// and events injected. What the receiver's set-up and receive loop rely on: per-page adapter
// addresses, buffers filled in hand-over order behind the receive prefix, plain, merged and
// discard events, the event-queue wait, filters, and failures where the receiver expects them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>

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
#include "vorq_md_api.h"

using vorq_test::TestVi;
using vorq_test::UdpFrame;

namespace {

constexpr int kPrefix = 16;        // the layer's default receive prefix
constexpr int kLenEntry = 8;       // its packet-length entry
// The adapter may write only from byte 64 of each 2048-byte buffer, which leaves 1984 bytes for
// the receive prefix and the frame together; the truncation test sizes its frame against this.
constexpr int kSpace = 2048 - 64;  // what the adapter may write behind a buffer's byte 64

std::string Group(uint16_t port, const std::string& payload, const char* group = "239.1.1.1") {
  return UdpFrame("10.0.0.9", group, 5000, port, payload);
}

// Reads the two-byte packet length that the layer wrote at `entry` inside the buffer's prefix. It
// uses memcpy, so the field's alignment inside the buffer does not matter. The default entry is
// the layer's own length offset, and layouts set per interface pass their own offsets.
uint16_t PrefixLen(const TestVi& t, int buffer, int entry = kLenEntry) {
  uint16_t v;
  std::memcpy(&v, t.buf(buffer) + TestVi::kArea + entry, 2);
  return v;
}

// A VI on a test interface with `posted` buffers handed over and a filter for 239.1.1.1:900.
void OpenWithFilter(TestVi& t, const char* ifname, unsigned flags, int posted) {
  // The interface must be registered before the open; a name that was never added fails the lookup
  // with -ENODEV, as the last tests show.
  vorq_platform_add_test_interface(ifname);
  ASSERT_EQ(0, t.open(ifname, flags));
  // With `posted` at 0 no buffer is handed over, which lets a caller init and push its own buffers
  // and watch what happens before the push.
  if (posted > 0) t.postRange(0, posted);
  ASSERT_EQ(0, t.addUdpFilter("239.1.1.1", 900));
}

// Registration is per page: every offset inside one 4096-byte page maps to that page's single
// adapter address, and the next page's address is not page0 + 4096. A receiver must therefore look
// up each page rather than add offsets to the first one.
TEST(EfviLayer, RegistrationGivesOneAdapterAddressPerPageAndPagesAreNotContiguous) {
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  ASSERT_EQ(0, t.open("tq0", 0, 8));
  ef_addr page0 = ef_memreg_dma_addr(&t.mr, 0);
  EXPECT_NE(0u, page0);
  EXPECT_EQ(0u, page0 % EF_VI_PAGE_SIZE);
  // Offsets 2048 and 4095 lie in the same page as offset 0, so they return the same page-aligned
  // address and not page0 plus the offset.
  EXPECT_EQ(page0, ef_memreg_dma_addr(&t.mr, 2048));
  EXPECT_EQ(page0, ef_memreg_dma_addr(&t.mr, 4095));
  ef_addr page1 = ef_memreg_dma_addr(&t.mr, 4096);
  EXPECT_NE(page0, page1);
  EXPECT_NE(page0 + EF_VI_PAGE_SIZE, page1);

  // Buffer 0 gets its per-page address; buffer 2 (page 1) one computed as if the pages were
  // contiguous: the adapter cannot write there and reports the buffer as discarded.
  ASSERT_EQ(0, ef_vi_receive_init(&t.vi, t.addr(0), 0));
  // Buffer 2 sits at offset 4096, in page 1; its address here is derived from page0 as if the
  // pages followed each other (page0 + 4096 + 64). The layer counts this as a DMA fault once the
  // buffers are pushed.
  ASSERT_EQ(0, ef_vi_receive_init(&t.vi, page0 + 2 * 2048 + 64, 2));
  ef_vi_receive_push(&t.vi);
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(1u, st.dma_faults);
  std::string f = Group(900, "x");
  vorq_frame fr{f.data(), f.size(), -1};
  ASSERT_EQ(0, vorq_efvi_inject_completion(&t.vi, EF_EVENT_TYPE_RX, &fr, 1));
  // The frame injected straight into the VI takes the next handed-over buffer, buffer 2, because
  // buffer 0 was used by the injected completion. Since buffer 2's address faulted, it comes back
  // as a discard of kind FAULT naming request id 2.
  ASSERT_EQ(0, vorq_efvi_inject_frame(&t.vi, f.data(), f.size(), true));
  std::vector<ef_event> evs = t.poll();
  ASSERT_EQ(2u, evs.size());
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX), EF_EVENT_TYPE(evs[0]));
  EXPECT_EQ(f, t.frame(0, f.size()));
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX_DISCARD), EF_EVENT_TYPE(evs[1]));
  EXPECT_EQ(2u, EF_EVENT_RX_DISCARD_RQ_ID(evs[1]));
  EXPECT_EQ(unsigned(EF_EVENT_RX_DISCARD_FAULT), EF_EVENT_RX_DISCARD_TYPE(evs[1]));
}

TEST(EfviLayer, RegistrationRefusesMemoryThatIsNotPageAligned) {
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  ASSERT_EQ(0, t.open("tq0", 0, 4));
  ef_memreg mr;
  // The region starts 64 bytes into page-aligned memory, so registration is refused; the layer
  // both returns the negative code and sets errno to the positive one.
  EXPECT_EQ(-EINVAL, ef_memreg_alloc(&mr, t.dh, &t.pd, t.dh, t.mem + 64, 4096));
  EXPECT_EQ(EINVAL, errno);
}

TEST(EfviLayer, FramesFillPostedBuffersInHandOverOrderBehindThePrefix) {
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  ASSERT_EQ(0, t.open("tq0"));
  // Buffers are handed over out of index order; frames must fill them in exactly this order, 5,
  // then 2, then 7, and not in the order of their indexes.
  t.post({5, 2, 7});
  ASSERT_EQ(0, t.addUdpFilter("239.1.1.1", 900));
  const std::string frames[] = {Group(900, "first"), Group(900, "second frame"),
                                Group(900, std::string(300, 'z')), Group(900, "no buffer")};
  for (const std::string& f : frames) {
    ASSERT_EQ(0, vorq_platform_inject_frame("tq0", f.data(), f.size()));
  }
  std::vector<ef_event> evs = t.poll();
  ASSERT_EQ(3u, evs.size());
  const int order[] = {5, 2, 7};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX), EF_EVENT_TYPE(evs[k]));
    EXPECT_EQ(ef_request_id(order[k]), EF_EVENT_RX_RQ_ID(evs[k]));
    EXPECT_EQ(frames[k].size(), EF_EVENT_RX_BYTES(evs[k]));
    // The prefix's length entry holds the whole frame's size, the same value the event carries in
    // its byte count.
    EXPECT_EQ(frames[k].size(), PrefixLen(t, order[k]));
    EXPECT_EQ(frames[k], t.frame(order[k], frames[k].size()));
    // The adapter writes from the adapter address on: the buffer's own header stays.
    EXPECT_EQ(std::string(64, '\0'), std::string(t.buf(order[k]), 64));
  }
  EXPECT_EQ(kPrefix, ef_vi_receive_prefix_len(&t.vi));
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(3u, st.delivered);
  EXPECT_EQ(1u, st.dropped_no_buf);
  // posted counts buffers still held by the adapter: three were handed over and three were filled,
  // so none remain.
  EXPECT_EQ(0u, st.posted);
}

TEST(EfviLayer, BuffersReachTheAdapterOnlyWithThePush) {
  TestVi t;
  OpenWithFilter(t, "tq0", 0, 0);
  // Init alone only queues the buffer (queued 1, posted 0): the adapter does not see it, so the
  // first frame is dropped for want of a buffer.
  ASSERT_EQ(0, ef_vi_receive_init(&t.vi, t.addr(0), 0));
  std::string f = Group(900, "a");
  vorq_platform_inject_frame("tq0", f.data(), f.size());
  EXPECT_TRUE(t.poll().empty());
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(1u, st.queued);
  EXPECT_EQ(0u, st.posted);
  EXPECT_EQ(1u, st.dropped_no_buf);

  // After the push the same buffer is live and the next frame is delivered. The push and the init
  // are each counted once.
  ef_vi_receive_push(&t.vi);
  vorq_platform_inject_frame("tq0", f.data(), f.size());
  EXPECT_EQ(1u, t.poll().size());
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(1u, st.pushes);
  EXPECT_EQ(1u, st.inits);
}

TEST(EfviLayer, ReceiveQueueHoldsNoMoreBuffersThanItsCapacity) {
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  // Eight buffers registered but a receive queue of 4 slots: four inits fit and the fifth gets
  // -ENOSPC.
  ASSERT_EQ(0, t.open("tq0", 0, 8, 4));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, ef_vi_receive_init(&t.vi, t.addr(i), ef_request_id(i)));
  EXPECT_EQ(-ENOSPC, ef_vi_receive_init(&t.vi, t.addr(4), 4));
  ef_addr a;
  ef_request_id id;
  ef_vi_receive_push(&t.vi);
  // Index 3 is the last posted slot and reports buffer 3's address and id; index 4 is past the
  // four posted buffers, so the lookup fails.
  ASSERT_TRUE(vorq_efvi_posted_buffer(&t.vi, 3, &a, &id));
  EXPECT_EQ(3u, id);
  EXPECT_EQ(t.addr(3), a);
  EXPECT_FALSE(vorq_efvi_posted_buffer(&t.vi, 4, &a, &id));
}

TEST(EfviLayer, MergedEventsBundleUpToFifteenFramesWithEachLengthInItsPrefix) {
  TestVi t;
  // Merge mode with 20 buffers posted: 17 frames arrive as two RX_MULTI events of 15 and 2, so a
  // bundle holds at most 15 frames.
  OpenWithFilter(t, "tq0", EF_VI_RX_EVENT_MERGE, 20);
  std::vector<std::string> frames;
  for (int i = 0; i < 17; ++i) {
    frames.push_back(Group(900, std::string(size_t(10 + i * 7), char('a' + i))));
    vorq_platform_inject_frame("tq0", frames.back().data(), frames.back().size());
  }
  std::vector<ef_event> evs = t.poll();
  ASSERT_EQ(2u, evs.size());
  ef_request_id ids[EF_VI_RECEIVE_BATCH];
  unsigned next = 0;
  const unsigned sizes[] = {15, 2};
  for (int e = 0; e < 2; ++e) {
    EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX_MULTI), EF_EVENT_TYPE(evs[e]));
    // Merged events carry no per-frame length, so each frame's size is read from its buffer's
    // prefix. The ids come back in hand-over order 0..16, across both events.
    ASSERT_EQ(int(sizes[e]), ef_vi_receive_unbundle(&t.vi, &evs[e], ids));
    for (unsigned k = 0; k < sizes[e]; ++k, ++next) {
      EXPECT_EQ(next, ids[k]);
      EXPECT_EQ(frames[next].size(), PrefixLen(t, int(ids[k])));
      EXPECT_EQ(frames[next], t.frame(int(ids[k]), frames[next].size()));
    }
  }
  ef_event plain;
  std::memset(&plain, 0, sizeof(plain));
  // A zeroed event is not a merged one, so unbundling it fails with -EINVAL instead of yielding
  // ids.
  EXPECT_EQ(-EINVAL, ef_vi_receive_unbundle(&t.vi, &plain, ids));
}

TEST(EfviLayer, InjectedCompletionsCarryTheirTypesAndLengthsInOrder) {
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  ASSERT_EQ(0, t.open("tq0"));
  t.postRange(0, 8);
  std::string a = Group(900, "aa"), b = Group(900, "bbbb");
  // Injected completions report the lengths given here (30 and 2000), not the frames' real sizes;
  // the length goes into each buffer's prefix. This is how the receiver's handling of odd lengths
  // is exercised.
  vorq_frame multi[] = {{a.data(), a.size(), 30}, {b.data(), b.size(), 2000}};
  vorq_frame odd{a.data(), a.size(), 20};
  vorq_frame one{b.data(), b.size(), -1};
  ef_event sw;
  std::memset(&sw, 0, sizeof(sw));
  sw.sw.type = EF_EVENT_TYPE_SW;
  sw.sw.data = 77;
  ASSERT_EQ(0, vorq_efvi_inject_completion(&t.vi, EF_EVENT_TYPE_RX_MULTI_DISCARD, multi, 2));
  ASSERT_EQ(0, vorq_efvi_inject_completion(&t.vi, EF_EVENT_TYPE_RX, &odd, 1));
  // A software event takes its place in the event order but uses no receive buffer.
  ASSERT_EQ(0, vorq_efvi_inject_event(&t.vi, &sw));
  ASSERT_EQ(0, vorq_efvi_inject_completion(&t.vi, EF_EVENT_TYPE_RX_DISCARD, &one, 1));
  // A plain RX completion carries exactly one frame, so two are refused with -EINVAL. The refused
  // injection takes no buffer and adds no event.
  EXPECT_EQ(-EINVAL, vorq_efvi_inject_completion(&t.vi, EF_EVENT_TYPE_RX, multi, 2));

  std::vector<ef_event> evs = t.poll();
  ASSERT_EQ(4u, evs.size());
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX_MULTI_DISCARD), EF_EVENT_TYPE(evs[0]));
  ef_request_id ids[EF_VI_RECEIVE_BATCH];
  ASSERT_EQ(2, ef_vi_receive_unbundle(&t.vi, &evs[0], ids));
  EXPECT_EQ(0u, ids[0]);
  EXPECT_EQ(1u, ids[1]);
  EXPECT_EQ(30, PrefixLen(t, 0));
  EXPECT_EQ(2000, PrefixLen(t, 1));
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX), EF_EVENT_TYPE(evs[1]));
  EXPECT_EQ(2u, EF_EVENT_RX_RQ_ID(evs[1]));
  EXPECT_EQ(20u, EF_EVENT_RX_BYTES(evs[1]));
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_SW), EF_EVENT_TYPE(evs[2]));
  EXPECT_EQ(77u, evs[2].sw.data);
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX_DISCARD), EF_EVENT_TYPE(evs[3]));
  EXPECT_EQ(3u, EF_EVENT_RX_DISCARD_RQ_ID(evs[3]));
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  // Eight were posted and buffers 0 to 3 were consumed by the three receive completions (two, one
  // and one frames), leaving 4.
  EXPECT_EQ(4u, st.posted);  // the software event used no buffer
}

TEST(EfviLayer, FrameLongerThanTheBufferIsCutAtItsEndAndReportedAsDiscarded) {
  struct Row {
    const char* ifname;
    unsigned flags;
    unsigned type;
  };
  // Without merge a too-long frame is a plain discard of kind TRUNC; with merge it is reported as
  // a merged discard, whose kind is not checked.
  const Row rows[] = {{"tq0", 0, EF_EVENT_TYPE_RX_DISCARD},
                      {"tq1", EF_VI_RX_EVENT_MERGE, EF_EVENT_TYPE_RX_MULTI_DISCARD}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ifname);
    TestVi t;
    OpenWithFilter(t, r.ifname, r.flags, 2);
    // Marks buffer 1's header so the test can show that a cut frame never spills into the next
    // buffer.
    std::memset(t.buf(1), 0xEE, 64);  // the next buffer's own header
    // The 42 bytes are the Ethernet, IPv4 and UDP headers (14 + 20 + 8). The payload of 1984 - 16
    // - 42 + 6 = 1932 bytes makes a 1974-byte frame: 6 bytes more than the 1968 left after the
    // prefix.
    std::string big = Group(900, std::string(kSpace - kPrefix - 42 + 6, 'q'));
    ASSERT_GT(big.size() + kPrefix, size_t(kSpace));
    vorq_platform_inject_frame(r.ifname, big.data(), big.size());
    std::vector<ef_event> evs = t.poll();
    ASSERT_EQ(1u, evs.size());
    EXPECT_EQ(r.type, EF_EVENT_TYPE(evs[0]));
    if (r.flags == 0) {
      EXPECT_EQ(big.size(), evs[0].rx_discard.len);
      EXPECT_EQ(unsigned(EF_EVENT_RX_DISCARD_TRUNC), EF_EVENT_RX_DISCARD_TYPE(evs[0]));
    }
    EXPECT_EQ(big.size(), PrefixLen(t, 0));
    EXPECT_EQ(big.substr(0, kSpace - kPrefix), t.frame(0, kSpace - kPrefix));
    EXPECT_EQ(std::string(64, '\xEE'), std::string(t.buf(1), 64));
    vorq_efvi_stats st;
    vorq_efvi_get_stats(&t.vi, &st);
    EXPECT_EQ(1u, st.discarded);
  }
}

TEST(EfviLayer, HasManyEventsCountsWhatIsWaiting) {
  TestVi t;
  OpenWithFilter(t, "tq0", 0, 8);
  std::string f = Group(900, "m");
  vorq_platform_inject_frame("tq0", f.data(), f.size());
  vorq_platform_inject_frame("tq0", f.data(), f.size());
  // The check asks whether at least n events wait: two frames are not enough for 3 and a third
  // frame is, and once all are polled none remain even for 1.
  EXPECT_FALSE(ef_eventq_has_many_events(&t.vi, 3));
  vorq_platform_inject_frame("tq0", f.data(), f.size());
  EXPECT_TRUE(ef_eventq_has_many_events(&t.vi, 3));
  EXPECT_EQ(3u, t.poll().size());
  EXPECT_FALSE(ef_eventq_has_many_events(&t.vi, 1));
}

TEST(EfviLayer, EventQueueWaitReturnsOnAnEventOrAfterTheTimeout) {
  TestVi t;
  OpenWithFilter(t, "tq0", 0, 8);
  using Clock = std::chrono::steady_clock;
  struct timeval oneMs{0, 1000};
  auto start = Clock::now();
  // Waiting from the queue's current position with nothing arriving returns -ETIMEDOUT, and not
  // before the 1 ms timeout has passed.
  EXPECT_EQ(-ETIMEDOUT, ef_eventq_wait(&t.vi, t.dh, ef_eventq_current(&t.vi), &oneMs));
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(1000));

  std::string f = Group(900, "late");
  // The frame arrives 20 ms into a 10 s wait; the wait must return 0 on that event, well inside 5
  // s, instead of running out its timeout.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vorq_platform_inject_frame("tq0", f.data(), f.size());
  });
  struct timeval tenS{10, 0};
  start = Clock::now();
  EXPECT_EQ(0, ef_eventq_wait(&t.vi, t.dh, ef_eventq_current(&t.vi), &tenS));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  sender.join();
  EXPECT_EQ(1u, t.poll().size());
}

TEST(EfviLayer, FiltersTakeFramesForTheirGroupAndPortFromTheirInstallationOn) {
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  ASSERT_EQ(0, t.open("tq0"));
  t.postRange(0, 16);
  std::string early = Group(900, "before the filter");
  // This frame arrives before any filter exists, so it is not delivered; it is counted in
  // filtered_out.
  vorq_platform_inject_frame("tq0", early.data(), early.size());
  ef_filter_cookie cookie;
  ASSERT_EQ(0, t.addUdpFilter("239.1.1.1", 900, &cookie));

  struct Row {
    const char* name;
    std::string frame;
    bool taken;
  };
  const Row rows[] = {
      {"group_and_port", Group(900, "yes"), true},
      {"other_port", Group(901, "no"), false},
      {"other_group", Group(900, "no", "239.1.1.2"), false},
      {"tcp_same_ports", vorq_test::IpFrame(IPPROTO_TCP, "10.0.0.9", "239.1.1.1", 5000, 900, "no"),
       false},
      {"cut_before_ports", Group(900, "no").substr(0, 36), false},
      {"not_ip", vorq_test::EthFrame(reinterpret_cast<const uint8_t*>("\x01\x00\x5e\x01\x01\x01"),
                                     0x0806, std::string(28, 'a')),
       false},
  };
  std::vector<std::string> expected;
  for (const Row& r : rows) {
    vorq_platform_inject_frame("tq0", r.frame.data(), r.frame.size());
    if (r.taken) expected.push_back(r.frame);
  }
  std::vector<ef_event> evs = t.poll();
  ASSERT_EQ(expected.size(), evs.size());
  for (size_t k = 0; k < evs.size(); ++k) {
    EXPECT_EQ(expected[k], t.frame(int(EF_EVENT_RX_RQ_ID(evs[k])), EF_EVENT_RX_BYTES(evs[k])));
  }

  ASSERT_EQ(0, ef_vi_filter_del(&t.vi, t.dh, &cookie));
  // The cookie no longer names a filter, so deleting it a second time gives -ENOENT.
  EXPECT_EQ(-ENOENT, ef_vi_filter_del(&t.vi, t.dh, &cookie));
  std::string after = Group(900, "after removal");
  vorq_platform_inject_frame("tq0", after.data(), after.size());
  EXPECT_TRUE(t.poll().empty());
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(0u, st.filters);
  // Filtered out are the five rows not taken, plus the frame from before the filter and the frame
  // from after its removal: 6 - 1 + 2 = 7.
  EXPECT_EQ(sizeof(rows) / sizeof(rows[0]) - expected.size() + 2, st.filtered_out);
}

TEST(EfviLayer, FiltersBuiltByFilterParseTakeTheFramesTheyDescribe) {
  const uint8_t mac7[6] = {2, 0, 0, 0, 0, 7};
  const std::string mcast = Group(900, "m");
  const std::string ucast = UdpFrame("10.0.0.9", "10.0.0.1", 5000, 80, "u", mac7);
  const std::string ucastOtherPort = UdpFrame("10.0.0.9", "10.0.0.1", 5001, 80, "u2", mac7);
  const std::string v6 = vorq_test::Udp6Frame("fd00::9", "fd00::1", 5000, 90, "six");
  const std::string arp = vorq_test::EthFrame(mac7, 0x0806, std::string(28, 'a'));
  const std::string tcp = vorq_test::IpFrame(IPPROTO_TCP, "10.0.0.9", "10.0.0.1", 5000, 80, "t");
  struct Row {
    const char* description;
    std::vector<std::string> taken, passed;
  };
  // Each row's passed frames are injected before its taken ones, so the events must list exactly
  // the taken frames, in order. Ethertype 2054 is 0x0806 (ARP) and IP protocol 6 is TCP.
  const Row rows[] = {
      {"udp:239.1.1.1:900", {mcast}, {ucast, v6}},
      {"udp:10.0.0.1:80,10.0.0.9:5000", {ucast}, {ucastOtherPort, mcast}},
      {"udp:fd00::1:90", {v6}, {ucast}},
      {"eth:02:00:00:00:00:07", {ucast, arp}, {mcast}},
      {"ethertype:2054", {arp}, {ucast}},
      {"ipproto:6", {tcp}, {ucast}},
      {"multicast-all", {mcast}, {ucast}},
      {"unicast-mis", {ucast}, {mcast}},
      {"sniff", {mcast, ucast, arp}, {}},
      {"block-kernel", {}, {mcast, ucast}},
  };
  TestVi t;
  vorq_platform_add_test_interface("tq0");
  ASSERT_EQ(0, t.open("tq0"));
  t.postRange(0, 64);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.description);
    ef_filter_spec fs;
    ASSERT_EQ(0, filter_parse(&fs, r.description));
    ef_filter_cookie cookie;
    ASSERT_EQ(0, ef_vi_filter_add(&t.vi, t.dh, &fs, &cookie));
    for (const std::string& f : r.passed) vorq_platform_inject_frame("tq0", f.data(), f.size());
    for (const std::string& f : r.taken) vorq_platform_inject_frame("tq0", f.data(), f.size());
    std::vector<ef_event> evs = t.poll();
    ASSERT_EQ(r.taken.size(), evs.size());
    for (size_t k = 0; k < evs.size(); ++k) {
      EXPECT_EQ(r.taken[k], t.frame(int(EF_EVENT_RX_RQ_ID(evs[k])), EF_EVENT_RX_BYTES(evs[k])));
    }
    // Each row's filter is removed before the next row, so every row sees only its own filter; 64
    // posted buffers cover the 12 frames taken in all.
    ASSERT_EQ(0, ef_vi_filter_del(&t.vi, t.dh, &cookie));
  }
}

TEST(EfviLayer, ReceivePrefixAndItsLayoutAreThoseOfTheInterface) {
  const ef_vi_rx_prefix_field shortPrefix[] = {{EF_RX_PREFIX_FIELD_RSS_HASH, 0, 4},
                                               {EF_RX_PREFIX_FIELD_LENGTH, 12, 2}};
  const ef_vi_rx_prefix_field twoLengths[] = {{EF_RX_PREFIX_FIELD_LENGTH, 4, 2},
                                              {EF_RX_PREFIX_FIELD_USER_MARK, 8, 4},
                                              {EF_RX_PREFIX_FIELD_LENGTH, 20, 2}};
  for (const char* n : {"tqA", "tqB", "tqC", "tqD"}) vorq_platform_add_test_interface(n);
  ASSERT_EQ(0, vorq_platform_set_rx_prefix("tqA", 14, shortPrefix, 2));
  ASSERT_EQ(0, vorq_platform_set_rx_prefix("tqB", 32, twoLengths, 3));
  ASSERT_EQ(0, vorq_platform_set_rx_prefix("tqC", 0, nullptr, 0));
  // A length entry at offset 20, two bytes long, does not fit in an 8-byte prefix, so the layout
  // is refused and tqC keeps its empty prefix.
  EXPECT_EQ(-EINVAL, vorq_platform_set_rx_prefix("tqC", 8, twoLengths, 3));  // entry past the end

  struct Row {
    const char* ifname;
    int prefixLen;
    std::vector<unsigned> lengthOffsets;
  };
  // tqB has two length entries, and both must hold the frame's size. tqD was never given a layout
  // and shows the defaults, a 16-byte prefix with the length at 8.
  const Row rows[] = {{"tqA", 14, {12}}, {"tqB", 32, {4, 20}}, {"tqD", kPrefix, {unsigned(kLenEntry)}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ifname);
    TestVi t;
    ASSERT_EQ(0, t.open(r.ifname, EF_VI_RX_EVENT_MERGE));
    EXPECT_EQ(r.prefixLen, ef_vi_receive_prefix_len(&t.vi));
    const ef_vi_rx_prefix_field* layout = nullptr;
    int len = 0;
    ASSERT_EQ(0, ef_vi_receive_query_layout(&t.vi, &layout, &len));
    std::vector<unsigned> offsets;
    for (int i = 0; i < len; ++i) {
      if (layout[i].type == EF_RX_PREFIX_FIELD_LENGTH) offsets.push_back(layout[i].offset);
    }
    EXPECT_EQ(r.lengthOffsets, offsets);
    t.postRange(0, 1);
    std::string f = Group(900, "prefix");
    ASSERT_EQ(0, vorq_efvi_inject_frame(&t.vi, f.data(), f.size(), true));
    ASSERT_EQ(1u, t.poll().size());
    for (unsigned off : r.lengthOffsets) EXPECT_EQ(f.size(), PrefixLen(t, 0, int(off)));
    EXPECT_EQ(f, t.frame(0, f.size()));
  }

  // Without a prefix there is nowhere to put merged lengths: such a VI is refused.
  TestVi merged, plain;
  EXPECT_EQ(-EOPNOTSUPP, merged.open("tqC", EF_VI_RX_EVENT_MERGE));
  ASSERT_EQ(0, plain.open("tqC"));
  EXPECT_EQ(0, ef_vi_receive_prefix_len(&plain.vi));
}

TEST(EfviLayer, UnknownInterfaceNamesFailTheLookups) {
  ef_driver_handle dh;
  ASSERT_EQ(0, ef_driver_open(&dh));
  for (const char* name : {"vorq-nosuch0", ""}) {
    SCOPED_TRACE(name);
    ef_pd pd;
    errno = 0;
    // Both an unknown name and the empty name fail with -ENODEV, with errno set to ENODEV as well.
    EXPECT_EQ(-ENODEV, ef_pd_alloc_by_name(&pd, dh, name, EF_PD_DEFAULT));
    EXPECT_EQ(ENODEV, errno);
    char device[16];
    int port = -1;
    // The ExaNIC lookup reports the same failure its own way: it returns -1 and leaves the message
    // in its last-error text.
    EXPECT_EQ(-1, exanic_find_port_by_interface_name(name, device, sizeof(device), &port));
    EXPECT_NE(nullptr, std::strstr(exanic_get_last_error(), "No such device"));
  }
}

TEST(EfviLayer, ArmedFailureHitsOnlyTheNextCallOfThatOperation) {
  const struct {
    const char* op;
    int rc;
  } rows[] = {{"ef_driver_open", -EPERM},
              {"ef_pd_alloc_by_name", -EBUSY},
              {"ef_vi_alloc_from_pd", -ENOMEM},
              {"ef_memreg_alloc", -EFAULT}};
  vorq_platform_add_test_interface("tq0");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.op);
    // The armed failure hits only the next call of that operation: the failing open returns the
    // armed code and sets errno to its positive form, and the open right after succeeds.
    vorq_platform_fail_next(r.op, r.rc);
    TestVi failing;
    errno = 0;
    EXPECT_EQ(r.rc, failing.open("tq0"));
    EXPECT_EQ(-r.rc, errno);
    TestVi next;
    EXPECT_EQ(0, next.open("tq0"));
  }
}

// What a failed set-up gives back: a VI its descriptors, a registration its addresses (a buffer
// handed over with one of them faults, and the region serves the next registration); a
// protection domain goes only once nothing uses it, and nothing goes twice.
TEST(EfviLayer, ReleasedObjectsGiveBackTheirDescriptorsAndAddresses) {
  auto descriptors = [] {
    int n = 0;
    // Counts the descriptors open in the process by probing 0..4095 with F_GETFD; the count is
    // compared before and after, so other open descriptors cancel out.
    for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
  };
  vorq_platform_add_test_interface("tq9");
  const int before = descriptors();
  TestVi t;
  ASSERT_EQ(0, t.open("tq9"));
  const int open = descriptors();
  EXPECT_GT(open, before) << "the VI's wake-up descriptor";

  const ef_addr old = t.addr(0);
  EXPECT_EQ(0, ef_memreg_free(&t.mr, t.dh));
  // The registration is already released, so a second release gives -EINVAL.
  EXPECT_EQ(-EINVAL, ef_memreg_free(&t.mr, t.dh));
  // Handing over a buffer at an address of the released registration is counted as a DMA fault as
  // soon as it is inited.
  ASSERT_EQ(0, ef_vi_receive_init(&t.vi, old, 0));
  vorq_efvi_stats st;
  vorq_efvi_get_stats(&t.vi, &st);
  EXPECT_EQ(1u, st.dma_faults);

  // The protection domain cannot go while its VI exists (-EBUSY); it can once the VI is freed.
  EXPECT_EQ(-EBUSY, ef_pd_free(&t.pd, t.dh)) << "its VI is still there";
  EXPECT_EQ(0, ef_vi_free(&t.vi, t.dh));
  // Freeing the VI clears its state, which makes a second free fail with -EINVAL and gives back
  // its wake-up descriptor.
  EXPECT_EQ(nullptr, t.vi.state);
  EXPECT_EQ(-EINVAL, ef_vi_free(&t.vi, t.dh));
  EXPECT_EQ(before, descriptors());
  EXPECT_EQ(0, ef_pd_free(&t.pd, t.dh));
  EXPECT_EQ(-EINVAL, ef_pd_free(&t.pd, t.dh));
  EXPECT_EQ(0, ef_driver_close(t.dh));

  // The next registration takes the released region, and its own addresses work.
  TestVi next;
  ASSERT_EQ(0, next.open("tq9"));
  // The new registration reuses the released region, yet frames still land correctly in its
  // buffers, so its addresses are its own and not the stale ones.
  EXPECT_EQ(t.mr.region, next.mr.region);
  next.postRange(0, 1);
  std::string f = Group(900, "y");
  ASSERT_EQ(0, vorq_efvi_inject_frame(&next.vi, f.data(), f.size(), true));
  std::vector<ef_event> evs = next.poll();
  ASSERT_EQ(1u, evs.size());
  EXPECT_EQ(unsigned(EF_EVENT_TYPE_RX), EF_EVENT_TYPE(evs[0]));
  EXPECT_EQ(f, next.frame(0, f.size()));
}

}  // namespace
