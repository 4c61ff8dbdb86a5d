/*
 * Finds interfaces (real ones through the kernel's name and index calls, test ones through a
 * process-wide registry), parses Ethernet and IP headers for the filters, and runs the frame tap
 * that feeds an adapter's receive side from a packet socket and from a queue of injected items.
 * One mutex guards the registry, which also holds per-interface prefix settings, armed failures,
 * the filter-call log and the list of live taps; the C-style test functions at the end write to
 * it. A tap is opened, then started and stopped with setListening. Its poller waits in
 * waitReadable and then drains readSocket and takeInjected, while inject may run on any thread and
 * wakes the poller through an eventfd.
 */
#include "platform/wire.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/platform_test_hooks.h"

namespace vorq {
namespace platform {

namespace {

// Test indexes start here so findInterfaceByIndex can tell them from kernel indexes by range
// alone: the first test interface gets 100000, the second 100001.
constexpr int kFirstTestIfindex = 100000;
// 16 << 20 is 16777216 bytes, asked for as the tap socket's receive buffer.
constexpr int kTapRcvBuf = 16 << 20;
// Most frames one drain takes (far more than the receive buffer can hold).
constexpr int kMaxDrainFrames = 1 << 20;

// Layout used when no test set one for the interface: offsets 0, 4 and 8 with sizes 4, 4 and 2,
// all within kDefaultPrefixLen.
std::vector<ef_vi_rx_prefix_field> defaultLayout() {
  return {{EF_RX_PREFIX_FIELD_RSS_HASH, 0, 4},
          {EF_RX_PREFIX_FIELD_USER_MARK, 4, 4},
          {EF_RX_PREFIX_FIELD_LENGTH, 8, 2}};
}

// Interfaces made for tests, and prefix settings by interface name. Written by tests before
// the objects that read them are made; guarded all the same.
struct Registry {
  std::mutex lock;
  std::map<std::string, int> testInterfaces;  // name -> index
  struct Prefix { int len; std::vector<ef_vi_rx_prefix_field> layout; };
  std::map<std::string, Prefix> prefixes;
  std::vector<FrameTap*> taps;
  // An entry is erased once injectedFailure consumes it.
  std::map<std::string, int> failures;  // op -> rc of its next call
  std::vector<std::string> calls;
};
Registry& registry() {
  static Registry* r = new Registry();  // lives until exit: taps may poll during teardown
  return *r;
}
// Lets injectedFailure skip the lock when nothing is armed; vorq_platform_fail_next sets it, and
// it is cleared when the last armed failure is consumed.
std::atomic<bool> g_failuresArmed{false};
std::atomic<bool> g_recording{false};

// Takes the registry lock itself, so callers must not already hold it.
void fillPrefix(const std::string& name, InterfaceInfo* out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.prefixes.find(name);
  if (it == r.prefixes.end()) {
    out->prefixLen = kDefaultPrefixLen;
    out->layout = defaultLayout();
  } else {
    out->prefixLen = it->second.len;
    out->layout = it->second.layout;
  }
}

}  // namespace

// Test names are checked first, so a test interface shadows a real one of the same name. The lock
// is released before if_nametoindex and before fillPrefix, which locks again.
bool findInterface(const char* name, InterfaceInfo* out) {
  if (name == nullptr || name[0] == '\0') return false;
  int index = 0;
  bool test = false;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.testInterfaces.find(name);
    if (it != r.testInterfaces.end()) {
      index = it->second;
      test = true;
    }
  }
  // if_nametoindex gives 0 for an unknown name, which the next line turns into false.
  if (!test) index = int(if_nametoindex(name));
  if (index == 0) return false;
  out->name = name;
  out->ifindex = index;
  out->test = test;
  fillPrefix(out->name, out);
  return true;
}

bool findInterfaceByIndex(int ifindex, InterfaceInfo* out) {
  // Test range: the map is searched by value, then the name goes back through findInterface so the
  // result gets its prefix settings the same way.
  if (ifindex >= kFirstTestIfindex) {
    std::string name;
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> g(r.lock);
      for (auto& kv : r.testInterfaces) {
        if (kv.second == ifindex) name = kv.first;
      }
    }
    return !name.empty() && findInterface(name.c_str(), out);
  }
  char name[IF_NAMESIZE];
  // Non-positive indexes are refused before if_indextoname, which writes at most IF_NAMESIZE
  // bytes.
  if (ifindex <= 0 || if_indextoname(unsigned(ifindex), name) == nullptr) return false;
  return findInterface(name, out);
}

