// The API object's Start and Stop over the receivers that Init counted: the login switch, and
// what a failed Init leaves for Start. Runs inside a namespace of its own (netns_run.sh), since
// a started receiver joins its group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "McastReceiver.h"
#include "VorqMdImp.h"
#include "md_globals.h"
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
