// The ef_vi operations the receiver and the filter-description helpers use, in this build
// served by the library's own user-level adapter layer (no vendor library on the machine).
// A build against the vendor library replaces this folder: the rest of the library only
// relies on the names, arguments and results below.
//
// Contract shared by every call that returns int: 0 or a positive value on success, a
// negative errno value on failure with errno set to its magnitude.
//
// What the adapter does with a posted buffer:
//
//   adapter address A (given to ef_vi_receive_init)
//   |
//   v
//   [ receive prefix (ef_vi_receive_prefix_len bytes) ][ Ethernet frame ... ]
//
// It writes at most up to the end of the 2048-byte block that holds A, so a buffer whose
// adapter address is its byte 64 receives at most 1984 bytes of prefix and frame. A frame
// that does not fit is cut there and reported as discarded. Buffers are filled strictly in
// the order in which they were handed over (ef_vi_receive_init, then ef_vi_receive_push).
#ifndef VORQ_PLATFORM_EFVI_H
#define VORQ_PLATFORM_EFVI_H

#include <netinet/in.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#define VORQ_PLATFORM_API __attribute__((visibility("hidden")))

typedef int ef_driver_handle;
typedef uint64_t ef_addr;          // adapter (DMA) address
typedef uint32_t ef_request_id;    // the caller's id of a receive buffer

namespace vorq { namespace platform { struct PdState; struct ViState; } }

// Protection domain: the interface that receives into the registered memory.
struct ef_pd {
  vorq::platform::PdState* state;
};

enum ef_pd_flags { EF_PD_DEFAULT = 0 };

// Virtual interface flags (a bit set; only the merged-receive flag changes behaviour here).
enum ef_vi_flags {
  EF_VI_FLAGS_DEFAULT = 0,
  // Several received frames may be reported by one merged event (EF_EVENT_TYPE_RX_MULTI);
  // each frame's length then stands in the packet-length entry of its own receive prefix.
  EF_VI_RX_EVENT_MERGE = 0x200000,
};

// Virtual interface: a receive queue and its event queue on one protection domain.
struct ef_vi {
  vorq::platform::ViState* state;
};

// Registered memory: the adapter address of each 4 KiB page comes from ef_memreg_dma_addr.
struct ef_memreg {
  int region;          // index in the adapter's translation table
  size_t len;          // bytes registered
};

constexpr size_t EF_VI_PAGE_SIZE = 4096;
// Most buffer ids one merged event reports (the size of ef_vi_receive_unbundle's array).
constexpr int EF_VI_RECEIVE_BATCH = 15;

// Receive-prefix entries (ef_vi_receive_query_layout).
enum ef_vi_rx_prefix_field_type {
  EF_RX_PREFIX_FIELD_RSS_HASH = 1,  // u32
  EF_RX_PREFIX_FIELD_LENGTH = 2,    // u16, native byte order: the frame length
  EF_RX_PREFIX_FIELD_USER_MARK = 3, // u32
};
struct ef_vi_rx_prefix_field {
  unsigned type;    // ef_vi_rx_prefix_field_type
  unsigned offset;  // bytes from the start of the prefix
  unsigned size;    // bytes
};

// Event types.
enum {
  EF_EVENT_TYPE_RX = 0,               // one buffer filled: rx.rq_id, rx.len (the frame length)
  EF_EVENT_TYPE_TX = 1,               // transmit completion (never produced on receive-only VIs)
  EF_EVENT_TYPE_RX_DISCARD = 2,       // one buffer used up by a frame that was not delivered
  EF_EVENT_TYPE_SW = 5,               // software event
  EF_EVENT_TYPE_RX_MULTI = 9,         // rx_multi.n_descs buffers filled (ef_vi_receive_unbundle)
  EF_EVENT_TYPE_RX_MULTI_DISCARD = 11 // as RX_MULTI, for frames not delivered (cut short)
};
// Why a frame was discarded (rx_discard.subtype).
enum {
  EF_EVENT_RX_DISCARD_TRUNC = 1,  // frame longer than the buffer: cut at the buffer's end
  EF_EVENT_RX_DISCARD_FAULT = 2,  // the buffer's adapter address is not registered memory
};

