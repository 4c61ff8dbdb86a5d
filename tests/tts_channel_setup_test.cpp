// The tick-to-snapshot workers a channel record asks for: which are made, their CPU and
// subscription file, the lost-security queues and the mark-last mode of the SSE engines.
#include <gtest/gtest.h>

#include <cstring>

#include "McastReceiver.h"
#include "SPSCQueueOPT.h"
#include "TreeSnapHandlers.h"
#include "md_globals.h"
#include "tts/BondTickToSnapMGSse.h"
#include "tts/ProtocolProcess.h"
#include "tts/TickToSnapMG.h"
#include "tts/TickToSnapMGSse.h"

namespace {

// Builds a channel record on the socket NIC with a fixed multicast address; tests that initialise
// more than one receiver change m_mcastPort on the later records. The sub path is copied with
// strcpy, so it must fit m_tickToSnapSubscribe.
_MdParam record(int mode, int cpu = -1, const char* sub = "", bool dealLost = false) {
  _MdParam p;
  std::strcpy(p.m_mcastIp, "239.1.9.1");
  p.m_mcastPort = 31901;
  p.m_nicType = VORQ_NIC_SOCKET;
  p.m_tickToSnap = mode;
  p.m_tickToSnapCpu = cpu;
  std::strcpy(p.m_tickToSnapSubscribe, sub);
  p.m_tickToSnapDealLost = dealLost;
  return p;
}

// Each mode is checked against the workers Init makes and the lines it prints.
// VORQ_TTS_SSE_AND_BOND makes both SSE workers, while 5 and -1 make none, print nothing, and still
// leave Init returning 0.
TEST(TtsChannelSetUp, WorkersByMode) {
  struct Case {
    int mode;
    bool szse, sse, bond;
    const char* printed;
  };
  const Case cases[] = {
      {VORQ_TTS_NONE, false, false, false, ""},
      {VORQ_TTS_SZSE, true, false, false, "enable szse tick to snap.\n"},
      {VORQ_TTS_SSE, false, true, false, "enable sse tick to snap.\n"},
      {VORQ_TTS_SSE_BOND, false, false, true, "enable sse bond tick to snap.\n"},
      {VORQ_TTS_SSE_AND_BOND, false, true, true,
       "enable sse tick to snap.\nenable sse bond tick to snap.\n"},
      {5, false, false, false, ""},
      {-1, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto* r = new McastReceiver();
    _MdParam p = record(c.mode);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, r->Init(&p));
    // The capture reads the process's standard output, so anything still buffered in stdio has to
    // be flushed before the text is compared.
    fflush(stdout);
    EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.szse, r->m_szseTts != nullptr);
    EXPECT_EQ(c.sse, r->m_sseTts != nullptr);
    EXPECT_EQ(c.bond, r->m_sseBondTts != nullptr);
    // Give the markets back for the next case (the library itself never does).
    delete r->m_szseTts;
    delete r->m_sseTts;
    delete r->m_sseBondTts;
    delete r;
  }
}

// Init registers the tree handlers on the process-wide engines (convert_mng, convert_mng_sse,
// bond_convert_mng_sse) and sets the SZSE depth to 10, so the checks read globals rather than the
// receivers.
TEST(TtsChannelSetUp, HandlersAreRegistered) {
  McastReceiver szse, sse;
  _MdParam p = record(VORQ_TTS_SZSE);
  _MdParam q = record(VORQ_TTS_SSE_AND_BOND);
  q.m_mcastPort = 31902;
  ASSERT_EQ(0, szse.Init(&p));
  ASSERT_EQ(0, sse.Init(&q));
  EXPECT_EQ(&handleTreeMsg, convert_mng.m_handler);
  EXPECT_EQ(&handleTreeMsgSse, convert_mng_sse.m_handler);
  EXPECT_EQ(&handleTreeMsgSseBond, bond_convert_mng_sse.m_handler);
  EXPECT_EQ(10, convert_mng.m_depth);
}

// With one record asking for both SSE workers, CPU 3 goes to the stock worker only and the bond
// worker stays unpinned at -1. Both workers keep the same subscription path.
TEST(TtsChannelSetUp, BothSseWorkersShareTheFileButOnlyTheStockWorkerIsPinned) {
  McastReceiver r;
  _MdParam p = record(VORQ_TTS_SSE_AND_BOND, 3, "/tmp/vorq_sub.txt");
  ASSERT_EQ(0, r.Init(&p));
  EXPECT_EQ(3, r.m_sseTts->m_cpu);
  EXPECT_EQ(-1, r.m_sseBondTts->m_cpu);
  EXPECT_EQ("/tmp/vorq_sub.txt", r.m_sseTts->m_subFile);
  EXPECT_EQ("/tmp/vorq_sub.txt", r.m_sseBondTts->m_subFile);
}

