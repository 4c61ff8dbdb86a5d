// Exported socket and filter-description helpers (declared in vorq_md_utils.h). Nothing in
// the library calls them; they keep no state.
#include "vorq_md_utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/efvi.h"
#include "utils/vorq_check.h"

namespace {

// The name the check lines give for this file.
const char kFile[] = "utils";

// A resolved host and port. The address is kept here, not in the resolver's list, so the
// list is released as soon as the lookup returns.
struct HostPort {
  // After hostport_parse, ai holds the first resolver entry. Its ai_addr points at ss of this same
  // object, so the entry is valid only while this object lives.
  struct addrinfo ai;
  struct sockaddr_storage ss;
};

// The whole of `text` as a decimal number: true with *out set.
bool wholeNumber(const std::string& text, long* out) {
  // A text with no digits leaves end at its start and fails, and so do an empty text and trailing
  // characters such as "80x". errno is not cleared here, so a caller that checks ERANGE must clear
  // it first.
  char* end = nullptr;
  *out = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0';
}

// A PORT that is a decimal number above 65535 (the resolver would take it modulo 2^16). Texts
// that are no number are left to the resolver.
bool portOutOfRange(const std::string& port) {
  // errno is cleared so that an ERANGE after strtol belongs to this conversion. For example,
  // "70000" gives true, "80" gives false and "http" gives false.
  errno = 0;
  long v = 0;
  if (!wholeNumber(port, &v)) return false;
  return errno == ERANGE || v > 65535;
}

// HOST ':' PORT (split at the last ':', PORT numeric) into *out: 0, or -EINVAL.
int hostport_parse(HostPort* out, const char* hostport) {
  // A null text is treated as empty and fails on the missing ':'.
  std::string text(hostport == nullptr ? "" : hostport);
  // Splitting at the last ':' lets an IPv6 host keep its colons: "::1:8080" gives host "::1" and
  // port "8080". A text ending in ':' has no port and fails.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    errno = EINVAL;
    return -EINVAL;
  }
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  if (portOutOfRange(port)) {
    errno = EINVAL;
    return -EINVAL;
  }
  // AI_NUMERICSERV makes the resolver refuse service names, so the port must be digits. The family
  // is left open, so both IPv4 and IPv6 hosts resolve.
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  struct addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    fprintf(stderr, "ERROR: getaddrinfo(\"%s\", \"%s\") returned %d %s\n", host.c_str(),
            port.c_str(), rc, gai_strerror(rc));
    errno = EINVAL;
    return -EINVAL;
  }
  // This check precedes the copy into ss, which a longer address would overrun.
  if (list->ai_addrlen > sizeof(out->ss)) {
    freeaddrinfo(list);
    errno = EINVAL;
    return -EINVAL;
  }
  // Only the first entry is kept. Its canonical-name and next pointers point into the list freed
  // below, so both are cleared, and ai_addr is redirected to the private copy.
  out->ai = *list;
  std::memset(&out->ss, 0, sizeof(out->ss));
  std::memcpy(&out->ss, list->ai_addr, list->ai_addrlen);
  out->ai.ai_addr = reinterpret_cast<struct sockaddr*>(&out->ss);
  out->ai.ai_canonname = nullptr;
  out->ai.ai_next = nullptr;
  freeaddrinfo(list);
  return 0;
}

// KEY VALUE ',' MORE at the start of `rest`: 1 with the value taken and `rest` moved past the
// ','; 0 when `rest` does not start with KEY; -EINVAL when the value or MORE is empty or the
// ',' is missing.
int takeKeyValue(std::string& rest, const char* key, std::string* value) {
  size_t klen = std::strlen(key);
  if (rest.compare(0, klen, key) != 0) return 0;
  size_t comma = rest.find(',', klen);
  if (comma == std::string::npos || comma == klen || comma + 1 == rest.size()) return -EINVAL;
  *value = rest.substr(klen, comma - klen);
  rest.erase(0, comma + 1);
  return 1;
}

// There is no error check: text that is not a number reads 0, and base 10 reads "0x800" as 0.
long toLong(const std::string& text, int base) { return std::strtol(text.c_str(), nullptr, base); }

