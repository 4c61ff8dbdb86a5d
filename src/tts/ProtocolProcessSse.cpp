/*
 * SSE stock worker. Construction claims the market, sets depth and mark-last mode on
 * convert_mng_sse and makes the ring. ProcessTick strips the first kSseTtsSkip bytes and queues
 * the rest. Start makes a new input stage and loads the subscription set, then runs GetUdpData on
 * a thread that passes each ring record to that stage and prefetches the next one's order cells.
 * The destructor stops the thread, frees the ring and the stage, then gives the claim back.
 */
#include <cstdio>
#include <cstdlib>

#include "tts/MarketProcessSse.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickToSnapMGSse.h"
#include "tts/TickPush.h"
#include "tts/WorkerCore.h"
#include "tts/tts_tables.h"
#include "tts/tts_views.h"

namespace {
std::atomic<bool> g_sseWorkerClaim{false};
}  // namespace

TickToSnapSse* TickToSnapSse::CreatInstance(int depth, bool markLast) {
  return ProtocolProcessSse::Create(depth, markLast);
}

// A refused object's destructor returns early, since it never held the claim.
ProtocolProcessSse* ProtocolProcessSse::Create(int depth, bool markLast) {
  auto* p = new ProtocolProcessSse(depth, markLast);
  if (!p->owner()) {
    delete p;
    return nullptr;
  }
  return p;
}

ProtocolProcessSse::ProtocolProcessSse(int depth, bool markLast) {
  m_running.store(false, std::memory_order_seq_cst);
  m_owner = tts::claimMarket(g_sseWorkerClaim);
  if (!m_owner) {
    puts("tick_to_snap :: an sse stock worker exists already, refused");
    return;
  }
  // Set only after the claim succeeds, because convert_mng_sse exists once for the whole process.
  convert_mng_sse.m_depth = tts::cappedDepth(depth);
  convert_mng_sse.m_markLastMode = markLast;
  int rc;
  try {
    rc = convert_mng_sse.init();
  } catch (...) {
    // Nothing of this worker exists yet but its claim; give it back before the failure
    // reaches the creator.
    tts::releaseMarket(g_sseWorkerClaim);
    throw;
  }
  // A nonzero init result ends the process.
  if (rc != 0) exit(-1);
  m_ring = tts::makeRing();
}

ProtocolProcessSse::~ProtocolProcessSse() {
  if (!m_owner) return;
  // Stopped before the ring and stage are freed, because the thread reads both.
  Stop();
  tickRingDestroy(m_ring);
  delete m_marketProcess;
  // Given back last, so a new stock worker cannot reset the tables while this one still uses them.
  tts::releaseMarket(g_sseWorkerClaim);
}

void ProtocolProcessSse::ProcessTick(unsigned char* data, unsigned int len) {
  if (!m_owner) return;
  // The worker keeps the record without its first 6 bytes; a shorter one has nothing to keep.
  if (len < kSseTtsSkip) {
    m_shortDrops.store(m_shortDrops.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
    return;
  }
  // With a skip of 6, a 40-byte record is queued as its last 34 bytes; a record of exactly 6 bytes
  // is queued empty.
  tts::pushTick(m_ring, data + kSseTtsSkip, len - kSseTtsSkip, sizeof(TickMergeSse_TTS),
                m_ringFull);
}

void ProtocolProcessSse::SetHanlder(TickToSnapHandler handler) {
  convert_mng_sse.m_handler = handler;
}

void ProtocolProcessSse::SetCpu(int cpu) { m_cpu = cpu; }

void ProtocolProcessSse::SetSubFile(const char* path) { m_subFile = path ? path : ""; }

// Returns early while running, so a live thread never has its stage or subscription set replaced
// under it.
void ProtocolProcessSse::Start() {
  if (!m_owner || m_running.load(std::memory_order_seq_cst)) return;
  delete m_marketProcess;
  m_marketProcess = new MarketProcessSse();
  gFilterFlagSse = GetSubscribeSet(gSubscribeSecurityIdSetSse, m_subFile);
  tts::startWorker(m_thread, m_running, m_drainOnStop, [this] { GetUdpData(); });
}

// Passes false: anything left in the ring is kept for the next Start.
void ProtocolProcessSse::Stop() { tts::stopWorker(m_thread, m_running, m_drainOnStop, false); }

void ProtocolProcessSse::StopDraining() {
  tts::stopWorker(m_thread, m_running, m_drainOnStop, true);
}

void ProtocolProcessSse::GetUdpData() {
  MarketProcessSse* stage = m_marketProcess;
  // The lambdas given here consume a record, prefetch the next one and send the final loss notice.
  tts::runWorker(
      m_ring, m_running, m_drainOnStop, m_cpu,
      [stage](unsigned char* rec) { stage->DealMarketDataNew(reinterpret_cast<char*>(rec)); },
      [](const unsigned char* next) {
        convert_mng_sse.prefetch(reinterpret_cast<const TickMergeSse_TTS*>(next));
      },
      [] { tts::lastLossNotice(convert_mng_sse.m_handler); });
}
