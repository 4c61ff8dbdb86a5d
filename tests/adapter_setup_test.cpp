// Set-up of the user-level adapter paths by McastReceiver::Init, on interfaces that exist only
// for the test: the buffers handed to the adapter (how many, in how many pushes, at which
// addresses), the receive prefixes per interface, and the failure lines and results.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "platform/platform_test_hooks.h"
#include "recv_buffer.h"
#include "support/adapter_channel.h"
#include "support/eth_frames.h"
#include "support/md_param_builder.h"

using vorq_test::AdapterChannel;
using vorq_test::SetText;

namespace {

// Loops that set up several receivers in one test raise the port for each row, so each receiver
// gets a group of its own.
constexpr const char* kGroup = "239.9.0.1";
constexpr uint16_t kPort = 9001;
constexpr int kDefaultPrefix = 16;  // the adapter layer's receive prefix unless set per interface

using vorq_test::CountOf;

// Copies out the counters that the test build of the adapter keeps for this handle, such as inits,
// pushes, posted, queued, faults, discards and filters.
vorq_efvi_stats Stats(ef_vi* vi) {
  vorq_efvi_stats st;
  vorq_efvi_get_stats(vi, &st);
  return st;
}

// Every posted buffer, in the order the adapter fills them, gets one frame; the frame must land
// in buffer `table[id]` behind the prefix and be reported as received, not discarded (a wrong
// adapter address lands elsewhere or faults).
void CheckEveryPostedBufferReceives(ef_vi* vi, char** table, int prefix, uint64_t posted) {
  // Each pass writes the low 16 bits of k into bytes 60 and 61. That makes every pass's frame
  // differ, so a buffer still holding another pass's frame fails the compare.
  std::string frame = vorq_test::UdpFrame("10.0.0.9", kGroup, 5000, kPort, std::string(100, 'q'));
  for (uint64_t k = 0; k < posted; ++k) {
    frame[60] = char(k);
    frame[61] = char(k >> 8);
    ASSERT_EQ(0, vorq_efvi_inject_frame(vi, frame.data(), frame.size(), true));
    ef_event ev[2];
    // There is room for two events, so an extra event would show up as a count of 2 instead of
    // going unseen.
    ASSERT_EQ(1, ef_eventq_poll(vi, ev, 2)) << "buffer " << k;
    ASSERT_EQ(unsigned(EF_EVENT_TYPE_RX), EF_EVENT_TYPE(ev[0])) << "buffer " << k;
    // The request id carried by the event selects the buffer from the table. A wrong id or a wrong
    // table entry therefore makes the compare below fail.
    char* buf = table[EF_EVENT_RX_RQ_ID(ev[0])];
    // The frame must start `prefix` bytes into the buffer's receive area, behind what the adapter
    // writes ahead of it. With a prefix of 0 it starts at the area's first byte.
    ASSERT_EQ(0, std::memcmp(frame.data(), vorq::recvArea(buf) + prefix, frame.size()))
        << "buffer " << k;
  }
  // No discards over all `posted` frames means each injected frame was taken into a posted buffer.
  EXPECT_EQ(0u, Stats(vi).discarded);
}

// Eight cache units of 512 slots make a ring of 4096. All but the last 16 slots are claimed and
// posted in batches of 16, so 4080 / 16 = 255 pushes, with nothing left queued.
TEST(EfviSetup, WithEightCacheBlocks4080SlotsAreClaimedAndPostedIn255Pushes) {
  vorq_platform_add_test_interface("vqs0");
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = AdapterChannel("vqs0", VORQ_NIC_EFVI, kGroup, kPort, 8);
  ASSERT_EQ(0, r.Init(&p));
  ASSERT_NE(nullptr, r.m_rb);
  ASSERT_EQ(4096u, r.m_rb->capacity());
  EXPECT_EQ(4096, r.m_bufCount);
  EXPECT_EQ(kDefaultPrefix, r.m_rxPrefixLen);

  vorq_efvi_stats st = Stats(&r.vi);
  EXPECT_EQ(4080u, st.inits);
  EXPECT_EQ(255u, st.pushes);
  EXPECT_EQ(4080u, st.posted);
  EXPECT_EQ(0u, st.queued);
  EXPECT_EQ(0u, st.dma_faults);
  EXPECT_EQ(4080u, r.m_rb->m_writeIndex) << "16 slots short of the ring's end";
  // The buffer table must be the ring's slots in order, and each slot carries its own index as id.
  // Only the 4080 claimed slots are flagged, and every slot has length 0 before any frame arrives.
  for (uint32_t i = 0; i < 4096; ++i) {
    char* slot = r.m_rb->slot(i);
    ASSERT_EQ(r.m_bufTable[i], slot);
    ASSERT_EQ(i, vorq::bufId(slot));
    ASSERT_EQ(i < 4080 ? 1 : 0, vorq::loadFlagAcquire(slot)) << "slot " << i;
    ASSERT_EQ(0u, vorq::loadLenAcquire(slot));
    if (i < 4080) {
      ef_addr addr;
      ef_request_id id;
      // The adapter must hold each claimed slot under request id i with that slot's DMA address,
      // so ids, slots and the table agree.
      ASSERT_TRUE(vorq_efvi_posted_buffer(&r.vi, i, &addr, &id));
      ASSERT_EQ(i, id) << "the adapter fills the slots in ring order";
      ASSERT_EQ(vorq::dmaAddr(slot), addr);
    }
  }
  CheckEveryPostedBufferReceives(&r.vi, r.m_bufTable, r.m_rxPrefixLen, 4080);
}

TEST(EfviSetup, ARingOfFewerThan4096SlotsGetsWholeBatchesUpTo16SlotsShortOfItsEndAndNoRefusal) {
  // As with 4096 slots: the ring's slots in whole batches of 16, the last 16 left for the
  // first refill. No claim is refused, so nothing reports a full ring that dropped nothing.
  const int units[] = {1, 2, 4, 7};
  // Each unit count runs on an interface of its own, so each receiver starts with fresh adapter
  // counters.
  for (int u : units) {
    SCOPED_TRACE(std::to_string(u) + " cache units");
    const std::string ifname = "vqs1u" + std::to_string(u);
    vorq_platform_add_test_interface(ifname.c_str());
    McastReceiver& r = *vorq_test::KeptReceiver();
    _MdParam p = AdapterChannel(ifname.c_str(), VORQ_NIC_EFVI, kGroup, kPort, u);
    // Standard output is captured to show that Init prints nothing for these ring sizes.
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, r.Init(&p));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // For 7 units: 3584 slots, 3568 posted, in 223 pushes of 16.
    const uint32_t slots = uint32_t(u) * 512;
    const uint32_t posted = slots - 16;
    ASSERT_EQ(slots, r.m_rb->capacity());
    EXPECT_FALSE(r.m_rb->fullReport().open());
    vorq_efvi_stats st = Stats(&r.vi);
    EXPECT_EQ(posted, st.inits);
    EXPECT_EQ(posted / 16, st.pushes);
    EXPECT_EQ(posted, st.posted);
    EXPECT_EQ(0u, st.queued);
    EXPECT_EQ(posted, r.m_rb->m_writeIndex);
    // Refills while frames arrive start early enough that the adapter keeps a poll's worth of
    // merged frames (16 events of 15) in hand, and never above what it was given.
    EXPECT_LE(uint32_t(r.m_busyRefillAbove) + 240, posted);
    EXPECT_GE(r.m_busyRefillAbove, 15);
    CheckEveryPostedBufferReceives(&r.vi, r.m_bufTable, r.m_rxPrefixLen, posted);
  }
}

