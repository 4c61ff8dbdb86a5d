// The API object's Start and Stop over the receivers that Init counted: the login switch, and
// what a failed Init leaves for Start and for a retry. Runs inside a namespace of its own
// (netns_run.sh), since a started receiver joins its group and the adapter paths open their
// receive side on its loopback.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "McastReceiver.h"
#include "VorqMdImp.h"
#include "md_globals.h"
#include "platform/platform_test_hooks.h"
#include "support/adapter_channel.h"
#include "support/descriptors.h"
#include "support/md_param_builder.h"
#include "support/test_channel.h"
#include "vorq_md_api.h"

using vorq_test::KernelChannel;

namespace {

VorqMdImp* NewApi() { return static_cast<VorqMdImp*>(VorqMd::CreatInstance()); }

// A channel whose set-up fails: a user-level adapter path on an interface that does not exist.
_MdParam FailingChannel(const char* group, uint16_t port) {
  _MdParam p = KernelChannel(group, port);
  p.m_nicType = VORQ_NIC_EFVI;
  vorq_test::SetText(p.m_interfaceName, "vorq_no_such0");
  return p;
}

bool Running(const McastReceiver* r) { return bool(r->m_running); }

}  // namespace

TEST(ApiStart, SwitchExactlyOneStartsTheReceiversWithoutALogin) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  _MdParam params[2] = {KernelChannel("239.11.0.1", 31001), KernelChannel("239.11.0.2", 31002)};
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(params, 2));
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, md->Start());
  EXPECT_EQ("[md_vorq_api] startReceive 239.11.0.1:31001\n"
            "[md_vorq_api] startReceive 239.11.0.2:31002\n",
            testing::internal::GetCapturedStdout());
  EXPECT_TRUE(Running(md->m_receivers[0]));
  EXPECT_TRUE(Running(md->m_receivers[1]));
  EXPECT_FALSE(authFlag);
  EXPECT_EQ(0, md->Stop());
  EXPECT_FALSE(Running(md->m_receivers[0]));
  EXPECT_FALSE(Running(md->m_receivers[1]));
  delete md;
}

TEST(ApiStart, AnyOtherSwitchValueWithoutALoginStartsNothing) {
  _MdParam p = KernelChannel("239.11.1.1", 31001);
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(&p, 1));
  const char* const values[] = {"1 ", "01", "true", "", nullptr /* unset */};
  for (const char* value : values) {
    SCOPED_TRACE(value ? std::string("\"") + value + "\"" : std::string("unset"));
    if (value) {
      setenv("VORQ_MD_DISABLE_AUTH", value, 1);
    } else {
      unsetenv("VORQ_MD_DISABLE_AUTH");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, md->Start());
    EXPECT_EQ("Please login first.\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(Running(md->m_receivers[0]));
  }
  delete md;
}

TEST(ApiStart, InitWithNoRecordsLeavesNothingToStart) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(static_cast<_MdParam*>(nullptr), 0));
  EXPECT_EQ(0, md->m_receiverCount);

  // After a set-up, a call with no records also leaves Start and Stop nothing to act on.
  _MdParam p = KernelChannel("239.11.2.1", 31001);
  ASSERT_EQ(0, md->Init(&p, 1));
  McastReceiver* first = md->m_receivers[0];
  ASSERT_EQ(0, md->Init(&p, 0));
  EXPECT_EQ(0, md->m_receiverCount);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, md->Start());
  EXPECT_EQ(0, md->Stop());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(Running(first));
  delete md;
}

TEST(ApiStart, FailedSetUpOnANewObjectCountsNoReceiver) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  _MdParam params[2] = {KernelChannel("239.11.3.1", 31001), FailingChannel("239.11.3.2", 31002)};
  VorqMdImp* md = NewApi();
  EXPECT_EQ(-1, md->Init(params, 2));
  EXPECT_EQ(0, md->m_receiverCount);
  EXPECT_EQ(nullptr, md->m_receivers);
  // The first record's receiver was set up but is not counted: Start starts nothing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, md->Start());
  EXPECT_EQ(0, md->Stop());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  delete md;
}

// A failed later Init must not leave the new table with the old count (Start would then reach
// the failed or missing entries); the earlier table and its count stay in force together.
TEST(ApiStart, FailedSecondInitKeepsTheEarlierTableWithItsCount) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  _MdParam first[2] = {KernelChannel("239.11.4.1", 31001), KernelChannel("239.11.4.2", 31002)};
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(first, 2));
  McastReceiver** table = md->m_receivers;
  McastReceiver* r0 = table[0];
  McastReceiver* r1 = table[1];

  _MdParam second[2] = {KernelChannel("239.11.4.3", 31003), FailingChannel("239.11.4.4", 31004)};
  EXPECT_EQ(-1, md->Init(second, 2));
  ASSERT_EQ(table, md->m_receivers);
  ASSERT_EQ(2, md->m_receiverCount);
  EXPECT_EQ(r0, md->m_receivers[0]);
  EXPECT_EQ(r1, md->m_receivers[1]);

  testing::internal::CaptureStdout();
  EXPECT_EQ(0, md->Start());
  EXPECT_EQ("[md_vorq_api] startReceive 239.11.4.1:31001\n"
            "[md_vorq_api] startReceive 239.11.4.2:31002\n",
            testing::internal::GetCapturedStdout());
  EXPECT_TRUE(Running(r0));
  EXPECT_TRUE(Running(r1));
  EXPECT_EQ(0, md->Stop());
  delete md;
}

