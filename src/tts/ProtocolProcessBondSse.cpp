/*
 * SSE bond worker. Construction claims the market, configures the global bond engine and makes the
 * ring. ProcessTick queues each record without its first kSseTtsSkip bytes. Start builds a fresh
 * input stage and subscription set, then starts a thread in GetUdpData that feeds the ring's
 * records to that stage. Destruction stops the thread before it frees the ring and the stage, and
 * releases the claim last.
 */
#include <cstdio>
#include <cstdlib>

#include "tts/MarketProcessBondSse.h"
#include "tts/ProtocolProcess.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/TickPush.h"
#include "tts/WorkerCore.h"
#include "tts/tts_tables.h"
#include "tts/tts_views.h"

namespace {
// Held from a successful construction until that object's destructor; a second constructor finds
// it taken.
std::atomic<bool> g_sseBondWorkerClaim{false};
}  // namespace

TickToSnapBondSse* TickToSnapBondSse::CreatInstance(int depth, bool markLast) {
  return ProtocolProcessBondSse::Create(depth, markLast);
}

ProtocolProcessBondSse* ProtocolProcessBondSse::Create(int depth, bool markLast) {
  auto* p = new ProtocolProcessBondSse(depth, markLast);
  if (!p->owner()) {
    // A refused object holds no claim, so its destructor returns at once and releases nothing.
    delete p;
    return nullptr;
  }
  return p;
}

ProtocolProcessBondSse::ProtocolProcessBondSse(int depth, bool markLast) {
  m_running.store(false, std::memory_order_seq_cst);
  m_owner = tts::claimMarket(g_sseBondWorkerClaim);
  if (!m_owner) {
    puts("tick_to_snap :: an sse bond worker exists already, refused");
    return;
  }
  // The engine is global, so it is configured only after the claim shows that no other bond worker
  // uses it.
  bond_convert_mng_sse.m_depth = tts::cappedDepth(depth);
  bond_convert_mng_sse.m_markLastMode = markLast;
  int rc;
  try {
    rc = bond_convert_mng_sse.init();
  } catch (...) {
    // Nothing of this worker exists yet but its claim; give it back before the failure
    // reaches the creator.
    tts::releaseMarket(g_sseBondWorkerClaim);
    throw;
  }
  // A nonzero init result ends the whole process instead of returning a worker.
  if (rc != 0) exit(-1);
  m_ring = tts::makeRing();
}

ProtocolProcessBondSse::~ProtocolProcessBondSse() {
  if (!m_owner) return;
  // The thread is stopped first: it reads the ring and the stage, so both may be freed only after
  // it has ended.
  Stop();
  tickRingDestroy(m_ring);
  delete m_marketProcess;
  // Released last, so a new bond worker can only reset the tables once this one no longer uses
  // them.
  tts::releaseMarket(g_sseBondWorkerClaim);
}

void ProtocolProcessBondSse::ProcessTick(unsigned char* data, unsigned int len) {
  if (!m_owner) return;
  // The worker keeps the record without its first 6 bytes; a shorter one has nothing to keep.
  if (len < kSseTtsSkip) {
    m_shortDrops.store(m_shortDrops.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
    return;
  }
  // With a skip of 6, a 50-byte record is queued as its last 44 bytes, and a 6-byte one as zero
  // bytes.
  tts::pushTick(m_ring, data + kSseTtsSkip, len - kSseTtsSkip, sizeof(TickBondSse_TTS),
                m_ringFull);
}

// The handler lives in the global engine, so it is also the one the final loss notice uses.
void ProtocolProcessBondSse::SetHanlder(TickToSnapHandler handler) {
  bond_convert_mng_sse.m_handler = handler;
}

void ProtocolProcessBondSse::SetCpu(int cpu) { m_cpu = cpu; }

void ProtocolProcessBondSse::SetSubFile(const char* path) { m_subFile = path ? path : ""; }

// Ignored while a thread runs; otherwise the stage is replaced, which resets its channel tables,
// and the subscription file is read again.
void ProtocolProcessBondSse::Start() {
  if (!m_owner || m_running.load(std::memory_order_seq_cst)) return;
  delete m_marketProcess;
  m_marketProcess = new MarketProcessBondSse();
  gFilterFlagSseBond = GetSubscribeSet(gSubscribeSecurityIdSetSseBond, m_subFile);
  tts::startWorker(m_thread, m_running, m_drainOnStop, [this] { GetUdpData(); });
}

// Passes false, so records still in the ring stay there for a later Start.
void ProtocolProcessBondSse::Stop() { tts::stopWorker(m_thread, m_running, m_drainOnStop, false); }

void ProtocolProcessBondSse::StopDraining() {
  tts::stopWorker(m_thread, m_running, m_drainOnStop, true);
}

void ProtocolProcessBondSse::GetUdpData() {
  // The stage pointer is captured by value; Start replaces m_marketProcess only while no thread
  // runs.
  MarketProcessBondSse* stage = m_marketProcess;
  tts::runWorker(
      m_ring, m_running, m_drainOnStop, m_cpu,
      [stage](unsigned char* rec) { stage->DealMarketDataNew(reinterpret_cast<char*>(rec)); },
      [](const unsigned char* next) {
        bond_convert_mng_sse.prefetch(reinterpret_cast<const TickBondSse_TTS*>(next));
      },
      [] { tts::lastLossNotice(bond_convert_mng_sse.m_handler); });
}