// With cache 0 there is no ring. The packet area is aligned to 2 MiB (2u << 20) and holds 4096
// buffers of 2048 bytes, all given to the adapter in one push. The busy-refill mark is half of
// them.
TEST(EfviSetup, WithoutACacheAll4096BuffersOfThePacketAreaArePostedWithOnePush) {
  vorq_platform_add_test_interface("vqs2");
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = AdapterChannel("vqs2", VORQ_NIC_EFVI, kGroup, kPort, 0);
  ASSERT_EQ(0, r.Init(&p));
  EXPECT_EQ(nullptr, r.m_rb);
  ASSERT_NE(nullptr, r.m_pktBufMem);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r.m_pktBufMem) % (2u << 20));
  EXPECT_EQ(4096, r.m_bufCount);
  EXPECT_EQ(2048, r.m_busyRefillAbove);
  vorq_efvi_stats st = Stats(&r.vi);
  EXPECT_EQ(4096u, st.inits);
  EXPECT_EQ(1u, st.pushes);
  EXPECT_EQ(4096u, st.posted);
  // Buffer i sits i × 2048 bytes into the area and carries i as its id; for example, buffer 3 is
  // at offset 6144.
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(r.m_pktBufMem + size_t(i) * 2048, r.m_bufTable[i]);
    ASSERT_EQ(uint32_t(i), vorq::bufId(r.m_bufTable[i]));
  }
  CheckEveryPostedBufferReceives(&r.vi, r.m_bufTable, r.m_rxPrefixLen, 4096);
}

