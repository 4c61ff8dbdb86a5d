// The restore query client against a scripted restore server on the loopback range: the URL
// and input checks, the request bytes, the records of every type each market allows, and every
// way the transfer can fail. Every query ends with exactly one final callback.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "restore/RestoreImpl.h"
#include "restore/RestoreResponseReader.h"
#include "support/restore_peer.h"
#include "support/restore_spi.h"
#include "support/tcp_peer.h"
#include "vorq_md_api.h"

namespace {

// Zeroes the whole record first, so text fields shorter than their space end in NUL bytes. The
// account is copied up to the field's size, without a NUL when it fills it. Each query value has
// distinct bytes so the expected request can check their byte order.
_RestoreQueryFeild MakeQuery(uint8_t market, const char* account = "acct01") {
  _RestoreQueryFeild q;
  std::memset(&q, 0, sizeof(q));
  std::memcpy(q.m_queryText, "ORD", 3);
  std::memcpy(q.m_account, account, strnlen(account, sizeof(q.m_account)));
  q.m_market = market;
  q.m_queryValue1 = 0x0102030405060708ull;
  q.m_queryValue2 = 0x1112131415161718ull;
  q.m_queryValue3 = 0x2122;
  q.m_queryValue4 = 0x31323334;
  return q;
}

std::string Url(uint16_t port, const char* host = "127.0.0.1") {
  return std::string("tcp://") + host + ":" + std::to_string(port);
}

struct QueryRun {
  std::vector<RestoreCall> calls;
  std::string out;
  std::string request;
  int result = 0;
  long ms = 0;
};

// Creates a client through CreateRestore and captures stdout only around RestoreQuery. It times
// the whole query in milliseconds and copies the recorded callbacks before the client is deleted
// through a RestoreImpl pointer.
void Query(const std::string& url, const _RestoreQueryFeild& q, QueryRun* run) {
  RecordingRestoreSpi spi(q.m_market);
  VorqMdRestoreApi* api = VorqMdRestoreApi::CreateRestore(&spi);
  auto t0 = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  run->result = api->RestoreQuery(url.c_str(), q);
  run->out = testing::internal::GetCapturedStdout();
  run->ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  run->calls = spi.m_calls;
  delete static_cast<RestoreImpl*>(api);
}

// A query of `q` against a peer answering `script`.
void QueryPeer(PeerScript script, const _RestoreQueryFeild& q, QueryRun* run, const char* host = "127.0.0.1",
               const char* urlHost = nullptr) {
  // The peer is told how many request bytes the client sends.
  script.requestLen = kRestoreWireRequestLen;
  ScriptedTcpPeer peer(script, 0, host);
  // urlHost lets the URL spell the host differently from the address the peer listens on.
  Query(Url(peer.port(), urlHost ? urlHost : host), q, run);
  run->request = peer.Request();
}

// Every query ends with one call whose isLast is 1, carrying `code` and no data; every call
// before it is a record.
void ExpectEndsOnceWith(const QueryRun& run, int code) {
  // An empty list fails here, since every query must produce its final callback.
  ASSERT_FALSE(run.calls.empty());
  for (std::size_t i = 0; i + 1 < run.calls.size(); ++i) {
    EXPECT_EQ(0, run.calls[i].code);
    EXPECT_EQ(0, run.calls[i].isLast);
    EXPECT_FALSE(run.calls[i].dataNull);
  }
  EXPECT_EQ(code, run.calls.back().code);
  EXPECT_EQ(1, run.calls.back().isLast);
  EXPECT_TRUE(run.calls.back().dataNull);
  // RestoreQuery returns -1 even when the server ended the transfer with an end code.
  EXPECT_EQ(-1, run.result);
}

PeerScript Answer(const std::string& response) {
  PeerScript s;
  s.response = response;
  return s;
}

// Printed after the "url is invalid [...]" line, or alone when the host passes but the port does
// not.
const char kUrlWrong[] = "The format of url is wrong, please check it \n";

}  // namespace

