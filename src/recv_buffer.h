// Layout of a 2048-byte receive buffer: every ring slot and every ef_vi packet buffer.
//
//   0        ready flag (ring slots): 1 claimed or filled, 0 free
//   1..3     unused
//   4..7     u32 frame length: 0 while the buffer is with the adapter; the receive paths store
//            the received length here (the kernel-socket path: payload length + 42)
//   8..15    u64 adapter (DMA) address of byte 64 of this buffer
//   16..19   u32 buffer id: index of the buffer in its area (slot index for ring slots)
//   20..63   unused
//   64..     receive area: the adapter's receive prefix, then the Ethernet frame; the UDP
//            payload starts 42 bytes into the frame
//
// The flag and the length word are hand-over points between threads, so they are only ever
// read and written through the atomic accessors below.
#ifndef VORQ_RECV_BUFFER_H
#define VORQ_RECV_BUFFER_H

#include <cstdint>
#include <cstring>

namespace vorq {

constexpr uint32_t kBufSize = 2048;
constexpr uint32_t kFlagOff = 0;
constexpr uint32_t kLenOff = 4;
constexpr uint32_t kDmaAddrOff = 8;
constexpr uint32_t kBufIdOff = 16;
constexpr uint32_t kRecvAreaOff = 64;
// Ethernet (14) + IPv4 without options (20) + UDP (8) headers in front of the payload.
constexpr uint32_t kFrameHeaderLen = 42;
// Room for a frame behind the receive area start.
constexpr uint32_t kRecvAreaLen = kBufSize - kRecvAreaOff;

static_assert((kBufSize & (kBufSize - 1)) == 0 && kBufSize % 64 == 0,
              "buffers tile pages and cache lines exactly");
static_assert(kLenOff % alignof(uint32_t) == 0, "the length word is accessed atomically");

inline uint8_t* flagPtr(char* buf) { return reinterpret_cast<uint8_t*>(buf + kFlagOff); }
inline uint32_t* lenPtr(char* buf) { return reinterpret_cast<uint32_t*>(buf + kLenOff); }

inline uint8_t loadFlagAcquire(char* buf) { return __atomic_load_n(flagPtr(buf), __ATOMIC_ACQUIRE); }
inline void storeFlagRelease(char* buf, uint8_t v) { __atomic_store_n(flagPtr(buf), v, __ATOMIC_RELEASE); }
inline void storeFlagRelaxed(char* buf, uint8_t v) { __atomic_store_n(flagPtr(buf), v, __ATOMIC_RELAXED); }

inline uint32_t loadLenAcquire(char* buf) { return __atomic_load_n(lenPtr(buf), __ATOMIC_ACQUIRE); }
inline uint32_t loadLenRelaxed(char* buf) { return __atomic_load_n(lenPtr(buf), __ATOMIC_RELAXED); }
inline void storeLenRelease(char* buf, uint32_t v) { __atomic_store_n(lenPtr(buf), v, __ATOMIC_RELEASE); }
inline void storeLenRelaxed(char* buf, uint32_t v) { __atomic_store_n(lenPtr(buf), v, __ATOMIC_RELAXED); }

inline uint64_t dmaAddr(const char* buf) { uint64_t v; std::memcpy(&v, buf + kDmaAddrOff, 8); return v; }
inline void setDmaAddr(char* buf, uint64_t v) { std::memcpy(buf + kDmaAddrOff, &v, 8); }
inline uint32_t bufId(const char* buf) { uint32_t v; std::memcpy(&v, buf + kBufIdOff, 4); return v; }
inline void setBufId(char* buf, uint32_t v) { std::memcpy(buf + kBufIdOff, &v, 4); }

inline char* recvArea(char* buf) { return buf + kRecvAreaOff; }

}  // namespace vorq

#endif  // VORQ_RECV_BUFFER_H
