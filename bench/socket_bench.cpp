// The kernel-socket path: datagrams per second and the latency from send to callback, for the
// library's channel without and with a cache ring, beside a bare recvfrom loop on a socket set
// up the same way (addToMulticastGroup), all in one run.
//
// It needs multicast on loopback, so it re-runs itself in a network namespace of its own
// (unshare -n, as tests/netns_run.sh does; needs root) unless VORQ_IN_NETNS=1 says it is in one.
// Each figure is the best of five timed bursts: a sender thread sends a fixed number of 408-byte snapshots
// carrying their send time (CLOCK_MONOTONIC) in bytes 16 to 23.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "bench_ratio.h"
#include "vorq_md_api.h"
#include "vorq_md_common.h"

namespace {

constexpr int kThroughputCount = 200000;
constexpr int kLatencyCount = 20000;
constexpr int kLatencyRate = 50000;  // datagrams per second while measuring latency
constexpr size_t kTsOff = 16;

uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// What every receiver under test does per datagram: count it, note its arrival, and keep the
// latency when asked to.
struct Sink {
  std::atomic<long> count{0};
  std::atomic<uint64_t> first{0}, last{0};
  std::vector<uint64_t> lat;
  bool keepLatency = false;

  void reset(bool latency) {
    count.store(0);
    first.store(0);
    last.store(0);
    keepLatency = latency;
    lat.assign(latency ? kLatencyCount : 0, 0);
  }
  void take(const unsigned char* payload) {
    uint64_t now = nowNs();
    long n = count.load(std::memory_order_relaxed);
    if (n == 0) first.store(now, std::memory_order_relaxed);
    last.store(now, std::memory_order_relaxed);
    if (keepLatency && n < long(lat.size())) {
      uint64_t sent;
      std::memcpy(&sent, payload + kTsOff, 8);
      lat[size_t(n)] = now - sent;
    }
    count.store(n + 1, std::memory_order_release);
  }
};

Sink g_sink;

struct SinkSpi : VorqMdSseSpi {
  void onMarketDataSnapshotSse(MarketDataSnapshotSse* p) override {
    g_sink.take(reinterpret_cast<const unsigned char*>(p));
  }
};
SinkSpi g_spi;

// Sends `count` snapshots to the group, at most `rate` a second (0: as fast as possible).
void sendBurst(const char* group, uint16_t port, int count, int rate) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr ifaddr{};
  ifaddr.s_addr = inet_addr("127.0.0.1");
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(group);
  unsigned char p[sizeof(MarketDataSnapshotSse)] = {};
  auto* s = reinterpret_cast<MarketDataSnapshotSse*>(p);
  s->m_msgType = VORQ_SSE_SNAPSHOT;
  s->m_marketType = VORQ_MARKET_SSE_L2;
  std::memcpy(s->m_securityId, "600000", 7);
  uint64_t start = nowNs();
  for (int i = 0; i < count; ++i) {
    if (rate > 0) {
      uint64_t due = start + uint64_t(i) * 1000000000ull / uint64_t(rate);
      while (nowNs() < due) {
      }
    }
    uint64_t t = nowNs();
    std::memcpy(p + kTsOff, &t, 8);
    sendto(fd, p, sizeof(p), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  close(fd);
}

// Best of this many bursts per figure: the sender shares the machine with everything else.
constexpr int kBursts = 5;

struct BurstResult {
  long received = 0;
  double secs = 0;
  double rate = 0;
  double p50 = 0, p99 = 0;
};

// Sends a burst and waits (bounded) until the receiver has seen all of it or stalls.
BurstResult runBurst(const char* group, uint16_t port, bool latency) {
  int count = latency ? kLatencyCount : kThroughputCount;
  g_sink.reset(latency);
  std::thread tx(sendBurst, group, port, count, latency ? kLatencyRate : 0);
  tx.join();
  long seen = -1;
  for (int idle = 0; idle < 100 && g_sink.count.load() < count; ++idle) {
    long now = g_sink.count.load();
    if (now != seen) idle = 0;
    seen = now;
    usleep(2000);
  }
  BurstResult r;
  r.received = g_sink.count.load(std::memory_order_acquire);
  r.secs = double(g_sink.last.load() - g_sink.first.load()) / 1e9;
  r.rate = r.secs > 0 ? double(r.received - 1) / r.secs : 0;
  std::vector<uint64_t> lat(g_sink.lat.begin(),
                            g_sink.lat.begin() + std::min<long>(r.received, long(g_sink.lat.size())));
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    r.p50 = double(lat[lat.size() / 2]);
    r.p99 = double(lat[lat.size() * 99 / 100]);
  }
  return r;
}

// Runs kBursts bursts and reports the best of each figure.
void report(benchmark::State& state, const char* group, uint16_t port, bool latency,
            const std::function<void()>& before, const std::function<void()>& after) {
  BurstResult best;
  best.p50 = best.p99 = 1e18;
  long lost = 0;
  for (int i = 0; i < kBursts; ++i) {
    before();
    BurstResult r = runBurst(group, port, latency);
    after();
    lost += (latency ? kLatencyCount : kThroughputCount) - r.received;
    if (r.rate > best.rate) {
      best.rate = r.rate;
      best.secs = r.secs;
    }
    best.p50 = std::min(best.p50, r.p50);
    best.p99 = std::min(best.p99, r.p99);
  }
  state.SetIterationTime(best.secs > 0 ? best.secs : 1e-9);
  state.counters["lost"] = double(lost);
  if (latency) {
    state.counters["lat_p50_ns"] = best.p50;
    state.counters["lat_p99_ns"] = best.p99;
  } else {
    state.counters["dgram_per_s"] = best.rate;
  }
}

// The library's channel: one per configuration, made once, started for each burst.
VorqMd* channel(const char* group, uint16_t port, int cacheSize) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  VorqMd* md = VorqMd::CreatInstance();
  _MdParam p;
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  p.m_isPolling = true;
  std::strcpy(p.m_interfaceName, "lo");
  std::strcpy(p.m_interfaceIp, "127.0.0.1");
  std::strcpy(p.m_mcastIp, group);
  p.m_mcastPort = port;
  p.m_bindCpuId = -1;
  p.m_nicType = VORQ_NIC_SOCKET;
  p.m_cacheSize = cacheSize;
  p.m_cacheCpuId = -1;
  p.m_backupNicType = VORQ_NIC_SOCKET;
  p.m_backupCpuId = -1;
  if (md->Init(&p, 1) != 0) abort();
  md->RegisterSseSpi(&g_spi);
  return md;
}