// An optional "vid=" V "," at the start of `rest`, applied with ef_filter_spec_set_vlan:
// 0 (also when absent), or a negative result.
int takeVlan(ef_filter_spec* fs, std::string& rest) {
  std::string vid;
  int rc = takeKeyValue(rest, "vid=", &vid);
  // An absent key (0) and a malformed one (negative) are passed straight back. A present vlan is
  // applied to fs at once.
  if (rc <= 0) return rc;
  int vlan_id = int(toLong(vid, 10));
  rc = VORQ_TRY(kFile, ef_filter_spec_set_vlan(fs, vlan_id));
  return rc < 0 ? rc : 0;
}

// Handles the description after "udp:" or "tcp:", of the form
// [mcastloop-rx,][vid=V,]LHOST:LPORT[,RHOST:RPORT]. One address sets a local filter and two set a
// full filter. Addresses and ports go to the filter calls in the network byte order the resolver
// stored them in.
int parseUdpTcp(ef_filter_spec* fs, bool hasRest, std::string rest, int protocol) {
  if (!hasRest || rest.empty()) return -EINVAL;
  if (rest.compare(0, 13, "mcastloop-rx,") == 0) {
    // Re-initialising the spec with the loop-back flag happens before the vlan step, so the vlan
    // set next is not wiped out.
    ef_filter_spec_init(fs, EF_FILTER_FLAG_MCAST_LOOP_RECEIVE);
    rest.erase(0, 13);
    if (rest.empty()) return -EINVAL;
  }
  int rc = takeVlan(fs, rest);
  if (rc < 0) return rc;

  HostPort laddr, raddr;
  // A ',' marks the two-address form: the text before it is the local HOST:PORT and the text after
  // it is the remote one.
  size_t comma = rest.find(',');
  if (comma != std::string::npos) {
    std::string hostport = rest.substr(0, comma);
    std::string remainder = rest.substr(comma + 1);
    if (hostport.empty() || remainder.empty()) return -EINVAL;
    rc = VORQ_TRY_TEXT(kFile, "hostport_parse(&laddr, hostport)",
                       hostport_parse(&laddr, hostport.c_str()));
    if (rc < 0) return rc;
    rc = VORQ_TRY_TEXT(kFile, "hostport_parse(&raddr, remainder)",
                       hostport_parse(&raddr, remainder.c_str()));
    if (rc < 0) return rc;
    // Both ends must resolve to the same family; mixing IPv4 and IPv6 fails.
    if (laddr.ai.ai_family == AF_INET && raddr.ai.ai_family == AF_INET) {
      auto* lsin = reinterpret_cast<struct sockaddr_in*>(laddr.ai.ai_addr);
      auto* rsin = reinterpret_cast<struct sockaddr_in*>(raddr.ai.ai_addr);
      rc = VORQ_TRY_TEXT(kFile,
                         "ef_filter_spec_set_ip4_full(fs, protocol, lsin->sin_addr.s_addr, "
                         "lsin->sin_port, rsin->sin_addr.s_addr, rsin->sin_port)",
                         ef_filter_spec_set_ip4_full(fs, protocol, lsin->sin_addr.s_addr,
                                                     lsin->sin_port, rsin->sin_addr.s_addr,
                                                     rsin->sin_port));
    } else if (laddr.ai.ai_family == AF_INET6 && raddr.ai.ai_family == AF_INET6) {
      auto* lsin6 = reinterpret_cast<struct sockaddr_in6*>(laddr.ai.ai_addr);
      auto* rsin6 = reinterpret_cast<struct sockaddr_in6*>(raddr.ai.ai_addr);
      rc = VORQ_TRY_TEXT(kFile,
                         "ef_filter_spec_set_ip6_full(fs, protocol, &lsin6->sin6_addr, "
                         "lsin6->sin6_port, &rsin6->sin6_addr, rsin6->sin6_port)",
                         ef_filter_spec_set_ip6_full(fs, protocol, &lsin6->sin6_addr,
                                                     lsin6->sin6_port, &rsin6->sin6_addr,
                                                     rsin6->sin6_port));
    } else {
      fprintf(stderr, "ERROR: invalid families in local/remote hosts\n");
      return -EINVAL;
    }
    return rc < 0 ? rc : 0;
  }

  // Without a ',' the whole remainder is the local HOST:PORT.
  rc = VORQ_TRY_TEXT(kFile, "hostport_parse(&laddr, strtok(remainder, \",\"))",
                     hostport_parse(&laddr, rest.c_str()));
  if (rc < 0) return rc;
  if (laddr.ai.ai_family == AF_INET) {
    auto* lsin = reinterpret_cast<struct sockaddr_in*>(laddr.ai.ai_addr);
    rc = VORQ_TRY_TEXT(kFile,
                       "ef_filter_spec_set_ip4_local(fs, protocol, lsin->sin_addr.s_addr, "
                       "lsin->sin_port)",
                       ef_filter_spec_set_ip4_local(fs, protocol, lsin->sin_addr.s_addr,
                                                    lsin->sin_port));
  } else if (laddr.ai.ai_family == AF_INET6) {
    auto* lsin6 = reinterpret_cast<struct sockaddr_in6*>(laddr.ai.ai_addr);
    rc = VORQ_TRY_TEXT(kFile,
                       "ef_filter_spec_set_ip6_local(fs, protocol, &lsin6->sin6_addr, "
                       "lsin6->sin6_port)",
                       ef_filter_spec_set_ip6_local(fs, protocol, &lsin6->sin6_addr,
                                                    lsin6->sin6_port));
  } else {
    fprintf(stderr, "ERROR: invalid family in local host\n");
    return -EINVAL;
  }
  return rc < 0 ? rc : 0;
}