// A failed Init blocks none of its groups: corrected and tried again, the same records set up
// receivers that receive (before, the second call skipped them as groups already in use, and
// the channel delivered nothing without a word). The failed call's tick-to-snapshot worker and
// the flags its records turned on are gone too, so the retry gets a worker of its own.
TEST(ApiStart, ARetryAfterAFailedInitReceivesOnTheSameGroups) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  const char* group = "239.11.5.1";
  const uint16_t port = 31051;
  _MdParam failing = FailingChannel(group, port);
  vorq_test::SetText(failing.m_backupMcastIp, "239.11.5.2");
  failing.m_backupMcastPort = 31052;
  failing.m_tickToSnap = VORQ_TTS_SZSE;
  failing.m_markLast = true;
  failing.m_tickToSnapDealLost = true;
  VorqMdImp* md = NewApi();
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, md->Init(&failing, 1));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(mark_last.load());
  EXPECT_FALSE(g_tickToSnapDealLost.load());
  delete md;

  _MdParam fixed = failing;
  fixed.m_nicType = VORQ_NIC_SOCKET;
  vorqtest::TestChannel* ch = vorqtest::TestChannel::Open(fixed);
  ASSERT_EQ(1, static_cast<VorqMdImp*>(ch->md)->m_receiverCount) << "the group was skipped";
  McastReceiver* r = ch->receiver();
  EXPECT_EQ(31052, r->m_backupMcastPort) << "the backup group is free as well";
  EXPECT_NE(nullptr, r->m_szseTts) << "the failed call's worker gave its market back";
  EXPECT_TRUE(mark_last.load());
  ASSERT_EQ(0, ch->md->Start());
  vorqtest::McastSender tx(group, port);
  for (uint32_t seq = 1; seq <= 100; ++seq) {
    ASSERT_TRUE(tx.Send(vorqtest::Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq)));
  }
  EXPECT_TRUE(ch->rec.WaitUntil([](const std::vector<vorqtest::Call>& c) { return c.size() == 100; }))
      << ch->rec.Count() << " of 100 delivered";
  EXPECT_EQ(0, ch->md->Stop());
}

namespace {

// The process's mapped address space, in bytes.
uint64_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Adapter channels on loopback: an ef_vi interface or ExaNIC port opens a packet socket and a
// wake-up descriptor there, as on a real interface.
_MdParam OnLoopback(int nicType, const char* group, uint16_t port, int cacheSize) {
  _MdParam p = vorq_test::AdapterChannel("lo", nicType, group, port, cacheSize);
  p.m_isPolling = false;
  return p;
}
void BackupOnLoopback(_MdParam& p, int nicType, const char* group, uint16_t port) {
  vorq_test::SetText(p.m_backupIntName, "lo");
  vorq_test::SetText(p.m_backupMcastIp, group);
  p.m_backupMcastPort = port;
  p.m_backupNicType = nicType;
}

// A first record whose set-up succeeds and holds much, and a second whose set-up then fails:
// at an adapter call made to fail (`armed`), or by itself. `failure` is a text of the lines
// that tell where it failed.
struct HalfwayRow {
  const char* what;
  _MdParam (*first)();
  _MdParam (*second)();
  const char* armed;
  const char* failure;
};

void PrintTo(const HalfwayRow& row, std::ostream* os) { *os << row.what; }

class FailedInitHalfway : public testing::TestWithParam<HalfwayRow> {};

}  // namespace

