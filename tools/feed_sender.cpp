// vorq_feed_sender: sends feed payloads to a multicast group, from a file or generated.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vorq_md_api.h"

namespace {

// Printed on standard output for --help, and on standard error after a bad argument or a missing
// required option.
const char kUsage[] =
    "usage: vorq_feed_sender --group ADDR --port PORT (--file PATH | --generate KIND)\n"
    "                        [--count N] [--rate N] [--interface ADDR] [--ttl N] [--quiet]\n"
    "\n"
    "Sends one UDP datagram per payload to the multicast group ADDR:PORT.\n"
    "\n"
    "  --file PATH       payloads to send, in file order, starting over at the end while\n"
    "                    --count asks for more. The file is a sequence of entries, each a\n"
    "                    4-byte little-endian unsigned length L (1 to 65507) followed by the\n"
    "                    L bytes of one payload; nothing else is in the file.\n"
    "  --generate KIND   built-in payloads, one per datagram:\n"
    "                      sse-snapshot  MarketDataSnapshotSse (SSE level 2, type 1, 408 bytes)\n"
    "                      sse-tick      18 TickMergeSse records (type 17, 1440 bytes)\n"
    "                      sse-static    StaticInfo (type 15, 152 bytes)\n"
    "                      szse-order    OrderSz (SZSE type 5, 54 bytes)\n"
    "                      szse-trade    TradeSz (SZSE type 4, 68 bytes)\n"
    "                    Codes cycle over 10 securities; the header word counts datagrams\n"
    "                    from 1 (and records, for sse-tick).\n"
    "  --count N         datagrams to send (default: each file payload once, 1000 generated)\n"
    "  --rate N          at most N datagrams per second (default: as fast as possible)\n"
    "  --interface ADDR  local IPv4 address the datagrams leave from (default 127.0.0.1)\n"
    "  --ttl N           multicast TTL (default 1)\n"
    "  --quiet           no summary line\n"
    "\n"
    "Exit status: 0 when every datagram was sent, 1 on a send or file error, 2 on bad usage.\n";

using Payload = std::vector<unsigned char>;

// Appends each length-prefixed entry of the file to out. The length is assembled little-endian
// byte by byte, so it does not depend on the host's byte order: bytes 36 00 00 00 give 54. A
// partial length word, a length of 0 or above 65507, or a payload shorter than its length stops
// reading and reports the entry's 1-based number.
bool readFile(const char* path, std::vector<Payload>& out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    fprintf(stderr, "vorq_feed_sender: cannot open %s\n", path);
    return false;
  }
  bool ok = true;
  for (;;) {
    unsigned char lenBytes[4];
    size_t got = fread(lenBytes, 1, 4, f);
    // Reading zero bytes is the normal end of the file, and it can happen only between entries.
    if (got == 0) break;
    uint32_t len = uint32_t(lenBytes[0]) | uint32_t(lenBytes[1]) << 8 | uint32_t(lenBytes[2]) << 16 |
                   uint32_t(lenBytes[3]) << 24;
    if (got != 4 || len == 0 || len > 65507) {
      fprintf(stderr, "vorq_feed_sender: %s: bad length at entry %zu\n", path, out.size() + 1);
      ok = false;
      break;
    }
    Payload p(len);
    if (fread(p.data(), 1, len, f) != len) {
      fprintf(stderr, "vorq_feed_sender: %s: entry %zu is cut short\n", path, out.size() + 1);
      ok = false;
      break;
    }
    out.push_back(std::move(p));
  }
  fclose(f);
  // An empty file fails too, because main picks payloads modulo their count and needs at least
  // one.
  if (ok && out.empty()) {
    fprintf(stderr, "vorq_feed_sender: %s holds no payload\n", path);
    ok = false;
  }
  return ok;
}

