// Channels on the user-level adapter paths for tests: channel records on an interface, frames
// that carry a datagram to a group, the receiver's own threads run without Start (no kernel
// socket, so no namespace needed), a callback object that counts a stream of numbered records
// and checks their order, and a wall clock the backup switching can be pointed at.
#ifndef VORQ_TEST_ADAPTER_CHANNEL_H
#define VORQ_TEST_ADAPTER_CHANNEL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/feed_builders.h"
#include "vorq_md_api.h"

class McastReceiver;

namespace vorq_test {

// Sanitized builds run the long loops with fewer rounds. Under AddressSanitizer freed heap
// blocks stay mapped for a while (its quarantine, up to 256 MiB).
#if defined(__has_feature)
#define VORQ_TEST_HAS_FEATURE(f) __has_feature(f)
#else
#define VORQ_TEST_HAS_FEATURE(f) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || VORQ_TEST_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__) || VORQ_TEST_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
constexpr bool kSanitized = kAddressSanitized || kThreadSanitized;

// How often `what` occurs in `text` (lines of captured output, for instance).
size_t CountOf(const std::string& text, const std::string& what);

// Waits until `done()` holds, looking every 200 us, at most `seconds`; true if it did.
template <class F>
bool WaitUntil(F done, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A receiver that stays reachable until the process ends, as the library's own receivers do
// (the buffer tables and areas that Init makes are never released).
McastReceiver* KeptReceiver();

// A channel on `ifname` over path `nicType` (1 ef_vi, 2 ExaNIC) for group:port, no backup,
// no CPU pinning, joined on no interface address (m_interfaceIp empty).
_MdParam AdapterChannel(const char* ifname, int nicType, const char* group, uint16_t port,
                        int cacheSize = 0, bool polling = true);

// An Ethernet frame from 10.0.0.9:5000 to group:port carrying `payload`, followed by `padding`
// bytes that are not part of the datagram (as an adapter that pads short frames delivers it).
std::string DatagramFrame(const char* group, uint16_t port, const vorqtest::Bytes& payload,
                          size_t padding = 0);

// The receiver's receive thread, and its consumer thread when it has a cache, started on the
// receiver as Start would but without the kernel socket and the filter; Stop ends them.
class LoopThreads {
 public:
  explicit LoopThreads(McastReceiver* r);
  ~LoopThreads() { Stop(); }
  void Stop();

 private:
  McastReceiver* m_r;
  std::thread m_recv, m_consume;
};

// Counts SZSE IOPV records (the 44-byte records of NumberedIopv) and checks that their header
// words run 1, 2, 3, ... without a gap or a repeat.
class CountingSzseSpi : public VorqMdSzseSpi {
 public:
  void onIOPVSz(IOPVSnapshotSz* p) override;
  uint64_t count() const { return m_count.load(std::memory_order_acquire); }
  uint64_t outOfOrder() const { return m_outOfOrder.load(std::memory_order_acquire); }
  // Waits until count() reaches n, at most timeoutMs; true if it did.
  bool WaitFor(uint64_t n, int timeoutMs = 10000) const;

 private:
  std::atomic<uint64_t> m_count{0};
  std::atomic<uint64_t> m_outOfOrder{0};
  uint32_t m_next = 1;  // the dispatching thread's own
};
vorqtest::Bytes NumberedIopv(uint32_t seq);
// A new counting callback object that stays reachable until the process ends (the library
// keeps a pointer to the registered one).
CountingSzseSpi* KeptCounter();

// The wall clock of the backup switching, under the test's control: it stands at a time the
// test sets and moves only when the test moves it (or, when following, with the real clock).
// Install also sets the process's time zone to UTC, so a time given as UTC is local time.
struct TestClock {
  // Seconds since the epoch of a UTC date and time text "YYYY-MM-DD HH:MM:SS".
  static int64_t Utc(const char* text);
  static void Install(int64_t epochSec, bool follow = false);
  static void Set(int64_t epochSec, int64_t ns = 0);
  static void AdvanceMs(int64_t ms);
  // Reads of the clock so far (the switching reads it once per idle pass while it may switch).
  static uint64_t Reads();
};

}  // namespace vorq_test

#endif  // VORQ_TEST_ADAPTER_CHANNEL_H
