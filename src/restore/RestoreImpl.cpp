/*
 * Runs one restore query from start to finish. It checks the market and the account, connects to
 * the URL's IPv4 host and port within a time limit and sends a fixed 63-byte request. It then
 * passes the response reader's records, and one final code, to the application's callback object.
 * Each failure before the response reaches the application through a single onRestoreData call
 * with a code the client makes itself. RestoreQuery returns -1 on every path, and once Connect
 * succeeds, every path closes the socket.
 */
#include "restore/RestoreImpl.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "restore/RestoreResponseReader.h"
#include "tcp_timed_io.h"

namespace {

// Request layout, 63 bytes, little-endian.
constexpr std::size_t kReqQueryText = 0;   // 11 bytes, text
constexpr std::size_t kReqAccount = 11;    // 11 bytes, text
constexpr std::size_t kReqTime = 22;       // i64, seconds since 1970 UTC, taken just before sending
constexpr std::size_t kReqValue1 = 30;     // 8 bytes
constexpr std::size_t kReqValue2 = 38;     // 8 bytes
constexpr std::size_t kReqValue3 = 46;     // 2 bytes
constexpr std::size_t kReqValue4 = 48;     // 4 bytes
constexpr std::size_t kReqMarket = 52;     // 1 byte; 53 to 62 zero
constexpr std::size_t kQueryTextLen = sizeof(_RestoreQueryFeild::m_queryText);
constexpr std::size_t kAccountLen = sizeof(_RestoreQueryFeild::m_account);
constexpr int kMinAccountLen = 6;

// Ends the line that a urlcheck message may have begun.
void PrintUrlWrong() { printf("The format of url is wrong, please check it \n"); }

// Text fields are copied only up to their first NUL or the end of their array, so the bytes they
// leave unused stay zero from the memset. The numbers are copied byte for byte as the host stores
// them.
void BuildRequest(const _RestoreQueryFeild& q, unsigned char (&req)[kRestoreRequestLen]) {
  std::memset(req, 0, sizeof(req));
  std::memcpy(req + kReqQueryText, q.m_queryText, strnlen(q.m_queryText, kQueryTextLen));
  std::memcpy(req + kReqAccount, q.m_account, strnlen(q.m_account, kAccountLen));
  std::memcpy(req + kReqValue1, &q.m_queryValue1, sizeof(q.m_queryValue1));
  std::memcpy(req + kReqValue2, &q.m_queryValue2, sizeof(q.m_queryValue2));
  std::memcpy(req + kReqValue3, &q.m_queryValue3, sizeof(q.m_queryValue3));
  std::memcpy(req + kReqValue4, &q.m_queryValue4, sizeof(q.m_queryValue4));
  req[kReqMarket] = q.m_market;
  // The clock is read last, so the stamp is taken as close to the send as BuildRequest allows.
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::memcpy(req + kReqTime, &now, sizeof(now));
}

}  // namespace

VorqMdRestoreApi* VorqMdRestoreApi::CreateRestore(VorqMdRestoreSpi* spi) {
  // Every query reports through the callback object, so a client without one cannot work.
  if (spi == nullptr) return nullptr;
  return new RestoreImpl(spi);
}

// Examples: "abc123" passes with looked 6, "abc12" fails with 5, and "abc-123" fails at '-'. With
// max 3, "abcdef" stops at 3 and fails because 3 < 6.
int RestoreImpl::AccountFormatCheck(const char* text, int max) {
  if (text == nullptr || max <= 0 || text[0] == '\0') return -1;
  int looked = 0;
  for (; looked < max && text[looked] != '\0'; ++looked) {
    unsigned char c = static_cast<unsigned char>(text[looked]);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return -1;
  }
  return looked < kMinAccountLen ? -1 : 0;
}

int RestoreImpl::Connect(const char* url) {
  // Ignoring SIGPIPE for the whole process makes a send to a peer that has closed return an error
  // instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (!urlcheck(url)) {
    PrintUrlWrong();
    return -1;
  }
  std::string host;
  int port;
  std::tie(std::ignore, host, port) = DecodeURL(url);
  in_addr addr;
  // urlcheck allows one ':' after the host, so this is the host it checked; port 0 and ports
  // above 65535 name no server.
  if (port < 1 || port > 65535 || !RestoreHostAddress(host.c_str(), &addr)) {
    PrintUrlWrong();
    return -1;
  }

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  int timeoutMs = vorq_net::SettingMillis("VORQ_MD_RESTORE_CONNECT_TIMEOUT_MS", kRestoreDefaultConnectTimeoutMs);
  if (vorq_net::ConnectWithin(fd, sa, timeoutMs) != 0) {
    puts("connect restore server failed");
    close(fd);
    return -1;
  }
  return fd;
}

int RestoreImpl::RestoreQuery(const char* url, const _RestoreQueryFeild& query) {
  if (m_spi == nullptr) return -1;
  // Any market other than 1 or 2 is refused here, before any connection; RestoreBodyLength accepts
  // no record type for other markets.
  if (query.m_market != 1 && query.m_market != 2) {
    m_spi->onRestoreData(kRestoreBadMarket, nullptr, 1);
    return -1;
  }
  if (AccountFormatCheck(query.m_account, static_cast<int>(kAccountLen)) == -1) {
    m_spi->onRestoreData(kRestoreBadAccount, nullptr, 1);
    return -1;
  }
  int fd = Connect(url);
  if (fd == -1) {
    m_spi->onRestoreData(kRestoreNoConnection, nullptr, 1);
    return -1;
  }

  unsigned char req[kRestoreRequestLen];
  BuildRequest(query, req);
  // A send interrupted before any byte went out is retried. A short send counts as a failure, and
  // its remainder is not sent.
  ssize_t sent;
  do {
    sent = send(fd, req, sizeof(req), 0);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof(req))) {
    puts("send request failed");
    m_spi->onRestoreData(kRestoreTransferFailed, nullptr, 1);
    close(fd);
    return -1;
  }

  unsigned char buf[kRestoreBufferLen];
  SocketByteSource src(fd, vorq_net::SettingMillis("VORQ_MD_RESTORE_RECV_TIMEOUT_MS", kRestoreDefaultRecvTimeoutMs));
  int code = ReadRestoreResponse(src, query.m_market, m_spi, buf);
  // This final call comes after every record callback and carries the end code, the server's
  // status or kRestoreTransferFailed. Because the function returns -1 even after a complete
  // response, callers learn the outcome only from this code.
  m_spi->onRestoreData(code, nullptr, 1);
  close(fd);
  return -1;
}
