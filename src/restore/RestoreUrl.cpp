// The URL checks of the restore client: scheme://a.b.c.d:port.
#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "restore/RestoreImpl.h"

namespace {
// is_valid_ip refuses a host text longer than this before splitting it.
constexpr std::size_t kMaxIpTextLen = 34;
}  // namespace

bool RestoreHostAddress(const char* text, in_addr* out) {
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    unsigned n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      n = n * 10 + static_cast<unsigned>(*p - '0');
      if (n > 255) return false;
      ++p;
    }
    value = (value << 8) | n;
  }
  if (*p != '\0' || value == 0xFFFFFFFFu) return false;
  out->s_addr = htonl(value);
  return true;
}

// Returns 1 also for an empty text, and 0 for null or for any character that is not an ASCII
// digit.
int valid_digit(char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  return 1;
}

// Only non-empty pieces are counted, so "1..2.3.4" passes here with four pieces; urlcheck refuses
// it through RestoreHostAddress.
int is_valid_ip(const std::string& text) {
  if (text.empty() || text.size() > kMaxIpTextLen) return 0;
  int pieces = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t dot = text.find('.', pos);
    if (dot == std::string::npos) dot = text.size();
    std::string piece = text.substr(pos, dot - pos);
    pos = dot + 1;
    if (piece.empty()) continue;
    if (!valid_digit(&piece[0])) return 0;
    // Digits only: a long run of leading zeros is still a small number.
    unsigned long v = 0;
    for (char c : piece) {
      v = v * 10 + static_cast<unsigned long>(c - '0');
      if (v > 255) return 0;
    }
    ++pieces;
  }
  return pieces == 4 ? 1 : 0;
}

bool urlcheck(const char* url) {
  if (url == nullptr) {
    printf("url is NULL");
    return false;
  }
  const char* colon = std::strchr(url, ':');
  if (colon == nullptr) {
    printf("url is invalid [%s]", url);
    return false;
  }
  for (const char* p = url; p < colon; ++p) {
    // The scheme before the first ':' may hold letters only. An empty scheme (a URL that starts
    // with ':') passes this loop.
    int c = std::tolower(static_cast<unsigned char>(*p));
    if (c < 'a' || c > 'z') {
      printf("url is invalid [%s]", url);
      return false;
    }
  }
  // The two characters after the scheme's colon ("//") are not examined.
  const char* hostStart = colon + 1;
  for (int i = 0; i < 2 && *hostStart != '\0'; ++i) ++hostStart;
  // After the two skipped characters only digits, dots and colons may follow, so a host name or an
  // IPv6 text is refused.
  for (const char* p = hostStart; *p != '\0'; ++p) {
    if (*p != '.' && *p != ':' && !std::isdigit(static_cast<unsigned char>(*p))) {
      printf("url is invalid [%s]", url);
      return false;
    }
  }
  const char* hostEnd = std::strchr(hostStart, ':');
  if (hostEnd == nullptr) hostEnd = hostStart + std::strlen(hostStart);
  std::string host(hostStart, hostEnd);
  in_addr addr;
  // One ':' at most after the host: with more, the connection would take the host up to the
  // last one, which is not the host checked here.
  bool portOk = *hostEnd == '\0' || std::strchr(hostEnd + 1, ':') == nullptr;
  if (!portOk || !RestoreHostAddress(host.c_str(), &addr) || !is_valid_ip(host)) {
    printf("url is invalid [%s]", url);
    return false;
  }
  return true;
}

std::tuple<std::string, std::string, int> DecodeURL(std::string url) {
  std::size_t sep = url.find("://");
  std::size_t last = url.rfind(':');
  if (sep == std::string::npos || last == std::string::npos) {
    return std::make_tuple(std::string("err"), std::string("err"), -1);
  }
  std::string scheme = url.substr(0, sep);
  std::string host = last == sep ? url.substr(sep + 3) : url.substr(sep + 3, last - (sep + 3));
  std::string portText = url.substr(last + 1);

  int port = -1;
  const char* start = portText.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(start, &end, 10);
  // Port text that holds no leading number, or whose value does not fit an int, leaves the port at
  // -1. strtol stops at the first non-digit, so "9000x" gives 9000.
  if (end != start && errno != ERANGE && v >= INT_MIN && v <= INT_MAX) port = static_cast<int>(v);
  return std::make_tuple(scheme, host, port);
}