// Handles the description after "eth:", of the form [vid=V,][ethertype=N,|ipproto=N,]MAC. MAC is
// six ':'-separated hex fields, as in "vid=10,ethertype=2048,00:0f:53:00:00:01".
int parseEth(ef_filter_spec* fs, bool hasRest, std::string rest) {
  if (!hasRest || rest.empty()) return -EINVAL;
  // When no vid is given, -1 is what reaches ef_filter_spec_set_eth_local.
  int vlan_id = -1;
  std::string value;
  int rc = takeKeyValue(rest, "vid=", &value);
  if (rc < 0) return rc;
  if (rc == 1) vlan_id = int(toLong(value, 10));
  rc = takeKeyValue(rest, "ethertype=", &value);
  if (rc < 0) return rc;
  if (rc == 1) {
    // The decimal value is masked to 16 bits and put in network byte order, so 2048 goes in as
    // htons(2048).
    uint16_t ethertype = htons(uint16_t(toLong(value, 10) & 0xffff));
    rc = VORQ_TRY(kFile, ef_filter_spec_set_eth_type(fs, ethertype));
    if (rc < 0) return rc;
  } else {
    // ipproto= is looked for only when no ethertype= was taken. A text holding both keeps
    // "ipproto=..." in front of the MAC and fails there.
    rc = takeKeyValue(rest, "ipproto=", &value);
    if (rc < 0) return rc;
    if (rc == 1) {
      uint8_t ipproto = uint8_t(toLong(value, 10) & 0xff);
      rc = VORQ_TRY(kFile, ef_filter_spec_set_ip_proto(fs, ipproto));
      if (rc < 0) return rc;
    }
  }
  // Six hexadecimal fields; an empty field reads as 0.
  uint8_t mac[6];
  const char* p = rest.c_str();
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    mac[i] = uint8_t(std::strtol(p, &end, 16) & 0xff);
    if (i < 5) {
      // Each of the first five fields must end at ':' with more text after it. A field longer than
      // two hex digits keeps its low 8 bits, so "100" reads as 0x00.
      if (*end != ':' || end[1] == '\0') return -EINVAL;
      p = end + 1;
    } else if (*end != '\0') {
      return -EINVAL;
    }
  }
  rc = VORQ_TRY(kFile, ef_filter_spec_set_eth_local(fs, vlan_id, mac));
  return rc < 0 ? rc : 0;
}

// The "ethertype" and "ipproto" kinds: [vid=V,] then a number that is all that remains.
int parseTypeOrProto(ef_filter_spec* fs, bool hasRest, std::string rest, bool ethertypeKind) {
  // Example: rest "vid=10,2048" of kind ethertype sets vlan 10 and then ethertype htons(2048), and
  // "ipproto:17" sets protocol 17. Anything after the number fails.
  if (!hasRest || rest.empty()) return -EINVAL;
  int rc = takeVlan(fs, rest);
  if (rc < 0) return rc;
  long number = 0;
  if (!wholeNumber(rest, &number)) return -EINVAL;
  if (ethertypeKind) {
    uint16_t ethertype = htons(uint16_t(number & 0xffff));
    rc = VORQ_TRY(kFile, ef_filter_spec_set_eth_type(fs, ethertype));
  } else {
    uint8_t ipproto = uint8_t(number & 0xff);
    rc = VORQ_TRY(kFile, ef_filter_spec_set_ip_proto(fs, ipproto));
  }
  return rc < 0 ? rc : 0;
}

