// A configured API object with recording callback objects, for the network tests. Like an
// application's, it lives until the process ends (the library keeps pointers into it).
#ifndef VORQ_TEST_TEST_CHANNEL_H
#define VORQ_TEST_TEST_CHANNEL_H

#include <functional>

#include "support/feed_builders.h"

class McastReceiver;
class SPSCQueueOPT;

namespace vorqtest {

struct TestChannel {
  Recorder rec;
  RecordingSseSpi sse{&rec};
  RecordingSzseSpi szse{&rec};
  VorqMd* md = nullptr;

  // Init (with VORQ_MD_DISABLE_AUTH=1) and registration of both callback objects; a failed
  // Init is a test failure. Never freed.
  static TestChannel* Open(const _MdParam& p);
  static TestChannel* Open(_MdParam* params, int count);
  McastReceiver* receiver(int i = 0) const;
  SPSCQueueOPT* ring(int i = 0) const;
};

// A distinctive record that ends a burst: sent after a payload, it tells the test that the
// channel has handled everything sent before it (one channel dispatches in order).
Bytes Sentinel(uint32_t seq);
bool IsSentinel(const Call& c, uint32_t seq);
// Sends `payload` then a sentinel and waits for the sentinel; the calls before it, or
// nothing (a test failure) on a timeout.
std::vector<Call> SendAndCollect(TestChannel& ch, McastSender& tx, const Bytes& payload);
// The same with any way of sending a datagram to the channel's group.
std::vector<Call> SendAndCollect(TestChannel& ch, const std::function<bool(const Bytes&)>& send,
                                 const Bytes& payload);

}  // namespace vorqtest

#endif  // VORQ_TEST_TEST_CHANNEL_H