// The scheme is compared without regard to case, and an empty scheme passes. The URL may be at
// most 34 characters. A refusal prints "url is invalid [url]" with no newline, and NULL prints
// "url is NULL".
TEST(RestoreUrl, UrlcheckAcceptsDottedQuadHostsOnly) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"tcp://10.1.2.3:9000", true},
      {"TCP://10.1.2.3:9000", true},
      {"tcp://10.1.2.3", true},               // no port: refused later, by the port
      {"://10.1.2.3:9000", true},             // an empty scheme passes
      {"tcp://010.001.002.003:9000", true},   // leading zeros, read as decimal
      {"tcp1://10.1.2.3:9000", false},
      {"tcp://10.1.2.3/x:9000", false},
      {"tcp://10.1.2:9000", false},
      {"tcp://10.1.2.256:9000", false},
      {"tcp://255.255.255.255:9000", false},
      {"tcp://1..2.3.4:9000", false},
      {"tcp://1.2.3.4.:9000", false},
      {"tcp://1.2.3.4:90:00", false},         // more than one ':' after the host
      {"tcp://1.2.3.4::9000", false},
      {"tcp://0000000000000000000000000001.2.3.4:1", true},   // 34 characters
      {"tcp:", false},
      {"tcp:/", false},
      {"tcp10.1.2.3", false},                 // no ':' at all
      {"tcp://00000000000000000000000000001.2.3.4:1", false},  // 35 characters, longer than 34
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    testing::internal::CaptureStdout();
    bool ok = urlcheck(c.url);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.ok ? "" : std::string("url is invalid [") + c.url + "]", out);
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(urlcheck(nullptr));
  EXPECT_EQ("url is NULL", testing::internal::GetCapturedStdout());
}

TEST(RestoreUrl, DecodeUrlSplitsAtTheLastColon) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"tcp://10.1.2.3:9000", "tcp", "10.1.2.3", 9000},
      {"tcp://10.1.2.3", "tcp", "10.1.2.3", -1},
      {"tcp://h:1:2", "tcp", "h:1", 2},
      {"tcp://h: 42", "tcp", "h", 42},
      {"tcp://h:-7", "tcp", "h", -7},
      {"tcp://h:80x", "tcp", "h", 80},
      {"tcp://h:abc", "tcp", "h", -1},
      {"tcp://h:", "tcp", "h", -1},
      {"tcp://h:99999999999", "tcp", "h", -1},
      {"tcp:10.1.2.3:9000", "err", "err", -1},
      {"nothing", "err", "err", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = DecodeURL(c.url);
    EXPECT_EQ(c.scheme, std::get<0>(t));
    EXPECT_EQ(c.host, std::get<1>(t));
    EXPECT_EQ(c.port, std::get<2>(t));
  }
}

// Empty pieces are skipped, so "1..2.3.4" still has four numbers. valid_digit accepts an empty
// string.
TEST(RestoreUrl, IpAndDigitChecks) {
  struct Case {
    const char* text;
    int ip;
  } cases[] = {
      {"1.2.3.4", 1}, {"255.255.255.255", 1}, {"0.0.0.0", 1}, {"010.1.2.3", 1},
      {"1..2.3.4", 1},  // empty pieces are skipped
      {"1.2.3", 0}, {"1.2.3.4.5", 0}, {"1.2.3.256", 0}, {"1.2.3.x", 0}, {"", 0},
      {"1.2.3.99999999999999999999999", 0}, {"00000000000000000000000000001.2.3.4", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ip, is_valid_ip(c.text));
  }
  char digits[] = "0123456789", empty[] = "", mixed[] = "12a";
  EXPECT_EQ(1, valid_digit(digits));
  EXPECT_EQ(1, valid_digit(empty));
  EXPECT_EQ(0, valid_digit(mixed));
}

