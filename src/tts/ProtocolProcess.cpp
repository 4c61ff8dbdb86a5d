#include "tts/ProtocolProcess.h"

#include <cstdio>
#include <cstdlib>

#include "tts/MarketProcess.h"
#include "tts/TickToSnapMG.h"
#include "tts/TickPush.h"
#include "tts/WorkerCore.h"
#include "tts/tts_tables.h"

namespace {
std::atomic<bool> g_szseWorkerClaim{false};

constexpr uint8_t kOrderType = 5;
constexpr uint8_t kTradeType = 4;
}  // namespace

TickToSnapSzse* TickToSnapSzse::CreatInstance(int depth) {
  return ProtocolProcess::Create(depth, 10000);
}

ProtocolProcess* ProtocolProcess::Create(int depth, int count) {
  auto* p = new ProtocolProcess(depth, count);
  if (!p->owner()) {
    delete p;
    return nullptr;
  }
  return p;
}

ProtocolProcess::ProtocolProcess(int depth, int count) : m_count(count) {
  m_running.store(false, std::memory_order_seq_cst);
  m_owner = tts::claimMarket(g_szseWorkerClaim);
  if (!m_owner) {
    // A second worker would re-initialise the engine and reset the tables under the first.
    puts("sz tick_to_snap :: a worker for this market exists already, refused");
    return;
  }
  convert_mng.m_depth = tts::cappedDepth(depth);
  int rc;
  try {
    rc = convert_mng.init();
  } catch (...) {
    // Nothing of this worker exists yet but its claim; give it back before the failure
    // reaches the creator.
    tts::releaseMarket(g_szseWorkerClaim);
    throw;
  }
  if (rc != 0) exit(-1);
  m_ring = tts::makeRing();
}

ProtocolProcess::~ProtocolProcess() {
  if (!m_owner) return;
  Stop();
  tickRingDestroy(m_ring);
  delete m_marketProcess;
  tts::releaseMarket(g_szseWorkerClaim);
}

void ProtocolProcess::ProcessTick(unsigned char* data, unsigned int len) {
  if (!m_owner) return;
  // A record shorter than its layout would be read with bytes an earlier record left behind
  // in the slot, so it is not queued.
  if (len == 0 || (data[0] == kOrderType && len < sizeof(SOrderSz)) ||
      (data[0] == kTradeType && len < sizeof(STradeSz))) {
    m_shortDrops.store(m_shortDrops.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
    return;
  }
  tts::pushTick(m_ring, data, len, 0, m_ringFull);
}

void ProtocolProcess::SetHanlder(TickToSnapHandler handler) { convert_mng.m_handler = handler; }

void ProtocolProcess::SetCpu(int cpu) { m_cpu = cpu; }

void ProtocolProcess::SetSubFile(const char* path) { m_subFile = path ? path : ""; }

void ProtocolProcess::Start() {
  if (!m_owner || m_running.load(std::memory_order_seq_cst)) return;
  delete m_marketProcess;
  m_marketProcess = new MarketProcess();
  gFilterFlag = GetSubscribeSet(gSubscribeSecurityIdSet, m_subFile);
  tts::startWorker(m_thread, m_running, m_drainOnStop, [this] { GetUdpData(); });
}

void ProtocolProcess::Stop() { tts::stopWorker(m_thread, m_running, m_drainOnStop, false); }

void ProtocolProcess::StopDraining() {
  tts::stopWorker(m_thread, m_running, m_drainOnStop, true);
}

void ProtocolProcess::GetUdpData() {
  MarketProcess* stage = m_marketProcess;
  tts::runWorker(
      m_ring, m_running, m_drainOnStop, m_cpu,
      [stage](unsigned char* rec) { stage->push_channel_buffer_new(rec); },
      [](const unsigned char* next) { convert_mng.prefetch(next); },
      [] { tts::lastLossNotice(convert_mng.m_handler); });
}
