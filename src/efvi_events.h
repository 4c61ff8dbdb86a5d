// The receive side of one ef_vi poll, shared by the primary loops (with and without a cache)
// and the backup thread: which buffers the events of a poll used up, and what each holds.
//
// Design: every buffer that an event names counts as used up, whatever it holds, so that it
// goes back to the adapter; only a frame whose length passes the checks of recv_frame.h is
// handed on. Events:
//   - plain receive (type 0): one buffer by request id, the frame length as the byte count;
//   - discard (type 2): one buffer by request id, no frame;
//   - merged receive (type 9): the buffers ef_vi_receive_unbundle names, in fill order, each
//     frame's length from the packet-length entry of its own prefix;
//   - merged discard (type 11): the buffers ef_vi_receive_unbundle names, no frame;
//   - any other type: no buffer.
// A request id outside the buffer table names no buffer of this VI: nothing is taken for it.
#ifndef VORQ_EFVI_EVENTS_H
#define VORQ_EFVI_EVENTS_H

#include <cstdint>
#include <cstring>

#include "platform/efvi.h"
#include "recv_buffer.h"
#include "recv_frame.h"

namespace vorq {

// Calls take(buffer, frameLen) for every buffer that the `n` events used up, in order;
// frameLen is kNoFrameLen for a buffer that holds no frame. `ids` has room for
// EF_VI_RECEIVE_BATCH ids. Returns the number of buffers used up.
template <class Take>
inline int takeCompletions(ef_vi* vi, const ef_event* evs, int n, char* const* table,
                           uint32_t tableSize, int pktLenOffset, ef_request_id* ids, Take&& take) {
  int used = 0;
  for (int i = 0; i < n; ++i) {
    const ef_event& ev = evs[i];
    switch (EF_EVENT_TYPE(ev)) {
      case EF_EVENT_TYPE_RX: {
        const ef_request_id id = EF_EVENT_RX_RQ_ID(ev);
        if (id >= tableSize) break;
        const uint32_t len = EF_EVENT_RX_BYTES(ev);
        take(table[id], len == 0 ? kNoFrameLen : len);
        ++used;
        break;
      }
      case EF_EVENT_TYPE_RX_DISCARD: {
        const ef_request_id id = EF_EVENT_RX_DISCARD_RQ_ID(ev);
        if (id >= tableSize) break;
        take(table[id], kNoFrameLen);
        ++used;
        break;
      }
      case EF_EVENT_TYPE_RX_MULTI:
      case EF_EVENT_TYPE_RX_MULTI_DISCARD: {
        // The adapter bundles discarded frames (bad checksum or CRC, cut short) apart from
        // good ones: every buffer of a merged discard goes back without a frame.
        const bool discard = EF_EVENT_TYPE(ev) == EF_EVENT_TYPE_RX_MULTI_DISCARD;
        const int k = ef_vi_receive_unbundle(vi, &ev, ids);
        for (int j = 0; j < k; ++j) {
          if (ids[j] >= tableSize) continue;
          char* buf = table[ids[j]];
          uint16_t len = 0;
          if (!discard) std::memcpy(&len, buf + kRecvAreaOff + pktLenOffset, sizeof(len));
          take(buf, len == 0 ? kNoFrameLen : uint32_t(len));
          ++used;
        }
        break;
      }
      default:
        break;
    }
  }
  return used;
}

// Hands up to `count` buffers back to the adapter in table order, cyclically from the running
// count `repostIndex`, with one push; the number handed back. Valid where every used-up buffer
// is free again by the time the loop refills (the path without a cache, the backup path: the
// adapter fills in hand-over order, so the oldest used-up buffers are next in table order).
inline int repostInOrder(ef_vi* vi, char* const* table, uint32_t tableSize, uint32_t& repostIndex,
                         int count) {
  int done = 0;
  for (; done < count; ++done) {
    char* buf = table[repostIndex % tableSize];
    if (ef_vi_receive_init(vi, dmaAddr(buf), bufId(buf)) < 0) break;
    ++repostIndex;
  }
  if (done > 0) ef_vi_receive_push(vi);
  return done;
}

}  // namespace vorq

#endif  // VORQ_EFVI_EVENTS_H
