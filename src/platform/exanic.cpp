// The adapter side of the ExaNIC library: port lookup, device handles, filter receive
// buffers and their IP filters.
//
// Design: one device object per device number, shared by every handle acquired for it; its
// IP filters are added and removed by the application or backup thread under `lock` and read
// under it by the thread that receives on a buffer. A filter buffer is read by one thread
// (exanic_receive_frame); its frames come from its tap (wire.h), which listens only while at
// least one filter points at the buffer.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/exanic.h"
#include "platform/platform_test_hooks.h"
#include "platform/wire.h"

using namespace vorq::platform;

// A filter receive buffer, owned by the list in buffers() and pointed at by the device's IP
// filters. The three counters are advanced by exanic_receive_frame through bump.
struct exanic_rx {
  exanic* dev = nullptr;
  int port = 0;
  FrameTap tap;
  // The count of the device's IP filters that point at this buffer. It is stored with release
  // under dev->lock, so matches can read it with acquire and skip parsing and locking when it is
  // 0.
  std::atomic<uint64_t> filters{0};  // written under dev->lock
  std::atomic<uint64_t> delivered{0}, filteredOut{0}, truncated{0};
};

// One object per device number, owned by the map in devices(). Nothing ever removes it, so the
// pointer handed out by exanic_acquire_handle stays valid.
struct exanic {
  int number = 0;
  std::mutex lock;
  struct IpFilter {
    int id;
    int port;
    exanic_rx* rx;
    exanic_ip_filter_t f;
    // Realtime nanoseconds when the filter was installed; matches ignores it for frames that
    // arrived earlier.
    uint64_t sinceNs;
  };
  std::vector<IpFilter> filters;
  // Ids rise by one per added filter on this device and are never reused.
  int nextId = 0;
};

