// The API object's channel set-up (which records get a receiver, which backups are switched
// off), the pointer overload of Init, the login switch and the static-information query.
// Nothing here starts a receiver; the start and stop cases are in netns_api_object_test.cpp.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "McastReceiver.h"
#include "VorqMdImp.h"
#include "md_globals.h"
#include "support/md_param_builder.h"
#include "vorq_md_api.h"

using vorq_test::KernelChannel;

namespace {

VorqMdImp* NewApi() { return static_cast<VorqMdImp*>(VorqMd::CreatInstance()); }

// Byte copy of a record, to show that a call left the caller's record exactly as it was.
struct Snapshot {
  unsigned char bytes[sizeof(_MdParam)];
  explicit Snapshot(const _MdParam& p) { std::memcpy(bytes, &p, sizeof(bytes)); }
  bool same(const _MdParam& p) const { return std::memcmp(bytes, &p, sizeof(bytes)) == 0; }
};

}  // namespace

TEST(ApiInit, TwoRecordsOfOneGroupMakeOneReceiverAndTheSkipIsNamed) {
  _MdParam params[2] = {KernelChannel("239.10.0.1", 30001), KernelChannel("239.10.0.1", 30001)};
  params[0].m_bindCpuId = -1;
  params[1].m_bindCpuId = -2;  // tells the two records apart in the receiver
  VorqMdImp* md = NewApi();
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, md->Init(params, 2));
  EXPECT_EQ("[md_vorq_api] Init: record 2 of 2 skipped, group 239.10.0.1:30001 is in use already\n",
            testing::internal::GetCapturedStdout());
  ASSERT_EQ(1, md->m_receiverCount);
  EXPECT_EQ(-1, md->m_receivers[0]->m_bindCpuId);
  delete md;
}

// Records in order, with the groups they repeat. The group key is address and port together.
TEST(ApiInit, GroupsAlreadySeenAsPrimaryOrBackupAreNotUsedAgain) {
  _MdParam params[] = {
      KernelChannel("239.10.1.1", 30001, "239.10.1.2", 30002),  // new primary, new backup
      KernelChannel("239.10.1.3", 30003, "239.10.1.1", 30001),  // backup is record 0's primary
      KernelChannel("239.10.1.2", 30002),                       // primary is record 0's backup
      KernelChannel("239.10.1.1", 30009, "239.10.1.4", 30004),  // same address, other port
  };
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(params, 4));

  EXPECT_EQ(30002, params[0].m_backupMcastPort);
  EXPECT_EQ(0, params[1].m_backupMcastPort);
  EXPECT_EQ(30004, params[3].m_backupMcastPort);
  ASSERT_EQ(3, md->m_receiverCount);
  const unsigned short primaries[] = {30001, 30003, 30009};
  const unsigned short backups[] = {30002, 0, 30004};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(primaries[i], md->m_receivers[i]->m_mcastPort);
    EXPECT_EQ(backups[i], md->m_receivers[i]->m_backupMcastPort);
  }
  delete md;
}