// Codes are 2 for the market, 1 for the account and 3 for the URL or connection. The market is
// checked first: "a_" would fail the account check, but market 0 gives 2. Port 4294967297 is
// refused even though it would wrap to 1 in 32 bits. Only an account that passes reaches a
// connection attempt, here to an unused port.
TEST(RestoreInput, MarketAccountAndUrlFaultsEndBeforeAnyRequest) {
  const uint16_t unused = UnusedPort();
  char eleven[12] = "abcdef12345";
  struct Case {
    const char* name;
    uint8_t market;
    std::string account;
    std::string url;
    int code;
    std::string out;
  } cases[] = {
      {"market 0, before the account", 0, "a_", Url(unused), 2, ""},
      {"market 3", 3, "acct01", Url(unused), 2, ""},
      {"account of 5", 2, "abc12", Url(unused), 1, ""},
      {"account with '_'", 1, "abc_123", Url(unused), 1, ""},
      {"empty account", 2, "", Url(unused), 1, ""},
      {"account of 6 passes", 2, "abc123", Url(unused), 3, "connect restore server failed\n"},
      {"account of 11 without NUL passes", 1, std::string(eleven, 11), Url(unused), 3,
       "connect restore server failed\n"},
      {"bad scheme", 2, "abc123", "tcp1://10.1.2.3:9000", 3,
       std::string("url is invalid [tcp1://10.1.2.3:9000]") + kUrlWrong},
      {"no port", 2, "abc123", "tcp://10.1.2.3", 3, kUrlWrong},
      {"port 0", 2, "abc123", "tcp://127.0.0.1:0", 3, kUrlWrong},
      {"port 65536", 2, "abc123", "tcp://127.0.0.1:65536", 3, kUrlWrong},
      {"port 4294967297", 2, "abc123", "tcp://127.0.0.1:4294967297", 3, kUrlWrong},
      {"two colons after the host", 2, "abc123", "tcp://127.0.0.1:5:" + std::to_string(unused), 3,
       "url is invalid [tcp://127.0.0.1:5:" + std::to_string(unused) + "]" + kUrlWrong},
      {"three-part host", 2, "abc123", "tcp://10.1.2:9000", 3, std::string("url is invalid [tcp://10.1.2:9000]") + kUrlWrong},
      {"host 255.255.255.255", 2, "abc123", "tcp://255.255.255.255:9000", 3,
       std::string("url is invalid [tcp://255.255.255.255:9000]") + kUrlWrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _RestoreQueryFeild q = MakeQuery(c.market);
    // The test's account replaces the field entirely; the memset keeps shorter accounts
    // NUL-terminated.
    std::memset(q.m_account, 0, sizeof(q.m_account));
    std::memcpy(q.m_account, c.account.data(), c.account.size());
    QueryRun run;
    Query(c.url, q, &run);
    EXPECT_EQ(c.out, run.out);
    ASSERT_EQ(1u, run.calls.size());
    ExpectEndsOnceWith(run, c.code);
  }

  // A null URL prints "url is NULL" followed by the general message and ends with code 3.
  QueryRun run;
  RecordingRestoreSpi spi(2);
  VorqMdRestoreApi* api = VorqMdRestoreApi::CreateRestore(&spi);
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, api->RestoreQuery(nullptr, MakeQuery(2)));
  EXPECT_EQ(std::string("url is NULL") + kUrlWrong, testing::internal::GetCapturedStdout());
  ASSERT_EQ(1u, spi.m_calls.size());
  EXPECT_EQ(3, spi.m_calls[0].code);
  delete static_cast<RestoreImpl*>(api);
}

TEST(RestoreInput, NoCallbackObjectNoClient) {
  EXPECT_EQ(nullptr, VorqMdRestoreApi::CreateRestore(nullptr));
  RestoreImpl impl(nullptr);
  // Without a callback object the query returns -1 and makes no callback.
  EXPECT_EQ(-1, impl.RestoreQuery("tcp://127.0.0.1:1", MakeQuery(2)));
}

TEST(RestoreInput, AccountFormatCheck) {
  RestoreImpl impl(nullptr);
  EXPECT_EQ(0, impl.AccountFormatCheck("abc123", 11));
  // '_' sits at index 6, beyond the 6 characters checked. A max of 0 or below, a byte outside
  // ASCII and a null pointer are each refused.
  EXPECT_EQ(0, impl.AccountFormatCheck("abcdef_", 6));  // only `max` characters are looked at
  EXPECT_EQ(-1, impl.AccountFormatCheck("abcdef_", 7));
  EXPECT_EQ(-1, impl.AccountFormatCheck("abc123", 0));
  EXPECT_EQ(-1, impl.AccountFormatCheck("abc123", -1));
  EXPECT_EQ(-1, impl.AccountFormatCheck("abc\xe9" "12", 11));
  EXPECT_EQ(-1, impl.AccountFormatCheck(nullptr, 11));
}