union ef_event {
  struct { unsigned type; } generic;
  struct { unsigned type; unsigned q_id; ef_request_id rq_id; unsigned len; } rx;
  struct { unsigned type; unsigned q_id; ef_request_id rq_id; unsigned len; unsigned subtype; } rx_discard;
  // first: the position of the first frame in the VI's completion order (read by unbundle).
  struct { unsigned type; unsigned q_id; unsigned n_descs; uint64_t first; } rx_multi;
  struct { unsigned type; unsigned data; } sw;
};

#define EF_EVENT_TYPE(e) ((e).generic.type)
#define EF_EVENT_RX_RQ_ID(e) ((e).rx.rq_id)
#define EF_EVENT_RX_BYTES(e) ((e).rx.len)
#define EF_EVENT_RX_DISCARD_RQ_ID(e) ((e).rx_discard.rq_id)
#define EF_EVENT_RX_DISCARD_TYPE(e) ((e).rx_discard.subtype)
#define EF_EVENT_RX_MULTI_N_DESCS(e) ((e).rx_multi.n_descs)

// Filter specification, filled by the ef_filter_spec_* setters and installed with
// ef_vi_filter_add. Every setter adds one condition; a frame must meet all of them.
enum ef_filter_flags {
  EF_FILTER_FLAG_NONE = 0,
  EF_FILTER_FLAG_MCAST_LOOP_RECEIVE = 2,  // also receive multicast sent from this host
};
struct ef_filter_spec {
  unsigned flags;       // ef_filter_flags
  unsigned fields;      // which conditions are set (bits private to the layer)
  int vlan_id;
  uint8_t ip_proto;
  uint16_t ether_type;  // network byte order
  uint32_t lhost, rhost;  // IPv4, network byte order
  uint16_t lport, rport;  // network byte order
  uint8_t lhost6[16], rhost6[16];
  uint8_t mac[6];
  int promiscuous;
};
struct ef_filter_cookie {
  int filter_id;
};

// Driver and protection domain.
VORQ_PLATFORM_API int ef_driver_open(ef_driver_handle* dh);
// Fails with -ENODEV for a name that names no network interface.
VORQ_PLATFORM_API int ef_pd_alloc_by_name(ef_pd* pd, ef_driver_handle dh, const char* ifname,
                                          enum ef_pd_flags flags);
// Releases, in the reverse order of their making: a VI (its filters, its receive path's
// descriptors), a registration (its addresses fault from then on), a protection domain (once
// no VI or registration uses it), the driver handle. 0, or -EINVAL for what was never made
// or is released already.
VORQ_PLATFORM_API int ef_vi_free(ef_vi* vi, ef_driver_handle nic);
VORQ_PLATFORM_API int ef_memreg_free(ef_memreg* mr, ef_driver_handle mr_dh);
VORQ_PLATFORM_API int ef_pd_free(ef_pd* pd, ef_driver_handle pd_dh);
VORQ_PLATFORM_API int ef_driver_close(ef_driver_handle dh);

// Virtual interface. evq_capacity -1 takes the default; evq_opt must be null (one event queue
// per VI). rxq_capacity is the number of buffers the adapter can hold at once.
VORQ_PLATFORM_API int ef_vi_alloc_from_pd(ef_vi* vi, ef_driver_handle vi_dh, ef_pd* pd,
                                          ef_driver_handle pd_dh, int evq_capacity,
                                          int rxq_capacity, int txq_capacity, ef_vi* evq_opt,
                                          ef_driver_handle evq_dh, enum ef_vi_flags flags);
// Bytes the adapter writes in front of every received frame.
VORQ_PLATFORM_API int ef_vi_receive_prefix_len(ef_vi* vi);
// The prefix entries; the list stays valid as long as the VI.
VORQ_PLATFORM_API int ef_vi_receive_query_layout(ef_vi* vi, const ef_vi_rx_prefix_field** layout,
                                                 int* len);

// Memory registration: p_mem must be 4 KiB aligned. Afterwards ef_memreg_dma_addr gives the
// adapter address of the 4 KiB page holding `offset` (its low 12 bits are 0: combine it with
// the offset in the page). Pages need not be contiguous in the adapter's address space.
VORQ_PLATFORM_API int ef_memreg_alloc(ef_memreg* mr, ef_driver_handle mr_dh, ef_pd* pd,
                                      ef_driver_handle pd_dh, void* p_mem, size_t len);
