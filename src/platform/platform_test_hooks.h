// Test controls of the library's own adapter layer: frames and events injected without a
// network, interfaces that exist only for tests, per-interface receive prefixes, failures on
// demand, the record of filter-setter calls, and counters. Production code never calls these;
// a build against the vendor libraries has none of them.
#ifndef VORQ_PLATFORM_TEST_HOOKS_H
#define VORQ_PLATFORM_TEST_HOOKS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/efvi.h"
#include "platform/exanic.h"

// An interface that only this layer knows (no Linux interface, no traffic but injected
// frames). Its index, from 100000 on; the same index again for a name already added.
VORQ_PLATFORM_API int vorq_platform_add_test_interface(const char* name);

// The receive prefix of the VIs made on `ifname` from now on: `len` bytes with the entries
// given (n of them). len 0 means no prefix. -EINVAL for a bad layout.
VORQ_PLATFORM_API int vorq_platform_set_rx_prefix(const char* ifname, int len, const ef_vi_rx_prefix_field* fields,
                                int n);

// The next call of the named operation (e.g. "ef_driver_open", "ef_memreg_alloc",
// "ef_filter_spec_set_vlan", "exanic_acquire_handle") fails: int results give rc (negative,
// errno = -rc; ExaNIC calls give -1), pointer results null. One call per arming.
VORQ_PLATFORM_API void vorq_platform_fail_next(const char* op, int rc);

// Records every ef_filter_spec_* call from now on as one text, e.g.
// "ef_filter_spec_set_ip4_local(17, 239.1.1.1, 900)" (addresses and ports shown in host
// form, so a value passed in the wrong byte order shows as a wrong value).
VORQ_PLATFORM_API void vorq_platform_record_filter_calls(bool on);
VORQ_PLATFORM_API std::vector<std::string> vorq_platform_take_filter_calls();

// A frame arriving on the interface: offered to every VI and ExaNIC filter buffer on it,
// through their filters. 0, or -ENODEV when nothing on that interface is open.
VORQ_PLATFORM_API int vorq_platform_inject_frame(const char* ifname, const void* frame, size_t len);

// --- ef_vi ---

// A frame arriving at this VI: through its filters (bypass_filters false) or delivered
// whatever they say; it takes the next posted buffer in hand-over order like a wire frame.
VORQ_PLATFORM_API int vorq_efvi_inject_frame(ef_vi* vi, const void* frame, size_t len, bool bypass_filters);

// One completion, whatever the filters say, into the next posted buffer(s):
//  - EF_EVENT_TYPE_RX: frames[0] into one buffer, event byte count reported_len (-1: its size);
//  - EF_EVENT_TYPE_RX_MULTI / _RX_MULTI_DISCARD: n (1 to 15) frames into n buffers, each
//    buffer's prefix length entry holding its reported length (-1: the frame's size);
//  - EF_EVENT_TYPE_RX_DISCARD: frames[0] into one buffer, discard event.
// The VI needs a receive prefix for the merged kinds. 0, or -EINVAL.
struct vorq_frame {
  const void* data;
  size_t len;
  int reported_len;  // -1: len
};
VORQ_PLATFORM_API int vorq_efvi_inject_completion(ef_vi* vi, unsigned type, const vorq_frame* frames, int n);

// An event that uses no buffer (any type, e.g. EF_EVENT_TYPE_SW or EF_EVENT_TYPE_TX).
VORQ_PLATFORM_API int vorq_efvi_inject_event(ef_vi* vi, const ef_event* ev);

struct vorq_efvi_stats {
  uint64_t inits;          // ef_vi_receive_init calls accepted
  uint64_t pushes;         // ef_vi_receive_push calls
  uint64_t posted;         // buffers with the adapter now (pushed, not yet filled)
  uint64_t queued;         // buffers initialised but not yet pushed
  uint64_t delivered;      // frames written into buffers and reported
  uint64_t discarded;      // frames reported as discarded (cut short, bad address)
  uint64_t dropped_no_buf; // frames that met a filter but found no posted buffer
  uint64_t filtered_out;   // frames that met no filter
  uint64_t dma_faults;     // ef_vi_receive_init with an address outside registered memory
  uint64_t filters;        // filters installed now
  // The interface's frames as the VI's receive side takes them in (0 on test interfaces):
  uint64_t tap_backlog;    // frames waiting to be looked at now
  uint64_t tap_taken;      // frames looked at (or thrown away with the last filter) so far
};
VORQ_PLATFORM_API void vorq_efvi_get_stats(ef_vi* vi, vorq_efvi_stats* out);
// The adapter address and id of the buffer that will be filled k-th from now (k from 0);
// false when fewer than k + 1 are posted.
VORQ_PLATFORM_API bool vorq_efvi_posted_buffer(ef_vi* vi, uint64_t k, ef_addr* addr, ef_request_id* id);

// --- ExaNIC ---

// A frame arriving for this buffer: through the device's IP filters for it, or not.
VORQ_PLATFORM_API int vorq_exanic_inject_frame(exanic_rx_t* rx, const void* frame, size_t len, bool bypass_filters);
// The next exanic_receive_frame on rx returns `result` (0 or negative) before any frame.
VORQ_PLATFORM_API int vorq_exanic_inject_result(exanic_rx_t* rx, long result);

struct vorq_exanic_stats {
  uint64_t delivered;
  uint64_t filtered_out;
  uint64_t truncated;
  uint64_t filters;  // IP filters of the device that point at this buffer
  uint64_t tap_backlog;  // as for ef_vi
  uint64_t tap_taken;
};
VORQ_PLATFORM_API void vorq_exanic_get_stats(exanic_rx_t* rx, vorq_exanic_stats* out);

#endif  // VORQ_PLATFORM_TEST_HOOKS_H