// One record of every type the market allows, then the end code: each record reaches the
// callback byte for byte, type first; the request carries the query as laid out.
TEST(RestoreTransfer, EveryAllowedTypePerMarketThenTheEndCode) {
  struct Market {
    const char* name;
    uint8_t market;
    std::vector<uint8_t> types;
    uint8_t end;
  } markets[] = {
      {"SSE", 1, {4, 5, 8, 13, 17}, 106},
      {"SZSE", 2, {4, 5, 8, 9, 10, 11, 17, 18}, 100},
  };
  for (const Market& m : markets) {
    SCOPED_TRACE(m.name);
    std::string response = RestoreHeader(0, 0xDEADBEEF);
    std::vector<std::string> records;
    for (uint8_t t : m.types) {
      // Each record is its type byte followed by a body of the length that type has in that
      // market.
      records.push_back(PatternRecord(t, 1 + static_cast<std::size_t>(RestoreBodyLength(t, m.market)), t));
      response += records.back();
    }
    response += RestoreEnd(m.end);

    _RestoreQueryFeild q = MakeQuery(m.market);
    std::memcpy(q.m_queryText, "QUERYTEXT11", 11);  // fills its field without a NUL
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    QueryRun run;
    QueryPeer(Answer(response), q, &run);
    int64_t after = static_cast<int64_t>(std::time(nullptr));

    EXPECT_EQ("", run.out);
    ASSERT_EQ(records.size() + 1, run.calls.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], run.calls[i].data) << i;
    ExpectEndsOnceWith(run, m.end);

    ASSERT_EQ(kRestoreWireRequestLen, run.request.size());
    // The request is 63 bytes: query text at 0-10, account from 11, send time as an 8-byte integer
    // at 22-29, the four query values at 30-51 and the market at 52. All other bytes are zero.
    std::string expected(63, '\0');
    expected.replace(0, 11, "QUERYTEXT11");
    expected.replace(11, 6, "acct01");
    const char values[] = "\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11\x22\x21\x34\x33\x32\x31";
    expected.replace(30, 22, std::string(values, 22));
    expected[52] = static_cast<char>(m.market);
    int64_t sentTime;
    // The send time is only bounded by the clock readings around the query, then zeroed so the
    // rest compares exactly.
    std::memcpy(&sentTime, run.request.data() + 22, 8);
    EXPECT_LE(before, sentTime);
    EXPECT_GE(after, sentTime);
    std::string got = run.request;
    got.replace(22, 8, std::string(8, '\0'));
    EXPECT_EQ(expected, got);
  }
}

TEST(RestoreTransfer, EachEndCodeEndsTheQuery) {
  for (int code = 100; code <= 106; ++code) {
    SCOPED_TRACE(code);
    QueryRun run;
    // Each code from 100 to 106 ends a query that carried no records.
    QueryPeer(Answer(RestoreHeader(0) + RestoreEnd(static_cast<uint8_t>(code))), MakeQuery(2), &run);
    EXPECT_EQ("", run.out);
    ASSERT_EQ(1u, run.calls.size());
    ExpectEndsOnceWith(run, code);
  }
}

TEST(RestoreTransfer, NonZeroStatusIsTheCode) {
  for (int32_t status : {5, -1, 100, 0x7FFFFFFF}) {
    SCOPED_TRACE(status);
    QueryRun run;
    // A non-zero header status becomes the final code, and the record sent after it is never
    // delivered.
    QueryPeer(Answer(RestoreHeader(status) + PatternRecord(4, 68, 1)), MakeQuery(2), &run);
    ASSERT_EQ(1u, run.calls.size());
    ExpectEndsOnceWith(run, status);
  }
}

