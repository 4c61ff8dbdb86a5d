// vorq_md_api_demo: reads "../md_vorq.conf", logs in, configures its channels, and writes every
// record it receives into dated CSV files by record family until it gets SIGINT, SIGTERM or
// SIGHUP.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "DemoSpi.h"
#include "DemoStop.h"
#include "SsePrinter.h"
#include "SzsePrinter.h"
#include "VorqCommon.h"
#include "vorq_md_api.h"

SsePrinter* ssePrinter = nullptr;
SzsePrinter* szsePrinter = nullptr;
// Set by stop() at the first stop signal, polled by main once a second.
std::atomic<bool> g_forceStop{false};
// Set by stop() at the second stop signal, to its number: the stop is not to wait for slow
// files.
std::atomic<int> g_stopAgain{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "stop() may run as a signal handler: it needs lock-free flags");

namespace {
// What main creates lives until the process ends; kept here so that it stays reachable.
VorqMd* g_api = nullptr;
_MdParam* g_params = nullptr;
DemoSseSpi* g_sseSpi = nullptr;
DemoSzseSpi* g_szseSpi = nullptr;

// The first stop signal's number (0 before one came).
std::atomic<int> g_firstStop{0};

// How far start-up is, as the signal thread needs to know it: before Start no channel runs and
// no record has come, so a stop ends the program at once (nothing to drain, nothing lost); from
// Start on, a stop is the stop sequence's. main moves kSettingUp to kStarting, the signal thread
// kSettingUp to kEndedEarly, whichever comes first.
enum StartPhase : int { kSettingUp, kStarting, kEndedEarly };
std::atomic<int> g_phase{kSettingUp};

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

// SIGINT, SIGTERM (kill, a service manager's or a container's stop) and SIGHUP (the terminal
// went away) alike, taken by the signal thread below (and the handler of all three): the first
// asks for the stop, a second cuts its drain short. A SIGHUP after a SIGHUP is not a second
// request: a terminal that closes sends one from the kernel and one from the shell.
void stop(int sig) {
  if (!g_forceStop.exchange(true)) {
    g_firstStop.store(sig);
    return;
  }
  if (sig == SIGHUP && g_firstStop.load() == SIGHUP) return;
  g_stopAgain.store(sig);
}

namespace {
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A stop before the channels started: the program ends here, on the signal thread, whatever
// main is waiting for (a login that gets no answer, Init). _exit: main may be anywhere.
[[noreturn]] void EndBeforeStart(int sig) {
  char buf[32];
  puts("==========force stop==========");
  printf("[md_vorq_demo] %s before the channels started: none was started\n",
         StopSignalName(sig, buf, sizeof(buf)));
  fflush(stdout);
  fflush(stderr);
  _exit(1);
}

// The signal thread's handling of one stop signal.
void TakeStopSignal(int sig) {
  const bool first = !g_forceStop.load();
  stop(sig);
  int phase = kSettingUp;
  if (first && g_phase.compare_exchange_strong(phase, kEndedEarly)) EndBeforeStart(sig);
}

// main, just before Start: from now on a stop is the stop sequence's. False when a stop came
// first: the signal thread is ending the program.
bool EnterStart() {
  int phase = kSettingUp;
  return g_phase.compare_exchange_strong(phase, kStarting);
}

void InstallSignals() {
  struct sigaction sa = {};
  sa.sa_handler = stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
  // A reader of an output FIFO that goes away makes the write fail (EPIPE), and a file that
  // reaches the file-size limit (ulimit -f) makes it fail with EFBIG: each counts that file's
  // records as lost, as a full disk does, and must not end the program.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// The stop signals stay blocked in every thread of the program, main and the threads made
// after it (the library's receive, consumer, engine and backup threads, the printer threads),
// and one thread of its own takes them with sigwait: no signal ever interrupts a thread on the
// receive path, and none waits on a thread that would take it late or never (a thread that
// spins makes no call at which a deferred handler could run, and main may be held in the
// login). They are blocked before the handlers are installed, so that the handler never runs;
// the handlers stay installed so that a stop signal is never ignored (an ignored one would not
// even be kept for sigwait).
void StartStopSignalThread() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  InstallSignals();
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) TakeStopSignal(sig);
    }
  }).detach();
}

