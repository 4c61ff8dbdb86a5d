#include "McastReceiver.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "McastDispatch.h"
#include "SPSCQueueOPT.h"
#include "md_globals.h"
#include "vorq_md_common.h"

std::atomic<bool> mark_last{false};
std::atomic<bool> g_tickToSnapDealLost{false};
SPSCQueueOPT* m_szse_tts_snap = nullptr;
SPSCQueueOPT* m_sse_tts_snap = nullptr;
SPSCQueueOPT* m_sse_tts_bond_snap = nullptr;
LostSecuritySet g_szse_tree_lost_securities;
LostSecuritySet g_sse_tree_lost_securities;
LostSecuritySet g_sse_tree_lost_securitiesBond;
std::mutex g_szse_tts_snap_lock;
std::mutex g_sse_tts_snap_lock;
std::mutex g_sse_tts_bond_snap_lock;

namespace {
// Copies a record text of at most `width` bytes into a new NUL-terminated string.
char* copyText(const char* text, size_t width) {
  size_t n = strnlen(text, width);
  char* s = new char[n + 1];
  std::memcpy(s, text, n);
  s[n] = '\0';
  return s;
}

void sleepMs(int ms) {
  struct timespec ts {0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}
}  // namespace

McastReceiver::McastReceiver()
    : m_interfaceIp(copyText("", 0)),
      m_mcastIp(copyText("", 0)),
      m_backupIntIp(copyText("", 0)),
      m_backupMcastIp(copyText("", 0)),
      m_tickBatches(new vorq::TickBatches) {}

McastReceiver::~McastReceiver() {
  delete[] m_interfaceIp;
  delete[] m_mcastIp;
  delete[] m_backupIntIp;
  delete[] m_backupMcastIp;
}

int McastReceiver::Init(_MdParam* param) {
  m_bindCpuId = param->m_bindCpuId;
  m_backupCpuId = param->m_backupCpuId;
  m_nicType = param->m_nicType;
  m_isPolling = param->m_isPolling;
  if (param->m_markLast) mark_last.store(true);
  if (param->m_backupSwitchTime > 0) m_backupSwitchTime = param->m_backupSwitchTime;

  if (param->m_cacheSize > 0) {
    uint64_t slots = uint64_t(param->m_cacheSize) * 512;
    m_rb = SPSCQueueOPT::create(slots);
    if (m_rb == nullptr) return -1;
    m_cacheSlots = int(slots);
    m_cacheCpuId = param->m_cacheCpuId;
  }

  delete[] m_interfaceIp;
  delete[] m_mcastIp;
  delete[] m_backupIntIp;
  delete[] m_backupMcastIp;
  m_interfaceIp = copyText(param->m_interfaceIp, sizeof(param->m_interfaceIp));
  m_mcastIp = copyText(param->m_mcastIp, sizeof(param->m_mcastIp));
  m_backupIntIp = copyText(param->m_backupIntIp, sizeof(param->m_backupIntIp));
  m_backupMcastIp = copyText(param->m_backupMcastIp, sizeof(param->m_backupMcastIp));
  m_mcastIpNum = inet_addr(m_mcastIp);
  m_mcastPort = param->m_mcastPort;
  m_backupMcastPort = param->m_backupMcastPort;
  if (m_backupMcastPort != 0) m_backupmcastIpNum = inet_addr(m_backupMcastIp);
  m_backupNicType = param->m_backupNicType;
  // The names the channel's report lines give, so that two channels' lines are told apart.
  snprintf(m_channelName, sizeof(m_channelName), "channel %s:%u", m_mcastIp, unsigned(m_mcastPort));
  if (m_backupMcastPort != 0) {
    snprintf(m_backupChannelName, sizeof(m_backupChannelName), "backup channel %s:%u",
             m_backupMcastIp, unsigned(m_backupMcastPort));
  }
  if (m_rb != nullptr) m_rb->setName(m_channelName);

  if (param->m_tickToSnapDealLost) g_tickToSnapDealLost.store(true, std::memory_order_seq_cst);
  if (InitTickToSnap(param) != 0) return -1;

  // The primary path, then the backup path (not set up when the primary fails).
  if (InitPrimaryPath(param) != 0) return -1;
  return InitBackupPath(param);
}

int McastReceiver::Start() {
  if (m_running.load()) return 0;
  m_running.store(true);
  m_producersRunning.store(true);
  StartTickToSnap();

  if (m_rb != nullptr) {
    int rc = pthread_create(&m_consumeThread, nullptr, ConsumePacket, this);
    if (rc != 0) {
      fprintf(stderr,
              "[md_vorq_api] Error: create thread for Consume pacaket failed. return value: %d\n",
              rc);
      exit(-1);
    }
  }

  int joined = addToMulticastGroup(m_mcastIp, m_mcastPort, m_interfaceIp, m_sock);
  // On the kernel-socket path the socket is the only way in: without it the channel would run
  // and receive nothing (or block for ever on a socket left unbound and blocking), so the
  // channel is wound down again and the failure goes to the caller. Adapter paths go on: the
  // join only steers the group to the host there.
  if (m_nicType == VORQ_NIC_SOCKET && joined != 0) {
    m_running.store(false);
    JoinThreads(false);
    StopTickToSnap();
    // The socket is of no use: it goes, and 0 says there is none (a later Start makes anew).
    if (m_sock > 0) close(m_sock);
    m_sock = 0;
    return -1;
  }

  int rc = pthread_create(&m_recvThread, nullptr, ReceivePacket, this);
  if (rc != 0) {
    fprintf(stderr,
            "[md_vorq_api] Error: create thread for receiv pacaket failed. return value: %d\n", rc);
    exit(-1);
  }

  // The adapter paths receive the group only once their filter steers it to them. A filter
  // that cannot be installed fails Start; the threads run on until Stop.
  if ((m_nicType == VORQ_NIC_EFVI || m_nicType == VORQ_NIC_EXANIC) && AddFilter() != 0) {
    return -1;
  }

  printf("[md_vorq_api] startReceive %s:%u\n", m_mcastIp, unsigned(m_mcastPort));
  return 0;
}

int McastReceiver::Stop() {
  StopThreads();
  StopTickToSnap();
  return 0;
}

void McastReceiver::StopThreads() {
  if (!m_running.load()) return;
  RemoveFilter();
  sleepMs(1);
  m_running.store(false);
  sleepMs(5);
  JoinThreads(true);
  CloseOverloadReports();
}

void McastReceiver::ReleaseSetUp() {
  ReleaseTickToSnap();
  // The adapters before the ring: with a cache the ring's slots are their registered buffers.
  ReleaseAdapters();
  delete m_rb;
  m_rb = nullptr;
  m_cacheSlots = 0;
}

void McastReceiver::JoinThreads(bool recvStarted) {
  if (recvStarted) pthread_join(m_recvThread, nullptr);
  // A running backup period ends here, and a thread of an ended one is joined too; the
  // consumer is joined after it, since the backup thread waits for the consumer to let go of
  // the backup queue before releasing it.
  EndBackupPeriod();
  // Nothing produces into the cache ring any more: the consumer delivers what it holds, ends,
  // and is joined.
  m_producersRunning.store(false);
  if (m_rb != nullptr) pthread_join(m_consumeThread, nullptr);
}
