// What the ef_vi and ExaNIC halves of the adapter layer share: interface lookup, the frame
// tap that stands in for the adapter's receive side (a packet socket bound to the interface
// plus a queue of frames injected by tests), frame parsing for the filters, and the test
// controls (failure injection, the filter-call log).
//
// Design: a tap belongs to one VI or one ExaNIC buffer and is read only by the thread that
// polls that object. The packet socket is bound to no protocol (receives nothing) until the
// first filter is installed. When the last filter goes, a socket filter that takes nothing is
// attached (the kernel drops every frame before it queues) and what had queued is thrown
// away; the next filter detaches it. So no traffic piles up while nothing listens, and a
// filter installed later sees only what arrives after it. (Binding to protocol 0 would not
// do: Linux reads it as "keep the current protocol".) Frames carry their arrival time (kernel
// time stamp, or the time of injection); a filter only takes frames that arrived after it was
// installed, as an adapter would. Injected items are queued under `m_lock` by any thread and taken by the
// polling thread; `m_injectedCount` lets the poll skip the lock when nothing is queued.
#ifndef VORQ_PLATFORM_WIRE_H
#define VORQ_PLATFORM_WIRE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/efvi.h"

namespace vorq {
namespace platform {

// Default receive prefix: 16 bytes, RSS hash at 0, user mark at 4, frame length at 8.
constexpr int kDefaultPrefixLen = 16;

struct InterfaceInfo {
  std::string name;
  int ifindex = 0;
  bool test = false;  // made by vorq_platform_add_test_interface: no packet socket
  int prefixLen = kDefaultPrefixLen;
  std::vector<ef_vi_rx_prefix_field> layout;
};

// The interface of that name or index, real or made for tests; false when there is none.
bool findInterface(const char* name, InterfaceInfo* out);
bool findInterfaceByIndex(int ifindex, InterfaceInfo* out);

// True (with *rc set and errno = -*rc) when a test armed a failure for the next call of `op`.
bool injectedFailure(const char* op, int* rc);

// Filter-setter call log (test control; off by default).
bool recordingCalls();
void recordCall(const std::string& entry);

uint64_t realtimeNs();

// What the filters look at in a frame.
struct FrameInfo {
  uint8_t dstMac[6] = {0};
  bool multicastMac = false;
  uint16_t etherType = 0;  // host order, after any VLAN tag
  int vlan = -1;
  int ipVersion = 0;       // 4, 6 or 0
  uint8_t proto = 0;
  uint32_t src4 = 0, dst4 = 0;  // network order
  uint8_t src6[16] = {0}, dst6[16] = {0};
  bool hasPorts = false;
  uint16_t sport = 0, dport = 0;  // network order
  bool outgoing = false;
};
// Parses what of the headers lies within `len` bytes; never reads past them.
FrameInfo parseFrame(const uint8_t* frame, size_t len);

// One item a test queued on a tap.
struct Injected {
  enum Kind { kFrame, kCompletion, kEvent, kResult } kind = kFrame;
  bool bypassFilters = false;      // kFrame: deliver whatever the filters say
  uint64_t arrivalNs = 0;
  std::vector<std::string> frames;  // kFrame: one; kCompletion: one or more
  std::vector<int> reportedLens;    // kCompletion: lengths to report (-1: the real one)
  unsigned type = 0;                // kCompletion: event type
  ef_event event{};                 // kEvent
  long result = 0;                  // kResult (ExaNIC): the next receive returns this
};

struct FrameMeta {
  uint64_t arrivalNs = 0;
  bool outgoing = false;
};

class FrameTap {
 public:
  FrameTap() = default;
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;
  // Closes the socket and the wake-up descriptor. Unregister the tap first.
  ~FrameTap();
  // Opens the packet socket of a real interface (errno set on failure); test interfaces
  // get only the injection queue.
  bool open(const InterfaceInfo& itf);
  // Starts or stops taking the interface's traffic (first filter in, last filter out).
  // Any thread; the caller serialises the calls (the adapter's filter lock).
  void setListening(bool on);
  // Frames waiting in the socket now (test control; 0 on test interfaces). Any thread.
  uint64_t backlog();
  // Frames taken from the socket so far, read or thrown away (test control). Any thread.
  uint64_t taken() const { return m_taken.load(std::memory_order_relaxed); }
  // Reads the next frame from the socket into buf (cap bytes): its full length (above cap
  // when cut), 0 when none is waiting.
  long readSocket(char* buf, size_t cap, FrameMeta* meta);
  // Takes the oldest injected item; false when none is queued. Lock-free when empty.
  bool takeInjected(Injected* out);
  void inject(Injected&& item);
  // Sleeps until the socket or the injection queue has something, at most timeout_us.
  // False on timeout.
  bool waitReadable(long timeout_us);

  int ifindex() const { return m_ifindex; }

 private:
  int m_ifindex = 0;
  int m_fd = -1;      // packet socket; -1 on test interfaces
  int m_wakeFd = -1;  // eventfd signalled by inject
  std::mutex m_lock;  // guards m_injected
  std::deque<Injected> m_injected;
  // Injector: increments after queueing (release). Poller: loads (acquire) before locking.
  std::atomic<int> m_injectedCount{0};
  bool m_bound = false;  // bound to every protocol (by the first setListening(true))
  // Frames taken from the socket (read or thrown away); written by the poller and by
  // setListening, read by backlog().
  std::atomic<uint64_t> m_taken{0};
  std::mutex m_statsLock;  // guards m_queued and the kernel's count, which a read resets
  uint64_t m_queued = 0;   // frames the kernel has queued on the socket, all told
};

// Every tap, for the injection by interface name (test control). A tap is unregistered
// before it is destroyed.
void registerTap(FrameTap* tap);
void unregisterTap(FrameTap* tap);

}  // namespace platform
}  // namespace vorq

#endif  // VORQ_PLATFORM_WIRE_H
