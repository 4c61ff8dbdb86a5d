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
// Set by the handler at the second SIGINT: the stop is not to wait for slow files.
std::atomic<bool> g_stopAgain{false};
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

template <class Spi>
bool Drained(const Spi* spi) {
  return spi == nullptr || spi->Drained();
}

// The callbacks have stopped: both printer threads write every record the rings still hold
// and flush, for as long as the files take data (a file that fails counts its records as lost
// and does not hold the drain up). A second SIGINT ends the writing: the printers then count
// what is left as not written. A write under way is finished first, so a file that takes no
// data at all (a FIFO nobody reads) holds the stop until SIGTERM or SIGQUIT.
void DrainPrinters() {
  if (g_sseSpi != nullptr) g_sseSpi->RequestStop();
  if (g_szseSpi != nullptr) g_szseSpi->RequestStop();
  bool cut = false;
  while (!Drained(g_sseSpi) || !Drained(g_szseSpi)) {
    if (!cut && g_stopAgain.load()) {
      cut = true;
      if (ssePrinter != nullptr) ssePrinter->StopWriting();
      if (szsePrinter != nullptr) szsePrinter->StopWriting();
      puts("[md_vorq_demo] second SIGINT: no more lines are written");
    }
    usleep(1000);
  }
  if (g_sseSpi != nullptr) g_sseSpi->StopPrinter();  // joins the thread, done by now
  if (g_szseSpi != nullptr) g_szseSpi->StopPrinter();
}
}  // namespace

void stop(int) {
  if (g_forceStop.exchange(true)) g_stopAgain.store(true);
}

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
  DrainPrinters();
  if (ssePrinter != nullptr) ssePrinter->flush();
  if (szsePrinter != nullptr) szsePrinter->flush();
  // A record that did not reach its file is a failure, not a clean stop: refused by a full
  // print ring (its overload lines tell), lost by a file, or not written after a second SIGINT.
  bool lost = false;
  if (g_sseSpi != nullptr) lost |= g_sseSpi->Refused() != 0;
  if (g_szseSpi != nullptr) lost |= g_szseSpi->Refused() != 0;
  if (ssePrinter != nullptr) lost |= ssePrinter->ReportLost();
  if (szsePrinter != nullptr) lost |= szsePrinter->ReportLost();
  return lost ? 1 : 0;
}
