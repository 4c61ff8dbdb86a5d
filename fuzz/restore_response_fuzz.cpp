// Fuzzes the restore client's handling of what a restore server sends.
//
// Input byte 0 chooses what the rest is:
//   bit 7 clear: a response stream (header, records, end record) for market 1 (bit 0 clear)
//                or 2 (bit 0 set), read by the same reader as a query's socket;
//   bit 7 set:   a URL, run through the checks a query makes before it connects.
// Checked beyond memory safety: the reader never returns 0 (a query always ends with a
// non-zero code); every record handed on has a type the market allows and lies within the
// 512-byte buffer; a URL that passes the checks has the host that the connection would use.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "restore/RestoreImpl.h"
#include "restore/RestoreResponseReader.h"

namespace {

class CheckingSpi : public VorqMdRestoreSpi {
 public:
  CheckingSpi(int market, const unsigned char* buf) : m_market(market), m_buf(buf) {}
  int onRestoreData(int code, char* data, int isLast) override {
    if (code != 0 || isLast != 0 || reinterpret_cast<unsigned char*>(data) != m_buf) std::abort();
    const int type = static_cast<unsigned char>(data[0]);
    int body = RestoreBodyLength(type, m_market);
    if (body < 0 || static_cast<std::size_t>(body) + 1 > kRestoreBufferLen) std::abort();
    if (type >= kRestoreEndFirst && type <= kRestoreEndLast) std::abort();
    // Touch every byte of the record, as an application copying it would.
    unsigned sum = 0;
    for (int i = 0; i <= body; ++i) sum += static_cast<unsigned char>(data[i]);
    m_sum += sum;
    return 0;
  }
  int m_market;
  const unsigned char* m_buf;
  unsigned m_sum = 0;
};

void FuzzResponse(int market, const uint8_t* data, std::size_t size) {
  unsigned char buf[kRestoreBufferLen];
  CheckingSpi spi(market, buf);
  BufferByteSource src(data, size);
  int code = ReadRestoreResponse(src, market, &spi, buf);
  if (code == 0) std::abort();
}

void FuzzUrl(const uint8_t* data, std::size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  url = url.c_str();  // the client sees a C string
  if (!urlcheck(url.c_str())) return;
  std::string host;
  int port;
  std::tie(std::ignore, host, port) = DecodeURL(url);
  if (port < 1 || port > 65535) return;
  in_addr addr;
  if (!RestoreHostAddress(host.c_str(), &addr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client prints why a response or a URL fails; keep the runs quiet and fast.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x80) {
    FuzzUrl(data + 1, size - 1);
  } else {
    FuzzResponse((data[0] & 1) ? 2 : 1, data + 1, size - 1);
  }
  return 0;
}
