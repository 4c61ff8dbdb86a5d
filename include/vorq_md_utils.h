// Exported socket and filter-description helpers. They keep no state and may be called from
// any thread. Diagnostics go to standard error (parse_interface writes two information lines
// on standard output).
#ifndef VORQ_MD_UTILS_H
#define VORQ_MD_UTILS_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The ef_vi filter specification, defined by the adapter library.
struct ef_filter_spec;

// Turns a one-line filter description into `fs` (initialised first). Forms (keywords are
// case-sensitive; [] optional):
//   udp:[mcastloop-rx,][vid=V,]HOST:PORT[,HOST:PORT]    tcp: the same
//   eth:[vid=V,][ethertype=E,|ipproto=N,]MAC             ethertype:[vid=V,]E
//   ipproto:[vid=V,]N     multicast-all     unicast-all     multicast-mis[:vid=V]
//   unicast-mis[:vid=V]   sniff[:promisc|:no-promisc]      tx-sniff    block-kernel
//   block-kernel-unicast  block-kernel-multicast
// HOST:PORT splits at the last ':' (IPv6 addresses need no brackets); PORT is numeric.
// 0; -EINVAL for a malformed description or a failed lookup; the negative result of a
// failed filter call. After a failure `fs` holds what was applied before it: discard it.
int filter_parse(struct ef_filter_spec* fs, const char* description);

// One 32-bit integer in network byte order over a stream socket (one send / one receive that
// waits for all 4 bytes). A failed or short transfer writes the TEST lines; sock_get_int then
// returns 0 with errno set (the receive's error, or ECONNRESET when the peer closed early).
void sock_put_int(int sock, int value);
int sock_get_int(int sock);

// Index of the interface that owns the socket's local address: 0 with *ifindex_out set; -1
// when no interface that is up owns it or the socket is neither IPv4 nor IPv6.
int sock_get_ifindex(int sock, int* ifindex_out);

// host and port resolved (AI_PASSIVE: a null host gives the wildcard) into *sas: 0, or -1.
int getaddrinfo_storage(int family, const char* host, const char* port,
                        struct sockaddr_storage* sas);

// host and port resolved, a socket made and op (e.g. bind or connect; may be null) applied to
// it and the first address: the socket, or -1.
int mk_socket(int family, int socktype, int (*op)(int, const struct sockaddr*, socklen_t),
              const char* host, const char* port);

// The numeric IPv4 address of the named interface as a new 1025-byte text (release it with
// free): empty when the interface has no IPv4 address; null when the interface list or the
// conversion failed (after the check's lines).
void get_ipaddr_of_intf(const char* interface_name, char** ipaddr_out);

// Name lookup restricted to IPv4: the resolver's code (0 success); the list through result,
// released by the caller with freeaddrinfo.
int my_getaddrinfo(const char* host, const char* port, struct addrinfo** result);

// IPv4 address of a host name or address text: 1 with *addr_out set; 0.
int parse_host(const char* host, struct in_addr* addr_out);

// Interface index from an interface name or a decimal index: 1 with *ifindex_out set; 0.
int parse_interface(const char* text, int* ifindex_out);

#endif  // VORQ_MD_UTILS_H