// "multicast-mis" and "unicast-mis": the mismatch first, then an optional ":vid=V".
int parseMismatch(ef_filter_spec* fs, bool hasRest, const std::string& rest, bool multicast) {
  // The mismatch filter is set before the rest is checked. After a bad vid, -EINVAL returns with
  // the spec already carrying the mismatch.
  int rc = multicast ? VORQ_TRY(kFile, ef_filter_spec_set_multicast_mismatch(fs))
                     : VORQ_TRY(kFile, ef_filter_spec_set_unicast_mismatch(fs));
  if (rc < 0) return rc;
  if (!hasRest) return 0;
  // The rest must be exactly "vid=" followed by a value; "vid=" alone fails.
  if (rest.compare(0, 4, "vid=") != 0 || rest.size() == 4) return -EINVAL;
  std::string vlan = rest.substr(4);
  rc = VORQ_TRY_TEXT(kFile, "ef_filter_spec_set_vlan(fs, atoi(vlan))",
                     ef_filter_spec_set_vlan(fs, int(toLong(vlan, 10))));
  return rc < 0 ? rc : 0;
}

int parseSniff(ef_filter_spec* fs, bool hasRest, const std::string& rest) {
  int rc;
  // No rest and "promisc" both enable promiscuous sniffing, "no-promisc" disables it, and any
  // other rest fails.
  if (!hasRest || rest == "promisc") {
    rc = VORQ_TRY(kFile, ef_filter_spec_set_port_sniff(fs, 1));
  } else if (rest == "no-promisc") {
    rc = VORQ_TRY(kFile, ef_filter_spec_set_port_sniff(fs, 0));
  } else {
    return -EINVAL;
  }
  return rc < 0 ? rc : 0;
}

}  // namespace

// Fills *fs from a text of the form KIND[:REST]. It returns 0, -EINVAL for malformed text or an
// unknown kind, or the negative result of the failing ef_filter_spec call, already reported on
// standard error. The spec is initialised first, so it holds a valid state even after a failure or
// a null description.
int filter_parse(ef_filter_spec* fs, const char* description) {
  ef_filter_spec_init(fs, EF_FILTER_FLAG_NONE);
  if (description == nullptr) return -EINVAL;
  // The private copy is released on every return.
  std::string copy(description);
  // Leading ':' characters are skipped; a text that is empty or only ':' fails.
  size_t start = copy.find_first_not_of(':');
  if (start == std::string::npos) return -EINVAL;
  size_t colon = copy.find(':', start);
  bool hasRest = colon != std::string::npos;
  std::string kind = copy.substr(start, hasRest ? colon - start : std::string::npos);
  std::string rest = hasRest ? copy.substr(colon + 1) : std::string();

  if (kind == "udp") return parseUdpTcp(fs, hasRest, rest, IPPROTO_UDP);
  if (kind == "tcp") return parseUdpTcp(fs, hasRest, rest, IPPROTO_TCP);
  if (kind == "eth") return parseEth(fs, hasRest, rest);
  if (kind == "ethertype") return parseTypeOrProto(fs, hasRest, rest, true);
  if (kind == "ipproto") return parseTypeOrProto(fs, hasRest, rest, false);
  if (kind == "multicast-mis") return parseMismatch(fs, hasRest, rest, true);
  if (kind == "unicast-mis") return parseMismatch(fs, hasRest, rest, false);
  if (kind == "sniff") return parseSniff(fs, hasRest, rest);

  int rc;
  // These two kinds take no rest. tx-sniff and the block-kernel kinds accept a rest and ignore it.
  if (kind == "multicast-all" || kind == "unicast-all") {
    if (hasRest) return -EINVAL;
    rc = kind == "multicast-all" ? VORQ_TRY(kFile, ef_filter_spec_set_multicast_all(fs))
                                 : VORQ_TRY(kFile, ef_filter_spec_set_unicast_all(fs));
  } else if (kind == "tx-sniff") {
    rc = VORQ_TRY(kFile, ef_filter_spec_set_tx_port_sniff(fs));
  } else if (kind == "block-kernel") {
    rc = VORQ_TRY(kFile, ef_filter_spec_set_block_kernel(fs));
  } else if (kind == "block-kernel-unicast") {
    rc = VORQ_TRY(kFile, ef_filter_spec_set_block_kernel_unicast(fs));
  } else if (kind == "block-kernel-multicast") {
    rc = VORQ_TRY(kFile, ef_filter_spec_set_block_kernel_multicast(fs));
  } else {
    return -EINVAL;
  }
  return rc < 0 ? rc : 0;
}

