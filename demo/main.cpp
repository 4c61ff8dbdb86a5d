// vorq_md_api_demo: reads "../md_vorq.conf", logs in, configures its channels, and writes every
// record it receives into dated CSV files by record family until it gets SIGINT.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DemoSpi.h"
#include "SsePrinter.h"
#include "SzsePrinter.h"
#include "VorqCommon.h"
#include "vorq_md_api.h"

SsePrinter* ssePrinter = nullptr;
SzsePrinter* szsePrinter = nullptr;
// Set by the SIGINT handler, polled by main once a second.
std::atomic<bool> g_forceStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

namespace {
// What main creates lives until the process ends; kept here so that it stays reachable.
VorqMd* g_api = nullptr;
_MdParam* g_params = nullptr;
DemoSseSpi* g_sseSpi = nullptr;
DemoSzseSpi* g_szseSpi = nullptr;

// Sleeps up to `seconds`, one second at a time; true when a stop was requested.
bool WaitSeconds(int seconds) {
  for (int i = 0; i < seconds || seconds < 0; ++i) {
    if (g_forceStop.load()) return true;
    sleep(1);
  }
  return g_forceStop.load();
}

// Several library threads may call one callback object: several channels (whatever market
// each carries), or a tick-to-snapshot engine whose tree snapshots meet those of the feed.
bool SharedProducers(const _MdParam* params, int count) {
  if (count > 1) return true;
  return count == 1 && params[0].m_tickToSnap != 0;
}
}  // namespace

void stop(int) { g_forceStop.store(true); }

int main() {
  // The console lines tell a watcher how far start-up got; do not hold them back.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  puts("[md_vorq_demo] main begin.");
  signal(SIGINT, stop);

  xini_file_t ini;
  if (!LoadDemoConfig(ini, kDemoConfigPath)) return 1;

  VorqMd* api = g_api = VorqMd::CreatInstance();
  ProcessAuth(ini, api);

  int count = ReadChannelCount(ini);
  _MdParam* params = g_params = count > 0 ? new _MdParam[count] : nullptr;
  for (int i = 1; i <= count; ++i) {
    std::string section = "channel" + std::to_string(i);
    InitChannel(ini, section.c_str(), params[i - 1]);
  }
  // Read before Init, so that a bad value ends the program before a channel is set up.
  bool sse = IntKey(ini, "common", "enable_sse") == 1;
  bool szse = IntKey(ini, "common", "enable_szse") == 1;
  int sseCpu = sse ? IntKey(ini, "common", "print_sse_cpu_id") : 0;
  int szseCpu = szse ? IntKey(ini, "common", "print_szse_cpu_id") : 0;

  if (api->Init(params, count) != 0) {
    puts("Init channels failed, exit.");
    return -1;
  }
  SetDemoApi(api);
  bool shared = SharedProducers(params, count);

  if (sse) {
    ssePrinter = new SsePrinter();
    g_sseSpi = new DemoSseSpi();
    if (g_sseSpi->Init(sseCpu, ssePrinter, shared) != 0) DemoExit(-1);
    api->RegisterSseSpi(g_sseSpi);
  }
  if (szse) {
    szsePrinter = new SzsePrinter();
    g_szseSpi = new DemoSzseSpi();
    if (g_szseSpi->Init(szseCpu, szsePrinter, shared) != 0) DemoExit(-1);
    api->RegisterSzseSpi(g_szseSpi);
  }

  if (api->Start() < 0) {
    puts("Start recv failed, exit.");
    DemoExit(1);
  }

  if (!WaitSeconds(30)) {
    if (api->QueryStatic("600488") != nullptr) puts("QueryStatic succeed!");
    WaitSeconds(-1);
  }

  puts("==========force stop==========");
  StopDemoApi();
  // The callbacks have stopped: let the printers write what the rings still hold.
  if (g_sseSpi != nullptr) g_sseSpi->StopPrinter();
  if (g_szseSpi != nullptr) g_szseSpi->StopPrinter();
  if (ssePrinter != nullptr) ssePrinter->flush();
  if (szsePrinter != nullptr) szsePrinter->flush();
  // Output that could not be written is a failure, not a clean stop.
  bool lost = false;
  if (ssePrinter != nullptr) lost |= ssePrinter->ReportLost();
  if (szsePrinter != nullptr) lost |= szsePrinter->ReportLost();
  return lost ? 1 : 0;
}