// The backup interface is given a 24-byte prefix before Init, with the length at offset 20. Its
// buffers are therefore checked behind 24 bytes, while the kernel-socket primary keeps prefix 0.
TEST(EfviSetup, AnEfviBackupBesideAKernelSocketPrimaryHasItsOwnDriverAreaAndPrefix) {
  vorq_platform_add_test_interface("vqs3b");
  const ef_vi_rx_prefix_field layout[] = {{EF_RX_PREFIX_FIELD_LENGTH, 20, 2}};
  ASSERT_EQ(0, vorq_platform_set_rx_prefix("vqs3b", 24, layout, 1));
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = vorq_test::KernelChannel(kGroup, kPort, "239.9.0.2", 9002);
  SetText(p.m_backupIntName, "vqs3b");
  p.m_backupNicType = VORQ_NIC_EFVI;
  ASSERT_EQ(0, r.Init(&p));
  EXPECT_EQ(0, r.m_rxPrefixLen);
  EXPECT_EQ(24, r.m_backupRxPrefixLen);
  EXPECT_EQ(nullptr, r.vi.state) << "no primary interface";
  ASSERT_NE(nullptr, r.m_pktBufMemSoft);
  // The backup's counters come from viSoft, its own adapter handle. Without a cache, its area
  // takes all 4096 buffers in one push, as a primary's would.
  vorq_efvi_stats st = Stats(&r.viSoft);
  EXPECT_EQ(4096u, st.inits);
  EXPECT_EQ(1u, st.pushes);
  EXPECT_EQ(4096u, st.posted);
  EXPECT_EQ(0u, st.filters) << "the backup filter is installed at the switch";
  CheckEveryPostedBufferReceives(&r.viSoft, r.m_backupBufTable, 24, 4096);
}