// Writes the common header fields of a Rec placed offset bytes into p, and returns the record so
// the caller can fill the rest. The code is zero-padded and cut to the field's size, so a code
// that fills the field has no terminating zero. The caller must make sure p holds a whole Rec at
// offset.
template <class Rec>
Rec* head(Payload& p, size_t offset, uint8_t type, uint8_t market, uint32_t seq, const char* code) {
  auto* r = reinterpret_cast<Rec*>(p.data() + offset);
  r->m_msgType = type;
  r->m_headSeq = seq;
  r->m_marketType = market;
  std::memset(r->m_securityId, 0, sizeof(r->m_securityId));
  std::memcpy(r->m_securityId, code, strnlen(code, sizeof(r->m_securityId)));
  return r;
}

// The n-th generated payload (n from 1), or an empty one for an unknown kind.
Payload generate(const std::string& kind, uint64_t n) {
  char code[16];
  // k selects one of ten codes: payload 1 gets a code ending in 1, and payload 10 one ending in 0.
  unsigned k = unsigned(n % 10);
  if (kind == "sse-snapshot") {
    Payload p(sizeof(MarketDataSnapshotSse), 0);
    snprintf(code, sizeof(code), "60000%u", k);
    head<MarketDataSnapshotSse>(p, 0, VORQ_SSE_SNAPSHOT, VORQ_MARKET_SSE_L2, uint32_t(n), code);
    return p;
  }
  if (kind == "sse-tick") {
    const size_t perPayload = 18;
    Payload p(perPayload * sizeof(TickMergeSse), 0);
    for (size_t i = 0; i < perPayload; ++i) {
      // Records are numbered across payloads from 1: payload n carries records 18(n-1)+1 to 18n,
      // so payload 2 holds 19 to 36. Each record's code, price and business index follow its own
      // number.
      uint64_t seq = (n - 1) * perPayload + i + 1;
      snprintf(code, sizeof(code), "60000%u", unsigned(seq % 10));
      auto* t = head<TickMergeSse>(p, i * sizeof(TickMergeSse), VORQ_SSE_TICK_MERGE,
                                   VORQ_MARKET_SSE_L2, uint32_t(seq), code);
      t->m_tickType = VORQ_SSE_TICK_ADD;
      t->m_side = '0';
      t->m_bizIndex = seq;
      t->m_channelNo = 1;
      t->m_price = 100000 + uint32_t(seq % 100);
      t->m_qty = 100;
      // Only the last record of each payload is flagged as last.
      t->m_isLast = i + 1 == perPayload ? 1 : 0;
    }
    return p;
  }
  if (kind == "sse-static") {
    Payload p(sizeof(StaticInfo), 0);
    snprintf(code, sizeof(code), "60000%u", k);
    auto* s = head<StaticInfo>(p, 0, VORQ_SSE_STATIC_INFO, VORQ_MARKET_SSE_L2, uint32_t(n), code);
    char stamp[24];
    // The stamp is the payload number in decimal. It is copied without a terminating zero if it
    // fills the field, and the rest of the field stays zero from the payload's zero fill.
    snprintf(stamp, sizeof(stamp), "%llu", static_cast<unsigned long long>(n));
    std::memcpy(s->m_stamp, stamp, strnlen(stamp, sizeof(s->m_stamp)));
    return p;
  }
  if (kind == "szse-order") {
    Payload p(sizeof(OrderSz), 0);
    snprintf(code, sizeof(code), "00000%u", k);
    auto* o = head<OrderSz>(p, 0, VORQ_SZSE_ORDER, VORQ_MARKET_SZSE, uint32_t(n), code);
    o->m_side = '1';
    o->m_orderType = '2';
    o->m_seqNo = n;
    o->m_price = 10000;
    o->m_qty = 100;
    o->m_channelNo = 1;
    return p;
  }
  if (kind == "szse-trade") {
    Payload p(sizeof(TradeSz), 0);
    snprintf(code, sizeof(code), "00000%u", k);
    // Apart from its header, a generated trade stays all zero.
    head<TradeSz>(p, 0, VORQ_SZSE_TRADE, VORQ_MARKET_SZSE, uint32_t(n), code);
    return p;
  }
  // main calls this with n of 1 to find out whether the kind is known.
  return {};
}

// True only when the whole text is a base-10 number that fits in unsigned long long. out is
// written even when parsing fails.
bool parseNumber(const char* s, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  out = strtoull(s, &end, 10);
  return errno == 0 && end != s && *end == '\0';
}

}  // namespace

