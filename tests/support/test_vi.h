// An ef_vi virtual interface for adapter-layer tests, with an area of 2048-byte buffers laid
// out as the receiver lays its own (adapter address = the buffer's byte 64, taken per 4 KiB
// page from the registration).
#ifndef VORQ_TEST_TEST_VI_H
#define VORQ_TEST_TEST_VI_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/efvi.h"

namespace vorq_test {

struct TestVi {
  static constexpr int kBuf = 2048;
  static constexpr int kArea = 64;  // receive area offset in a buffer

  ef_driver_handle dh = 0;
  ef_pd pd{};
  ef_vi vi{};
  ef_memreg mr{};
  char* mem = nullptr;
  int nbufs = 0;

  TestVi() = default;
  TestVi(const TestVi&) = delete;
  TestVi& operator=(const TestVi&) = delete;
  ~TestVi();

  // Driver, protection domain on `ifname`, VI and a registered zeroed area of `buffers`
  // buffers: 0, or the failing call's negative result.
  int open(const char* ifname, unsigned flags = 0, int buffers = 64, int rxq = 4096);
  char* buf(int i) const { return mem + size_t(i) * kBuf; }
  ef_addr addr(int i);
  // ef_vi_receive_init for each id (buffer i gets id i), then one push.
  void post(const std::vector<int>& ids);
  void postRange(int first, int count);
  int addUdpFilter(const char* group, uint16_t port, ef_filter_cookie* cookie = nullptr);
  // One ef_eventq_poll of up to `max` events.
  std::vector<ef_event> poll(int max = 16);
  // Polls (waiting at most 1 ms between polls) until `count` buffers are reported or
  // `timeoutMs` passed; the ids of the buffers, plain and merged events alike, in order.
  std::vector<ef_request_id> collect(size_t count, int timeoutMs);
  // The frame in buffer i, `len` bytes behind the prefix.
  std::string frame(int i, size_t len);
};

}  // namespace vorq_test

#endif  // VORQ_TEST_TEST_VI_H