// Records that can never receive are refused before anything is set up: Init returns -1 with
// one line naming the record, the field and the value, and leaves nothing behind, so the same
// groups set up afterwards.
TEST(ApiInit, RecordsThatCanNeverReceiveAreRefusedWithTheirPositionFieldAndValue) {
  auto withNic = [](int nic) {
    _MdParam p = KernelChannel("239.10.7.1", 30071);
    p.m_nicType = nic;
    return p;
  };
  auto withGroup = [](const char* group) { return KernelChannel(group, 30071); };
  auto withPort = [](uint16_t port) { return KernelChannel("239.10.7.1", port); };
  auto withCache = [](int blocks) {
    _MdParam p = KernelChannel("239.10.7.1", 30071);
    p.m_cacheSize = blocks;
    return p;
  };
  auto withBackup = [](const char* group, int nic) {
    _MdParam p = KernelChannel("239.10.7.1", 30071, group, 30072);
    p.m_backupNicType = nic;
    return p;
  };
  const char* head = "[md_vorq_api] Init refused: record 2 of 2, ";
  struct Case {
    _MdParam bad;
    std::string line;
  } cases[] = {
      {withNic(7), "m_nicType 7 is not 0, 1 or 2"},
      {withNic(-1), "m_nicType -1 is not 0, 1 or 2"},
      {withGroup("10.1.2.3"), "m_mcastIp \"10.1.2.3\" is not an IPv4 multicast group (224.0.0.0/4)"},
      {withGroup("127.0.0.1"), "m_mcastIp \"127.0.0.1\" is not an IPv4 multicast group (224.0.0.0/4)"},
      {withGroup("abc"), "m_mcastIp \"abc\" is not an IPv4 multicast group (224.0.0.0/4)"},
      {withGroup(""), "m_mcastIp \"\" is not an IPv4 multicast group (224.0.0.0/4)"},
      {withGroup("240.0.0.1"), "m_mcastIp \"240.0.0.1\" is not an IPv4 multicast group (224.0.0.0/4)"},
      // inet_aton reads an address up to a blank and passes over the rest.
      {withGroup("239.10.7.1 x"), "m_mcastIp \"239.10.7.1 x\" has text after the address"},
      {withGroup("239.10.7.1 "), "m_mcastIp \"239.10.7.1 \" has text after the address"},
      {withGroup("239.10.7.1\t239.10.7.2"),
       "m_mcastIp \"239.10.7.1\t239.10.7.2\" has text after the address"},
      {withGroup("239.10.7.1x"), "m_mcastIp \"239.10.7.1x\" is not an IPv4 multicast group (224.0.0.0/4)"},
      {withPort(0), "m_mcastPort 0 is not a port to receive on"},
      {withCache(100000), "m_cacheSize 100000 is above the largest cache, 4095 (units of 512 slots)"},
      {withCache(4096), "m_cacheSize 4096 is above the largest cache, 4095 (units of 512 slots)"},
      {withBackup("239.10.7.2", 3), "m_backupNicType 3 is not 0, 1 or 2"},
      {withBackup("10.1.2.3", 0),
       "m_backupMcastIp \"10.1.2.3\" is not an IPv4 multicast group (224.0.0.0/4)"},
      {withBackup("239.10.7.2 backup", 0),
       "m_backupMcastIp \"239.10.7.2 backup\" has text after the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The first record is good: it must not have been set up when the second is refused.
    _MdParam params[2] = {KernelChannel("239.10.7.9", 30079), c.bad};
    const bool markLast = mark_last.load();
    params[0].m_markLast = true;
    VorqMdImp* md = NewApi();
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, md->Init(params, 2));
    EXPECT_EQ(head + c.line + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, md->m_receivers);
    EXPECT_EQ(0, md->m_receiverCount);
    EXPECT_EQ(markLast, mark_last.load()) << "the good record was not set up either";
    delete md;
  }
  // Nothing was left behind: both groups are still free.
  _MdParam good[2] = {KernelChannel("239.10.7.9", 30079), KernelChannel("239.10.7.1", 30071)};
  VorqMdImp* md = NewApi();
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, md->Init(good, 2));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(2, md->m_receiverCount);
  delete md;
}

// One group under two spellings is one group: the receivers and the kernel join read a group
// text with inet_aton and inet_addr (octal and hex parts; three-, two- and one-part forms), so
// Init compares what they read, address and port, not the text. Every way a group comes back
// is caught, with its line: a primary repeated, a backup repeating an earlier primary or its
// own, a primary repeating an earlier backup.
TEST(ApiInit, SpellingsOfOneGroupAreOneGroup) {
  struct Spelling {
    const char* text;
    const char* group;  // the same group in plain dotted form
  };
  const Spelling spellings[] = {
      {"239.10.9.01", "239.10.9.1"},      {"239.010.9.1", "239.8.9.1"},
      {"0357.10.9.1", "239.10.9.1"},      {"0xef.0xa.0x9.0x1", "239.10.9.1"},
      {"0XEF.10.9.1", "239.10.9.1"},      {"239.10.2305", "239.10.9.1"},
      {"239.657665", "239.10.9.1"},       {"4010412289", "239.10.9.1"},
  };
  // Records set up on a new object: the receivers made, the one line printed, and the backup
  // port of record `record` (when not -1) afterwards.
  auto expect = [](std::vector<_MdParam> records, int receivers, const std::string& line,
                   int record, unsigned short backup) {
    VorqMdImp* md = NewApi();
    testing::internal::CaptureStdout();
    const int rc = md->Init(records.data(), int(records.size()));
    EXPECT_EQ(line, testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, rc);
    EXPECT_EQ(receivers, md->m_receiverCount);
    if (record >= 0) {
      EXPECT_EQ(backup, records[size_t(record)].m_backupMcastPort);
    }
    delete md;
  };
  const char* other = "239.10.9.200";
  uint16_t port = 30900;  // every case on ports of its own: the groups stay taken
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.text);
    const char* plain = s.group;
    auto inUse = [plain](uint16_t p) {
      return std::string(plain) + ":" + std::to_string(p) + " is in use already\n";
    };
    const std::string head = "[md_vorq_api] Init: ";
    uint16_t p = ++port;
    {
      SCOPED_TRACE("a primary repeated");
      expect({KernelChannel(plain, p), KernelChannel(s.text, p)}, 1,
             head + "record 2 of 2 skipped, group " + inUse(p), -1, 0);
    }
    p = ++port;
    {
      SCOPED_TRACE("a backup repeating an earlier primary");
      expect({KernelChannel(s.text, p), KernelChannel(other, p, plain, p)}, 2,
             head + "backup of record 2 of 2 switched off, group " + inUse(p), 1, 0);
    }
    p = ++port;
    {
      SCOPED_TRACE("a backup repeating its own primary");
      expect({KernelChannel(plain, p, s.text, p)}, 1,
             head + "backup of record 1 of 1 switched off, group " + inUse(p), 0, 0);
    }
    p = ++port;
    {
      SCOPED_TRACE("a primary repeating an earlier backup");
      expect({KernelChannel(other, p, s.text, p), KernelChannel(plain, p)}, 1,
             head + "record 2 of 2 skipped, group " + inUse(p), 0, p);
    }
  }
}

