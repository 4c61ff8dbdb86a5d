// Set-up of the user-level adapter paths of a receiver: the ef_vi virtual interfaces with their
// registered receive buffers, the ExaNIC ports, and the adapter receive filters.
//
// Receive buffers (see recv_buffer.h): every buffer keeps its own adapter address (the one the
// registration gives for its 4 KiB page, OR its offset in the page, + 64) and its buffer id, so
// handing it back later needs no lookup. With a cache the ring's slots are the buffers: they
// are claimed in ring order as they are handed over, and the adapter fills them in that order.
//
// Failures print the TRY or TEST lines (utils/vorq_check.h) and make Init return -1; what the
// receiver acquired so far is marked in it, and ReleaseAdapters gives it back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "recv_buffer.h"
#include "utils/vorq_check.h"
#include "vorq_md_common.h"

namespace {

constexpr const char* kFile = "McastAdapterSetup.cpp";
constexpr int PKT_BUF_CNT = 4096;  // descriptors of each VI
constexpr size_t huge_page_size = size_t(2) << 20;
constexpr size_t kPktAreaSize = size_t(PKT_BUF_CNT) * vorq::kBufSize;  // 8 MiB
constexpr int kPostBatch = 16;
constexpr int kInitialBatches = 255;  // with a cache: 4080 buffers
// Refills while frames arrive must start early enough that the buffers still with the adapter
// carry it through a poll's worth of merged frames (16 events of up to 15 frames).
constexpr int kBusyRefillMargin = 256;

// A record text of at most N bytes as a NUL-terminated name.
template <size_t N>
struct Name {
  explicit Name(const char (&field)[N]) {
    std::memcpy(text, field, strnlen(field, N));
    text[strnlen(field, N)] = '\0';
  }
  char text[N + 1];
};

// Adapter address of byte 64 of the buffer at byte `off` of a registered area.
ef_addr bufferDmaAddr(ef_memreg* mr, size_t off) {
  return (ef_memreg_dma_addr(mr, off) | (off % EF_VI_PAGE_SIZE)) + vorq::kRecvAreaOff;
}

// The 8 MiB packet area of a VI: huge pages when the system has them (*mapped set), else
// 2 MiB-aligned heap memory. Null after the TEST lines when neither can be had.
char* mapPacketArea(const char* testText, bool* mapped) {
  void* p = mmap(nullptr, kPktAreaSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
  *mapped = p != MAP_FAILED;
  if (p != MAP_FAILED) return static_cast<char*>(p);
  void* mem = nullptr;
  size_t alloc_size = kPktAreaSize;
  if (!VORQ_TEST_TEXT(kFile, testText, posix_memalign(&mem, huge_page_size, alloc_size) == 0)) {
    return nullptr;
  }
  std::memset(mem, 0, alloc_size);  // the buffers' unused bytes read as zero, as on huge pages
  return static_cast<char*>(mem);
}

// Lays out the 4096 buffers of a packet area, records them in `table` and hands all of them
// to `vi` with one push.
void postPacketArea(ef_vi* vi, ef_memreg* mr, char* area, char** table) {
  for (int i = 0; i < PKT_BUF_CNT; ++i) {
    char* buf = area + size_t(i) * vorq::kBufSize;
    vorq::setBufId(buf, uint32_t(i));
    vorq::setDmaAddr(buf, bufferDmaAddr(mr, size_t(i) * vorq::kBufSize));
    vorq::storeLenRelaxed(buf, 0);
    table[i] = buf;
    ef_vi_receive_init(vi, vorq::dmaAddr(buf), ef_request_id(i));
  }
  ef_vi_receive_push(vi);
}

// The offset of the packet-length entry in a VI's receive prefix (the last one wins); 0 when
// the layout names none that lies inside the prefix.
int packetLengthOffset(const ef_vi_rx_prefix_field* layout, int len, int prefixLen) {
  int offset = 0;
  for (int i = 0; i < len; ++i) {
    if (layout[i].type != EF_RX_PREFIX_FIELD_LENGTH) continue;
    if (layout[i].offset + 2 > unsigned(prefixLen) || layout[i].offset + 2 > vorq::kRecvAreaLen) {
      continue;
    }
    offset = int(layout[i].offset);
  }
  return offset;
}

}  // namespace

int McastReceiver::InitPrimaryPath(_MdParam* param) {
  switch (m_nicType) {
    case VORQ_NIC_EFVI:
      return InitEfvi(param);
    case VORQ_NIC_EXANIC: {
      Name<sizeof(param->m_interfaceName)> name(param->m_interfaceName);
      return open_exanic(name.text, &m_exanic, &m_exanicRx, &m_exanicPort) == 0 ? 0 : -1;
    }
    default:
      return 0;  // the kernel socket is made by Start
  }
}

int McastReceiver::InitBackupPath(_MdParam* param) {
  if (m_backupMcastPort == 0) return 0;
  switch (m_backupNicType) {
    case VORQ_NIC_EFVI:
      return InitEfviBackup(param);
    case VORQ_NIC_EXANIC: {
      Name<sizeof(param->m_backupIntName)> name(param->m_backupIntName);
      return open_exanic(name.text, &m_backupExanic, &m_backupExanicRx, &m_backupExanicPort) == 0
                 ? 0
                 : -1;
    }
    default:
      return 0;  // a socket backup needs nothing before the switch
  }
}

int McastReceiver::InitEfvi(_MdParam* param) {
  if (VORQ_TRY_TEXT(kFile, "ef_driver_open(&dh)", ef_driver_open(&dh)) < 0) return -1;
  m_efviHeld.driver = true;
  Name<sizeof(param->m_interfaceName)> ifname(param->m_interfaceName);
  if (VORQ_TRY_TEXT(kFile, "ef_pd_alloc_by_name(&pd, dh, param->m_interfaceName, EF_PD_DEFAULT)",
                    ef_pd_alloc_by_name(&pd, dh, ifname.text, EF_PD_DEFAULT)) < 0) {
    return -1;
  }
  m_efviHeld.pd = true;
  const unsigned vi_flags = param->m_useMerge ? unsigned(EF_VI_RX_EVENT_MERGE) : 0u;
  if (VORQ_TRY_TEXT(kFile,
                    "ef_vi_alloc_from_pd(&vi, dh, &pd, dh, -1, PKT_BUF_CNT, 0, NULL, -1, (enum "
                    "ef_vi_flags)vi_flags)",
                    ef_vi_alloc_from_pd(&vi, dh, &pd, dh, -1, PKT_BUF_CNT, 0, nullptr, -1,
                                        (enum ef_vi_flags)vi_flags)) < 0) {
    return -1;
  }
  m_efviHeld.vi = true;
  m_rxPrefixLen = ef_vi_receive_prefix_len(&vi);
  if (param->m_useMerge) {
    const ef_vi_rx_prefix_field* layout = nullptr;
    int len = 0;
    if (VORQ_TRY_TEXT(kFile, "ef_vi_receive_query_layout(&vi, &layout, &len)",
                      ef_vi_receive_query_layout(&vi, &layout, &len)) < 0) {
      return -1;
    }
    m_pktLenOffset = packetLengthOffset(layout, len, m_rxPrefixLen);
  }

  ef_memreg& memreg = m_memreg;
  if (m_rb != nullptr) {
    m_bufCount = int(m_rb->capacity());
    m_bufTable = static_cast<char**>(TRY_MALLOC(unsigned(m_bufCount) * sizeof(char*)));
    size_t alloc_size = m_rb->m_blkSize;
    if (VORQ_TRY_TEXT(kFile, "ef_memreg_alloc(&memreg, dh, &pd, dh, m_rb->blk, alloc_size)",
                      ef_memreg_alloc(&memreg, dh, &pd, dh, m_rb->blk, alloc_size)) < 0) {
      return -1;
    }
    m_efviHeld.memreg = true;
    for (int i = 0; i < m_bufCount; ++i) {
      char* slot = m_rb->slot(uint32_t(i));
      vorq::storeFlagRelaxed(slot, 0);
      vorq::setBufId(slot, uint32_t(i));
      vorq::setDmaAddr(slot, bufferDmaAddr(&memreg, size_t(i) * vorq::kBufSize));
      m_bufTable[i] = slot;
    }
    // Slots are claimed in the order their buffers go to the adapter, which fills them in
    // that order. A ring smaller than 4096 slots gets whole batches up to 16 slots short of
    // its end, as a ring of 4096 does: what it holds, with room left for the first refill,
    // and no claim refused (a refusal would report a full ring that dropped nothing).
    const int batches = std::min(kInitialBatches, int(m_rb->capacity()) / kPostBatch - 1);
    int posted = 0;
    for (int b = 0; b < batches; ++b) {
      const int got = PostCacheSlots(kPostBatch);
      posted += got;
      if (got < kPostBatch) break;
    }
    m_busyRefillAbove = std::min(2048, std::max(15, posted - kBusyRefillMargin));
    return 0;
  }

  m_bufCount = PKT_BUF_CNT;
  m_pktBufMem = mapPacketArea("posix_memalign(&m_pktBufMem, huge_page_size, alloc_size) == 0",
                              &m_efviHeld.pktBufMemMapped);
  if (m_pktBufMem == nullptr) return -1;
  m_bufTable = static_cast<char**>(TRY_MALLOC(unsigned(PKT_BUF_CNT) * sizeof(char*)));
  size_t alloc_size = kPktAreaSize;
  if (VORQ_TRY_TEXT(kFile, "ef_memreg_alloc(&memreg, dh, &pd, dh, m_pktBufMem, alloc_size)",
                    ef_memreg_alloc(&memreg, dh, &pd, dh, m_pktBufMem, alloc_size)) < 0) {
    return -1;
  }
  m_efviHeld.memreg = true;
  postPacketArea(&vi, &memreg, m_pktBufMem, m_bufTable);
  m_busyRefillAbove = 2048;
  return 0;
}

int McastReceiver::InitEfviBackup(_MdParam* param) {
  if (m_nicType != VORQ_NIC_EFVI) {
    if (VORQ_TRY_TEXT(kFile, "ef_driver_open(&dh)", ef_driver_open(&dh)) < 0) return -1;
    m_efviHeld.driver = true;
  }
  Name<sizeof(param->m_backupIntName)> ifname(param->m_backupIntName);
  if (VORQ_TRY_TEXT(kFile,
                    "ef_pd_alloc_by_name(&pdSoft, dh, param->m_backupIntName, EF_PD_DEFAULT)",
                    ef_pd_alloc_by_name(&pdSoft, dh, ifname.text, EF_PD_DEFAULT)) < 0) {
    return -1;
  }
  m_efviHeld.pdSoft = true;
  const unsigned vi_flags = param->m_useMerge ? unsigned(EF_VI_RX_EVENT_MERGE) : 0u;
  if (VORQ_TRY_TEXT(kFile,
                    "ef_vi_alloc_from_pd(&viSoft, dh, &pdSoft, dh, -1, PKT_BUF_CNT, 0, NULL, -1, "
                    "(enum ef_vi_flags)vi_flags)",
                    ef_vi_alloc_from_pd(&viSoft, dh, &pdSoft, dh, -1, PKT_BUF_CNT, 0, nullptr, -1,
                                        (enum ef_vi_flags)vi_flags)) < 0) {
    return -1;
  }
  m_efviHeld.viSoft = true;
  m_backupRxPrefixLen = ef_vi_receive_prefix_len(&viSoft);
  if (param->m_useMerge) {
    const ef_vi_rx_prefix_field* layout = nullptr;
    int len = 0;
    if (VORQ_TRY_TEXT(kFile, "ef_vi_receive_query_layout(&viSoft, &layout, &len)",
                      ef_vi_receive_query_layout(&viSoft, &layout, &len)) < 0) {
      return -1;
    }
    m_backupPktLenOffset = packetLengthOffset(layout, len, m_backupRxPrefixLen);
  }
  m_pktBufMemSoft =
      mapPacketArea("posix_memalign(&m_pktBufMemSoft, huge_page_size, alloc_size) == 0",
                    &m_efviHeld.pktBufMemSoftMapped);
  if (m_pktBufMemSoft == nullptr) return -1;
  m_backupBufTable = static_cast<char**>(TRY_MALLOC(unsigned(PKT_BUF_CNT) * sizeof(char*)));
  ef_memreg& memregSoft = m_memregSoft;
  size_t alloc_size = kPktAreaSize;
  if (VORQ_TRY_TEXT(
          kFile, "ef_memreg_alloc(&memregSoft, dh, &pdSoft, dh, m_pktBufMemSoft, alloc_size)",
          ef_memreg_alloc(&memregSoft, dh, &pdSoft, dh, m_pktBufMemSoft, alloc_size)) < 0) {
    return -1;
  }
  m_efviHeld.memregSoft = true;
  postPacketArea(&viSoft, &memregSoft, m_pktBufMemSoft, m_backupBufTable);
  return 0;
}

namespace {
// A filter for UDP datagrams to ip:port (network byte order, host order) on `vi`; 0, or -1
// after the TRY lines with the texts of the failing step.
int addUdpFilter(ef_vi* vi, ef_driver_handle dh, uint32_t ip, uint16_t port,
                 ef_filter_cookie* cookie, const char* setText, const char* addText) {
  ef_filter_spec spec;
  ef_filter_spec_init(&spec, EF_FILTER_FLAG_NONE);
  if (VORQ_TRY_TEXT(kFile, setText,
                    ef_filter_spec_set_ip4_local(&spec, IPPROTO_UDP, ip, htons(port))) < 0) {
    return -1;
  }
  if (VORQ_TRY_TEXT(kFile, addText, ef_vi_filter_add(vi, dh, &spec, cookie)) < 0) return -1;
  return 0;
}
}  // namespace

int McastReceiver::AddFilter() {
  if (m_nicType == VORQ_NIC_EFVI) {
    return addUdpFilter(
        &vi, dh, m_mcastIpNum, m_mcastPort, &filter_cookie_out,
        "ef_filter_spec_set_ip4_local(&filter_spec, IPPROTO_UDP, m_mcastIpNum, htons(m_mcastPort))",
        "ef_vi_filter_add(&vi, dh, &filter_spec, &filter_cookie_out)");
  }
  if (m_nicType == VORQ_NIC_EXANIC) {
    exanic_ip_filter_t filter{0, m_mcastIpNum, 0, htons(m_mcastPort), IPPROTO_UDP};
    m_exanicFilterId = exanic_filter_add_ip(m_exanic, m_exanicRx, &filter);
  }
  return 0;
}

int McastReceiver::AddFilterSoft() {
  if (m_backupNicType == VORQ_NIC_EFVI) {
    return addUdpFilter(&viSoft, dh, m_backupmcastIpNum, m_backupMcastPort, &filter_cookie_soft,
                        "ef_filter_spec_set_ip4_local(&filter_spec2, IPPROTO_UDP, "
                        "m_backupmcastIpNum, htons(m_backupMcastPort))",
                        "ef_vi_filter_add(&viSoft, dh, &filter_spec2, &filter_cookie_soft)");
  }
  if (m_backupNicType == VORQ_NIC_EXANIC) {
    exanic_ip_filter_t filter{0, m_backupmcastIpNum, 0, htons(m_backupMcastPort), IPPROTO_UDP};
    m_backupExanicFilterId = exanic_filter_add_ip(m_backupExanic, m_backupExanicRx, &filter);
  }
  return 0;
}

void McastReceiver::RemoveFilter() {
  if (m_nicType == VORQ_NIC_EFVI) {
    ef_vi_filter_del(&vi, dh, &filter_cookie_out);
  } else if (m_nicType == VORQ_NIC_EXANIC) {
    exanic_filter_remove_ip(m_exanic, m_exanicPort, m_exanicFilterId);
  }
}

namespace {
void releasePacketArea(char*& area, bool mapped) {
  if (area == nullptr) return;
  if (mapped) {
    munmap(area, kPktAreaSize);
  } else {
    free(area);
  }
  area = nullptr;
}
}  // namespace

void McastReceiver::ReleaseAdapters() {
  // The VIs first, so that no interface holds buffers in memory that goes, then the
  // registrations, the protection domains and the driver handle they share. What a release
  // call says is of no use here: the receiver is going, whatever the adapter answers.
  EfviHeld& h = m_efviHeld;
  if (h.viSoft) ef_vi_free(&viSoft, dh);
  if (h.vi) ef_vi_free(&vi, dh);
  if (h.memregSoft) ef_memreg_free(&m_memregSoft, dh);
  if (h.memreg) ef_memreg_free(&m_memreg, dh);
  if (h.pdSoft) ef_pd_free(&pdSoft, dh);
  if (h.pd) ef_pd_free(&pd, dh);
  if (h.driver) ef_driver_close(dh);
  releasePacketArea(m_pktBufMemSoft, h.pktBufMemSoftMapped);
  releasePacketArea(m_pktBufMem, h.pktBufMemMapped);
  h = EfviHeld();
  free(m_backupBufTable);
  free(m_bufTable);  // with a cache its entries are the ring's slots: the ring goes apart
  m_backupBufTable = nullptr;
  m_bufTable = nullptr;
  m_bufCount = 0;

  if (m_backupExanicRx != nullptr) exanic_release_rx_buffer(m_backupExanicRx);
  if (m_backupExanic != nullptr) exanic_release_handle(m_backupExanic);
  if (m_exanicRx != nullptr) exanic_release_rx_buffer(m_exanicRx);
  if (m_exanic != nullptr) exanic_release_handle(m_exanic);
  m_backupExanicRx = nullptr;
  m_backupExanic = nullptr;
  m_exanicRx = nullptr;
  m_exanic = nullptr;
}
