/*
 * Wraps an ef_vi virtual interface for adapter tests. open creates the driver handle, protection
 * domain, VI and registered buffer area in that order, and every later call relies on it having
 * succeeded. Buffers lie kBuf bytes apart. addr gives the adapter the address kArea bytes into
 * buffer i, and post hands buffers to the receive ring with their index as request id. collect
 * gathers the ids the adapter reports, and frame reads a received frame back from the same offset
 * plus the receive prefix.
 */
#include "support/test_vi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vorq_test {

TestVi::~TestVi() { std::free(mem); }

int TestVi::open(const char* ifname, unsigned flags, int buffers, int rxq) {
  int rc = ef_driver_open(&dh);
  if (rc < 0) return rc;
  rc = ef_pd_alloc_by_name(&pd, dh, ifname, EF_PD_DEFAULT);
  if (rc < 0) return rc;
  // Event queue of default size (-1), a receive ring of rxq entries, and no transmit ring (0).
  rc = ef_vi_alloc_from_pd(&vi, dh, &pd, dh, -1, rxq, 0, nullptr, -1, (enum ef_vi_flags)flags);
  if (rc < 0) return rc;
  nbufs = buffers;
  size_t bytes = size_t(buffers) * kBuf;
  void* p = nullptr;
  // The area is aligned to 2 MiB and zeroed, so buffers that receive nothing read as zeros.
  if (posix_memalign(&p, 2u << 20, bytes) != 0) return -ENOMEM;
  mem = static_cast<char*>(p);
  std::memset(mem, 0, bytes);
  return ef_memreg_alloc(&mr, dh, &pd, dh, mem, bytes);
}

ef_addr TestVi::addr(int i) {
  size_t off = size_t(i) * kBuf;
  // The registration gives the DMA address of the 4 KiB page holding off; ORing in off modulo the
  // page size restores the position in that page, and kArea is added. Example: buffer 3 is at off
  // 6144, which is 2048 into its page, so the result is that page's address + 2048 + 64.
  return (ef_memreg_dma_addr(&mr, off) | (off % EF_VI_PAGE_SIZE)) + kArea;
}

void TestVi::post(const std::vector<int>& ids) {
  // The request id equals the buffer index, which is how callers of collect find the buffer to
  // pass to frame.
  for (int i : ids) ef_vi_receive_init(&vi, addr(i), ef_request_id(i));
  ef_vi_receive_push(&vi);
}

void TestVi::postRange(int first, int count) {
  std::vector<int> ids;
  for (int i = first; i < first + count; ++i) ids.push_back(i);
  post(ids);
}

int TestVi::addUdpFilter(const char* group, uint16_t port, ef_filter_cookie* cookie) {
  ef_filter_spec fs;
  ef_filter_spec_init(&fs, EF_FILTER_FLAG_NONE);
  int rc = ef_filter_spec_set_ip4_local(&fs, IPPROTO_UDP, inet_addr(group), htons(port));
  if (rc < 0) return rc;
  ef_filter_cookie c;
  // Without a caller's cookie, the filter's cookie goes into a local and is discarded.
  return ef_vi_filter_add(&vi, dh, &fs, cookie != nullptr ? cookie : &c);
}

std::vector<ef_event> TestVi::poll(int max) {
  std::vector<ef_event> evs(static_cast<size_t>(max));
  int n = ef_eventq_poll(&vi, evs.data(), max);
  // A negative poll result is treated as no events.
  evs.resize(size_t(n < 0 ? 0 : n));
  return evs;
}

std::vector<ef_request_id> TestVi::collect(size_t count, int timeoutMs) {
  std::vector<ef_request_id> ids;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // On timeout this may return fewer than count ids; the last batch can also push it past count.
  while (ids.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::vector<ef_event> evs = poll();
    for (const ef_event& ev : evs) {
      unsigned t = EF_EVENT_TYPE(ev);
      if (t == EF_EVENT_TYPE_RX) {
        ids.push_back(EF_EVENT_RX_RQ_ID(ev));
      } else if (t == EF_EVENT_TYPE_RX_MULTI || t == EF_EVENT_TYPE_RX_MULTI_DISCARD) {
        ef_request_id got[EF_VI_RECEIVE_BATCH];
        int n = ef_vi_receive_unbundle(&vi, &ev, got);
        for (int k = 0; k < n; ++k) ids.push_back(got[k]);
      }
    }
    // Blocks for up to 1 ms only after an empty poll, so a busy queue is drained without sleeping.
    if (evs.empty()) {
      struct timeval tv{0, 1000};
      ef_eventq_wait(&vi, dh, ef_eventq_current(&vi), &tv);
    }
  }
  return ids;
}

std::string TestVi::frame(int i, size_t len) {
  return std::string(buf(i) + kArea + ef_vi_receive_prefix_len(&vi), len);
}

}  // namespace vorq_test
