// The restore server's side of the exchange, for the test peers: the client sends one 63-byte
// request; the server answers with an 8-byte header (status 0: records follow) and then
// records in feed layout (type byte first) until an end record (type 100..106, 7 more bytes).
#ifndef VORQ_TEST_RESTORE_PEER_H
#define VORQ_TEST_RESTORE_PEER_H

#include <cstdint>
#include <cstring>
#include <string>

constexpr std::size_t kRestoreWireRequestLen = 63;

inline std::string RestoreHeader(int32_t status, uint32_t rest = 0) {
  std::string out(8, '\0');
  std::memcpy(&out[0], &status, 4);
  std::memcpy(&out[4], &rest, 4);
  return out;
}

// A record of `total` bytes, type byte first, the rest a pattern that differs per seed, so
// that a record delivered with another record's bytes is told apart.
inline std::string PatternRecord(uint8_t type, std::size_t total, uint32_t seed) {
  std::string out(total, '\0');
  out[0] = static_cast<char>(type);
  for (std::size_t i = 1; i < total; ++i) out[i] = static_cast<char>((seed * 131u + i * 7u + 1u) & 0xFF);
  return out;
}

inline std::string RestoreEnd(uint8_t code) {
  std::string out(8, '\0');
  out[0] = static_cast<char>(code);
  for (int i = 1; i < 8; ++i) out[i] = static_cast<char>(0xE0 + i);
  return out;
}

#endif  // VORQ_TEST_RESTORE_PEER_H
