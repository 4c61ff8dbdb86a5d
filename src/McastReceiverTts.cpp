// A channel's tick-to-snapshot workers: made by Init from the record's m_tickToSnap, started
// first by Start and stopped last by Stop, once the channel's threads have ended, each after
// taking every record its ring holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "TreeSnapHandlers.h"
#include "md_globals.h"
#include "tts/ProtocolProcess.h"

namespace {

constexpr int kDepth = 10;
constexpr int kSzseCount = 10000;
constexpr uint64_t kLostQueueSlots = 524288;

// The worker's CPU when one above 0 is configured, and its subscription file when one is.
template <class Worker>
void configure(Worker* w, TickToSnapHandler handler, const _MdParam* p, bool pin) {
  w->SetHanlder(handler);
  if (pin && p->m_tickToSnapCpu > 0) w->SetCpu(p->m_tickToSnapCpu);
  std::string sub(p->m_tickToSnapSubscribe,
                  strnlen(p->m_tickToSnapSubscribe, sizeof(p->m_tickToSnapSubscribe)));
  if (!sub.empty()) w->SetSubFile(sub.c_str());
}

// A market's lost-security snapshot queue, named in its lines by its market.
void lostQueue(const _MdParam* p, SPSCQueueOPT*& queue, const char* name) {
  if (!p->m_tickToSnapDealLost || queue != nullptr) return;
  queue = SPSCQueueOPT::create(kLostQueueSlots);
  if (queue != nullptr) queue->setName(name);
}

}  // namespace

int McastReceiver::InitTickToSnap(const _MdParam* p) {
  int mode = p->m_tickToSnap;
  try {
    if (mode == VORQ_TTS_SZSE) {
      puts("enable szse tick to snap.");
      m_szseTts = ProtocolProcess::Create(kDepth, kSzseCount);
      if (m_szseTts == nullptr) return -1;
      configure(m_szseTts, handleTreeMsg, p, true);
      lostQueue(p, m_szse_tts_snap, "szse lost-security queue");
    }
    if (mode == VORQ_TTS_SSE || mode == VORQ_TTS_SSE_AND_BOND) {
      puts("enable sse tick to snap.");
      m_sseTts = ProtocolProcessSse::Create(kDepth, mark_last.load());
      if (m_sseTts == nullptr) return -1;
      configure(m_sseTts, handleTreeMsgSse, p, true);
      lostQueue(p, m_sse_tts_snap, "sse stock lost-security queue");
    }
    if (mode == VORQ_TTS_SSE_BOND || mode == VORQ_TTS_SSE_AND_BOND) {
      puts("enable sse bond tick to snap.");
      m_sseBondTts = ProtocolProcessBondSse::Create(kDepth, mark_last.load());
      if (m_sseBondTts == nullptr) return -1;
      // With both SSE engines on, only the stock worker is pinned.
      configure(m_sseBondTts, handleTreeMsgSseBond, p, mode == VORQ_TTS_SSE_BOND);
      lostQueue(p, m_sse_tts_bond_snap, "sse bond lost-security queue");
    }
  } catch (...) {
    fprintf(stderr, "init tick to snap failed\n");
    exit(-1);
  }
  return 0;
}

void McastReceiver::StartTickToSnap() {
  if (m_szseTts != nullptr) m_szseTts->Start();
  if (m_sseTts != nullptr) m_sseTts->Start();
  if (m_sseBondTts != nullptr) m_sseBondTts->Start();
}

void McastReceiver::StopTickToSnap() {
  if (m_szseTts != nullptr) m_szseTts->StopDraining();
  if (m_sseTts != nullptr) m_sseTts->StopDraining();
  if (m_sseBondTts != nullptr) m_sseBondTts->StopDraining();
}

void McastReceiver::CloseTickToSnapReports() {
  if (m_szseTts != nullptr) vorq::OverloadReport::print(m_szseTts->m_ringFull.close());
  if (m_sseTts != nullptr) vorq::OverloadReport::print(m_sseTts->m_ringFull.close());
  if (m_sseBondTts != nullptr) vorq::OverloadReport::print(m_sseBondTts->m_ringFull.close());
}

void McastReceiver::ReleaseTickToSnap() {
  delete m_szseTts;
  delete m_sseTts;
  delete m_sseBondTts;
  m_szseTts = nullptr;
  m_sseTts = nullptr;
  m_sseBondTts = nullptr;
}
