/*
 * Builds API instances wired to recording callback objects, and sends payloads through them, using
 * a sentinel record to know when a burst has been dispatched. Open sets VORQ_MD_DISABLE_AUTH
 * before Init, registers both recorders, and keeps every channel in a static list so it outlives
 * the test. SendAndCollect clears the recorder, sends the payload and then a fresh sentinel, waits
 * until the last recorded call is that sentinel, and returns the calls before it.
 */
#include "support/test_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "McastReceiver.h"
#include "VorqMdImp.h"

namespace vorqtest {

TestChannel* TestChannel::Open(const _MdParam& p) {
  // Init takes a non-const array, so the single parameter is copied into a local array of one.
  _MdParam copy = p;
  return Open(&copy, 1);
}

TestChannel* TestChannel::Open(_MdParam* params, int count) {
  setenv("VORQ_MD_DISABLE_AUTH", "1", 1);
  auto* ch = new TestChannel();
  ch->md = VorqMd::CreatInstance();
  EXPECT_EQ(0, ch->md->Init(params, count));
  ch->md->RegisterSseSpi(&ch->sse);
  ch->md->RegisterSzseSpi(&ch->szse);
  // Reachable until exit (the list itself is never destroyed), as an application's would be.
  static auto* keep = new std::vector<TestChannel*>();
  keep->push_back(ch);
  return ch;
}

McastReceiver* TestChannel::receiver(int i) const {
  // Reads the implementation's receiver list; i must index one of the channels given to Open.
  return static_cast<VorqMdImp*>(md)->m_receivers[i];
}

SPSCQueueOPT* TestChannel::ring(int i) const { return receiver(i)->m_rb; }

Bytes Sentinel(uint32_t seq) { return Record(44, VORQ_SZSE_IOPV, VORQ_MARKET_SZSE, seq, "999999"); }

bool IsSentinel(const Call& c, uint32_t seq) {
  return c.name == "onIOPVSz" && reinterpret_cast<const MarketNewHead*>(c.bytes.data())->m_headSeq == seq &&
         std::string(reinterpret_cast<const MarketNewHead*>(c.bytes.data())->m_securityId, 6) == "999999";
}

std::vector<Call> SendAndCollect(TestChannel& ch, McastSender& tx, const Bytes& payload) {
  return SendAndCollect(ch, [&tx](const Bytes& b) { return tx.Send(b); }, payload);
}

std::vector<Call> SendAndCollect(TestChannel& ch, const std::function<bool(const Bytes&)>& send,
                                 const Bytes& payload) {
  // The counter is shared by every call, so each burst's sentinel carries a new sequence and a
  // sentinel from an earlier burst cannot end this wait.
  static uint32_t seq = 0xC0DE0000;
  uint32_t s = ++seq;
  ch.rec.Clear();
  EXPECT_TRUE(send(payload));
  EXPECT_TRUE(send(Sentinel(s)));
  bool seen = ch.rec.WaitUntil([s](const std::vector<Call>& calls) {
    return !calls.empty() && IsSentinel(calls.back(), s);
  });
  EXPECT_TRUE(seen) << "the sentinel did not arrive";
  if (!seen) return {};
  std::vector<Call> calls = ch.rec.Calls();
  // Drops the sentinel, which the wait confirmed is the last call.
  calls.pop_back();
  return calls;
}

}  // namespace vorqtest