// Sends value as four bytes in network byte order. A short or failed send is only reported;
// nothing is returned to the caller.
void sock_put_int(int sock, int value) {
  uint32_t i = htonl(uint32_t(value));
  VORQ_TEST_TEXT(kFile, "send(sock, &i, sizeof(i), 0) == sizeof(i)",
                 send(sock, &i, sizeof(i), 0) == ssize_t(sizeof(i)));
}

int sock_get_int(int sock) {
  uint32_t i = 0;
  // MSG_WAITALL blocks until all four bytes arrive, the peer closes or an error occurs.
  ssize_t n = recv(sock, &i, sizeof(i), MSG_WAITALL);
  if (!VORQ_TEST_TEXT(kFile, "recv(sock, &i, sizeof(i), MSG_WAITALL) == sizeof(i)",
                      n == ssize_t(sizeof(i)))) {
    // After a short read, such as 0 bytes when the peer closes, recv has not set errno, so
    // ECONNRESET is set here. A failed recv keeps its own errno. In both cases the result is 0.
    if (n >= 0) errno = ECONNRESET;
    return 0;
  }
  return int(ntohl(i));
}

// Finds the index of the interface that carries the socket's local address. It returns 0 with
// *ifindex_out set. It returns -1 when the family is neither IPv4 nor IPv6, when no up interface
// has the address, or when a lookup fails.
int sock_get_ifindex(int sock, int* ifindex_out) {
  struct sockaddr_storage sas;
  socklen_t len = sizeof(sas);
  if (VORQ_TRY_TEXT(kFile, "getsockname(sock, (sockaddr*) &sas, &len)",
                    getsockname(sock, reinterpret_cast<struct sockaddr*>(&sas), &len)) < 0) {
    return -1;
  }
  const void* mine;
  size_t size;
  if (sas.ss_family == AF_INET) {
    mine = &reinterpret_cast<struct sockaddr_in*>(&sas)->sin_addr;
    size = 4;
  } else if (sas.ss_family == AF_INET6) {
    mine = &reinterpret_cast<struct sockaddr_in6*>(&sas)->sin6_addr;
    size = 16;
  } else {
    return -1;
  }
  struct ifaddrs* addrs = nullptr;
  if (VORQ_TRY(kFile, getifaddrs(&addrs)) < 0) return -1;
  int result = -1;
  // The first up interface whose family and address bytes match decides the result. The search
  // stops there even when that name maps to no index.
  for (struct ifaddrs* iap = addrs; iap != nullptr; iap = iap->ifa_next) {
    if (!(iap->ifa_flags & IFF_UP) || iap->ifa_addr == nullptr) continue;
    if (iap->ifa_addr->sa_family != sas.ss_family) continue;
    const void* theirs = sas.ss_family == AF_INET
                             ? static_cast<const void*>(&reinterpret_cast<struct sockaddr_in*>(iap->ifa_addr)->sin_addr)
                             : static_cast<const void*>(&reinterpret_cast<struct sockaddr_in6*>(iap->ifa_addr)->sin6_addr);
    if (std::memcmp(mine, theirs, size) != 0) continue;
    if (VORQ_TEST_TEXT(kFile, "(*ifindex_out = if_nametoindex(iap->ifa_name)) != 0",
                       (*ifindex_out = int(if_nametoindex(iap->ifa_name))) != 0)) {
      result = 0;
    }
    break;
  }
  freeifaddrs(addrs);
  return result;
}

namespace {

// The passive lookup of getaddrinfo_storage and mk_socket: the list, or null after the
// resolver line.
struct addrinfo* resolvePassive(int family, int socktype, const char* host, const char* port) {
  // AI_PASSIVE makes a null host resolve to the wildcard address used for binding. The caller
  // frees the returned list with freeaddrinfo.
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  struct addrinfo* ai = nullptr;
  int rc = getaddrinfo(host, port, &hints, &ai);
  if (rc != 0) {
    fprintf(stderr, "ERROR: could not resolve '%s:%s' (%s)\n", host ? host : "", port ? port : "",
            gai_strerror(rc));
    return nullptr;
  }
  return ai;
}

}  // namespace

