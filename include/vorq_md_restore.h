// Retransmission (restore) query client: fetches tick-level records again from a restore
// server over TCP.
//
// An application creates the client once with VorqMdRestoreApi::CreateRestore, passing its
// callback object, and calls RestoreQuery with the server's URL ("tcp://a.b.c.d:port") and a
// query record. The query runs to its end on the calling thread; every record and the final
// outcome arrive through VorqMdRestoreSpi::onRestoreData on that thread:
//   a record:          onRestoreData(0, record, 0), the record in feed layout, type byte first,
//                      valid only during the call;
//   the end, always:   onRestoreData(code, nullptr, 1), exactly once, as the last call.
// Codes of the end:
//   1        the account text is not valid; nothing was sent
//   2        the market is neither 1 (SSE) nor 2 (SZSE); nothing was sent
//   3        the URL is not valid, or the socket or the connection failed (or timed out)
//   100-106  the end code the server sent
//   106      also a failure while talking to the server: send or receive failed or timed out,
//            the connection closed (also inside a record), a record type the market does not
//            allow
//   other    the non-zero status of the server's response header, unchanged
//
// Time limits (milliseconds, 0 or less: wait without limit), read at each query:
//   VORQ_MD_RESTORE_CONNECT_TIMEOUT_MS  connecting                      (default 5000)
//   VORQ_MD_RESTORE_RECV_TIMEOUT_MS     each wait for the response       (default 30000)
//                                       header, a type byte or a body
#ifndef VORQ_MD_RESTORE_H
#define VORQ_MD_RESTORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#pragma pack(push, 1)
// The query, 45 bytes, little-endian. The client gives no meaning to m_queryText and the four
// values: they go to the server unchanged.
struct _RestoreQueryFeild {
  char m_queryText[11];    // 0: need not be NUL-terminated
  char m_account[11];      // 11: 6 to 11 ASCII letters or digits, ended by a NUL or the field
  uint8_t m_market;        // 22: 1 SSE, 2 SZSE
  uint64_t m_queryValue1;  // 23
  uint64_t m_queryValue2;  // 31
  uint16_t m_queryValue3;  // 39
  uint32_t m_queryValue4;  // 41
};
#pragma pack(pop)
static_assert(sizeof(_RestoreQueryFeild) == 45, "_RestoreQueryFeild is 45 bytes");
static_assert(offsetof(_RestoreQueryFeild, m_market) == 22, "m_market at byte 22");
static_assert(offsetof(_RestoreQueryFeild, m_queryValue4) == 41, "m_queryValue4 at byte 41");

// The application's callback object. onRestoreData is its first virtual function; its result
// is ignored.
class VorqMdRestoreSpi {
 public:
  virtual int onRestoreData(int code, char* data, int isLast) {
    (void)code;
    (void)data;
    (void)isLast;
    return 0;
  }
  virtual ~VorqMdRestoreSpi() {}
};

class VorqMdRestoreApi {
 public:
  // A new client calling `spi`, which must stay alive while queries run; null when `spi` is
  // null. The client lives until the process ends.
  static VorqMdRestoreApi* CreateRestore(VorqMdRestoreSpi* spi);

  // Runs one query to its end and returns -1, also after a complete transfer: the outcome
  // reaches the application only through onRestoreData.
  virtual int RestoreQuery(const char* url, const _RestoreQueryFeild& query) = 0;

 protected:
  // The interface offers no release: the object lives until the process ends.
  ~VorqMdRestoreApi() {}
};

// URL helpers of the restore client.
// True when the URL has the form scheme://a.b.c.d[:port] with a valid host (prints why not).
bool urlcheck(const char* url);
// (scheme, host, port) of scheme://host:port; ("err", "err", -1) without "://" or ':'; port -1
// when its text does not convert.
std::tuple<std::string, std::string, int> DecodeURL(std::string url);
// 1 when the text is four '.'-separated decimal numbers of at most 255, else 0.
int is_valid_ip(const std::string& text);
// 1 when every character of the text is a decimal digit (also for ""), else 0.
int valid_digit(char* text);

#endif  // VORQ_MD_RESTORE_H