TEST(RestoreTransfer, ManyRecordsArriveInOrder) {
  const int n = 20000;
  std::string response = RestoreHeader(0);
  // Types 4 and 5 alternate with their own lengths, each seeded with its index, so a record lost,
  // repeated or reordered fails the comparison.
  for (int i = 0; i < n; ++i) response += PatternRecord(i % 2 ? 5 : 4, i % 2 ? 54 : 68, static_cast<uint32_t>(i));
  response += RestoreEnd(101);
  QueryRun run;
  QueryPeer(Answer(response), MakeQuery(2), &run);
  ASSERT_EQ(static_cast<std::size_t>(n) + 1, run.calls.size());
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(PatternRecord(i % 2 ? 5 : 4, i % 2 ? 54 : 68, static_cast<uint32_t>(i)), run.calls[i].data) << i;
  }
  ExpectEndsOnceWith(run, 101);
}

// Leading zeros in the host are decimal: 127.0.0.010 is 127.0.0.10, not 127.0.0.8.
TEST(RestoreTransfer, HostWithLeadingZerosIsReadAsDecimal) {
  QueryRun run;
  QueryPeer(Answer(RestoreHeader(0) + RestoreEnd(100)), MakeQuery(2), &run, "127.0.0.10", "127.0.0.010");
  EXPECT_EQ("", run.out);
  ExpectEndsOnceWith(run, 100);
  EXPECT_EQ(kRestoreWireRequestLen, run.request.size());
}

struct TransferFault {
  const char* name;
  uint8_t market;
  std::string response;
  // Bytes the peer sends before closing: -1 sends the whole response, 0 sends nothing.
  long sendLimit;
  // Keeps the connection open and silent after sending, so the client's receive time limit ends
  // the query.
  bool holdOpen;
  std::size_t records;  // records delivered before the end
  std::string out;
};

// Every transfer fault ends with code 106 after its message; the records before it stay
// delivered and a record cut short is never delivered.
TEST(RestoreTransfer, TransferFaultsEndWith106) {
  const std::string head = RestoreHeader(0);
  const std::string trade = PatternRecord(4, 68, 1);
  const std::string order = PatternRecord(5, 54, 2);
  const std::string timedOut = "Recv Tcp Data return -1, errno " + std::to_string(ETIMEDOUT) + "\n";
  // Types outside the market's allowed set, and codes above 106, end the query with "unexpert
  // type" and the type number.
  TransferFault cases[] = {
      {"closed before the header", 2, head, 0, false, 0, "recv response failed\n"},
      {"header cut after 3 bytes", 2, head, 3, false, 0, "recv response failed\n"},
      {"closed between records", 2, head + trade + order, -1, false, 2, "socket closed\n"},
      {"body cut short", 2, head + trade + order, static_cast<long>(head.size() + trade.size() + 30), false, 1,
       "socket closed\n"},
      {"end record cut short", 2, head + trade + RestoreEnd(100), static_cast<long>(head.size() + trade.size() + 4),
       false, 1, "socket closed\n"},
      {"SSE type 9", 1, head + trade + PatternRecord(9, 71, 3), -1, false, 1, "unexpert type 9\n"},
      {"SSE type 18", 1, head + PatternRecord(18, 268, 3), -1, false, 0, "unexpert type 18\n"},
      {"SZSE type 13", 2, head + PatternRecord(13, 72, 3), -1, false, 0, "unexpert type 13\n"},
      {"type 0", 2, head + std::string(1, '\0'), -1, false, 0, "unexpert type 0\n"},
      {"type 107", 1, head + RestoreEnd(107), -1, false, 0, "unexpert type 107\n"},
      {"type 255", 2, head + RestoreEnd(255), -1, false, 0, "unexpert type 255\n"},
      {"silent before the header", 2, "", -1, true, 0, "recv response failed\n"},
      {"silent between records", 2, head + trade, -1, true, 1, timedOut},
      {"silent inside a body", 1, head + trade.substr(0, 20), -1, true, 0, timedOut},
  };
  for (const TransferFault& c : cases) {
    SCOPED_TRACE(c.name);
    // A peer that falls silent is left at the receive time limit: a short one when it sends
    // nothing, one that leaves it time to send first on a busy machine when it sends some; a
    // peer that closes is waited for with the default limit.
    setenv("VORQ_MD_RESTORE_RECV_TIMEOUT_MS", !c.holdOpen ? "" : c.response.empty() ? "300" : "3000", 1);
    PeerScript s = Answer(c.response);
    s.sendLimit = c.sendLimit;
    s.holdOpen = c.holdOpen;
    QueryRun run;
    QueryPeer(s, MakeQuery(c.market), &run);
    EXPECT_EQ(c.out, run.out);
    // A record cut short adds no callback; only complete records before the fault are delivered.
    ASSERT_EQ(c.records + 1, run.calls.size());
    if (c.records >= 1) {
      EXPECT_EQ(trade, run.calls[0].data);
    }
    if (c.records >= 2) {
      EXPECT_EQ(order, run.calls[1].data);
    }
    ExpectEndsOnceWith(run, 106);
    EXPECT_LT(run.ms, 20000) << "ended by the peer or the limit set, not the default of 30 s";
  }
}