// A later record's failed set-up used to keep what the earlier records had set up (and what it
// had itself got so far): 2 descriptors per ef_vi interface or ExaNIC port, the ring, the packet
// areas. A retried Init now finds the process as the first try left it. The first try may make
// process-wide things that stay (the engines' tables, the stand-in's registries): the bound is
// taken after it, with a little slack for the heap.
TEST_P(FailedInitHalfway, TwentyRetriesLeaveDescriptorsAndAddressSpaceFlat) {
  const HalfwayRow& row = GetParam();
  _MdParam params[2] = {row.first(), row.second()};
  auto tryOnce = [&](const char* phase, int n) {
    SCOPED_TRACE(std::string(phase) + " " + std::to_string(n));
    _MdParam copy[2] = {params[0], params[1]};
    if (row.armed != nullptr) vorq_platform_fail_next(row.armed, -ENOMEM);
    VorqMdImp* md = NewApi();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = md->Init(copy, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(0, md->m_receiverCount);
    EXPECT_NE(std::string::npos, (out + err).find(row.failure)) << out << err;
    delete md;
  };

  tryOnce("try", 1);
  const int fds = OpenDescriptors();
  const uint64_t mapped = MappedBytes();
  for (int n = 2; n <= 21; ++n) tryOnce("try", n);
  const int fdsAfter = OpenDescriptors();
  const uint64_t mappedAfter = MappedBytes();
  printf("descriptors %d -> %d, mapped %.1f -> %.1f MiB over 20 failed Inits\n", fds, fdsAfter,
         double(mapped) / (1 << 20), double(mappedAfter) / (1 << 20));
  EXPECT_LE(fdsAfter, fds + 2);
  // AddressSanitizer keeps freed blocks mapped (the packet areas among them when there are no
  // huge pages): the address space is bounded in the other builds.
  if (!vorq_test::kAddressSanitized) {
    EXPECT_LE(mappedAfter, mapped + (uint64_t(16) << 20));
  }

  // Nothing of the failed calls holds the first record's groups or workers: it sets up alone.
  _MdParam first = params[0];
  VorqMdImp* md = NewApi();
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, md->Init(&first, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, md->m_receiverCount);
  EXPECT_EQ(first.m_backupMcastPort, params[0].m_backupMcastPort) << "its backup is free too";
  delete md;
}

INSTANTIATE_TEST_SUITE_P(
    Records, FailedInitHalfway,
    testing::Values(
        // The case as first met: an ef_vi ring, an ef_vi backup and an SZSE worker with loss
        // handling; the second record fails once its own interface is made.
        HalfwayRow{"EfviRingBackupAndWorker",
                   [] {
                     _MdParam p = OnLoopback(VORQ_NIC_EFVI, "239.11.6.1", 31061, 8);
                     BackupOnLoopback(p, VORQ_NIC_EFVI, "239.11.6.2", 31062);
                     p.m_tickToSnap = VORQ_TTS_SZSE;
                     p.m_tickToSnapDealLost = true;
                     return p;
                   },
                   [] {
                     _MdParam p = OnLoopback(VORQ_NIC_EFVI, "239.11.6.3", 31063, 0);
                     p.m_useMerge = true;
                     return p;
                   },
                   "ef_vi_receive_query_layout",
                   "ERROR: TRY(ef_vi_receive_query_layout(&vi, &layout, &len)) failed"},
        // The second record's whole ef_vi primary is set up before its ExaNIC backup fails.
        HalfwayRow{"EfviPacketAreasAndAnExanicBackup",
                   [] { return OnLoopback(VORQ_NIC_EFVI, "239.11.7.1", 31071, 0); },
                   [] {
                     _MdParam p = OnLoopback(VORQ_NIC_EFVI, "239.11.7.2", 31072, 0);
                     BackupOnLoopback(p, VORQ_NIC_EXANIC, "239.11.7.3", 31073);
                     return p;
                   },
                   "exanic_acquire_unused_filter_buffer", "exanic_acquire_rx_buffer: "},
        HalfwayRow{"ExanicPortsAndARing",
                   [] {
                     _MdParam p = OnLoopback(VORQ_NIC_EXANIC, "239.11.8.1", 31081, 4);
                     BackupOnLoopback(p, VORQ_NIC_EXANIC, "239.11.8.2", 31082);
                     return p;
                   },
                   [] {
                     _MdParam p = OnLoopback(VORQ_NIC_EFVI, "239.11.8.3", 31083, 0);
                     vorq_test::SetText(p.m_interfaceName, "vorq_no_such7");
                     return p;
                   },
                   nullptr, "ERROR: TRY(ef_pd_alloc_by_name(&pd, dh, param->m_interfaceName"},
        // Not the adapters: the second record's ring is made before its worker is refused.
        HalfwayRow{"RingsWorkersAndLostQueues",
                   [] {
                     _MdParam p = KernelChannel("239.11.9.1", 31091);
                     p.m_cacheSize = 16;
                     p.m_tickToSnap = VORQ_TTS_SSE_AND_BOND;
                     p.m_tickToSnapDealLost = true;
                     return p;
                   },
                   [] {
                     _MdParam p = KernelChannel("239.11.9.2", 31092);
                     p.m_cacheSize = 16;
                     p.m_tickToSnap = VORQ_TTS_SSE;
                     return p;
                   },
                   nullptr, "an sse stock worker exists already"}),
    [](const testing::TestParamInfo<HalfwayRow>& i) { return std::string(i.param.what); });
