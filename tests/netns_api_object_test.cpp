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