TEST(RestoreConnect, RefusedOrUnansweredConnectionIsCode3) {
  QueryRun refused;
  // Connecting to a port with no listener is refused at once and ends with code 3.
  Query(Url(UnusedPort()), MakeQuery(2), &refused);
  EXPECT_EQ("connect restore server failed\n", refused.out);
  ExpectEndsOnceWith(refused, 3);

  UnansweredListener listener;
  if (!listener.ok()) GTEST_SKIP() << "could not fill the listener's queue";
  // The full listener never accepts, so only this 300 ms connect limit ends the attempt, well
  // under the 5 s checked.
  setenv("VORQ_MD_RESTORE_CONNECT_TIMEOUT_MS", "300", 1);
  QueryRun unanswered;
  Query(Url(listener.port()), MakeQuery(2), &unanswered);
  EXPECT_EQ("connect restore server failed\n", unanswered.out);
  ExpectEndsOnceWith(unanswered, 3);
  EXPECT_LT(unanswered.ms, 5000);
}

namespace {
// Counts SIGUSR1 deliveries, to show the receives were really interrupted.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }
}  // namespace

// Signals that interrupt the waits (no automatic restart) do not end the query.
TEST(RestoreTransfer, InterruptedReceivesAreRetried) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = CountSignal;
  sa.sa_flags = 0;  // no SA_RESTART: blocked calls return EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, nullptr));

  const std::string head = RestoreHeader(0);
  const std::string trade = PatternRecord(4, 68, 9);
  PeerScript s = Answer(head + trade + trade + RestoreEnd(102));
  s.pauseAfter = static_cast<long>(head.size() + trade.size() + 10);  // inside the second body
  // The peer pauses mid-record for 400 ms and until more than 5 signals have arrived, so receives
  // are interrupted while data is still owed.
  s.pauseMs = 400;
  s.pauseUntil = [] { return g_signals.load() > 5; };  // however slowly the signals come

  pthread_t self = pthread_self();
  std::atomic<bool> done{false};
  // Signals the query's thread every 10 ms, at most 200 times, until done is set.
  std::thread kicker([&] {
    for (int i = 0; i < 200 && !done.load(); ++i) {
      pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  QueryRun run;
  QueryPeer(s, MakeQuery(2), &run);
  // Set before the join, so the signalling thread stops early instead of running all 200 rounds.
  done = true;
  kicker.join();
  EXPECT_GT(g_signals.load(), 5);
  EXPECT_EQ("", run.out);
  ASSERT_EQ(3u, run.calls.size());
  EXPECT_EQ(trade, run.calls[0].data);
  EXPECT_EQ(trade, run.calls[1].data);
  ExpectEndsOnceWith(run, 102);
}

// The reader on a byte buffer: what the fuzz target drives.
TEST(RestoreReader, ReadsFromAByteBuffer) {
  std::string bytes = RestoreHeader(0) + PatternRecord(17, 80, 4) + PatternRecord(13, 72, 5) + RestoreEnd(103);
  RecordingRestoreSpi spi(1);
  BufferByteSource src(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  unsigned char buf[kRestoreBufferLen];
  // The end code is the reader's return value rather than a callback, so only the two records are
  // recorded. Market 1 allows types 17 and 13.
  EXPECT_EQ(103, ReadRestoreResponse(src, 1, &spi, buf));
  ASSERT_EQ(2u, spi.m_calls.size());
  EXPECT_EQ(PatternRecord(17, 80, 4), spi.m_calls[0].data);
  EXPECT_EQ(PatternRecord(13, 72, 5), spi.m_calls[1].data);
}
