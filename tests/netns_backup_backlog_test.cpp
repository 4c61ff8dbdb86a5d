// A backup adapter path between backup periods, on real frames (a veth pair): once a period
// has ended, what the interface carries does not pile up in the adapter, and the next period,
// a minute later, gets its first backup record without reading through a backlog, as the
// first period did. On the ef_vi and on the ExaNIC backup path. The backup switching reads a
// clock the test controls. Runs inside a namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "McastReceiver.h"
#include "platform/platform_test_hooks.h"
#include "support/adapter_channel.h"
#include "support/md_param_builder.h"
#include "support/test_channel.h"
#include "support/veth_pair.h"
#include "vorq_md_common.h"

using namespace vorqtest;
using vorq_test::NumberedIopv;
using vorq_test::SetText;
using vorq_test::TestClock;

namespace {

constexpr const char* kPrimary = "239.9.6.1";
constexpr uint16_t kPrimaryPort = 9601;
constexpr const char* kBackup = "239.9.6.2";
constexpr uint16_t kBackupPort = 9602;
constexpr const char* kLocalIp = "10.77.0.1";
// Datagrams sent on the backup group between the two periods.
constexpr int kBetween = 300;

using vorq_test::WaitUntil;

struct TapStats {
  uint64_t filters, backlog, taken;
};

class BackupBacklog : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pair.create("vq0", kLocalIp, "vq1", "10.77.0.2"));
    TestClock::Install(TestClock::Utc("2024-03-04 10:00:00"), true);
    _MdParam p = vorq_test::KernelChannel(kPrimary, kPrimaryPort, kBackup, kBackupPort);
    p.m_isPolling = true;
    p.m_backupSwitchTime = 1;
    p.m_backupNicType = GetParam();
    SetText(p.m_backupIntName, "vq0");
    SetText(p.m_backupIntIp, kLocalIp);
    m_ch = TestChannel::Open(p);
    r = m_ch->receiver();
  }
  void TearDown() override {
    if (m_ch != nullptr) {
      EXPECT_EQ(0, m_ch->md->Stop());
    }
  }

  TapStats Tap() {
    if (GetParam() == VORQ_NIC_EFVI) {
      vorq_efvi_stats st;
      vorq_efvi_get_stats(&r->viSoft, &st);
      return {st.filters, st.tap_backlog, st.tap_taken};
    }
    vorq_exanic_stats st;
    vorq_exanic_get_stats(r->m_backupExanicRx, &st);
    return {st.filters, st.tap_backlog, st.tap_taken};
  }

  // Waits for a backup period with its filter in place; the frames the backup adapter has
  // taken from the interface so far.
  uint64_t AwaitPeriod() {
    EXPECT_TRUE(WaitUntil([&] { return r->m_backupActive.load(); })) << "no switch";
    EXPECT_TRUE(
        WaitUntil([&] { return r->m_backupQueue.load() != nullptr && Tap().filters == 1; }));
    return Tap().taken;
  }

  // Sends `seq`'s index record once on the backup group (the period's filter is in: the
  // adapter takes it) and waits until it is delivered; false if it never is.
  bool DeliverViaBackup(uint32_t seq) {
    Bytes index = Record(118, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, seq);
    if (!m_pair.sendUdp(kBackup, kBackupPort, std::string(index.begin(), index.end()))) {
      return false;
    }
    return m_ch->rec.WaitUntil(
        [seq](const std::vector<Call>& c) {
          for (const Call& call : c) {
            if (call.name == "onIndexSseL1" &&
                reinterpret_cast<const MarketNewHead*>(call.bytes.data())->m_headSeq == seq) {
              return true;
            }
          }
          return false;
        },
        30000);
  }

  // Ends the running period with a primary datagram and waits for the backup thread to go.
  void EndPeriod(uint32_t seq) {
    McastSender primary(kPrimary, kPrimaryPort);
    ASSERT_TRUE(primary.Send(NumberedIopv(seq)));
    ASSERT_TRUE(WaitUntil([&] { return !r->m_backupActive.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return r->m_backupQueue.load() == nullptr; }));
  }

  vorq_test::VethPair m_pair;
  TestChannel* m_ch = nullptr;
  McastReceiver* r = nullptr;
};

TEST_P(BackupBacklog, BetweenPeriodsNothingQueuesAndTheNextPeriodIsAsPromptAsTheFirst) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, m_ch->md->Start());

  const uint64_t takenAtFirst = AwaitPeriod();
  ASSERT_TRUE(DeliverViaBackup(1));
  const uint64_t readInFirst = Tap().taken - takenAtFirst;
  EndPeriod(1);
  EXPECT_EQ(0u, Tap().filters);

  // The interface carries the backup group on while no period runs. A socket of the test's
  // own, joined on the same interface, shows when every datagram has come in.
  int probe = 0;
  ASSERT_EQ(0, addToMulticastGroup(kBackup, kBackupPort, kLocalIp, probe));
  int arrived = 0;
  char buf[2048];
  auto drainProbe = [&] {
    while (recv(probe, buf, sizeof(buf), MSG_DONTWAIT) > 0) ++arrived;
  };
  for (int i = 0; i < kBetween; ++i) {
    ASSERT_TRUE(m_pair.sendUdp(kBackup, kBackupPort, "between periods " + std::to_string(i)));
    drainProbe();
  }
  ASSERT_TRUE(WaitUntil([&] {
    drainProbe();
    return arrived >= kBetween;
  })) << arrived << " of " << kBetween << " datagrams came in";
  close(probe);
  const TapStats between = Tap();
  EXPECT_EQ(0u, between.backlog) << "frames queued in the backup adapter without a filter";

  // A minute later the primary falls silent again.
  TestClock::AdvanceMs(61000);
  const uint64_t takenAtSecond = AwaitPeriod();
  ASSERT_TRUE(DeliverViaBackup(2));
  const uint64_t readInSecond = Tap().taken - takenAtSecond;
  EndPeriod(2);
  std::string out = testing::internal::GetCapturedStdout();
  // What the adapter read before the second period's first record: what it read in the first
  // period (that record, and the little the interface carries besides, such as the group
  // joins), never the datagrams sent between the periods.
  EXPECT_LT(readInSecond, uint64_t(kBetween)) << out;
  EXPECT_LE(readInSecond, readInFirst + 8) << "first period: " << readInFirst << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Paths, BackupBacklog, testing::Values(VORQ_NIC_EFVI, VORQ_NIC_EXANIC),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == VORQ_NIC_EFVI ? "Efvi" : "Exanic");
                         });

}  // namespace
