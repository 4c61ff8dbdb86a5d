// Ethernet frames for the adapter-layer tests: IPv4 or IPv6 UDP, with valid IPv4 header
// checksums, multicast destinations mapped to their multicast MAC addresses.
#ifndef VORQ_TEST_ETH_FRAMES_H
#define VORQ_TEST_ETH_FRAMES_H

#include <cstdint>
#include <string>

namespace vorq_test {

// Ethernet (14) + IPv4 (20) + UDP (8) + payload. The destination MAC is the group's for a
// multicast address, else `dstMac` (6 bytes; null: 02:00:00:00:00:02).
std::string UdpFrame(const char* srcIp, const char* dstIp, uint16_t srcPort, uint16_t dstPort,
                     const std::string& payload, const uint8_t* dstMac = nullptr);
// The same with an IPv4 protocol other than UDP (the 8 bytes behind the IP header still carry
// the two ports).
std::string IpFrame(uint8_t protocol, const char* srcIp, const char* dstIp, uint16_t srcPort,
                    uint16_t dstPort, const std::string& payload);
// Ethernet (14) + IPv6 (40) + UDP (8) + payload.
std::string Udp6Frame(const char* srcIp, const char* dstIp, uint16_t srcPort, uint16_t dstPort,
                      const std::string& payload);
// A frame of another ethertype: 14 bytes of header and the payload.
std::string EthFrame(const uint8_t* dstMac, uint16_t etherType, const std::string& payload);

// The UDP payload of an IPv4 UDP frame (empty when the frame is shorter than its headers).
std::string UdpPayload(const char* frame, size_t len);

}  // namespace vorq_test

#endif  // VORQ_TEST_ETH_FRAMES_H
