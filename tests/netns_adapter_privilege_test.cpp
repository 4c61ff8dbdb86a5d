// What each receive path needs beyond an ordinary user: the kernel-socket path nothing, the
// ef_vi and ExaNIC paths (a packet socket in this build) CAP_NET_RAW and nothing else. Each
// test gives up capabilities for the rest of its own process before the library makes any
// thread, so every library thread runs with what is left.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/md_param_builder.h"
#include "vorq_md_api.h"

namespace {

// Leaves this thread only the capabilities in `keep` (bit n: capability n), effective and
// permitted alike, so that none can be taken back.
bool KeepOnlyCapabilities(uint64_t keep) {
  struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    uint32_t mask = uint32_t(keep >> (32 * i));
    data[i].effective &= mask;
    data[i].permitted &= mask;
    data[i].inheritable &= mask;
  }
  return syscall(SYS_capset, &head, data) == 0;
}

constexpr uint64_t kNetRaw = uint64_t(1) << CAP_NET_RAW;

// A channel on loopback over the given path.
_MdParam Channel(int32_t nicType, uint16_t port) {
  _MdParam p = vorq_test::KernelChannel("239.1.7.1", port);
  p.m_nicType = nicType;
  return p;
}

TEST(AdapterPrivilege, KernelSocketsNeedNoCapability) {
  ASSERT_TRUE(KeepOnlyCapabilities(0));
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  std::unique_ptr<VorqMd> md(VorqMd::CreatInstance());
  _MdParam p = Channel(VORQ_NIC_SOCKET, 31701);
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, md->Init(&p, 1));
  EXPECT_EQ(0, md->Start());
  EXPECT_EQ(0, md->Stop());
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStdout().find("startReceive 239.1.7.1:31701"));
}

TEST(AdapterPrivilege, PacketSocketPathsNeedCapNetRaw) {
  ASSERT_TRUE(KeepOnlyCapabilities(~kNetRaw));
  for (int32_t nic : {VORQ_NIC_EFVI, VORQ_NIC_EXANIC}) {
    std::unique_ptr<VorqMd> md(VorqMd::CreatInstance());
    _MdParam p = Channel(nic, 31702);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, md->Init(&p, 1)) << "nic_type " << nic;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Operation not permitted")) << nic << ": " << err;
  }
}

TEST(AdapterPrivilege, CapNetRawAloneOpensThePacketSocketPaths) {
  ASSERT_TRUE(KeepOnlyCapabilities(kNetRaw));
  for (int32_t nic : {VORQ_NIC_EFVI, VORQ_NIC_EXANIC}) {
    std::unique_ptr<VorqMd> md(VorqMd::CreatInstance());
    _MdParam p = Channel(nic, uint16_t(31702 + nic));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, md->Init(&p, 1)) << "nic_type " << nic;
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << nic;
  }
}

}  // namespace
