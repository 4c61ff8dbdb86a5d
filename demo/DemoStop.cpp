#include "DemoStop.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// One exchange's side of the stop: its callback object and printer, either of them null.
template <class Spi, class Printer>
struct Side {
  Spi* spi;
  Printer* printer;
  const char* name;

  bool Drained() const { return spi == nullptr || spi->Drained(); }
  bool Ended() const { return spi == nullptr || spi->Ended(); }
  void StopWriting() const {
    if (printer != nullptr) printer->StopWriting();
  }
  void RequestEnd() const {
    if (spi != nullptr) spi->RequestEnd();
  }
  // Joins the printer thread if it has ended; false when it is left behind.
  bool Join() const {
    if (!Ended()) return false;
    if (spi != nullptr) spi->EndPrinter();
    return true;
  }
  // Counts and tells what is missing; true when anything is.
  bool Report() const {
    bool missing = false;
    if (spi != nullptr) {
      missing |= spi->Refused() != 0;
      const uint64_t left = spi->Unprinted();
      if (left != 0) {
        fprintf(stderr, "[md_vorq_demo] %s print rings: %llu records not written\n", name,
                static_cast<unsigned long long>(left));
        missing = true;
      }
    }
    if (printer != nullptr) missing |= printer->ReportLost();
    return missing;
  }
};

bool Elapsed(Clock::time_point since, int ms) {
  return Clock::now() - since >= std::chrono::milliseconds(ms);
}

}  // namespace

const char* StopSignalName(int sig, char* buf, std::size_t size) {
  if (sig == SIGINT) return "SIGINT";
  if (sig == SIGTERM) return "SIGTERM";
  if (sig == SIGHUP) return "SIGHUP";
  snprintf(buf, size, "signal %d", sig);
  return buf;
}

DemoStopResult DrainAndReport(const DemoOutputs& out, const std::atomic<int>& again) {
  const Side<DemoSseSpi, SsePrinter> sse{out.sseSpi, out.ssePrinter, "SSE"};
  const Side<DemoSzseSpi, SzsePrinter> szse{out.szseSpi, out.szsePrinter, "SZSE"};
  if (sse.spi != nullptr) sse.spi->RequestStop();
  if (szse.spi != nullptr) szse.spi->RequestStop();

  // The drain, for as long as it takes unless a second signal cuts it short.
  bool cut = false;
  Clock::time_point cutAt;
  while (!sse.Drained() || !szse.Drained()) {
    const int sig = again.load();
    if (!cut && sig != 0) {
      cut = true;
      cutAt = Clock::now();
      sse.StopWriting();
      szse.StopWriting();
      char buf[32];
      printf("[md_vorq_demo] second %s: no more lines are written\n",
             StopSignalName(sig, buf, sizeof(buf)));
    }
    if (cut && Elapsed(cutAt, kCutShortMs)) break;
    usleep(1000);
  }
  // A drained thread ends at once; one that is not drained by now is asked to end.
  const Clock::time_point endAt = Clock::now();
  if (!sse.Drained() || !szse.Drained()) {
    sse.RequestEnd();
    szse.RequestEnd();
  }
  while ((!sse.Ended() || !szse.Ended()) && !(cut && Elapsed(endAt, kEndWaitMs))) usleep(1000);

  DemoStopResult r;
  const bool sseJoined = sse.Join();
  const bool szseJoined = szse.Join();
  r.abandoned = !sseJoined || !szseJoined;
  // A thread left behind may hold a file's lock inside its write: only what takes no lock is
  // done for its printer.
  if (sseJoined && sse.printer != nullptr) sse.printer->flush();
  if (szseJoined && szse.printer != nullptr) szse.printer->flush();
  const bool sseMissing = sse.Report();
  const bool szseMissing = szse.Report();
  r.status = sseMissing || szseMissing ? 1 : 0;
  return r;
}