// Resolves host and port for the given family (AF_UNSPEC for any) and copies the first address
// into *sas. It returns 0, or -1 when the lookup fails or the address does not fit.
int getaddrinfo_storage(int family, const char* host, const char* port,
                        struct sockaddr_storage* sas) {
  struct addrinfo* ai = resolvePassive(family, 0, host, port);
  if (ai == nullptr) return -1;
  if (!VORQ_TEST(kFile, ai->ai_addrlen <= sizeof(*sas))) {
    freeaddrinfo(ai);
    return -1;
  }
  std::memcpy(sas, ai->ai_addr, ai->ai_addrlen);
  freeaddrinfo(ai);
  return 0;
}

// Resolves host and port and opens a socket for the first result. When op is given (bind and
// connect fit its signature), op is applied to that address. The result is the open descriptor, or
// -1 with any socket closed; with a null op the socket is returned unbound.
int mk_socket(int family, int socktype, int (*op)(int, const struct sockaddr*, socklen_t),
              const char* host, const char* port) {
  struct addrinfo* ai = resolvePassive(family, socktype, host, port);
  if (ai == nullptr) return -1;
  int sock = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
  if (sock < 0) {
    fprintf(stderr, "ERROR: socket(%d, %d, %d) failed (%s)\n", ai->ai_family, ai->ai_socktype,
            ai->ai_protocol, strerror(errno));
    freeaddrinfo(ai);
    return -1;
  }
  if (op != nullptr && op(sock, ai->ai_addr, ai->ai_addrlen) < 0) {
    fprintf(stderr, "ERROR: op(%s, %s) failed (%s)\n", host ? host : "", port ? port : "",
            strerror(errno));
    close(sock);
    freeaddrinfo(ai);
    return -1;
  }
  freeaddrinfo(ai);
  return sock;
}

// Sets *ipaddr_out to a heap buffer of NI_MAXHOST bytes holding the numeric form of the named
// interface's first IPv4 address; the caller releases it with free. If the interface has no IPv4
// address, the zero-filled buffer is handed out unchanged. On failure *ipaddr_out is null.
void get_ipaddr_of_intf(const char* interface_name, char** ipaddr_out) {
  char* ipaddr = static_cast<char*>(calloc(NI_MAXHOST, 1));
  if (!VORQ_TEST(kFile, ipaddr)) {
    *ipaddr_out = nullptr;
    return;
  }
  struct ifaddrs* ifaddrs = nullptr;
  if (VORQ_TRY(kFile, getifaddrs(&ifaddrs)) < 0) {
    free(ipaddr);
    *ipaddr_out = nullptr;
    return;
  }
  for (struct ifaddrs* ifa = ifaddrs; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || std::strcmp(ifa->ifa_name, interface_name) != 0 ||
        ifa->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    int rc = VORQ_TRY_TEXT(kFile,
                           "getnameinfo(ifa->ifa_addr, sizeof(struct sockaddr_in), ipaddr, "
                           "NI_MAXHOST, NULL, 0, NI_NUMERICHOST)",
                           getnameinfo(ifa->ifa_addr, sizeof(struct sockaddr_in), ipaddr,
                                       NI_MAXHOST, nullptr, 0, NI_NUMERICHOST));
    if (rc < 0) {
      freeifaddrs(ifaddrs);
      free(ipaddr);
      *ipaddr_out = nullptr;
      return;
    }
    break;
  }
  freeifaddrs(ifaddrs);
  *ipaddr_out = ipaddr;
}

// IPv4-only lookup that returns the getaddrinfo code; on 0 the caller frees *result.
int my_getaddrinfo(const char* host, const char* port, struct addrinfo** result) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  return getaddrinfo(host, port, &hints, result);
}

// Returns 1 with the first IPv4 address of a host name or dotted text in *addr_out, or 0 when the
// lookup fails.
int parse_host(const char* host, struct in_addr* addr_out) {
  struct addrinfo* ai = nullptr;
  if (my_getaddrinfo(host, nullptr, &ai) != 0) return 0;
  *addr_out = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr;
  freeaddrinfo(ai);
  return 1;
}

// Returns 1 with *ifindex_out set when text names an interface or is a decimal index, and 0
// otherwise. The name is tried first, so an interface whose name is all digits wins over the
// number.
int parse_interface(const char* text, int* ifindex_out) {
  printf("INFO:s=%s\n", text);
  *ifindex_out = int(if_nametoindex(text));
  if (*ifindex_out != 0) return 1;
  printf("INFO:ifindex_out=%d\n", *ifindex_out);
  // A decimal index and nothing after it. A number followed by other characters is stored
  // all the same (and the text refused); one outside the range of int is malformed.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
  *ifindex_out = int(v);
  return *end == '\0' ? 1 : 0;
}