// Merged events read the packet length offset from each interface's layout. The primary has one
// length entry (6); the backup has two (4, then 20), and 20 is used. Plain events leave both
// offsets at 0, and the cache size makes no difference.
TEST(EfviSetup, EachInterfaceGivesItsOwnPrefixLengthAndPacketLengthEntry) {
  vorq_platform_add_test_interface("vqs4p");
  vorq_platform_add_test_interface("vqs4b");
  const ef_vi_rx_prefix_field primary[] = {{EF_RX_PREFIX_FIELD_RSS_HASH, 0, 4},
                                           {EF_RX_PREFIX_FIELD_LENGTH, 6, 2}};
  const ef_vi_rx_prefix_field backup[] = {{EF_RX_PREFIX_FIELD_LENGTH, 4, 2},
                                          {EF_RX_PREFIX_FIELD_LENGTH, 20, 2}};
  ASSERT_EQ(0, vorq_platform_set_rx_prefix("vqs4p", 14, primary, 2));
  ASSERT_EQ(0, vorq_platform_set_rx_prefix("vqs4b", 32, backup, 2));
  struct Row {
    bool merge;
    int cache;
    int pktLenOffset, backupPktLenOffset;
  } rows[] = {{true, 0, 6, 20}, {true, 1, 6, 20}, {false, 0, 0, 0}};
  uint16_t port = kPort;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.merge ? "merged" : "plain") + " events, cache " +
                 std::to_string(row.cache));
    McastReceiver& r = *vorq_test::KeptReceiver();
    // ++port gives each row new primary and backup groups, so they do not clash with the receivers
    // of earlier rows.
    _MdParam p = AdapterChannel("vqs4p", VORQ_NIC_EFVI, kGroup, ++port, row.cache);
    SetText(p.m_backupMcastIp, "239.9.0.3");
    p.m_backupMcastPort = port;
    SetText(p.m_backupIntName, "vqs4b");
    p.m_backupNicType = VORQ_NIC_EFVI;
    p.m_useMerge = row.merge;
    ASSERT_EQ(0, r.Init(&p));
    EXPECT_EQ(14, r.m_rxPrefixLen);
    EXPECT_EQ(32, r.m_backupRxPrefixLen);
    EXPECT_EQ(row.pktLenOffset, r.m_pktLenOffset);
    EXPECT_EQ(row.backupPktLenOffset, r.m_backupPktLenOffset) << "the last length entry wins";
    EXPECT_EQ(4096u, Stats(&r.viSoft).posted);
  }
}

// A backup port of 0 means no backup. The unknown interface name is never opened under either
// adapter type, so nothing is printed and both backup handles stay null.
TEST(EfviSetup, WithoutABackupPortNoBackupIsSetUpWhateverItsPathSays) {
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = vorq_test::KernelChannel(kGroup, kPort);
  SetText(p.m_backupIntName, "vorq_no_such9");
  for (int nic : {VORQ_NIC_EFVI, VORQ_NIC_EXANIC}) {
    p.m_backupNicType = nic;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, r.Init(&p));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, r.viSoft.state);
    EXPECT_EQ(nullptr, r.m_backupExanic);
  }
}

// One failing step of the set-up: how the channel is configured, which adapter call is made to
// fail (none: the interface name alone fails it), and the text of the TRY line.
struct FailRow {
  const char* what;
  // Types of the primary and backup adapters, and the cache size in units of 512 slots.
  int nic, cache, backupNic;
  bool merge;
  const char* primaryIf;
  const char* backupIf;
  // Name of the adapter call that the platform hook makes fail on its next use.
  const char* armed;
  // Negative error code returned by the failing step. Its negation is the errno expected in the
  // printed line.
  int rc;
  const char* text;
};

// Lets gtest name a row by `what` instead of dumping its bytes.
void PrintTo(const FailRow& f, std::ostream* os) { *os << f.what; }

class EfviSetupFailure : public testing::TestWithParam<FailRow> {};

// Standard error must hold exactly three lines: the TRY line naming the failed expression, the
// source location, and rc with errno and its strerror text. For example, rc -12 gives errno=12
// (Cannot allocate memory).
TEST_P(EfviSetupFailure, PrintsTheTryLinesAndInitReturnsMinusOne) {
  const FailRow& f = GetParam();
  vorq_platform_add_test_interface("vqf0");
  vorq_platform_add_test_interface("vqf1");
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = AdapterChannel(f.primaryIf, f.nic, kGroup, kPort, f.cache);
  SetText(p.m_backupMcastIp, "239.9.0.4");
  // backupNic -1 leaves the backup switched off through port 0; any other row gets port 9004.
  p.m_backupMcastPort = f.backupNic >= 0 ? 9004 : 0;
  SetText(p.m_backupIntName, f.backupIf);
  p.m_backupNicType = f.backupNic;
  p.m_useMerge = f.merge;
  if (f.armed != nullptr) vorq_platform_fail_next(f.armed, f.rc);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, r.Init(&p));
  std::string err = testing::internal::GetCapturedStderr();
  const int e = -f.rc;
  const std::string want = std::string("ERROR: TRY(") + f.text + ") failed\n";
  // A find result of 0 pins the TRY line to the very start of the capture, with nothing printed
  // before it.
  ASSERT_EQ(0u, err.find(want)) << err;
  std::string rest = err.substr(want.size());
  std::smatch m;
  // regex_match must cover the whole remainder, so any extra line makes it fail.
  ASSERT_TRUE(std::regex_match(rest, m,
                               std::regex("ERROR: at McastAdapterSetup\\.cpp:[0-9]+\n"
                                          "ERROR: rc=(-?[0-9]+) errno=([0-9]+) \\((.*)\\)\n")))
      << rest;
  EXPECT_EQ(std::to_string(f.rc), m[1].str());
  EXPECT_EQ(std::to_string(e), m[2].str());
  EXPECT_EQ(strerror(e), m[3].str());
}