namespace {

// Interface index k is port k % 2 of device k / 2: index 5 is port 1 of "exanic2".
constexpr int kPortsPerDevice = 2;
// Caps the socket reads of one exanic_receive_frame call, so a run of frames that match no filter
// ends the call with 0 after 64 reads.
constexpr int kMaxReadsPerCall = 64;

// The text behind exanic_get_last_error; each thread has its own, so a failure in one thread never
// overwrites another's.
thread_local char t_lastError[256] = "";

void setError(const char* fmt, const char* arg) {
  snprintf(t_lastError, sizeof(t_lastError), fmt, arg);
}

std::mutex g_devicesLock;
std::map<int, std::unique_ptr<exanic>>& devices() {
  // The map is allocated and never deleted, so it is still usable while static destructors run at
  // exit.
  static auto* m = new std::map<int, std::unique_ptr<exanic>>();
  return *m;
}
std::vector<std::unique_ptr<exanic_rx>>& buffers() {
  static auto* v = new std::vector<std::unique_ptr<exanic_rx>>();
  return *v;
}

// A relaxed load followed by a store, not an atomic increment, so a count is exact only while a
// single thread bumps it.
void bump(std::atomic<uint64_t>& c) {
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Uses up a failure armed by vorq_platform_fail_next for `op` and sets the error text. rc is
// ignored because these calls report failure as -1 or null.
bool failed(const char* op) {
  int rc;
  if (!injectedFailure(op, &rc)) return false;
  setError("%s: injected failure", op);
  return true;
}

// Only IPv4 frames with ports can match. Protocol, destination address and destination port must
// be equal; a source address or port of 0 matches anything. Only filters of this buffer that were
// installed no later than the frame's arrival count.
bool matches(exanic_rx* rx, const char* frame, size_t avail, uint64_t arrivalNs) {
  if (rx->filters.load(std::memory_order_acquire) == 0) return false;
  FrameInfo f = parseFrame(reinterpret_cast<const uint8_t*>(frame), avail);
  if (f.ipVersion != 4 || !f.hasPorts) return false;
  std::lock_guard<std::mutex> g(rx->dev->lock);
  for (const exanic::IpFilter& fl : rx->dev->filters) {
    if (fl.rx != rx || arrivalNs < fl.sinceNs) continue;
    if (f.proto != fl.f.protocol || f.dst4 != fl.f.dst_addr || f.dport != fl.f.dst_port) continue;
    if (fl.f.src_addr != 0 && f.src4 != fl.f.src_addr) continue;
    if (fl.f.src_port != 0 && f.sport != fl.f.src_port) continue;
    return true;
  }
  return false;
}

// The number N of a device name "exanic" N (decimal, nothing after it), within the range
// whose ports have interface indexes: false for any other text.
bool deviceNumber(const char* device, int* number) {
  constexpr char kPrefix[] = "exanic";
  if (std::strncmp(device, kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  const char* digits = device + sizeof(kPrefix) - 1;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(digits, &end, 10);
  if (end == digits || *end != '\0' || errno == ERANGE) return false;
  // The bound keeps number * 2 + 1 within int: (2147483647 - 1) / 2 = 1073741823, and 1073741823 *
  // 2 + 1 = 2147483647.
  if (v < 0 || v > (INT_MAX - (kPortsPerDevice - 1)) / kPortsPerDevice) return false;
  *number = int(v);
  return true;
}

}  // namespace

int exanic_find_port_by_interface_name(const char* name, char* device, size_t device_len,
                                       int* port_number) {
  if (failed("exanic_find_port_by_interface_name")) return -1;
  InterfaceInfo itf;
  if (!findInterface(name, &itf)) {
    setError("no ExaNIC port for interface %s: No such device", name == nullptr ? "" : name);
    return -1;
  }
  // With ifindex 5 this writes "exanic2", which needs 8 bytes with its NUL, so a device_len of 7
  // fails the check below.
  int n = snprintf(device, device_len, "exanic%d", itf.ifindex / kPortsPerDevice);
  if (n < 0 || size_t(n) >= device_len) {
    setError("device name of %s does not fit the buffer", name);
    return -1;
  }
  *port_number = itf.ifindex % kPortsPerDevice;
  return 0;
}

exanic_t* exanic_acquire_handle(const char* device) {
  if (failed("exanic_acquire_handle")) return nullptr;
  int number = -1;
  if (device == nullptr || !deviceNumber(device, &number)) {
    setError("%s: No such device", device == nullptr ? "" : device);
    return nullptr;
  }
  InterfaceInfo itf;
  // A device exists when either of its two port interfaces exists.
  if (!findInterfaceByIndex(number * kPortsPerDevice, &itf) &&
      !findInterfaceByIndex(number * kPortsPerDevice + 1, &itf)) {
    setError("%s: No such device", device);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_devicesLock);
  // The first acquisition creates the device object; every later one returns the same pointer.
  std::unique_ptr<exanic>& d = devices()[number];
  if (!d) {
    d = std::make_unique<exanic>();
    d->number = number;
  }
  return d.get();
}

exanic_rx_t* exanic_acquire_unused_filter_buffer(exanic_t* exanic, int port_number) {
  if (failed("exanic_acquire_unused_filter_buffer")) return nullptr;
  if (exanic == nullptr || port_number < 0 || port_number >= kPortsPerDevice) {
    setError("%s", "invalid port number");
    return nullptr;
  }
  InterfaceInfo itf;
  if (!findInterfaceByIndex(exanic->number * kPortsPerDevice + port_number, &itf)) {
    setError("%s", "port not present");
    return nullptr;
  }
  auto rx = std::make_unique<exanic_rx>();
  rx->dev = exanic;
  rx->port = port_number;
  // On failure `rx` is destroyed here, before the buffer is registered or listed. The tap does not
  // listen until the first filter is added.
  if (!rx->tap.open(itf)) {
    setError("cannot open the port's receive path: %s", strerror(errno));
    return nullptr;
  }
  registerTap(&rx->tap);
  std::lock_guard<std::mutex> g(g_devicesLock);
  buffers().push_back(std::move(rx));
  return buffers().back().get();
}

void exanic_release_rx_buffer(exanic_rx_t* rx) {
  if (rx == nullptr) return;
  {
    // The buffer's filters are dropped and its count zeroed under the device lock before the tap
    // is unregistered, so a concurrent matches on another buffer never sees a filter pointing at a
    // freed buffer.
    std::lock_guard<std::mutex> g(rx->dev->lock);
    auto& f = rx->dev->filters;
    f.erase(std::remove_if(f.begin(), f.end(), [rx](const exanic::IpFilter& x) { return x.rx == rx; }),
            f.end());
    rx->filters.store(0, std::memory_order_release);
  }
  unregisterTap(&rx->tap);
  // `gone` is declared before the lock guard, so the buffer is destroyed after g_devicesLock is
  // released. A pointer not in the list is left alone.
  std::unique_ptr<exanic_rx> gone;
  std::lock_guard<std::mutex> g(g_devicesLock);
  auto& b = buffers();
  auto it = std::find_if(b.begin(), b.end(),
                         [rx](const std::unique_ptr<exanic_rx>& x) { return x.get() == rx; });
  if (it == b.end()) return;
  gone = std::move(*it);
  b.erase(it);
}

void exanic_release_handle(exanic_t* exanic) {
  // Every handle of a device is its one device object, which holds nothing of a handle's own:
  // it stays for the next acquisition.
  (void)exanic;
}

int exanic_filter_add_ip(exanic_t* exanic, const exanic_rx_t* buffer,
                         const exanic_ip_filter_t* filter) {
  if (failed("exanic_filter_add_ip")) return -1;
  // The buffer must come from this device. Only UDP and TCP filters are accepted.
  if (exanic == nullptr || buffer == nullptr || filter == nullptr || buffer->dev != exanic) {
    setError("%s", "invalid argument");
    return -1;
  }
  if (filter->protocol != IPPROTO_UDP && filter->protocol != IPPROTO_TCP) {
    setError("%s", "unsupported protocol");
    return -1;
  }
  exanic_rx* rx = const_cast<exanic_rx*>(buffer);
  std::lock_guard<std::mutex> g(exanic->lock);
  int id = exanic->nextId++;
  exanic->filters.push_back({id, rx->port, rx, *filter, realtimeNs()});
  uint64_t n = rx->filters.load(std::memory_order_relaxed) + 1;
  // The first filter turns the tap on before the new count is published.
  if (n == 1) rx->tap.setListening(true);
  rx->filters.store(n, std::memory_order_release);
  return id;
}

int exanic_filter_remove_ip(exanic_t* exanic, int port_number, int filter_id) {
  if (exanic == nullptr) {
    setError("%s", "invalid argument");
    return -1;
  }
  std::lock_guard<std::mutex> g(exanic->lock);
  auto it = std::find_if(exanic->filters.begin(), exanic->filters.end(),
                         [&](const exanic::IpFilter& f) {
                           // The port must match as well as the id, so an id given with another
                           // port is rejected as "no such filter".
                           return f.id == filter_id && f.port == port_number;
                         });
  if (it == exanic->filters.end()) {
    setError("%s", "no such filter");
    return -1;
  }
  exanic_rx* rx = it->rx;
  exanic->filters.erase(it);
  uint64_t n = rx->filters.load(std::memory_order_relaxed) - 1;
  // Removing the last filter turns the tap off.
  if (n == 0) rx->tap.setListening(false);
  rx->filters.store(n, std::memory_order_release);
  return 0;
}

ssize_t exanic_receive_frame(exanic_rx_t* rx, char* rx_buf, size_t rx_buf_size,
                             uint32_t* timestamp) {
  if (rx == nullptr || rx_buf == nullptr) return -1;
  Injected item;
  // Injected items are drained first, in order. A result item ends the call with its value (errno
  // EIO when negative), a frame item goes through the filters unless it bypasses them, and other
  // kinds are skipped.
  while (rx->tap.takeInjected(&item)) {
    if (item.kind == Injected::kResult) {
      if (item.result < 0) errno = EIO;
      return ssize_t(item.result);
    }
    if (item.kind != Injected::kFrame) continue;
    // An injected frame carries exactly one entry in `frames`.
    const std::string& fr = item.frames[0];
    if (!item.bypassFilters && !matches(rx, fr.data(), fr.size(), item.arrivalNs)) {
      bump(rx->filteredOut);
      continue;
    }
    if (fr.size() > rx_buf_size) {
      bump(rx->truncated);
      errno = EMSGSIZE;
      return -EXANIC_RX_FRAME_TRUNCATED;
    }
    std::memcpy(rx_buf, fr.data(), fr.size());
    // Only the low 32 bits of the nanosecond time are kept, so the timestamp wraps about every
    // 4.29 seconds (2^32 ns).
    if (timestamp != nullptr) *timestamp = uint32_t(item.arrivalNs);
    bump(rx->delivered);
    return ssize_t(fr.size());
  }
  for (int i = 0; i < kMaxReadsPerCall; ++i) {
    FrameMeta meta;
    // n is the frame's length and may exceed rx_buf_size, so matches is given at most the buffer
    // size. A read of 0 or less ends the call with 0.
    long n = rx->tap.readSocket(rx_buf, rx_buf_size, &meta);
    if (n <= 0) return 0;
    // Frames sent from this host are counted as filtered out.
    if (meta.outgoing || !matches(rx, rx_buf, std::min(size_t(n), rx_buf_size), meta.arrivalNs)) {
      bump(rx->filteredOut);
      continue;
    }
    if (size_t(n) > rx_buf_size) {
      bump(rx->truncated);
      errno = EMSGSIZE;
      return -EXANIC_RX_FRAME_TRUNCATED;
    }
    if (timestamp != nullptr) *timestamp = uint32_t(meta.arrivalNs);
    bump(rx->delivered);
    return ssize_t(n);
  }
  return 0;
}

const char* exanic_get_last_error(void) { return t_lastError; }

// --- test controls ---

int vorq_exanic_inject_frame(exanic_rx_t* rx, const void* frame, size_t len, bool bypass_filters) {
  // A null frame is accepted only with length 0, which injects an empty frame.
  if (rx == nullptr || (frame == nullptr && len > 0)) return -EINVAL;
  Injected item;
  item.kind = Injected::kFrame;
  item.bypassFilters = bypass_filters;
  item.frames.emplace_back(static_cast<const char*>(frame), len);
  rx->tap.inject(std::move(item));
  return 0;
}

int vorq_exanic_inject_result(exanic_rx_t* rx, long result) {
  // Only 0 or a negative result can be injected, since a positive value would read as a frame
  // length.
  if (rx == nullptr || result > 0) return -EINVAL;
  Injected item;
  item.kind = Injected::kResult;
  item.result = result;
  rx->tap.inject(std::move(item));
  return 0;
}

// `out` must not be null. The counters are read independently, so they are not a snapshot taken at
// one instant.
void vorq_exanic_get_stats(exanic_rx_t* rx, vorq_exanic_stats* out) {
  out->delivered = rx->delivered.load(std::memory_order_relaxed);
  out->filtered_out = rx->filteredOut.load(std::memory_order_relaxed);
  out->truncated = rx->truncated.load(std::memory_order_relaxed);
  out->filters = rx->filters.load(std::memory_order_acquire);
  out->tap_backlog = rx->tap.backlog();
  out->tap_taken = rx->tap.taken();
}
