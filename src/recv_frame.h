// How long the UDP payload of a received frame is, as every receive path and the consumer
// judge it before anything reaches the dispatch.
//
// A frame stands in a buffer's receive area behind the adapter's receive prefix. It can hold a
// payload only when it is at least as long as its headers (42 bytes) and no longer than the
// area has room for behind the prefix: a length outside that range is never trusted, the
// buffer is released without a dispatch. Adapters pad short frames and may count bytes that
// follow the datagram, so where the frame's own headers are at hand the payload length is
// also cut to what the UDP header says (its length field less 8).
#ifndef VORQ_RECV_FRAME_H
#define VORQ_RECV_FRAME_H

#include <cstdint>

#include "recv_buffer.h"

namespace vorq {

// The UDP length field: frame bytes 38-39, network order.
constexpr uint32_t kUdpLenOff = 38;
constexpr uint32_t kUdpHeaderLen = 8;
// A length word that marks a ring slot whose buffer the adapter used up without a frame (a
// discarded frame, a zero byte count): the consumer releases it without a dispatch.
constexpr uint32_t kNoFrameLen = 0xffffffffu;

// Frame bytes the receive area holds behind a prefix of `prefixLen` bytes.
inline uint32_t frameRoom(int prefixLen) {
  if (prefixLen < 0 || uint32_t(prefixLen) >= kRecvAreaLen) return 0;
  return kRecvAreaLen - uint32_t(prefixLen);
}

// The payload length of a frame of `frameLen` bytes behind a prefix of `prefixLen` bytes, from
// the frame length alone; -1 when the frame cannot hold a payload.
inline int framePayloadLen(uint32_t frameLen, int prefixLen) {
  if (frameLen < kFrameHeaderLen || frameLen > frameRoom(prefixLen)) return -1;
  return int(frameLen - kFrameHeaderLen);
}

// The same for a frame whose headers are at `frame`, cut to the UDP header's length; -1 also
// when that header gives less than its own 8 bytes.
inline int udpPayloadLen(const char* frame, uint32_t frameLen, int prefixLen) {
  int n = framePayloadLen(frameLen, prefixLen);
  if (n < 0) return -1;
  const auto* p = reinterpret_cast<const uint8_t*>(frame + kUdpLenOff);
  const uint32_t udpLen = (uint32_t(p[0]) << 8) | p[1];
  if (udpLen < kUdpHeaderLen) return -1;
  const uint32_t claimed = udpLen - kUdpHeaderLen;
  return claimed < uint32_t(n) ? int(claimed) : n;
}

}  // namespace vorq

#endif  // VORQ_RECV_FRAME_H