// These must equal, character for character, the expression text printed by the failing TRY. The
// backup versions differ only in the handle and name fields.
const char kPdPrimary[] = "ef_pd_alloc_by_name(&pd, dh, param->m_interfaceName, EF_PD_DEFAULT)";
const char kViPrimary[] =
    "ef_vi_alloc_from_pd(&vi, dh, &pd, dh, -1, PKT_BUF_CNT, 0, NULL, -1, (enum "
    "ef_vi_flags)vi_flags)";
const char kPdBackup[] = "ef_pd_alloc_by_name(&pdSoft, dh, param->m_backupIntName, EF_PD_DEFAULT)";
const char kViBackup[] =
    "ef_vi_alloc_from_pd(&viSoft, dh, &pdSoft, dh, -1, PKT_BUF_CNT, 0, NULL, -1, (enum "
    "ef_vi_flags)vi_flags)";

// Rows with nic 1 fail each primary step. Rows with nic 0 put the primary on lo and fail each
// backup step. Ring registration needs a cache, and the prefix-layout query needs merged events.
INSTANTIATE_TEST_SUITE_P(
    Steps, EfviSetupFailure,
    testing::Values(
        FailRow{"UnknownPrimaryInterface", 1, 0, -1, false, "vorq_no_such0", "", nullptr, -ENODEV,
                kPdPrimary},
        FailRow{"DriverOpen", 1, 0, -1, false, "vqf0", "", "ef_driver_open", -EPERM,
                "ef_driver_open(&dh)"},
        FailRow{"PrimaryInterface", 1, 0, -1, false, "vqf0", "", "ef_vi_alloc_from_pd", -ENOMEM,
                kViPrimary},
        FailRow{"PrimaryPrefixLayout", 1, 0, -1, true, "vqf0", "", "ef_vi_receive_query_layout",
                -EIO, "ef_vi_receive_query_layout(&vi, &layout, &len)"},
        FailRow{"PrimaryRegistration", 1, 0, -1, false, "vqf0", "", "ef_memreg_alloc", -EFAULT,
                "ef_memreg_alloc(&memreg, dh, &pd, dh, m_pktBufMem, alloc_size)"},
        FailRow{"PrimaryRingRegistration", 1, 1, -1, false, "vqf0", "", "ef_memreg_alloc", -EFAULT,
                "ef_memreg_alloc(&memreg, dh, &pd, dh, m_rb->blk, alloc_size)"},
        FailRow{"UnknownBackupInterface", 0, 0, 1, false, "lo", "vorq_no_such1", nullptr, -ENODEV,
                kPdBackup},
        FailRow{"BackupDriverOpen", 0, 0, 1, false, "lo", "vqf1", "ef_driver_open", -EACCES,
                "ef_driver_open(&dh)"},
        FailRow{"BackupInterface", 0, 0, 1, false, "lo", "vqf1", "ef_vi_alloc_from_pd", -ENOMEM,
                kViBackup},
        FailRow{"BackupPrefixLayout", 0, 0, 1, true, "lo", "vqf1", "ef_vi_receive_query_layout",
                -EIO, "ef_vi_receive_query_layout(&viSoft, &layout, &len)"},
        FailRow{"BackupRegistration", 0, 0, 1, false, "lo", "vqf1", "ef_memreg_alloc", -EFAULT,
                "ef_memreg_alloc(&memregSoft, dh, &pdSoft, dh, m_pktBufMemSoft, alloc_size)"},
        FailRow{"UnknownBackupBesideAnEfviPrimary", 1, 0, 1, false, "vqf0", "vorq_no_such2",
                nullptr, -ENODEV, kPdBackup}),
    [](const testing::TestParamInfo<FailRow>& i) { return std::string(i.param.what); });

