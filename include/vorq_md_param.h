// Channel configuration record and version record. _MdParam is exchanged with applications in
// natural alignment (564 bytes); do not pack it.
#ifndef VORQ_MD_PARAM_H
#define VORQ_MD_PARAM_H

#include <cstdint>

// Receive paths of m_nicType and m_backupNicType.
enum VorqNicType : int32_t {
  VORQ_NIC_SOCKET = 0,  // kernel UDP socket
  VORQ_NIC_EFVI = 1,    // ef_vi user-level interface
  VORQ_NIC_EXANIC = 2,  // ExaNIC user-level library
};

// Tick-to-snapshot modes of m_tickToSnap.
enum VorqTickToSnapMode : int32_t {
  VORQ_TTS_NONE = 0,
  VORQ_TTS_SSE = 1,           // SSE stocks
  VORQ_TTS_SZSE = 2,          // SZSE
  VORQ_TTS_SSE_BOND = 3,      // SSE bonds
  VORQ_TTS_SSE_AND_BOND = 4,  // SSE stocks and bonds
};

struct _MdParam {
  char m_interfaceName[64];     // primary interface (ef_vi protection domain or ExaNIC port)
  char m_interfaceIp[32];       // local IPv4 address for the kernel join (used if > 6 chars)
  char m_mcastIp[32];           // primary group, dotted text
  uint16_t m_mcastPort;         // primary group port, host order
  int32_t m_bindCpuId;          // receive thread CPU; negative: not pinned
  int32_t m_nicType;            // VorqNicType of the primary path
  bool m_isPolling;             // true: busy polling; false: short pauses / event waits
  int32_t m_cacheSize;          // cache ring in units of 512 slots of 2048 bytes; 0: none
  int32_t m_cacheCpuId;         // cache-consumer thread CPU
  char m_backupIntName[64];     // backup interface
  char m_backupIntIp[32];       // local address for the backup group's kernel join
  char m_backupMcastIp[32];     // backup group, dotted text
  uint16_t m_backupMcastPort;   // backup group port; 0: no backup
  int32_t m_backupNicType;      // VorqNicType of the backup path
  int32_t m_backupCpuId;        // backup receive thread CPU
  int32_t m_backupSwitchTime;   // seconds of primary silence before switching (<= 0: 6)
  int32_t m_tickToSnap;         // VorqTickToSnapMode
  int32_t m_tickToSnapCpu;      // worker CPU, applied only if above 0
  char m_tickToSnapSubscribe[256];  // subscription file; empty: every security
  bool m_markLast;              // OR-ed into the process-wide mark-last flag
  bool m_tickToSnapDealLost;    // loss handling of the tick-to-snapshot engines
  bool m_useMerge;              // ef_vi merged receive events

  // The nine documented defaults, and a defined value for every other member: empty texts,
  // ports and paths 0, CPUs -1 (not pinned), switch time 0 (the 6 s default).
  _MdParam()
      : m_interfaceName(),
        m_interfaceIp(),
        m_mcastIp(),
        m_mcastPort(0),
        m_bindCpuId(-1),
        m_nicType(0),
        m_isPolling(true),
        m_cacheSize(0),
        m_cacheCpuId(-1),
        m_backupIntName(),
        m_backupIntIp(),
        m_backupMcastIp(),
        m_backupMcastPort(0),
        m_backupNicType(0),
        m_backupCpuId(-1),
        m_backupSwitchTime(0),
        m_tickToSnap(0),
        m_tickToSnapCpu(-1),
        m_tickToSnapSubscribe(),
        m_markLast(false),
        m_tickToSnapDealLost(false),
        m_useMerge(false) {}
};

struct _Version {
  char m_projectVer[16];    // library version
  char m_sseStructVer[16];  // SSE record-layout version
  char m_szeStructVer[16];  // SZSE record-layout version
};

static_assert(sizeof(_MdParam) == 564, "_MdParam is 564 bytes");
static_assert(sizeof(_Version) == 48, "_Version is 48 bytes");

#endif  // VORQ_MD_PARAM_H