// Each armed failure fires once. errno becomes the negated rc, so arming rc = -EBUSY yields errno
// EBUSY.
bool injectedFailure(const char* op, int* rc) {
  if (!g_failuresArmed.load(std::memory_order_acquire)) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.failures.find(op);
  if (it == r.failures.end()) return false;
  *rc = it->second;
  r.failures.erase(it);
  // The flag is cleared only when the map is empty, so failures armed for other ops stay live.
  if (r.failures.empty()) g_failuresArmed.store(false, std::memory_order_release);
  errno = -*rc;
  return true;
}

bool recordingCalls() { return g_recording.load(std::memory_order_acquire); }

void recordCall(const std::string& entry) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.calls.push_back(entry);
}

uint64_t realtimeNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Example: 2 s and 5 ns give 2000000005.
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Fields that parsing does not reach keep their FrameInfo defaults: ipVersion 0 means no IP header
// was read, and hasPorts false means no ports were read.
FrameInfo parseFrame(const uint8_t* f, size_t len) {
  FrameInfo info;
  // 14 bytes cover the destination MAC, the source MAC and the EtherType.
  if (len < 14) return info;
  std::memcpy(info.dstMac, f, 6);
  // The low bit of the first destination byte is the Ethernet group bit.
  info.multicastMac = (f[0] & 1) != 0;
  size_t off = 12;
  uint16_t type = uint16_t(f[off] << 8 | f[off + 1]);
  off += 2;
  // One 802.1Q tag is unwrapped: the low 12 bits of its TCI give the VLAN id, and the inner
  // EtherType follows it. A second tag is not unwrapped.
  if (type == ETH_P_8021Q && len >= off + 4) {
    info.vlan = (f[off] << 8 | f[off + 1]) & 0x0fff;
    type = uint16_t(f[off + 2] << 8 | f[off + 3]);
    off += 4;
  }
  info.etherType = type;
  size_t l4 = 0;
  if (type == ETH_P_IP && len >= off + 20) {
    // IHL counts 32-bit words: 0x45 gives 20 bytes and 0x46 gives 24, so l4 lands after any
    // options.
    size_t ihl = size_t(f[off] & 0x0f) * 4;
    // A wrong version, an IHL under 20 or options running past len end parsing with ipVersion
    // still 0.
    if ((f[off] >> 4) != 4 || ihl < 20 || len < off + ihl) return info;
    info.ipVersion = 4;
    info.proto = f[off + 9];
    std::memcpy(&info.src4, f + off + 12, 4);
    std::memcpy(&info.dst4, f + off + 16, 4);
    l4 = off + ihl;
  } else if (type == ETH_P_IPV6 && len >= off + 40) {
    info.ipVersion = 6;
    // This is the fixed header's Next Header. Extension headers are not followed, so proto may
    // name one of them, and then no ports are read.
    info.proto = f[off + 6];
    std::memcpy(info.src6, f + off + 8, 16);
    std::memcpy(info.dst6, f + off + 24, 16);
    l4 = off + 40;
  } else {
    return info;
  }
  // Only the first 4 transport bytes are needed; the ports keep network order as copied.
  if ((info.proto == IPPROTO_UDP || info.proto == IPPROTO_TCP) && len >= l4 + 4) {
    info.hasPorts = true;
    std::memcpy(&info.sport, f + l4, 2);
    std::memcpy(&info.dport, f + l4 + 2, 2);
  }
  return info;
}

namespace {
// A socket filter program that takes nothing: the kernel drops every frame before it queues.
bool attachDropAll(int fd) {
  // One instruction that returns 0: the accepted length is zero, so the frame is dropped.
  static struct sock_filter dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  struct sock_fprog prog = {1, dropAll};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof(prog)) == 0;
}
}  // namespace