TEST(ApiInit, RecordsThatWorkAreAcceptedAsBefore) {
  // Without a backup port the backup fields are not used; a cache of 0 or below is none;
  // every group of 224.0.0.0/4, as the receiver reads the text, and every port but 0.
  _MdParam noBackup = KernelChannel("239.10.8.1", 30081);
  noBackup.m_backupNicType = 9;
  vorq_test::SetText(noBackup.m_backupMcastIp, "abc");
  _MdParam noCache = KernelChannel("224.0.0.251", 1);
  noCache.m_cacheSize = -5;
  _MdParam top = KernelChannel("239.255.255.255", 65535);
  _MdParam backup = KernelChannel("239.10.8.2", 30082, "239.10.8.3", 30083);
  backup.m_backupNicType = VORQ_NIC_SOCKET;
  _MdParam params[] = {noBackup, noCache, top, backup};
  VorqMdImp* md = NewApi();
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, md->Init(params, 4));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(4, md->m_receiverCount);
  EXPECT_EQ(30083, md->m_receivers[3]->m_backupMcastPort);
  delete md;
}

TEST(ApiInit, BackupEqualToItsOwnPrimaryIsSwitchedOffInTheCallersArray) {
  _MdParam p = KernelChannel("239.10.2.1", 30001, "239.10.2.1", 30001);
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(&p, 1));
  EXPECT_EQ(0, p.m_backupMcastPort);
  ASSERT_EQ(1, md->m_receiverCount);
  EXPECT_EQ(0, md->m_receivers[0]->m_backupMcastPort);
  delete md;
}

TEST(ApiInit, PointerOverloadLeavesTheCallersRecordsUnchanged) {
  _MdParam p = KernelChannel("239.10.3.1", 30001, "239.10.3.1", 30001);
  Snapshot before(p);
  _MdParam* list[] = {&p};
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(list, 1));
  EXPECT_TRUE(before.same(p));
  // The channel still runs without its backup: the copy had it switched off.
  ASSERT_EQ(1, md->m_receiverCount);
  EXPECT_EQ(0, md->m_receivers[0]->m_backupMcastPort);
  delete md;
}

TEST(ApiInit, SecondCallWithTheSameRecordsSetsUpNothing) {
  _MdParam params[2] = {KernelChannel("239.10.4.1", 30001), KernelChannel("239.10.4.2", 30002)};
  VorqMdImp* md = NewApi();
  ASSERT_EQ(0, md->Init(params, 2));
  EXPECT_EQ(2, md->m_receiverCount);
  ASSERT_EQ(0, md->Init(params, 2));
  EXPECT_EQ(0, md->m_receiverCount);
  delete md;
}

namespace {

// Records what reaches the array overload when the pointer overload is called.
class InitSpy : public VorqMdImp {
 public:
  struct Call {
    const _MdParam* params;
    int count;
    std::vector<unsigned short> ports;
  };
  std::vector<Call> calls;

  using VorqMdImp::Init;
  int Init(_MdParam* params, int count) override {
    Call c{params, count, {}};
    for (int i = 0; i < count; ++i) c.ports.push_back(params[i].m_mcastPort);
    calls.push_back(c);
    return 7;
  }
};

}  // namespace