// Today's files of an enabled exchange that a running demo writes: this one would only count
// their records as lost, so it does not start (status 1).
void RefuseFilesHeldElsewhere() {
  const bool sse = ssePrinter != nullptr && ssePrinter->FilesHeldElsewhere();
  const bool szse = szsePrinter != nullptr && szsePrinter->FilesHeldElsewhere();
  if (!sse && !szse) return;
  fprintf(stderr, "[md_vorq_demo] another demo writes today's %s files here: not started\n",
          sse && szse ? "SSE and SZSE" : sse ? "SSE" : "SZSE");
  exit(1);
}
}  // namespace

int main() {
  // The console lines tell a watcher how far start-up got; do not hold them back.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  puts("[md_vorq_demo] main begin.");
  StartStopSignalThread();

  xini_file_t ini;
  if (!LoadDemoConfig(ini, kDemoConfigPath)) return 1;
  // The exchanges are known before the login, so that a demo whose files another one writes
  // ends before it logs in.
  const bool sse = IntKey(ini, "common", "enable_sse") == 1;
  const bool szse = IntKey(ini, "common", "enable_szse") == 1;
  if (sse) ssePrinter = new SsePrinter();
  if (szse) szsePrinter = new SzsePrinter();
  RefuseFilesHeldElsewhere();

  VorqMd* api = g_api = VorqMd::CreatInstance();
  ProcessAuth(ini, api);

  int count = ReadChannelCount(ini);
  _MdParam* params = g_params = count > 0 ? new _MdParam[count] : nullptr;
  for (int i = 1; i <= count; ++i) {
    std::string section = "channel" + std::to_string(i);
    InitChannel(ini, section.c_str(), params[i - 1]);
  }
  // Read before Init, so that a bad value ends the program before a channel is set up.
  int sseCpu = sse ? IntKey(ini, "common", "print_sse_cpu_id") : 0;
  int szseCpu = szse ? IntKey(ini, "common", "print_szse_cpu_id") : 0;

  if (api->Init(params, count) != 0) {
    puts("Init channels failed, exit.");
    return -1;
  }
  SetDemoApi(api);
  bool shared = SharedProducers(params, count);

  if (sse) {
    g_sseSpi = new DemoSseSpi();
    if (g_sseSpi->Init(sseCpu, ssePrinter, shared) != 0) DemoExit(-1);
    api->RegisterSseSpi(g_sseSpi);
  }
  if (szse) {
    g_szseSpi = new DemoSzseSpi();
    if (g_szseSpi->Init(szseCpu, szsePrinter, shared) != 0) DemoExit(-1);
    api->RegisterSzseSpi(g_szseSpi);
  }

  if (!EnterStart()) {
    for (;;) pause();  // the stop signals are blocked here: the signal thread ends the program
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
  // The callbacks have stopped: the printers write every record the rings still hold, for as
  // long as the files take data. A record that did not reach its file is a failure, not a
  // clean stop: refused by a full print ring (its overload lines tell), lost by a file, or not
  // written after a second stop signal.
  DemoOutputs out;
  out.sseSpi = g_sseSpi;
  out.ssePrinter = ssePrinter;
  out.szseSpi = g_szseSpi;
  out.szsePrinter = szsePrinter;
  const DemoStopResult r = DrainAndReport(out, g_stopAgain);
  if (r.abandoned) {
    // A printer thread is held inside a write: end without waiting for it, and without the
    // destructors it could still meet.
    fflush(stdout);
    fflush(stderr);
    _exit(r.status);
  }
  return r.status;
}
