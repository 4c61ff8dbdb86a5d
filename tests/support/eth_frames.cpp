/*
 * Builds Ethernet frames byte by byte, in network order through put16. UdpFrame lays out an
 * Ethernet header, then a 20-byte IPv4 header with its checksum, then a UDP header. IpFrame reuses
 * UdpFrame and overwrites the protocol byte. Udp6Frame does the same layout with a 40-byte IPv6
 * header. UdpPayload cuts the payload back out of an IPv4 frame.
 */
#include "support/eth_frames.h"

#include <arpa/inet.h>

#include <cstring>

namespace vorq_test {

namespace {

const uint8_t kSrcMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kDefaultDst[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// Writes v big-endian at `at`; the string must already hold at + 2 bytes.
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v >> 8);
  s[at + 1] = char(v & 0xff);
}

std::string ethHeader(const uint8_t* dst, uint16_t type) {
  std::string h(14, '\0');
  std::memcpy(&h[0], dst, 6);
  std::memcpy(&h[6], kSrcMac, 6);
  put16(h, 12, type);
  return h;
}

// groupBe is in network order, so g[1..3] are the address's last three bytes. Clearing the top bit
// of g[1] keeps the low 23 bits under the 01:00:5e prefix.
void multicastMac(uint32_t groupBe, uint8_t* mac) {
  const uint8_t* g = reinterpret_cast<const uint8_t*>(&groupBe);
  mac[0] = 0x01;
  mac[1] = 0x00;
  mac[2] = 0x5e;
  mac[3] = g[1] & 0x7f;
  mac[4] = g[2];
  mac[5] = g[3];
}

std::string udpHeader(uint16_t sport, uint16_t dport, size_t payloadLen) {
  std::string u(8, '\0');
  put16(u, 0, sport);
  put16(u, 2, dport);
  // The UDP length counts the 8 header bytes plus the payload. The checksum stays zero, which over
  // IPv4 means none.
  put16(u, 4, uint16_t(8 + payloadLen));
  return u;
}

}  // namespace

std::string IpFrame(uint8_t protocol, const char* srcIp, const char* dstIp, uint16_t srcPort,
                    uint16_t dstPort, const std::string& payload) {
  // Byte 23 is the IPv4 protocol field: 14 Ethernet bytes plus offset 9 in the IP header.
  return UdpFrame(srcIp, dstIp, srcPort, dstPort, payload, nullptr).replace(23, 1, 1, char(protocol));
}

std::string UdpFrame(const char* srcIp, const char* dstIp, uint16_t srcPort, uint16_t dstPort,
                     const std::string& payload, const uint8_t* dstMac) {
  uint32_t src = inet_addr(srcIp), dst = inet_addr(dstIp);
  uint8_t mac[6];
  // A leading 1110 in the top four bits marks an IPv4 multicast address.
  if ((ntohl(dst) >> 28) == 0xe) {
    multicastMac(dst, mac);
  } else {
    std::memcpy(mac, dstMac != nullptr ? dstMac : kDefaultDst, 6);
  }
  std::string ip(20, '\0');
  // 0x45 is version 4 with a header length of five 32-bit words.
  ip[0] = 0x45;
  put16(ip, 2, uint16_t(20 + 8 + payload.size()));
  ip[8] = 1;  // TTL
  ip[9] = 17;
  std::memcpy(&ip[12], &src, 4);
  std::memcpy(&ip[16], &dst, 4);
  uint32_t sum = 0;
  // Sums the header as 16-bit words while the checksum field is still zero. The loop folds the
  // carries back in, and the complement is stored.
  for (int i = 0; i < 20; i += 2) sum += uint32_t(uint8_t(ip[i]) << 8 | uint8_t(ip[i + 1]));
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  put16(ip, 10, uint16_t(~sum));
  return ethHeader(mac, 0x0800) + ip + udpHeader(srcPort, dstPort, payload.size()) + payload;
}

std::string Udp6Frame(const char* srcIp, const char* dstIp, uint16_t srcPort, uint16_t dstPort,
                      const std::string& payload) {
  std::string ip(40, '\0');
  ip[0] = 0x60;
  put16(ip, 4, uint16_t(8 + payload.size()));
  ip[6] = 17;
  // Hop limit 1. The payload length at bytes 4-5 excludes the 40-byte IPv6 header.
  ip[7] = 1;
  inet_pton(AF_INET6, srcIp, &ip[8]);
  inet_pton(AF_INET6, dstIp, &ip[24]);
  return ethHeader(kDefaultDst, 0x86dd) + ip + udpHeader(srcPort, dstPort, payload.size()) +
         payload;
}

std::string EthFrame(const uint8_t* dstMac, uint16_t etherType, const std::string& payload) {
  return ethHeader(dstMac, etherType) + payload;
}

std::string UdpPayload(const char* frame, size_t len) {
  // 42 is 14 Ethernet + 20 IPv4 + 8 UDP bytes, so the frame must carry no IP options.
  if (len < 42) return std::string();
  return std::string(frame + 42, len - 42);
}

}  // namespace vorq_test