TEST(ApiInitFromPointers, HandsCopiesToTheArrayOverloadAndReturnsItsResult) {
  _MdParam a = KernelChannel("239.10.5.1", 30001);
  _MdParam b = KernelChannel("239.10.5.2", 30002);
  _MdParam* list[] = {&b, &a};
  InitSpy spy;
  VorqMd* md = &spy;
  EXPECT_EQ(7, md->Init(list, 2));
  ASSERT_EQ(1u, spy.calls.size());
  EXPECT_EQ(2, spy.calls[0].count);
  EXPECT_EQ((std::vector<unsigned short>{30002, 30001}), spy.calls[0].ports);
  EXPECT_NE(&b, spy.calls[0].params);
  EXPECT_NE(&a, spy.calls[0].params);
}

TEST(ApiInitFromPointers, BelowOneRecordReturnsWhatTheArrayOverloadReturns) {
  for (int n : {0, -1, -1000000}) {
    SCOPED_TRACE(n);
    InitSpy spy;
    VorqMd* md = &spy;
    EXPECT_EQ(7, md->Init(static_cast<_MdParam**>(nullptr), n));
    ASSERT_EQ(1u, spy.calls.size());
    EXPECT_EQ(n, spy.calls[0].count);

    // On the real object: no table is made, and the result is the array overload's 0.
    VorqMdImp* real = NewApi();
    EXPECT_EQ(0, real->Init(static_cast<_MdParam**>(nullptr), n));
    EXPECT_EQ(nullptr, real->m_receivers);
    EXPECT_EQ(0, real->m_receiverCount);
    delete real;
  }
}

TEST(ApiInitFromPointers, NullEntryFailsBeforeAnyRecordIsSetUp) {
  _MdParam a = KernelChannel("239.10.6.1", 30001);
  _MdParam* list[] = {&a, nullptr};
  VorqMdImp* md = NewApi();
  EXPECT_EQ(-1, md->Init(list, 2));
  EXPECT_EQ(-1, md->Init(static_cast<_MdParam**>(nullptr), 1));
  EXPECT_EQ(0, md->m_receiverCount);
  EXPECT_EQ(nullptr, md->m_receivers);
  // The group was not taken: the record still sets up.
  ASSERT_EQ(0, md->Init(&a, 1));
  EXPECT_EQ(1, md->m_receiverCount);
  delete md;
}

TEST(ApiLogin, SwitchExactlyOneSucceedsWithoutTouchingTheOutputs) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  VorqMd* md = VorqMd::CreatInstance();
  LoginReq req{};
  LoginRsp rsp;
  std::memset(&rsp, 0xA5, sizeof(rsp));
  LoginRsp rspBefore = rsp;
  MulticastAddr marker[1];
  MulticastAddr* addrs = marker;
  EXPECT_TRUE(md->Login(&req, &rsp, &addrs));
  EXPECT_EQ(0, std::memcmp(&rsp, &rspBefore, sizeof(rsp)));
  EXPECT_EQ(marker, addrs);
  EXPECT_FALSE(authFlag);
  delete md;
}

TEST(ApiLogin, WithoutTheSwitchAFailedLoginLeavesStartRefused) {
  unsetenv("VORQ_MD_DISABLE_AUTH");
  // A port on loopback that refuses connections: bound, never listening.
  int refuser = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refuser, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(refuser, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, getsockname(refuser, reinterpret_cast<sockaddr*>(&addr), &len));

  LoginReq req{};
  vorq_test::SetText(req.m_tcpIpAddr, "127.0.0.1");
  req.m_tcpPort = ntohs(addr.sin_port);
  vorq_test::SetText(req.m_userName, "user");
  vorq_test::SetText(req.m_password, "secret");
  LoginRsp rsp{};
  MulticastAddr* addrs = nullptr;
  VorqMd* md = VorqMd::CreatInstance();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(md->Login(&req, &rsp, &addrs));
  EXPECT_EQ(-1, md->Start());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("connect auth server failed\nPlease login first.\n", out);
  EXPECT_FALSE(authFlag);
  close(refuser);
  delete md;
}

TEST(ApiQueryStatic, UnknownAndNullCodesGiveNull) {
  VorqMd* md = VorqMd::CreatInstance();
  EXPECT_EQ(nullptr, md->QueryStatic("600000"));
  EXPECT_EQ(nullptr, md->QueryStatic(""));
  EXPECT_EQ(nullptr, md->QueryStatic(nullptr));
  delete md;
}
