#include "restore/RestoreResponseReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tcp_timed_io.h"
#include "vorq_md_sse_records.h"
#include "vorq_md_szse_records.h"

namespace {

// A record travels as its type byte and the rest of its feed layout.
template <typename Record>
constexpr int BodyOf() {
  return static_cast<int>(sizeof(Record)) - 1;
}

}  // namespace

int RestoreBodyLength(int type, int market) {
  if (type >= kRestoreEndFirst && type <= kRestoreEndLast) {
    return (market == 1 || market == 2) ? kRestoreEndBodyLen : -1;
  }
  if (market == 1) {
    switch (type) {
      // The server sends SSE types 4 and 5 with the lengths of the SZSE trade and order.
      case 4: return BodyOf<TradeSz>();
      case 5: return BodyOf<OrderSz>();
      case VORQ_SSE_AFTER_TRADE: return BodyOf<AfterTradeSse>();
      case VORQ_SSE_BOND_TICK: return BodyOf<BondTickSse>();
      case VORQ_SSE_TICK_MERGE: return BodyOf<TickMergeSse>();
      default: return -1;
    }
  }
  if (market == 2) {
    switch (type) {
      case VORQ_SZSE_TRADE: return BodyOf<TradeSz>();
      case VORQ_SZSE_ORDER: return BodyOf<OrderSz>();
      case VORQ_SZSE_BOND_TRADE: return BodyOf<BondTradeSz>();
      case VORQ_SZSE_BOND_BLOCK_TRADE: return BodyOf<BondBlockTradeSz>();
      case VORQ_SZSE_BOND_ORDER: return BodyOf<BondOrderSz>();
      case VORQ_SZSE_BOND_BLOCK_ORDER: return BodyOf<BondBlockOrderSz>();
      case VORQ_SZSE_BOND_BID_TRADE: return BodyOf<BondBidTradeSz>();
      case VORQ_SZSE_BOND_BID_ORDER: return BodyOf<BondBidOrderSz>();
      default: return -1;
    }
  }
  return -1;
}

static_assert(sizeof(BondBidOrderSz) <= kRestoreBufferLen, "the longest record fits the buffer");

ssize_t SocketByteSource::ReadAll(void* buf, std::size_t n) {
  return vorq_net::RecvAll(m_fd, buf, n, m_timeoutMs);
}

ssize_t BufferByteSource::ReadAll(void* buf, std::size_t n) {
  std::size_t left = m_size - m_pos;
  std::size_t take = n < left ? n : left;
  if (take > 0) std::memcpy(buf, m_data + m_pos, take);
  m_pos += take;
  return static_cast<ssize_t>(take);
}

namespace {

// The final code after a read of a type byte or a body that did not give all `want` bytes.
int ShortRead(ssize_t r) {
  if (r >= 0) {
    // The connection ended, possibly inside a record: what arrived of it is not a record.
    puts("socket closed");
  } else {
    int err = errno;
    printf("Recv Tcp Data return %d, errno %d\n", static_cast<int>(r), err);
  }
  return kRestoreTransferFailed;
}

}  // namespace

int ReadRestoreResponse(RestoreByteSource& src, int market, VorqMdRestoreSpi* spi, unsigned char* buf) {
  std::memset(buf, 0, kRestoreBufferLen);

  unsigned char header[kRestoreHeaderLen];
  if (src.ReadAll(header, sizeof(header)) != static_cast<ssize_t>(sizeof(header))) {
    puts("recv response failed");
    return kRestoreTransferFailed;
  }
  int32_t status;
  std::memcpy(&status, header, sizeof(status));
  if (status != 0) return status;

  for (;;) {
    ssize_t r = src.ReadAll(buf, 1);
    if (r != 1) return ShortRead(r);
    const int type = buf[0];
    const int len = RestoreBodyLength(type, market);
    if (len < 0) {
      printf("unexpert type %d\n", type);
      return kRestoreTransferFailed;
    }
    r = src.ReadAll(buf + 1, static_cast<std::size_t>(len));
    if (r != len) return ShortRead(r);
    if (type >= kRestoreEndFirst && type <= kRestoreEndLast) return type;
    spi->onRestoreData(0, reinterpret_cast<char*>(buf), 0);
  }
}