// The tap must already be unregistered, so that vorq_platform_inject_frame cannot reach it while
// it is torn down.
FrameTap::~FrameTap() {
  if (m_fd >= 0) close(m_fd);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

// The eventfd comes first because test interfaces need only it. If the socket fails, the eventfd
// is closed and errno restored, so the caller sees the socket's error.
bool FrameTap::open(const InterfaceInfo& itf) {
  m_ifindex = itf.ifindex;
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) return false;
  if (itf.test) return true;
  // Protocol 0: the socket takes nothing until it is bound to a protocol.
  m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0) {
    int e = errno;
    close(m_wakeFd);
    m_wakeFd = -1;
    errno = e;
    return false;
  }
  int size = kTapRcvBuf;
  // SO_RCVBUFFORCE needs CAP_NET_ADMIN; without it, SO_RCVBUF is tried, which the kernel caps at
  // its rmem_max limit.
  if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  int one = 1;
  // Asks for SCM_TIMESTAMPNS control messages, which readSocket turns into arrival times.
  setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
  return true;
}

void FrameTap::setListening(bool on) {
  if (m_fd < 0) return;
  if (on) {
    // The first time, bind to every protocol. Later the socket stays bound (a bind with
    // protocol 0 keeps the current one, so there is no unbinding): it is stopped and
    // started by its socket filter instead.
    if (!m_bound) {
      struct sockaddr_ll sll;
      std::memset(&sll, 0, sizeof(sll));
      sll.sll_family = AF_PACKET;
      sll.sll_ifindex = m_ifindex;
      sll.sll_protocol = htons(ETH_P_ALL);
      // If bind fails, m_bound stays false and the next setListening(true) tries again.
      m_bound = bind(m_fd, reinterpret_cast<struct sockaddr*>(&sll), sizeof(sll)) == 0;
    } else {
      int unused = 0;  // the kernel wants an int's room even here
      setsockopt(m_fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof(unused));
    }
    return;
  }
  // Never bound means nothing has queued and there is no filter to attach.
  if (!m_bound) return;
  attachDropAll(m_fd);
  // What queued before the filter went in is of no use to anyone now: no filter of the
  // adapter takes it. Bounded, though nothing can queue any more.
  char scrap[64];
  // Each discarded frame counts in m_taken, so backlog stays level with the kernel's queued count.
  // MSG_TRUNC only needs the call to dequeue the frame, so 64 bytes are enough.
  for (int i = 0; i < kMaxDrainFrames; ++i) {
    if (recv(m_fd, scrap, sizeof(scrap), MSG_DONTWAIT | MSG_TRUNC) < 0) break;
    m_taken.fetch_add(1, std::memory_order_relaxed);
  }
}

// Reading PACKET_STATISTICS resets the kernel's counters, hence the running sum in m_queued under
// m_statsLock. Example: 10 packets with 2 drops add 8; with 5 taken, backlog is 3.
uint64_t FrameTap::backlog() {
  if (m_fd < 0) return 0;
  std::lock_guard<std::mutex> g(m_statsLock);
  struct tpacket_stats st;
  socklen_t len = sizeof(st);
  // The kernel's counts since the last call: frames queued (and those dropped for room,
  // counted in both).
  if (getsockopt(m_fd, SOL_PACKET, PACKET_STATISTICS, &st, &len) == 0) {
    m_queued += uint64_t(st.tp_packets) - uint64_t(st.tp_drops);
  }
  const uint64_t taken = m_taken.load(std::memory_order_relaxed);
  // Clamped at zero when taken runs ahead of the queued count.
  return m_queued > taken ? m_queued - taken : 0;
}

long FrameTap::readSocket(char* buf, size_t cap, FrameMeta* meta) {
  if (m_fd < 0) return 0;
  struct sockaddr_ll from;
  struct iovec iov{buf, cap};
  alignas(struct cmsghdr) char control[64];
  struct msghdr msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.msg_name = &from;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n = recvmsg(m_fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
  // Any error, EAGAIN included, reads as no frame.
  if (n < 0) return 0;
  // A zero-length frame still left the queue, so it counts as taken, but it returns 0 just as an
  // empty queue does.
  m_taken.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) return 0;
  meta->outgoing = from.sll_pkttype == PACKET_OUTGOING;
  meta->arrivalNs = 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      struct timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
      meta->arrivalNs = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    }
  }
  // Without a kernel time stamp, the time of the read is used.
  if (meta->arrivalNs == 0) meta->arrivalNs = realtimeNs();
  return long(n);
}

