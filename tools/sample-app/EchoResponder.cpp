/*
 * Builds echo replies for raw IP packets: echoReplyTo picks IPv4 or IPv6 by the version nibble,
 * and each builder checks lengths and type, copies the packet up to its stated length, swaps the
 * addresses, resets the hop count, flips the type and recomputes checksums. The three sum helpers
 * are shared by both families; a checksum field is always zeroed before summing so its old value
 * is not counted.
 */
#include "EchoResponder.h"

#include <algorithm>

namespace {

constexpr uint8_t kProtocolICMP = 1;
constexpr uint8_t kNextHeaderICMPv6 = 58;
constexpr uint8_t kICMPEchoRequest = 8, kICMPEchoReply = 0;
constexpr uint8_t kICMPv6EchoRequest = 128, kICMPv6EchoReply = 129;
constexpr std::size_t kIPv6HeaderSize = 40;

// The Internet checksum's running sum (RFC 1071) over bytes.
uint32_t addToSum(uint32_t sum, std::span<const uint8_t> bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (bytes.size() % 2) sum += static_cast<uint32_t>(bytes.back() << 8);
  return sum;
}

uint16_t finishSum(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void storeChecksum(uint8_t* at, uint16_t checksum) {
  at[0] = static_cast<uint8_t>(checksum >> 8);
  at[1] = static_cast<uint8_t>(checksum);
}

std::optional<std::vector<uint8_t>> ipv4EchoReply(std::span<const uint8_t> packet) {
  if (packet.size() < 20) return std::nullopt;
  // IHL counts 32-bit words: a first byte of 0x45 gives 20.
  const std::size_t headerSize = (packet[0] & 0x0F) * 4u;
  const std::size_t totalSize = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
  // The stated total must cover the header plus the 8-byte ICMP header and not exceed the bytes
  // read; anything after it is dropped at 554.
  if (headerSize < 20 || totalSize < headerSize + 8 || totalSize > packet.size()) return std::nullopt;
  if (packet[9] != kProtocolICMP || packet[headerSize] != kICMPEchoRequest) return std::nullopt;
  // A fragment cannot be answered on its own.
  if ((packet[6] & 0x3F) != 0 || packet[7] != 0) return std::nullopt;

  std::vector<uint8_t> reply(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(totalSize));
  // Bytes 12-15 hold the source, 16-19 the destination.
  std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
  reply[8] = 64;  // a fresh time to live
  storeChecksum(&reply[10], 0);
  storeChecksum(&reply[10], finishSum(addToSum(0, std::span(reply).first(headerSize))));

  uint8_t* icmp = reply.data() + headerSize;
  icmp[0] = kICMPEchoReply;
  storeChecksum(icmp + 2, 0);
  // IPv4 ICMP sums only its own header and data, with no pseudo-header.
  storeChecksum(icmp + 2, finishSum(addToSum(0, std::span(reply).subspan(headerSize))));
  return reply;
}

std::optional<std::vector<uint8_t>> ipv6EchoReply(std::span<const uint8_t> packet) {
  if (packet.size() < kIPv6HeaderSize + 8) return std::nullopt;
  const std::size_t payloadSize = static_cast<std::size_t>(packet[4] << 8 | packet[5]);
  // The payload length excludes the 40-byte header; extension headers are not walked, since 571
  // demands ICMPv6 as the next header itself.
  if (payloadSize < 8 || kIPv6HeaderSize + payloadSize > packet.size()) return std::nullopt;
  if (packet[6] != kNextHeaderICMPv6 || packet[kIPv6HeaderSize] != kICMPv6EchoRequest) return std::nullopt;

  std::vector<uint8_t> reply(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(kIPv6HeaderSize + payloadSize));
  // Bytes 8-23 hold the source, 24-39 the destination.
  std::swap_ranges(reply.begin() + 8, reply.begin() + 24, reply.begin() + 24);
  reply[7] = 64;  // hop limit

  uint8_t* icmp = reply.data() + kIPv6HeaderSize;
  icmp[0] = kICMPv6EchoReply;
  storeChecksum(icmp + 2, 0);
  // The pseudo-header: both addresses, the upper-layer length, the next header.
  uint32_t sum = addToSum(0, std::span(reply).subspan(8, 32));
  // The pseudo-header's length field is 32 bits, added as two 16-bit words: a payload of 16 adds 0
  // and 16.
  sum += static_cast<uint32_t>(payloadSize >> 16) + static_cast<uint32_t>(payloadSize & 0xFFFF);
  sum += kNextHeaderICMPv6;
  storeChecksum(icmp + 2, finishSum(addToSum(sum, std::span(reply).subspan(kIPv6HeaderSize))));
  return reply;
}

}  // namespace

std::optional<std::vector<uint8_t>> echoReplyTo(std::span<const uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  // The version is the high nibble: 0x45 gives 4, 0x60 gives 6.
  switch (packet[0] >> 4) {
    case 4:
      return ipv4EchoReply(packet);
    case 6:
      return ipv6EchoReply(packet);
    default:
      return std::nullopt;
  }
}