// An unknown name for an ExaNIC port, whether primary or backup, must fail Init with the lookup
// line as the only line printed. This holds even when the backup sits beside a kernel socket.
TEST(ExanicSetup, AnInterfaceThatIsNoExanicPortGivesTheLookupMessageAndMinusOne) {
  vorq_platform_add_test_interface("vqx0");
  struct Row {
    const char* what;
    const char* primaryIf;
    int primaryNic;
    const char* backupIf;
  } rows[] = {{"primary", "vorq_no_such3", VORQ_NIC_EXANIC, "vqx0"},
              {"backup", "vqx0", VORQ_NIC_EXANIC, "vorq_no_such4"},
              {"backup beside a kernel socket", "lo", VORQ_NIC_SOCKET, "vorq_no_such5"}};
  uint16_t port = kPort;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    McastReceiver& r = *vorq_test::KeptReceiver();
    _MdParam p = AdapterChannel(row.primaryIf, row.primaryNic, kGroup, ++port);
    SetText(p.m_backupMcastIp, "239.9.0.5");
    p.m_backupMcastPort = port;
    SetText(p.m_backupIntName, row.backupIf);
    p.m_backupNicType = VORQ_NIC_EXANIC;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, r.Init(&p));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("exanic_find_port_by_interface_name failed, reason: ")) << err;
    EXPECT_EQ(1u, CountOf(err, "\n")) << err;
  }
}

// The primary fails on an unknown name before the backup is touched. The backup's handle therefore
// stays null, even though its interface exists, and no ExaNIC receive buffer is stored.
TEST(ExanicSetup, AFailedPrimaryLeavesTheBackupUnopened) {
  vorq_platform_add_test_interface("vqx1");
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = AdapterChannel("vorq_no_such6", VORQ_NIC_EXANIC, kGroup, kPort);
  SetText(p.m_backupMcastIp, "239.9.0.6");
  p.m_backupMcastPort = 9006;
  SetText(p.m_backupIntName, "vqx1");
  p.m_backupNicType = VORQ_NIC_EFVI;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, r.Init(&p));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, r.viSoft.state);
  EXPECT_EQ(nullptr, r.m_exanicRx);
}

// Two ExaNIC ports on two interfaces each get their own device handle and receive buffer, and
// m_rxPrefixLen stays 0.
TEST(ExanicSetup, BothPortsOpenOnKnownInterfaces) {
  vorq_platform_add_test_interface("vqx2");
  vorq_platform_add_test_interface("vqx3");
  McastReceiver& r = *vorq_test::KeptReceiver();
  _MdParam p = AdapterChannel("vqx2", VORQ_NIC_EXANIC, kGroup, kPort, 1);
  SetText(p.m_backupMcastIp, "239.9.0.7");
  p.m_backupMcastPort = 9007;
  SetText(p.m_backupIntName, "vqx3");
  p.m_backupNicType = VORQ_NIC_EXANIC;
  ASSERT_EQ(0, r.Init(&p));
  EXPECT_NE(nullptr, r.m_exanic);
  EXPECT_NE(nullptr, r.m_exanicRx);
  EXPECT_NE(nullptr, r.m_backupExanic);
  EXPECT_NE(nullptr, r.m_backupExanicRx);
  EXPECT_NE(r.m_exanicRx, r.m_backupExanicRx);
  EXPECT_EQ(0, r.m_rxPrefixLen);
}

}  // namespace
