// Channel records for tests: every member of _MdParam filled, so a test states only what it
// is about.
#ifndef VORQ_TEST_MD_PARAM_BUILDER_H
#define VORQ_TEST_MD_PARAM_BUILDER_H

#include <cstdint>
#include <cstring>

#include "vorq_md_api.h"

namespace vorq_test {

// Copies a text into a record field, zero-filling the rest of the field. A text as long as the
// field fills it without a terminator, as the feed's texts may.
template <std::size_t N>
void SetText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, strnlen(text, N));
}

// A kernel-socket channel on the group, joined on loopback: no CPU pinning, no cache, no
// tick-to-snapshot; a backup group only when backupPort is not 0 (also on a kernel socket).
inline _MdParam KernelChannel(const char* group, uint16_t port, const char* backupGroup = "",
                              uint16_t backupPort = 0) {
  _MdParam p;
  SetText(p.m_interfaceName, "lo");
  SetText(p.m_interfaceIp, "127.0.0.1");
  SetText(p.m_mcastIp, group);
  p.m_mcastPort = port;
  p.m_bindCpuId = -1;
  p.m_nicType = VORQ_NIC_SOCKET;
  p.m_isPolling = false;
  SetText(p.m_backupIntName, "lo");
  SetText(p.m_backupIntIp, "127.0.0.1");
  SetText(p.m_backupMcastIp, backupGroup);
  p.m_backupMcastPort = backupPort;
  p.m_backupNicType = VORQ_NIC_SOCKET;
  p.m_backupCpuId = -1;
  p.m_backupSwitchTime = 0;
  SetText(p.m_tickToSnapSubscribe, "");
  return p;
}

}  // namespace vorq_test

#endif  // VORQ_TEST_MD_PARAM_BUILDER_H