VORQ_PLATFORM_API ef_addr ef_memreg_dma_addr(ef_memreg* mr, size_t offset);

// Receive buffers: queue one (-ENOSPC when the receive queue is full), then hand all queued
// ones to the adapter with one push. Neither allocates nor makes a system call.
VORQ_PLATFORM_API int ef_vi_receive_init(ef_vi* vi, ef_addr addr, ef_request_id id);
VORQ_PLATFORM_API void ef_vi_receive_push(ef_vi* vi);

// Events: up to `evs_len` events, oldest first; the number written.
VORQ_PLATFORM_API int ef_eventq_poll(ef_vi* vi, ef_event* evs, int evs_len);
// The ids of the buffers a merged event reports, in fill order (at most EF_VI_RECEIVE_BATCH);
// the number written, or -EINVAL for an event that is not a merged one.
VORQ_PLATFORM_API int ef_vi_receive_unbundle(ef_vi* vi, const ef_event* ev, ef_request_id* ids);
// True when at least n events are waiting.
VORQ_PLATFORM_API int ef_eventq_has_many_events(ef_vi* vi, int n);
// Position of the event queue (the count of events taken so far), for ef_eventq_wait.
VORQ_PLATFORM_API unsigned ef_eventq_current(ef_vi* vi);
// Sleeps until an event past `current` is waiting (0) or the timeout has passed (-ETIMEDOUT).
VORQ_PLATFORM_API int ef_eventq_wait(ef_vi* vi, ef_driver_handle dh, unsigned current,
                                     const struct timeval* timeout);

// Filters.
VORQ_PLATFORM_API void ef_filter_spec_init(ef_filter_spec* fs, enum ef_filter_flags flags);
VORQ_PLATFORM_API int ef_filter_spec_set_vlan(ef_filter_spec* fs, int vlan_id);
VORQ_PLATFORM_API int ef_filter_spec_set_ip4_local(ef_filter_spec* fs, int protocol,
                                                   uint32_t host_be32, int port_be16);
VORQ_PLATFORM_API int ef_filter_spec_set_ip4_full(ef_filter_spec* fs, int protocol,
                                                  uint32_t host_be32, int port_be16,
                                                  uint32_t rhost_be32, int rport_be16);
VORQ_PLATFORM_API int ef_filter_spec_set_ip6_local(ef_filter_spec* fs, int protocol,
                                                   const struct in6_addr* host, int port_be16);
VORQ_PLATFORM_API int ef_filter_spec_set_ip6_full(ef_filter_spec* fs, int protocol,
                                                  const struct in6_addr* host, int port_be16,
                                                  const struct in6_addr* rhost, int rport_be16);
VORQ_PLATFORM_API int ef_filter_spec_set_eth_local(ef_filter_spec* fs, int vlan_id,
                                                   const void* mac);
VORQ_PLATFORM_API int ef_filter_spec_set_eth_type(ef_filter_spec* fs, uint16_t ether_type_be16);
VORQ_PLATFORM_API int ef_filter_spec_set_ip_proto(ef_filter_spec* fs, uint8_t ip_proto);
VORQ_PLATFORM_API int ef_filter_spec_set_multicast_all(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_unicast_all(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_multicast_mismatch(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_unicast_mismatch(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_port_sniff(ef_filter_spec* fs, int promiscuous);
VORQ_PLATFORM_API int ef_filter_spec_set_tx_port_sniff(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_block_kernel(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_block_kernel_unicast(ef_filter_spec* fs);
VORQ_PLATFORM_API int ef_filter_spec_set_block_kernel_multicast(ef_filter_spec* fs);

// Installs a filter on the VI (frames that arrive from now on and meet it are delivered);
// the cookie names it for ef_vi_filter_del.
VORQ_PLATFORM_API int ef_vi_filter_add(ef_vi* vi, ef_driver_handle dh, const ef_filter_spec* fs,
                                       ef_filter_cookie* cookie_out);
VORQ_PLATFORM_API int ef_vi_filter_del(ef_vi* vi, ef_driver_handle dh, ef_filter_cookie* cookie);

#endif  // VORQ_PLATFORM_EFVI_H
