// The end of the demo's stop sequence, once the library has stopped (no callback runs any more):
// the printer threads write what the print rings still hold, then the records that did not
// reach their files are counted and told, and the exit status is chosen.
//
// The drain goes on for as long as the files take data. A second stop signal cuts it short:
// from then on nothing more is written, and the printer threads count what is left. The
// printers have kCutShortMs to do so; a printer thread that has not ended then is asked to
// leave the rings as they are, and one that has still not ended kEndWaitMs later (held inside a
// write that does not return, as on a stalled network mount) is left behind: what is missing
// is counted from what can be read without waiting for it, and the caller ends the process
// without it.
#ifndef VORQ_DEMO_DEMO_STOP_H
#define VORQ_DEMO_DEMO_STOP_H

#include <atomic>

#include "DemoSpi.h"
#include "SsePrinter.h"
#include "SzsePrinter.h"

// The demo's callback objects and printers; null for an exchange that is not enabled.
struct DemoOutputs {
  DemoSseSpi* sseSpi = nullptr;
  SsePrinter* ssePrinter = nullptr;
  DemoSzseSpi* szseSpi = nullptr;
  SzsePrinter* szsePrinter = nullptr;
};

struct DemoStopResult {
  // 0 when every record the callbacks were given is in its file, 1 otherwise.
  int status = 0;
  // A printer thread did not end: the caller must not return from main or run the process's
  // destructors while it may still touch its printer; it ends the process with _exit.
  bool abandoned = false;
};

constexpr int kCutShortMs = 1000;
constexpr int kEndWaitMs = 200;

// "SIGINT", "SIGTERM", "SIGHUP" or "signal <n>".
const char* StopSignalName(int sig, char* buf, std::size_t size);

// Drains the printers and tells what did not reach its file. `again` holds 0 until the second
// stop signal, then that signal's number; once it is seen, standard output gets
//   [md_vorq_demo] second <SIGINT|SIGTERM|SIGHUP>: no more lines are written
// Afterwards standard error gets one line per file and count that is not 0 (ReportLostRecords:
// "[md_vorq_demo] <file>: <n> records lost", "... records not written", and
// "[md_vorq_demo] <file>: a write has not returned" for a file held inside a write), and
// "[md_vorq_demo] <SSE|SZSE> print rings: <n> records not written" for records a printer
// thread left in its rings. Refusals of full print rings make the status 1 as well (their
// overload lines told them).
DemoStopResult DrainAndReport(const DemoOutputs& out, const std::atomic<int>& again);

#endif  // VORQ_DEMO_DEMO_STOP_H