bool FrameTap::takeInjected(Injected* out) {
  // The count is checked without the lock first; the acquire pairs with inject's release, so a
  // nonzero count means the pushed item is visible.
  if (m_injectedCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> g(m_lock);
  if (m_injected.empty()) return false;
  *out = std::move(m_injected.front());
  m_injected.pop_front();
  m_injectedCount.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void FrameTap::inject(Injected&& item) {
  // An arrival time of 0 means unset, so such items are stamped on entry.
  if (item.arrivalNs == 0) item.arrivalNs = realtimeNs();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_injected.push_back(std::move(item));
    m_injectedCount.fetch_add(1, std::memory_order_release);
  }
  uint64_t one = 1;
  // Wakes a poller blocked in ppoll. The eventfd counter adds up, so several injections before one
  // read wake the poller once.
  ssize_t w = write(m_wakeFd, &one, sizeof(one));
  (void)w;
}

bool FrameTap::waitReadable(long timeout_us) {
  // Queued items count as readable at once, without a poll.
  if (m_injectedCount.load(std::memory_order_acquire) > 0) return true;
  struct pollfd fds[2];
  int n = 0;
  fds[n++] = {m_wakeFd, POLLIN, 0};
  if (m_fd >= 0) fds[n++] = {m_fd, POLLIN, 0};
  // Example: 1500000 us gives 1 s and 500000000 ns.
  struct timespec ts{timeout_us / 1000000, (timeout_us % 1000000) * 1000};
  int rc = ppoll(fds, nfds_t(n), &ts, nullptr);
  // fds[0] is always the wake descriptor. Reading it zeroes the eventfd counter, so the next poll
  // blocks again.
  if (rc > 0 && (fds[0].revents & POLLIN)) {
    uint64_t v;
    ssize_t r = read(m_wakeFd, &v, sizeof(v));
    (void)r;
  }
  // An error (rc < 0) reads as a timeout.
  return rc > 0;
}

void registerTap(FrameTap* tap) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.taps.push_back(tap);
}

void unregisterTap(FrameTap* tap) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // Removes every entry equal to tap.
  r.taps.erase(std::remove(r.taps.begin(), r.taps.end(), tap), r.taps.end());
}

}  // namespace platform
}  // namespace vorq

using namespace vorq::platform;

int vorq_platform_add_test_interface(const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.testInterfaces.find(name);
  if (it != r.testInterfaces.end()) return it->second;
  // A new index is 100000 plus the number of names registered so far; a known name gets its old
  // index back.
  int index = kFirstTestIfindex + int(r.testInterfaces.size());
  r.testInterfaces[name] = index;
  return index;
}

int vorq_platform_set_rx_prefix(const char* ifname, int len, const ef_vi_rx_prefix_field* fields,
                                int n) {
  // len must lie in 0..64, and every field must have a nonzero size and fit within len. With len
  // 16, a 2-byte field fits at offset 14 but not at 15.
  if (ifname == nullptr || len < 0 || len > 64 || n < 0 || (n > 0 && fields == nullptr)) {
    return -EINVAL;
  }
  std::vector<ef_vi_rx_prefix_field> layout(fields, fields + n);
  for (auto& f : layout) {
    if (f.size == 0 || f.offset + f.size > unsigned(len)) return -EINVAL;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.prefixes[ifname] = Registry::Prefix{len, layout};
  return 0;
}

void vorq_platform_fail_next(const char* op, int rc) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // Arming the same op again replaces its rc.
  r.failures[op] = rc;
  g_failuresArmed.store(true, std::memory_order_release);
}

void vorq_platform_record_filter_calls(bool on) { g_recording.store(on, std::memory_order_release); }

std::vector<std::string> vorq_platform_take_filter_calls() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<std::string> out;
  // The swap hands over the log and leaves it empty.
  out.swap(r.calls);
  return out;
}

// Returns -ENODEV when the name is unknown or no tap listens on the interface. Each matching tap
// gets its own copy of the frame, all stamped with the same time.
int vorq_platform_inject_frame(const char* ifname, const void* frame, size_t len) {
  InterfaceInfo itf;
  if (!findInterface(ifname, &itf)) return -ENODEV;
  uint64_t now = realtimeNs();
  // Under the registry's lock, so that no tap is released while a frame is handed to it.
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  int reached = 0;
  for (FrameTap* t : r.taps) {
    if (t->ifindex() != itf.ifindex) continue;
    Injected item;
    item.kind = Injected::kFrame;
    item.arrivalNs = now;
    item.frames.emplace_back(static_cast<const char*>(frame), len);
    t->inject(std::move(item));
    ++reached;
  }
  return reached > 0 ? 0 : -ENODEV;
}
