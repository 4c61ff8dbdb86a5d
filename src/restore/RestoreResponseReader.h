// The restore server's response, read from any byte stream: the 8-byte header, then typed
// records until an end record. The stream is an interface so that the same reader runs on the
// query's socket and on a byte buffer (tests and the fuzz target).
//
//   header:  status i32 (0: records follow) | 4 bytes not interpreted
//   record:  type u8 | body, its length given by the type and the query's market
//            (RestoreBodyLength); the body is the feed record of that type without its
//            first byte
//   end:     type 100..106 | 7 bytes not interpreted
#ifndef VORQ_RESTORE_RESPONSE_READER_H
#define VORQ_RESTORE_RESPONSE_READER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "vorq_md_restore.h"

constexpr std::size_t kRestoreRequestLen = 63;
constexpr std::size_t kRestoreHeaderLen = 8;
constexpr std::size_t kRestoreBufferLen = 512;  // holds the longest record, type byte first
constexpr int kRestoreEndFirst = 100;
constexpr int kRestoreEndLast = 106;
constexpr int kRestoreEndBodyLen = 7;
// Final codes the client makes itself.
constexpr int kRestoreBadAccount = 1;
constexpr int kRestoreBadMarket = 2;
constexpr int kRestoreNoConnection = 3;
constexpr int kRestoreTransferFailed = 106;

constexpr int kRestoreDefaultConnectTimeoutMs = 5000;
constexpr int kRestoreDefaultRecvTimeoutMs = 30000;

// Body length of a record of `type` in a response to a query of `market` (1 SSE, 2 SZSE), or
// -1 when the market does not allow that type.
int RestoreBodyLength(int type, int market);

class RestoreByteSource {
 public:
  virtual ~RestoreByteSource() {}
  // Reads exactly n bytes. Returns n; or the count before the stream ended (0..n-1); or -1
  // with errno set when reading failed (ETIMEDOUT when a time limit passed).
  virtual ssize_t ReadAll(void* buf, std::size_t n) = 0;
};

// A connected socket, each read within a time limit (0 or less: none).
class SocketByteSource : public RestoreByteSource {
 public:
  SocketByteSource(int fd, int timeoutMs) : m_fd(fd), m_timeoutMs(timeoutMs) {}
  ssize_t ReadAll(void* buf, std::size_t n) override;

 private:
  int m_fd;
  int m_timeoutMs;
};

// A byte buffer that ends where its bytes end. Copies nothing at construction.
class BufferByteSource : public RestoreByteSource {
 public:
  BufferByteSource(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  ssize_t ReadAll(void* buf, std::size_t n) override;

 private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// Reads the response from `src` into `buf` (kRestoreBufferLen bytes, reused for every record)
// and hands every complete record to spi->onRestoreData(0, buf, 0). Returns the query's final
// code, never 0: the end code, the header's non-zero status, or kRestoreTransferFailed after
// printing why. Makes no final callback: the caller does, after the last record. Allocates
// nothing.
int ReadRestoreResponse(RestoreByteSource& src, int market, VorqMdRestoreSpi* spi, unsigned char* buf);

#endif  // VORQ_RESTORE_RESPONSE_READER_H
