/*
 * Implements the adapter-channel helpers declared in the header. Channel records start from
 * KernelChannel and override the adapter fields. Frames come from UdpFrame. LoopThreads runs the
 * receiver's own loop functions directly. CountingSzseSpi checks IOPV sequence numbers.
 * KeptReceiver and KeptCounter hand out objects held by static vectors that are never freed.
 * TestClock keeps its time in file-scope atomics that testClock reads, and Install points
 * vorq::g_backupWallClock at testClock.
 */
#include "support/adapter_channel.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "McastReceiver.h"
#include "support/eth_frames.h"
#include "support/md_param_builder.h"

namespace vorq_test {

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one past the last hit, so overlapping matches count: "aaa" holds "aa"
  // twice. An empty `what` matches at every position, giving text.size() + 1.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

McastReceiver* KeptReceiver() {
  // The vector is allocated and never deleted, so neither it nor any receiver is destroyed at
  // exit. Each call adds one more receiver.
  static auto* kept = new std::vector<McastReceiver*>();
  kept->push_back(new McastReceiver());
  return kept->back();
}

_MdParam AdapterChannel(const char* ifname, int nicType, const char* group, uint16_t port,
                        int cacheSize, bool polling) {
  _MdParam p = KernelChannel(group, port);
  SetText(p.m_interfaceName, ifname);
  // The interface address is emptied after KernelChannel so that the adapter record carries none.
  SetText(p.m_interfaceIp, "");
  p.m_nicType = nicType;
  p.m_cacheSize = cacheSize;
  p.m_cacheCpuId = -1;
  p.m_isPolling = polling;
  return p;
}

std::string DatagramFrame(const char* group, uint16_t port, const vorqtest::Bytes& payload,
                          size_t padding) {
  std::string f =
      UdpFrame("10.0.0.9", group, 5000, port, std::string(payload.begin(), payload.end()));
  // The padding is appended after the IP and UDP lengths are written, so those lengths still cover
  // only the datagram.
  f.append(padding, '\xEE');
  return f;
}

LoopThreads::LoopThreads(McastReceiver* r) : m_r(r) {
  // Set before either thread starts; Stop clears it to end them.
  r->m_running.store(true);
  if (r->m_rb != nullptr) m_consume = std::thread(ConsumePacket, r);
  m_recv = std::thread(ReceivePacket, r);
}

void LoopThreads::Stop() {
  // A second Stop returns here, such as the destructor's after an explicit call, because the
  // receive thread was already joined.
  if (!m_recv.joinable()) return;
  m_r->m_running.store(false);
  m_recv.join();
  if (m_consume.joinable()) m_consume.join();
}

void CountingSzseSpi::onIOPVSz(IOPVSnapshotSz* p) {
  const uint32_t seq = reinterpret_cast<const MarketNewHead*>(p)->m_headSeq;
  // A mismatch counts once and the expectation resyncs to seq + 1, so one gap counts one fault: 1,
  // 2, 5, 6 gives one.
  if (seq != m_next) m_outOfOrder.fetch_add(1, std::memory_order_relaxed);
  m_next = seq + 1;
  // The release pairs with count()'s acquire, so a reader that sees the new count also sees any
  // m_outOfOrder increment made before it.
  m_count.fetch_add(1, std::memory_order_release);
}

bool CountingSzseSpi::WaitFor(uint64_t n, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 50 us. n == 0 returns true at once.
  while (count() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

CountingSzseSpi* KeptCounter() {
  static auto* kept = new std::vector<CountingSzseSpi*>();
  kept->push_back(new CountingSzseSpi());
  return kept->back();
}

vorqtest::Bytes NumberedIopv(uint32_t seq) {
  return vorqtest::Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq, "159901");
}

namespace {
std::atomic<int64_t> g_nowNs{0};
std::atomic<bool> g_follow{false};
std::atomic<int64_t> g_followBase{0};  // real monotonic ns when the clock was set
std::atomic<uint64_t> g_reads{0};

int64_t monoNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void testClock(struct timespec* ts) {
  g_reads.fetch_add(1, std::memory_order_relaxed);
  int64_t ns = g_nowNs.load(std::memory_order_acquire);
  // Following adds the real time elapsed since the last Set. Set(100) followed by 2.5 s of real
  // time reads as 102.5 s, plus any AdvanceMs.
  if (g_follow.load(std::memory_order_relaxed)) ns += monoNs() - g_followBase.load();
  ts->tv_sec = time_t(ns / 1000000000);
  ts->tv_nsec = long(ns % 1000000000);
}
}  // namespace

int64_t TestClock::Utc(const char* text) {
  struct tm t {};
  // Fields that strptime does not fill stay zero because t is value-initialized.
  strptime(text, "%Y-%m-%d %H:%M:%S", &t);
  return int64_t(timegm(&t));
}

void TestClock::Install(int64_t epochSec, bool follow) {
  // With TZ set to UTC0, local-time conversions in the process agree with UTC.
  setenv("TZ", "UTC0", 1);
  tzset();
  g_follow.store(follow);
  // Set runs before the pointer is assigned, so the first read already sees the new time.
  Set(epochSec);
  vorq::g_backupWallClock = testClock;
}

void TestClock::Set(int64_t epochSec, int64_t ns) {
  // Re-basing here restarts the follow offset from zero at every Set.
  g_followBase.store(monoNs());
  g_nowNs.store(epochSec * 1000000000 + ns, std::memory_order_release);
}

void TestClock::AdvanceMs(int64_t ms) {
  // This leaves the follow base alone, so in follow mode the step stacks on top of the elapsed
  // real time.
  g_nowNs.fetch_add(ms * 1000000, std::memory_order_acq_rel);
}

uint64_t TestClock::Reads() { return g_reads.load(std::memory_order_relaxed); }

}  // namespace vorq_test