void libraryBurst(benchmark::State& state, int cacheSize, uint16_t port, bool latency) {
  static VorqMd* mds[2][2] = {};
  VorqMd*& md = mds[cacheSize > 0][latency];
  if (md == nullptr) md = channel("239.9.9.9", port, cacheSize);
  for (auto _ : state) {
    report(state, "239.9.9.9", port, latency, [&] { if (md->Start() != 0) abort(); },
           [&] { md->Stop(); });
  }
}

// A bare busy-polling recvfrom loop on a socket made by the same helper.
void bareBurst(benchmark::State& state, uint16_t port, bool latency) {
  int sock = 0;
  if (addToMulticastGroup("239.9.9.9", port, "127.0.0.1", sock) != 0) abort();
  std::atomic<bool> run{false};
  std::thread rx;
  auto start = [&] {
    run.store(true);
    rx = std::thread([&] {
      unsigned char buf[1500];
      while (run.load(std::memory_order_relaxed)) {
        ssize_t n = recvfrom(sock, buf, sizeof(buf), 0, nullptr, nullptr);
        if (n > 0 && buf[0] == VORQ_SSE_SNAPSHOT) g_sink.take(buf);
      }
    });
  };
  auto stop = [&] {
    run.store(false);
    rx.join();
  };
  for (auto _ : state) report(state, "239.9.9.9", port, latency, start, stop);
  close(sock);
}

void BM_Bare_Throughput(benchmark::State& s) { bareBurst(s, 33001, false); }
void BM_Library_NoCache_Throughput(benchmark::State& s) { libraryBurst(s, 0, 33002, false); }
void BM_Library_Cache_Throughput(benchmark::State& s) { libraryBurst(s, 1, 33003, false); }
void BM_Bare_Latency(benchmark::State& s) { bareBurst(s, 33004, true); }
void BM_Library_NoCache_Latency(benchmark::State& s) { libraryBurst(s, 0, 33005, true); }
void BM_Library_Cache_Latency(benchmark::State& s) { libraryBurst(s, 1, 33006, true); }

BENCHMARK(BM_Bare_Throughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_NoCache_Throughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_Cache_Throughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_Latency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_NoCache_Latency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_Cache_Latency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Re-runs this program inside a new network namespace whose loopback carries multicast.
void enterNamespace(char** argv) {
  const char* in = getenv("VORQ_IN_NETNS");
  if (in != nullptr && std::strcmp(in, "1") == 0) return;
  std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-n"),
                             const_cast<char*>("sh"), const_cast<char*>("-c"),
                             const_cast<char*>("ip link set lo up && ip link set lo multicast on && "
                                               "ip route add 224.0.0.0/4 dev lo && "
                                               "VORQ_IN_NETNS=1 exec \"$@\""),
                             const_cast<char*>("socket_bench")};
  for (char** a = argv; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  perror("socket_bench: unshare -n (run as root, or under tests/netns_run.sh)");
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  enterNamespace(argv);
  const char* ratioCounters[] = {"dgram_per_s", "lat_p50_ns", "lat_p99_ns"};
  std::vector<vorqbench::Ratio> ratios;
  for (const char* c : ratioCounters) {
    bool lat = c[0] == 'l';
    const char* kind = lat ? "_Latency" : "_Throughput";
    for (const char* lib : {"BM_Library_NoCache", "BM_Library_Cache"}) {
      ratios.push_back({std::string(lib) + kind + "/iterations:1/manual_time",
                        std::string("BM_Bare") + kind + "/iterations:1/manual_time", c});
    }
  }
  return vorqbench::RunWithRatios(argc, argv, ratios);
}