// A CPU of 0 leaves the worker unpinned (-1), and any value above 0 is kept as given.
TEST(TtsChannelSetUp, CpuAboveZeroOnly) {
  struct Case {
    int mode, cpu, expected;
  };
  for (Case c : {Case{VORQ_TTS_SZSE, 0, -1}, Case{VORQ_TTS_SZSE, 2, 2}, Case{VORQ_TTS_SSE_BOND, 0, -1},
                 Case{VORQ_TTS_SSE_BOND, 1, 1}}) {
    auto* r = new McastReceiver();
    _MdParam p = record(c.mode, c.cpu);
    ASSERT_EQ(0, r->Init(&p));
    // Each case makes exactly one worker: VORQ_TTS_SZSE gives only m_szseTts and VORQ_TTS_SSE_BOND
    // gives only m_sseBondTts. Whichever one is set is the one read.
    int cpu = r->m_szseTts ? r->m_szseTts->m_cpu : r->m_sseBondTts->m_cpu;
    EXPECT_EQ(c.expected, cpu) << c.mode << " " << c.cpu;
    delete r->m_szseTts;
    delete r->m_sseBondTts;
    delete r;
  }
}

// Loss handling sets g_tickToSnapDealLost even for VORQ_TTS_NONE, but a market's lost-security
// queue exists only once a channel enables that market's engine.
TEST(TtsChannelSetUp, LossHandlingMakesTheQueuesOfTheEnabledEnginesNamedByTheirMarkets) {
  McastReceiver none, szse, sse;
  _MdParam p = record(VORQ_TTS_NONE, -1, "", true);
  ASSERT_EQ(0, none.Init(&p));
  EXPECT_TRUE(g_tickToSnapDealLost.load());
  EXPECT_EQ(nullptr, m_szse_tts_snap);
  _MdParam q = record(VORQ_TTS_SZSE, -1, "", true);
  q.m_mcastPort = 31903;
  ASSERT_EQ(0, szse.Init(&q));
  ASSERT_NE(nullptr, m_szse_tts_snap);
  EXPECT_EQ(524288u, m_szse_tts_snap->capacity());
  EXPECT_EQ(nullptr, m_sse_tts_snap);
  EXPECT_EQ(nullptr, m_sse_tts_bond_snap);
  _MdParam b = record(VORQ_TTS_SSE_AND_BOND, -1, "", true);
  b.m_mcastPort = 31904;
  ASSERT_EQ(0, sse.Init(&b));
  ASSERT_NE(nullptr, m_sse_tts_snap);
  ASSERT_NE(nullptr, m_sse_tts_bond_snap);
  // Their full-queue lines say which queue: "cache full, drop 1 msg (<name>)".
  EXPECT_STREQ("szse lost-security queue", m_szse_tts_snap->fullReport().name());
  EXPECT_STREQ("sse stock lost-security queue", m_sse_tts_snap->fullReport().name());
  EXPECT_STREQ("sse bond lost-security queue", m_sse_tts_bond_snap->fullReport().name());
}

// The mark-last flag comes from an earlier VORQ_TTS_NONE record, yet the SSE engine initialised
// afterwards still has it on, so the setting acts process-wide.
TEST(TtsChannelSetUp, SseEnginesTakeTheProcessWideMarkLastFlag) {
  McastReceiver first, second;
  _MdParam p = record(VORQ_TTS_NONE);
  p.m_markLast = true;
  ASSERT_EQ(0, first.Init(&p));
  _MdParam q = record(VORQ_TTS_SSE);
  q.m_mcastPort = 31904;
  ASSERT_EQ(0, second.Init(&q));
  EXPECT_TRUE(convert_mng_sse.m_markLastMode);
}

// Receiver a keeps its SSE and bond workers, so the second bond request makes Init return -1 and
// print a message, and it leaves b.m_sseBondTts null. An SZSE worker can still be made, because
// that market has no worker yet.
TEST(TtsChannelSetUp, ASecondWorkerOfAMarketFailsTheSetUp) {
  McastReceiver a, b, c;
  _MdParam p = record(VORQ_TTS_SSE_AND_BOND);
  ASSERT_EQ(0, a.Init(&p));
  _MdParam q = record(VORQ_TTS_SSE_BOND);
  q.m_mcastPort = 31905;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, b.Init(&q));
  fflush(stdout);
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStdout().find("an sse bond worker exists already"));
  EXPECT_EQ(nullptr, b.m_sseBondTts);
  // Another market is still free.
  _MdParam z = record(VORQ_TTS_SZSE);
  z.m_mcastPort = 31906;
  EXPECT_EQ(0, c.Init(&z));
}

}  // namespace