// Parses the options, loads the file or checks the kind, sets up a multicast UDP socket, and sends
// count datagrams, paced when --rate is given.
int main(int argc, char** argv) {
  const char* group = nullptr;
  const char* file = nullptr;
  const char* iface = "127.0.0.1";
  std::string kind;
  unsigned long long port = 0, count = 0, rate = 0, ttl = 1;
  bool haveCount = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves past the option's value. A missing value makes that option's check fail, so the
    // program exits with status 2 instead of reading past argv.
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--group") {
      ok = value(group);
    } else if (a == "--port") {
      ok = value(v) && parseNumber(v, port) && port > 0 && port < 65536;
    } else if (a == "--file") {
      ok = value(file);
    } else if (a == "--generate") {
      ok = value(v);
      if (ok) kind = v;
    } else if (a == "--count") {
      ok = value(v) && parseNumber(v, count);
      // An explicit --count 0 sends nothing and exits with 0, while leaving --count out picks a
      // default below.
      haveCount = true;
    } else if (a == "--rate") {
      ok = value(v) && parseNumber(v, rate);
    } else if (a == "--interface") {
      ok = value(iface);
    } else if (a == "--ttl") {
      ok = value(v) && parseNumber(v, ttl) && ttl < 256;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "vorq_feed_sender: bad argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Exactly one of --file and --generate must be given: the check fails when both or neither are.
  if (group == nullptr || port == 0 || (file == nullptr) == kind.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  in_addr groupAddr{}, ifAddr{};
  if (inet_aton(group, &groupAddr) == 0 || inet_aton(iface, &ifAddr) == 0) {
    fprintf(stderr, "vorq_feed_sender: bad address\n");
    return 2;
  }

  std::vector<Payload> payloads;
  if (file != nullptr) {
    if (!readFile(file, payloads)) return 1;
    if (!haveCount) count = payloads.size();
  } else {
    // An unknown kind is caught before any socket is opened, by generating payload 1 and finding
    // it empty.
    if (generate(kind, 1).empty()) {
      fprintf(stderr, "vorq_feed_sender: unknown kind %s\n%s", kind.c_str(), kUsage);
      return 2;
    }
    if (!haveCount) count = 1000;
  }

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The TTL is passed as a single byte. ttl was limited to below 256 during parsing, so the cast
  // keeps its value.
  unsigned char ttlByte = static_cast<unsigned char>(ttl);
  // IP_MULTICAST_IF selects the outgoing interface by its local address, so datagrams leave from
  // --interface rather than the routing default.
  if (fd < 0 || setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof(ifAddr)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttlByte, sizeof(ttlByte)) != 0) {
    perror("vorq_feed_sender: socket");
    return 1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr = groupAddr;

  auto start = std::chrono::steady_clock::now();
  unsigned long long sent = 0;
  for (unsigned long long i = 0; i < count; ++i) {
    if (rate > 0) {
      // Each datagram has a fixed due time, i/rate seconds after the start, so a slow send is
      // caught up rather than delaying all later ones. For example, at rate 1000, datagram 250 is
      // due at 250 ms.
      auto due = start + std::chrono::nanoseconds(static_cast<long long>(i * 1000000000ull / rate));
      std::this_thread::sleep_until(due);
    }
    Payload generated;
    const Payload* p;
    if (file != nullptr) {
      // File payloads repeat in order: with 3 payloads and --count 7, the indices sent are
      // 0,1,2,0,1,2,0.
      p = &payloads[i % payloads.size()];
    } else {
      // Generated payloads are numbered from 1, so the header word counts datagrams from 1.
      generated = generate(kind, i + 1);
      p = &generated;
    }
    // A send that fails or writes fewer bytes than the payload ends the run with status 1 and no
    // summary line.
    if (sendto(fd, p->data(), p->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
        ssize_t(p->size())) {
      perror("vorq_feed_sender: sendto");
      close(fd);
      return 1;
    }
    ++sent;
  }
  close(fd);
  if (!quiet) printf("sent %llu datagrams to %s:%llu\n", sent, group, port);
  return 0;
}
